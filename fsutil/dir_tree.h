// A directory tree held by a descriptor of its top: every path below the top
// is resolved from that descriptor one name at a time, never through a
// symbolic link, so a tree that others can write to cannot redirect the walk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/directory.h"

class TDirTree {
 public:
  // Opens `dir`, following a symbolic link in the path given. The printable
  // prefix of every path below it is `dir` without one trailing "/".
  explicit TDirTree(const std::string& dir);
  TDirTree(const TDirTree&) = delete;
  TDirTree& operator=(const TDirTree&) = delete;

  bool IsOpen() const { return root_.IsOpen(); }
  const TDirFd& Root() const { return root_; }
  const std::string& Prefix() const { return prefix_; }
  // The printable path of the entry `name` inside the directory `dirPath`.
  static void JoinPath(std::string_view dirPath, std::string_view name, std::string& path);

  // A descriptor of the directory at `path` (the top itself, or Prefix() + "/"
  // + names), owned by the tree and valid until the next call on it, for
  // operations on the entries inside it (never for reading them); nullptr
  // (errno set) when the path is not below the top or cannot be opened
  // without following a link.
  const TDirFd* Reach(std::string_view path);
  // A fresh descriptor of the directory at `path`, owned by the caller and
  // positioned at its first entry: what is read is read from this one.
  TDirFd Open(std::string_view path);

  // The entries directly inside `path` ("." and ".." aside) that can be
  // examined, counted up to `limit`: the count stops there, since callers
  // mostly ask "none or some".
  int32_t CountEntries(std::string_view path, int32_t limit);
  // Asks the kernel to remove the empty directory at `path`: 0 or the errno value.
  int RemoveDir(std::string_view path);
  // Whether no directory stands at `path` any more: nothing has its name, a
  // component of the path is no directory, or the entry there is neither a
  // directory nor a symbolic link. A link on the way or in its place, and any
  // other failure of the check (no permission, say), mean it may still be
  // there: false. The top itself is checked following links, as it was named.
  bool DirGone(std::string_view path);

 private:
  // Splits `path` into the names below the top; false when it is not below.
  bool Split(std::string_view path, std::vector<std::string_view>& names) const;
  bool IsTop(std::string_view path) const;
  const TDirFd* ReachNames(const std::vector<std::string_view>& names, size_t count);
  const TDirFd* LinkFd(size_t index);
  bool OpenLink(size_t index);
  bool DropShallowest(size_t keep);
  // open(), retried after closing a cached descriptor (never link `keep`)
  // while it fails for want of descriptors.
  TDirFd OpenMakingRoom(const std::function<TDirFd()>& open, size_t keep);
  // The directory holding the top, for the top's own removal; unopened when
  // the top is the root directory.
  TDirFd OpenTopParent(std::string& name);

  struct TLink {
    std::string name;
    TDirFd fd;
  };
  std::string prefix_;
  std::string topPath_;
  TDirFd root_;
  // Descriptors along the path last reached, deepest last. Only a budget of
  // them stays open; a closed one is reopened from the nearest open ancestor.
  std::vector<TLink> chain_;
  size_t openLinks_ = 0;
  size_t budget_;
  std::vector<std::string_view> names_;
  std::string nameBuffer_;
};
