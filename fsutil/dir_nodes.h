// The directories of a walked tree as nodes in one flat array: a node is the
// index of its parent and its own name, stored once. A full path exists only
// where somebody builds one (TNodePaths, for a line or a key); the walk never
// needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/plain_array.h"

// The directories of one tree. Node 0 is the top (the directory the walk
// started from, without a name of its own); every other node was added below
// a node added before it, level by level, so the children of one directory
// are neighbours and the array can be split into independent subtrees.
class TDirNodes {
 public:
  static constexpr uint32_t kTop = 0;
  static constexpr uint32_t kNoParent = UINT32_MAX;

  TDirNodes();
  TDirNodes(const TDirNodes&) = delete;
  TDirNodes& operator=(const TDirNodes&) = delete;

  // Appends the directory `name` (not empty, no "/" and no NUL) inside
  // `parent`. Nodes come in the order of a breadth-first walk: `parent` is
  // never less than the parent of the node added before, so that a
  // directory's children stand together. Returns the new node. Throws
  // std::bad_alloc when memory (or the 4 GiB of room for names) runs out.
  uint32_t Add(uint32_t parent, std::string_view name);
  // Makes room for `more` nodes whose names take `nameBytes` in all, so that
  // adding them needs no memory. Throws std::bad_alloc as Add does.
  void Reserve(size_t more, size_t nameBytes);

  // Nodes held, the top included.
  size_t Count() const { return parents_.Size(); }
  // kNoParent for the top.
  uint32_t Parent(uint32_t node) const { return parents_[node]; }
  // Parent(node) of every node, by node.
  std::span<const uint32_t> Parents() const { return {parents_.Data(), parents_.Size()}; }
  // Empty for the top.
  std::string_view Name(uint32_t node) const {
    const uint32_t begin = nameAt_[node];
    const size_t end = node + 1 < nameAt_.Size() ? nameAt_[node + 1] : names_.Size();
    return {names_.Data() + begin, end - begin - 1};
  }
  // The name, NUL-terminated, for a system call.
  const char* NameText(uint32_t node) const { return names_.Data() + nameAt_[node]; }
  // Levels below the top: 0 for the top, 1 for its children, ...
  uint32_t Depth(uint32_t node) const;
  // The children of `node` are the nodes first..end-1.
  std::pair<uint32_t, uint32_t> Children(uint32_t node) const;

 private:
  TPlainArray<uint32_t> parents_;
  // Where each name begins in names_; a name ends with a NUL just before the next.
  TPlainArray<uint32_t> nameAt_;
  TPlainArray<char> names_;
  // The first node of each level: levelBegins_[d] for depth d.
  std::vector<uint32_t> levelBegins_;
};

// Fills `way` with `node` and its ancestors, deepest first, up to the deepest
// directory that a path from the top already known holds (`knownAt(level)` is
// its directory at depth level + 1, for the `knownCount` levels it has), and
// returns how many levels of that known path lead to `node`.
template <typename TKnownAt>
uint32_t WayBelowKnown(const TDirNodes& nodes, uint32_t node, size_t knownCount, const TKnownAt& knownAt,
                       std::vector<uint32_t>& way) {
  way.clear();
  uint32_t depth = nodes.Depth(node);
  while (depth > knownCount || (depth > 0 && knownAt(depth - 1) != node)) {
    way.push_back(node);
    node = nodes.Parent(node);
    --depth;
  }
  return depth;
}

// The printable paths of the nodes of one tree, each built from the one built
// before: a walk's neighbours share most of theirs, so a path costs its new names.
class TNodePaths {
 public:
  // The path of a node below the top is `prefix`, then "/" and the names on
  // the way down; the top's is `topPath`. Both must outlive this.
  TNodePaths(const TDirNodes& nodes, std::string_view prefix, std::string_view topPath)
      : nodes_(nodes), prefix_(prefix), topPath_(topPath) {}
  TNodePaths(const TNodePaths&) = delete;
  TNodePaths& operator=(const TNodePaths&) = delete;

  // The path of `node`, valid until the next call.
  std::string_view PathOf(uint32_t node);

 private:
  const TDirNodes& nodes_;
  std::string_view prefix_;
  std::string_view topPath_;
  // The path built last, and where each of its nodes' names ends in it.
  std::string path_;
  std::vector<uint32_t> pathNodes_;
  std::vector<size_t> pathEnds_;
  std::vector<uint32_t> way_;
};
