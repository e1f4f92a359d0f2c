// The listing's path interface: single-directory reads and the collectors
// into a caller's string list.
#include "fsutil/listing.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/text_routines.h"
#include "fsutil/dir_entries.h"
#include "fsutil/dir_order.h"
#include "fsutil/dir_tree.h"
#include "fsutil/tree_listing.h"

namespace {

// Bytes of the character at `position`: one for a byte that does not decode.
size_t CharLength(std::string_view text, size_t position) {
  std::mbstate_t state{};
  const size_t length = std::mbrlen(text.data() + position, text.size() - position, &state);
  if (length == 0 || length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) return 1;
  return length;
}

// Takes the name of an entry of the wanted kind; false stops the whole walk.
using TFoundCallback = std::function<bool(std::string_view name)>;

// Reads `dir` (shown as `dirPath`) as the listing rules say: every entry
// whose name matches `mask` is examined with lstat semantics and, when that
// succeeds, delivered; the delivered entries of the wanted kind ("." and ".."
// aside) go to `onFound`. What cannot be read contributes nothing, but a
// directory that could not be read for want of descriptors or memory throws
// EOutOfResources (ReadDirEntries' policy). Returns false when `onFound`
// asked to stop.
bool ReadEntries(const TDirFd& dir, std::string_view dirPath, const std::string& mask, bool wantDirs,
                 const TEntryCallback& onEntry, const TFoundCallback& onFound) {
  int32_t delivered = 0;
  // Returns false when the reading of this directory ends here.
  bool stopAll = false;
  auto deliver = [&](std::string_view name, const TEntryStatus& status) {
    ++delivered;
    if (delivered == 1 && onEntry && !onEntry(1)) return false;
    if (!IsDotOrDotDot(name) && status.isDirectory == wantDirs && !onFound(name)) {
      stopAll = true;
      return false;
    }
    return delivered < 2 || !onEntry || onEntry(delivered);
  };
  int error = 0;
  if (!dir.IsOpen()) {
    error = dir.Error();
  } else if (mask.find_first_of("*?") == std::string::npos) {
    // A mask without wildcards names one entry: look it up directly.
    TEntryStatus status;
    error = StatEntry(dir, mask.c_str(), status);
    if (error == 0) deliver(mask, status);
  } else {
    error = ReadDirEntries(
        RealDirCalls(), dir, TDirReader::rbMany,
        [&mask](const TDirEntry& entry) { return MaskMatches(mask, std::string_view(entry.name, entry.nameLength)); },
        [&deliver](const TDirEntry& entry, const TEntryStatus& status) {
          return deliver(std::string_view(entry.name, entry.nameLength), status);
        });
  }
  if (IsOutOfResources(error)) {
    throw EOutOfResources("Cannot read the directory " + DoubleQuoted(dirPath) + ": " + std::strerror(error));
  }
  return !stopAll;
}

// Appends `dirPath` + "/" + name to `list` for each entry found.
TFoundCallback AppendingTo(std::string_view dirPath, TStringList& list, std::string& path) {
  return [dirPath, &list, &path](std::string_view name) {
    path.assign(dirPath);
    path += '/';
    path += name;
    list.Add(path);
    return true;
  };
}

// The walk of CollectFiles' directories to search, as nodes of `tree`; false
// when the callback stopped it.
bool WalkDirsToSearch(TDirTree& tree, int32_t depth, const TDirCallback& onDir, const TEntryCallback& onEntry) {
  if (depth < 1 || !tree.IsOpen()) return true;
  TDirNodes& nodes = tree.Nodes();
  std::vector<std::string> found;
  const TFoundCallback keep = [&found](std::string_view name) {
    found.emplace_back(name);
    return true;
  };
  // Adds what one directory yielded, calling back after each.
  auto addFound = [&](uint32_t parent) {
    for (const std::string& name : found) {
      const uint32_t node = nodes.Add(parent, name);
      if (onDir && !onDir(static_cast<int32_t>(nodes.Count()), tree.PathOf(node))) return false;
    }
    found.clear();
    return true;
  };
  uint32_t levelBegin = TDirNodes::kTop;
  for (int32_t level = 1; level <= depth; ++level) {
    const auto levelEnd = static_cast<uint32_t>(nodes.Count());
    if (levelBegin == levelEnd) break;
    for (uint32_t dir = levelBegin; dir < levelEnd; ++dir) {
      ReadEntries(tree.Walker().Open(dir), tree.PathOf(dir), "*", true, onEntry, keep);
      if (!addFound(dir)) return false;
    }
    levelBegin = levelEnd;
  }
  return true;
}

}  // namespace

bool MaskMatches(std::string_view mask, std::string_view name) {
  size_t m = 0;
  size_t n = 0;
  size_t starMask = std::string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && mask[m] == '?') {
      n += CharLength(name, n);
      ++m;
    } else if (m < mask.size() && mask[m] == name[n]) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      // Let the last "*" swallow one more character and try again from there.
      starName += CharLength(name, starName);
      n = starName;
      m = starMask + 1;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

void ListFiles(const std::string& mask, const std::string& dir, TStringList& list) {
  std::string path;
  ReadEntries(TDirFd::OpenPath(dir), dir, mask, false, nullptr, AppendingTo(dir, list, path));
}

void ListDirs(const std::string& dir, TStringList& list, const TEntryCallback& onEntry) {
  std::string path;
  ReadEntries(TDirFd::OpenPath(dir), dir, "*", true, onEntry, AppendingTo(dir, list, path));
}

void CollectDirs(const std::string& dir, TStringList& list, int32_t depth, const TDirCallback& onDir) {
  TDirTree tree(dir);
  std::string path;
  try {
    CollectDirs(tree, depth, [&](int32_t, uint32_t node) {
      list.Add(tree.PathOf(node));
      return !onDir || onDir(static_cast<int32_t>(list.Count()), list[list.Count() - 1]);
    });
  } catch (...) {
    list.Sort();
    throw;
  }
  list.Sort();
}

void CollectFiles(const std::string& mask, const std::string& dir, TStringList& list, int32_t depth,
                  const TDirCallback& onDir, const TFileCallback& onFile, const TEntryCallback& onEntry) {
  TDirTree tree(dir);
  if (!WalkDirsToSearch(tree, depth, onDir, onEntry)) return;
  // The top comes first, then every directory before the ones inside it.
  std::vector<uint32_t> dirs{TDirNodes::kTop};
  OrderDirs(tree.Nodes(), tree.Prefix(), dirs);
  const auto dirCount = static_cast<int32_t>(dirs.size());
  std::string path;
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string dirPath(dirs[i] == TDirNodes::kTop ? tree.Prefix() : tree.PathOf(dirs[i]));
    const TFoundCallback onFound = [&](std::string_view name) {
      path.assign(dirPath);
      path += '/';
      path += name;
      list.Add(path);
      return !onFile || onFile(dirCount, static_cast<int32_t>(list.Count()), static_cast<int32_t>(i + 1), path);
    };
    if (!ReadEntries(tree.Walker().Open(dirs[i]), dirPath, mask, false, nullptr, onFound)) return;
  }
}
