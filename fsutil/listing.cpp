// The listing operations: single-directory reads and the breadth-first collectors.
#include "fsutil/listing.h"

#include <cwchar>
#include <vector>

namespace {

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// Bytes of the character at `position`: one for a byte that does not decode.
size_t CharLength(std::string_view text, size_t position) {
  std::mbstate_t state{};
  const size_t length = std::mbrlen(text.data() + position, text.size() - position, &state);
  if (length == 0 || length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) return 1;
  return length;
}

using TAddedCallback = std::function<bool(std::string_view path)>;

// Reads `dir` as the listing rules say: every entry whose name matches `mask`
// is examined with lstat semantics and, when that succeeds, delivered; the
// delivered entries of the wanted kind ("." and ".." aside) are appended.
// Returns false when `onAdded` asked to stop.
bool ReadEntries(const TDirFd& dir, std::string_view dirPath, const std::string& mask, bool wantDirs, TStringList& list,
                 const TEntryCallback& onEntry, const TAddedCallback& onAdded) {
  if (!dir.IsOpen()) return true;
  std::string path;
  int32_t delivered = 0;
  // Returns false when the reading of this directory ends here.
  auto deliver = [&](std::string_view name, const TEntryStatus& status, bool& stopAll) {
    ++delivered;
    if (delivered == 1 && onEntry && !onEntry(1)) return false;
    if (!IsDotOrDotDot(name) && status.isDirectory == wantDirs) {
      TDirTree::JoinPath(dirPath, name, path);
      list.Add(path);
      if (onAdded && !onAdded(path)) {
        stopAll = true;
        return false;
      }
    }
    return delivered < 2 || !onEntry || onEntry(delivered);
  };
  bool stopAll = false;
  TEntryStatus status;
  if (mask.find_first_of("*?") == std::string::npos) {
    // A mask without wildcards names one entry: look it up directly.
    if (StatEntry(dir, mask.c_str(), status)) deliver(mask, status, stopAll);
    return !stopAll;
  }
  TDirReader reader(dir);
  TDirEntry entry{};
  while (reader.Next(entry)) {
    const std::string_view name(entry.name, entry.nameLength);
    if (!MaskMatches(mask, name)) continue;
    if (!StatEntry(dir, entry.name, status)) continue;  // vanished, or no search permission
    if (!deliver(name, status, stopAll)) break;
  }
  return !stopAll;
}

// The breadth-first walk of CollectDirs, appending to `list` as it goes.
void WalkDirs(TDirTree& tree, TStringList& list, int32_t depth, const TDirCallback& onDir) {
  if (!tree.IsOpen()) return;
  // Where a directory's link count proves it holds no subdirectory, reading it
  // for the next level would add nothing: it is skipped.
  TEntryStatus topStatus;
  const bool linkCountsTell = KeepsDirectoryLinkCounts(tree.Root()) && StatDir(tree.Root(), topStatus);
  const size_t firstNew = list.Count();
  std::vector<bool> holdsNoSubdirs;
  std::string path;

  // Appends the subdirectories of `dir`; false when the callback stopped the walk.
  auto readLevelOf = [&](const TDirFd& dir, std::string_view dirPath) {
    TDirReader reader(dir);
    TDirEntry entry{};
    TEntryStatus status;
    while (reader.Next(entry)) {
      // An entry the directory itself calls a file is never a directory, so
      // only the others are examined.
      if (entry.kind == ekOther) continue;
      const std::string_view name(entry.name, entry.nameLength);
      if (IsDotOrDotDot(name)) continue;
      if (!StatEntry(dir, entry.name, status) || !status.isDirectory) continue;
      TDirTree::JoinPath(dirPath, name, path);
      list.Add(path);
      holdsNoSubdirs.push_back(linkCountsTell && status.linkCount == 2 && status.device == topStatus.device);
      if (onDir && !onDir(static_cast<int32_t>(list.Count()), path)) return false;
    }
    return true;
  };

  if (!readLevelOf(tree.Open(tree.Prefix()), tree.Prefix())) return;
  size_t levelBegin = firstNew;
  for (int32_t level = 2; level <= depth; ++level) {
    const size_t levelEnd = list.Count();
    if (levelBegin == levelEnd) break;
    for (size_t i = levelBegin; i < levelEnd; ++i) {
      if (holdsNoSubdirs[i - firstNew]) continue;
      const std::string_view dirPath = list[i];
      const TDirFd dir = tree.Open(dirPath);
      if (dir.IsOpen() && !readLevelOf(dir, dirPath)) return;
    }
    levelBegin = levelEnd;
  }
}

// The walk of CollectFiles' directory list; false when the callback stopped it.
bool WalkDirsToSearch(TDirTree& tree, TStringList& dirs, int32_t depth, const TDirCallback& onDir,
                      const TEntryCallback& onEntry) {
  if (depth < 1 || !tree.IsOpen()) return true;
  TStringList found;
  auto addFound = [&]() {
    for (size_t k = 0; k < found.Count(); ++k) {
      dirs.Add(found[k]);
      if (onDir && !onDir(static_cast<int32_t>(dirs.Count()), found[k])) return false;
    }
    found.Clear();
    return true;
  };
  ReadEntries(tree.Open(tree.Prefix()), tree.Prefix(), "*", true, found, onEntry, nullptr);
  if (!addFound()) return false;
  size_t levelBegin = 1;
  for (int32_t level = 2; level <= depth; ++level) {
    const size_t levelEnd = dirs.Count();
    if (levelBegin == levelEnd) break;
    for (size_t i = levelBegin; i < levelEnd; ++i) {
      const std::string_view dirPath = dirs[i];
      ReadEntries(tree.Open(dirPath), dirPath, "*", true, found, onEntry, nullptr);
      if (!addFound()) return false;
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
  ReadEntries(TDirFd::OpenPath(dir), dir, mask, false, list, nullptr, nullptr);
}

void ListDirs(const std::string& dir, TStringList& list, const TEntryCallback& onEntry) {
  ReadEntries(TDirFd::OpenPath(dir), dir, "*", true, list, onEntry, nullptr);
}

void CollectDirs(TDirTree& tree, TStringList& list, int32_t depth, const TDirCallback& onDir) {
  try {
    WalkDirs(tree, list, depth, onDir);
  } catch (...) {
    list.Sort();
    throw;
  }
  list.Sort();
}

void CollectDirs(const std::string& dir, TStringList& list, int32_t depth, const TDirCallback& onDir) {
  TDirTree tree(dir);
  CollectDirs(tree, list, depth, onDir);
}

void CollectFiles(const std::string& mask, const std::string& dir, TStringList& list, int32_t depth,
                  const TDirCallback& onDir, const TFileCallback& onFile, const TEntryCallback& onEntry) {
  TDirTree tree(dir);
  TStringList dirs;
  dirs.Add(tree.Prefix());
  if (!WalkDirsToSearch(tree, dirs, depth, onDir, onEntry)) return;
  dirs.Sort();
  const auto dirCount = static_cast<int32_t>(dirs.Count());
  for (size_t i = 0; i < dirs.Count(); ++i) {
    const std::string_view dirPath = dirs[i];
    const TAddedCallback onAdded = [&](std::string_view path) {
      return !onFile || onFile(dirCount, static_cast<int32_t>(list.Count()), static_cast<int32_t>(i + 1), path);
    };
    if (!ReadEntries(tree.Open(dirPath), dirPath, mask, false, list, nullptr, onAdded)) return;
  }
}
