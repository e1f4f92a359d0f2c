// The listing operations: single-directory reads and the breadth-first collectors.
#include "fsutil/listing.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <exception>
#include <vector>

#include "common/worker_threads.h"

namespace {

// Whether `name` is one of the two entries every directory holds.
bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

// Bytes of the character at `position`: one for a byte that does not decode.
size_t CharLength(std::string_view text, size_t position) {
  std::mbstate_t state{};
  const size_t length = std::mbrlen(text.data() + position, text.size() - position, &state);
  if (length == 0 || length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) return 1;
  return length;
}

// Takes the name of an entry of the wanted kind; false stops the whole walk.
using TFoundCallback = std::function<bool(std::string_view name)>;

// Reads `dir` as the listing rules say: every entry whose name matches `mask`
// is examined with lstat semantics and, when that succeeds, delivered; the
// delivered entries of the wanted kind ("." and ".." aside) go to `onFound`.
// Returns false when `onFound` asked to stop.
bool ReadEntries(const TDirFd& dir, const std::string& mask, bool wantDirs, const TEntryCallback& onEntry,
                 const TFoundCallback& onFound) {
  if (!dir.IsOpen()) return true;
  int32_t delivered = 0;
  // Returns false when the reading of this directory ends here.
  auto deliver = [&](std::string_view name, const TEntryStatus& status, bool& stopAll) {
    ++delivered;
    if (delivered == 1 && onEntry && !onEntry(1)) return false;
    if (!IsDotOrDotDot(name) && status.isDirectory == wantDirs && !onFound(name)) {
      stopAll = true;
      return false;
    }
    return delivered < 2 || !onEntry || onEntry(delivered);
  };
  bool stopAll = false;
  TEntryStatus status;
  if (mask.find_first_of("*?") == std::string::npos) {
    // A mask without wildcards names one entry: look it up directly.
    if (StatEntry(dir, mask.c_str(), status) == 0) deliver(mask, status, stopAll);
    return !stopAll;
  }
  TDirReader reader(dir);
  TDirEntry entry{};
  while (reader.Next(entry)) {
    const std::string_view name(entry.name, entry.nameLength);
    if (!MaskMatches(mask, name)) continue;
    if (StatEntry(dir, entry.name, status) != 0) continue;  // vanished, or no search permission
    if (!deliver(name, status, stopAll)) break;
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
      ReadEntries(tree.Open(dir), "*", true, onEntry, keep);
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
  ReadEntries(TDirFd::OpenPath(dir), mask, false, nullptr, AppendingTo(dir, list, path));
}

void ListDirs(const std::string& dir, TStringList& list, const TEntryCallback& onEntry) {
  std::string path;
  ReadEntries(TDirFd::OpenPath(dir), "*", true, onEntry, AppendingTo(dir, list, path));
}

void CollectDirs(TDirTree& tree, int32_t depth, const TDirNodeCallback& onDir) {
  CollectDirsReadingAtOnce(tree, depth, {}, laWideOnly, onDir);
}

void CollectDirsReadingAtOnce(TDirTree& tree, int32_t depth, std::span<TDirTree* const> readers, TLevelsAtOnce levels,
                              const TDirNodeCallback& onDir) {
  if (!tree.IsOpen()) return;
  TDirNodes& nodes = tree.Nodes();
  // Where a directory's link count proves it holds no subdirectory, reading it
  // for the next level would add nothing: it is skipped.
  TEntryStatus topStatus;
  const bool linkCountsTell = KeepsDirectoryLinkCounts(tree.Top()) && StatDir(tree.Top(), topStatus) == 0;
  std::vector<bool> holdsNoSubdirs{false};

  // What the directories of one piece of a level hold, in the order found.
  struct TFound {
    uint32_t parent;
    uint32_t nameEnd;  // in names, past the name
    bool noSubdirs;
  };
  struct TPiece {
    std::vector<TFound> found;
    std::string names;
  };
  // Reads the subdirectories of `parent` through `reader` into `piece`.
  auto read = [&](TDirTree& reader, uint32_t parent, TPiece& piece) {
    const TDirFd dir = reader.Open(parent);
    if (!dir.IsOpen()) return;
    TDirReader entries(dir);
    TDirEntry entry{};
    TEntryStatus status;
    while (entries.Next(entry)) {
      // An entry the directory itself calls a file is never a directory, so
      // only the others are examined.
      if (entry.kind == ekOther) continue;
      const std::string_view name(entry.name, entry.nameLength);
      if (IsDotOrDotDot(name)) continue;
      const int error = StatEntry(dir, entry.name, status);
      if (error != 0) {
        // An entry that vanished, or a directory without search permission,
        // has nothing to add; one passed over for want of memory would.
        if (IsOutOfResources(error)) reader.ThrowOutOfResources(parent, error);
        continue;
      }
      if (!status.isDirectory || reader.LeftOut(status)) continue;
      piece.names.append(name);
      piece.found.push_back({parent, static_cast<uint32_t>(piece.names.size()),
                             linkCountsTell && status.linkCount == 2 && status.device == topStatus.device});
    }
    if (IsOutOfResources(entries.Error())) reader.ThrowOutOfResources(parent, entries.Error());
  };
  // Adds what a piece found; false when the callback stopped the walk.
  auto add = [&](TPiece& piece) {
    uint32_t nameBegin = 0;
    for (const TFound& found : piece.found) {
      const uint32_t node =
          nodes.Add(found.parent, std::string_view(piece.names).substr(nameBegin, found.nameEnd - nameBegin));
      nameBegin = found.nameEnd;
      holdsNoSubdirs.push_back(found.noSubdirs);
      if (onDir && !onDir(static_cast<int32_t>(nodes.Count() - 1), node)) return false;
    }
    piece.found.clear();
    piece.names.clear();
    return true;
  };
  TPiece one;
  constexpr uint32_t kDirsPerPiece = 64;
  // The directories a reader takes at a time: kDirsPerPiece, or fewer on a
  // level too narrow to give every reader a few pieces.
  uint32_t dirsPerPiece = kDirsPerPiece;
  // What is read at once before it is added: enough to keep the readers
  // busy, little enough that the names waiting take little memory.
  constexpr uint32_t kDirsPerRound = 256 * kDirsPerPiece;
  // Reads the directories begin..end-1 of a level on all readers at once:
  // the readers only read the nodes, which no one adds to meanwhile, and the
  // pieces are added afterwards in order, so the nodes come out as read one
  // after another.
  auto readRound = [&](uint32_t begin, uint32_t end) {
    std::vector<TPiece> pieces((end - begin + dirsPerPiece - 1) / dirsPerPiece);
    std::atomic<size_t> nextPiece{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    auto work = [&](TDirTree& reader) noexcept {
      try {
        for (size_t piece = nextPiece++; piece < pieces.size() && !failed.load(); piece = nextPiece++) {
          const uint32_t first = begin + static_cast<uint32_t>(piece) * dirsPerPiece;
          for (uint32_t dir = first; dir < std::min(end, first + dirsPerPiece); ++dir) {
            if (!holdsNoSubdirs[dir]) read(reader, dir, pieces[piece]);
          }
        }
      } catch (...) {
        if (!failed.exchange(true)) firstError = std::current_exception();
      }
    };
    TWorkerThreads helpers;
    // No more threads to be had (or no room for their stacks): the ones
    // started read the rest.
    for (size_t helper = 1;
         helper < readers.size() && helpers.Start([&work, reader = readers[helper]] { work(*reader); }); ++helper) {
    }
    work(*readers[0]);
    helpers.JoinAll();
    if (firstError) std::rethrow_exception(firstError);
    for (TPiece& piece : pieces) {
      if (!add(piece)) return false;
    }
    return true;
  };
  // Reads the directories begin..end-1 of a level: in rounds at once where
  // there are readers and the level is one to read at once, otherwise one
  // after another.
  auto readLevel = [&](uint32_t begin, uint32_t end) {
    const uint32_t leastAtOnce = levels == laEvery ? 2 : 2 * kDirsPerPiece;
    if (readers.size() < 2 || end - begin < leastAtOnce) {
      for (uint32_t dir = begin; dir < end; ++dir) {
        if (holdsNoSubdirs[dir]) continue;
        read(tree, dir, one);
        if (!add(one)) return false;
      }
      return true;
    }
    // Four pieces per reader on a level that has room for them.
    const auto perReader = static_cast<uint32_t>(4 * readers.size());
    dirsPerPiece = std::clamp<uint32_t>((end - begin) / perReader, 1, kDirsPerPiece);
    for (uint32_t round = begin; round < end; round += std::min(end - round, kDirsPerRound)) {
      if (!readRound(round, round + std::min(end - round, kDirsPerRound))) return false;
    }
    return true;
  };

  if (!readLevel(TDirNodes::kTop, TDirNodes::kTop + 1)) return;
  auto levelBegin = static_cast<uint32_t>(1);
  for (int32_t level = 2; level <= depth; ++level) {
    const auto levelEnd = static_cast<uint32_t>(nodes.Count());
    if (levelBegin == levelEnd) break;
    if (!readLevel(levelBegin, levelEnd)) return;
    levelBegin = levelEnd;
  }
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
    if (!ReadEntries(tree.Open(dirs[i]), mask, false, nullptr, onFound)) return;
  }
}
