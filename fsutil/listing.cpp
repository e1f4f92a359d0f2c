// The listing operations: single-directory reads and the breadth-first collectors.
#include "fsutil/listing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/text_routines.h"
#include "common/worker_pool.h"
#include "fsutil/dir_entries.h"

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

// One directory can be met at two places where two parts of the tree lie on
// one device: the top's, or a mount's, entered again through a bind mount.
// On such a device the directories listed are known by identity, and the
// second meeting of one is left out with what it holds. A tree without such
// a mount shares no device and keeps nothing here.
class TTwinDirs {
 public:
  bool Any() const { return !devices_.empty(); }
  bool Shared(uint64_t device) const { return std::find(devices_.begin(), devices_.end(), device) != devices_.end(); }
  void Share(uint64_t device) { devices_.push_back(device); }
  // Whether `identity`, on a shared device, was met before; it is met now.
  bool MetBefore(const TDirIdentity& identity) { return Shared(identity.device) && !met_.insert(identity).second; }

 private:
  std::vector<uint64_t> devices_;
  std::set<TDirIdentity> met_;
};

// Directories of a level read in one piece, by one worker: few enough that
// the pieces are shared out evenly, enough that a worker seldom takes one;
// fewer on a level too narrow to give every worker a few pieces.
constexpr uint32_t kDirsPerPiece = 64;
// What is read at once before it is added: enough to keep the workers busy,
// little enough that the names waiting take little memory.
constexpr uint32_t kDirsPerRound = 256 * kDirsPerPiece;
// A level of fewer than 2 * kDirsPerPiece directories is read at once all
// the same when their link counts tell of this many subdirectories: each
// then takes long to read (on tmpfs a level of 100 directories of 1,000 took
// a fifth of a second on one thread, more than the removals on threads).
constexpr uint64_t kLeastSubdirsAtOnce = 4096;

// CollectDirs, level by level: a narrow level read by the tree's own walker
// one directory after another, a wide one in rounds by the workers of a pool,
// a piece at a time, each through its own walker. The workers only read the
// nodes, which nobody adds to meanwhile; the pieces are added afterwards in
// order, so the nodes come out as read one after another.
class TDirCollector {
 public:
  TDirCollector(TDirTree& tree, TWorkerPool* pool, std::span<TDirWalker* const> walkers, TLevelsAtOnce levels,
                const TDirNodeCallback& onDir, TReadGates* gates = nullptr, TListingSeen* seen = nullptr);

  void Run(int32_t depth);

 private:
  // What the directories of one piece of a level hold, in the order found.
  using TFound = TSubdirsFound::TFound;
  using TMountFound = TSubdirsFound::TMountFound;
  // Identities are kept where a device was shared when the piece was read.
  using TPiece = TSubdirsFound;

  // Reads the directories begin..end-1 of a level, which hold `subdirs`
  // subdirectories by their link counts (0: not known); false when the
  // callback stopped the walk.
  bool ReadLevel(uint32_t begin, uint32_t end, uint64_t subdirs);
  bool ReadOneAfterAnother(uint32_t begin, uint32_t end);
  // Reads begin..end-1 on every worker at once, then adds the pieces in order.
  bool ReadRound(uint32_t begin, uint32_t end);
  // Makes room in the nodes for what the pieces of a round found, so that
  // adding them needs no memory: throws std::bad_alloc before anything is added.
  void MakeRoomForRound();
  // A worker's part of a round: pieces taken one at a time until none is left.
  void ReadPieces(uint32_t worker) noexcept;
  // ReadSubdirs of `parent` through `walker` into `piece`, each name once
  // (known through `taken`).
  void Read(TDirWalker& walker, uint32_t parent, TPiece& piece, TEntriesTaken& taken) const {
    ReadSubdirs({tree_, linkCountsTell_, topStatus_.device, twins_.Any()}, walker, parent, piece, taken);
  }
  // Read() on `worker`, told to seen_.
  void ReadSeen(uint32_t worker, TDirWalker& walker, uint32_t parent, TPiece& piece) {
    const size_t before = piece.found.size();
    Read(walker, parent, piece, taken_[worker]);
    if (seen_ != nullptr) seen_->DirRead(worker, piece.found.size() - before);
  }
  // Adds what a piece found and empties it; false when the callback stopped the walk.
  bool Add(TPiece& piece);
  // Add where a device is shared or the piece enters a mount: leaves out
  // each directory met before.
  bool AddComparing(TPiece& piece);
  // Whether the directory `name`, found `index`-th in `piece` (entering the
  // mount `entered`, if any), was met before on a device that two parts of
  // the tree share.
  bool MetBefore(const TPiece& piece, size_t index, std::string_view name, const TMountFound* entered);
  // Where `entered` is the first mount that enters a device another part of
  // the tree lies on, knows the directories listed on it so far by identity.
  void ShareDeviceOf(const TMountFound& entered);
  // The identity of `name` in `parent`, looked at again through the tree's
  // walker: false when it cannot be examined.
  bool LookAgain(uint32_t parent, const std::string& name, TDirIdentity& identity);

  TDirTree& tree_;
  TDirNodes& nodes_;
  TWorkerPool* pool_;
  std::span<TDirWalker* const> walkers_;
  TLevelsAtOnce levels_;
  const TDirNodeCallback& onDir_;
  TReadGates* gates_;
  TListingSeen* seen_;
  // Where a directory's link count proves it holds no subdirectory, reading
  // it for the next level would add nothing: it is skipped.
  TEntryStatus topStatus_;
  bool linkCountsTell_ = false;
  std::vector<bool> holdsNoSubdirs_{false};
  // The subdirectories the directories added since the level began hold.
  uint64_t subdirsAdded_ = 0;
  TPiece one_;
  // For each worker (the calling thread is worker 0), the directories found
  // in the directory it reads.
  std::vector<TEntriesTaken> taken_;
  // The round being read: its directories, its pieces, the next piece to take.
  uint32_t roundBegin_ = 0;
  uint32_t roundEnd_ = 0;
  uint32_t dirsPerPiece_ = kDirsPerPiece;
  std::vector<TPiece> pieces_;
  std::atomic<size_t> nextPiece_{0};
  TFirstError firstError_;
  // Changed only while no worker reads.
  TTwinDirs twins_;
};

TDirCollector::TDirCollector(TDirTree& tree, TWorkerPool* pool, std::span<TDirWalker* const> walkers,
                             TLevelsAtOnce levels, const TDirNodeCallback& onDir, TReadGates* gates, TListingSeen* seen)
    : tree_(tree),
      nodes_(tree.Nodes()),
      pool_(pool),
      walkers_(walkers),
      levels_(levels),
      onDir_(onDir),
      gates_(gates),
      seen_(seen),
      taken_(std::max<size_t>(1, walkers.size())) {
  // Fewer than two workers with a walker each read nothing at once.
  if (pool_ != nullptr && std::min<size_t>(pool_->Count(), walkers_.size()) < 2) pool_ = nullptr;
}

void TDirCollector::Run(int32_t depth) {
  if (!tree_.IsOpen()) return;
  const bool topExamined = StatDir(tree_.Top(), topStatus_) == 0;
  linkCountsTell_ = KeepsDirectoryLinkCounts(tree_.Calls().FileSystemType(tree_.Top())) && topExamined;
  tree_.Mounts().Reset(topStatus_.device);
  if (seen_ != nullptr) seen_->LevelBegun(1);
  if (!ReadLevel(TDirNodes::kTop, TDirNodes::kTop + 1, 0)) return;
  auto levelBegin = static_cast<uint32_t>(1);
  for (int32_t level = 2; level <= depth; ++level) {
    const auto levelEnd = static_cast<uint32_t>(nodes_.Count());
    if (levelBegin == levelEnd) break;
    if (seen_ != nullptr) seen_->LevelBegun(static_cast<uint32_t>(level));
    if (!ReadLevel(levelBegin, levelEnd, std::exchange(subdirsAdded_, 0))) return;
    levelBegin = levelEnd;
  }
  // The level below the depth limit was listed but not read, nor were the
  // directories whose link counts show no subdirectory.
  tree_.NoteNotRead(std::move(holdsNoSubdirs_), levelBegin);
}

bool TDirCollector::ReadLevel(uint32_t begin, uint32_t end, uint64_t subdirs) {
  const uint32_t leastAtOnce = levels_ == laEvery || subdirs >= kLeastSubdirsAtOnce ? 2 : 2 * kDirsPerPiece;
  if (pool_ == nullptr || end - begin < leastAtOnce) return ReadOneAfterAnother(begin, end);
  // Four pieces per worker on a level that has room for them.
  const uint32_t perWorker = 4 * std::min<uint32_t>(pool_->Count(), static_cast<uint32_t>(walkers_.size()));
  dirsPerPiece_ = std::clamp<uint32_t>((end - begin) / perWorker, 1, kDirsPerPiece);
  for (uint32_t round = begin; round < end; round += std::min(end - round, kDirsPerRound)) {
    const uint32_t roundEnd = round + std::min(end - round, kDirsPerRound);
    // The last level of a tree is mostly directories whose link counts show
    // no subdirectory: a round of only those wakes no worker.
    const auto first = holdsNoSubdirs_.begin() + round;
    if (std::all_of(first, first + (roundEnd - round), [](bool none) { return none; })) continue;
    // A round that ran out of memory leaves the pool out of the rest.
    if (!(pool_ != nullptr ? ReadRound(round, roundEnd) : ReadOneAfterAnother(round, roundEnd))) return false;
  }
  return true;
}

bool TDirCollector::ReadOneAfterAnother(uint32_t begin, uint32_t end) {
  for (uint32_t dir = begin; dir < end; ++dir) {
    if (holdsNoSubdirs_[dir]) continue;
    // The calling thread is worker 0 of the pool's rounds too.
    ReadSeen(0, tree_.Walker(), dir, one_);
    if (!Add(one_)) return false;
  }
  return true;
}

void TDirCollector::MakeRoomForRound() {
  size_t found = 0;
  size_t nameBytes = 0;
  for (const TPiece& piece : pieces_) {
    found += piece.found.size();
    nameBytes += piece.names.size();
  }
  nodes_.Reserve(found, nameBytes);
  holdsNoSubdirs_.reserve(holdsNoSubdirs_.size() + found);
}

bool TDirCollector::ReadRound(uint32_t begin, uint32_t end) {
  roundBegin_ = begin;
  roundEnd_ = end;
  pieces_.assign((end - begin + dirsPerPiece_ - 1) / dirsPerPiece_, TPiece());
  nextPiece_.store(0);
  pool_->RunOnAll([this](uint32_t worker) { ReadPieces(worker); });
  try {
    firstError_.ThrowIfNoted();
    MakeRoomForRound();
  } catch (const std::bad_alloc&) {
    // What the workers read together, or the nodes beside it, did not fit
    // where one thread's reading may yet: nothing of the round was added, so
    // it and the rest of the listing are read one directory after another.
    pieces_ = std::vector<TPiece>();
    pool_ = nullptr;
    return ReadOneAfterAnother(begin, end);
  }
  for (TPiece& piece : pieces_) {
    if (!Add(piece)) return false;
    // Its memory goes back at once, for the nodes that grow meanwhile.
    piece = TPiece();
  }
  return true;
}

namespace {
// Leaves the gate of a read however the read ends.
struct TLeaveGate {
  TReadGates* gates;
  uint64_t type;
  ~TLeaveGate() { gates->Leave(type); }
};
}  // namespace

void TDirCollector::ReadPieces(uint32_t worker) noexcept {
  if (worker >= walkers_.size()) return;
  try {
    for (size_t piece = nextPiece_++; piece < pieces_.size() && !firstError_.Noted(); piece = nextPiece_++) {
      const uint32_t first = roundBegin_ + static_cast<uint32_t>(piece) * dirsPerPiece_;
      for (uint32_t dir = first; dir < std::min(roundEnd_, first + dirsPerPiece_); ++dir) {
        if (holdsNoSubdirs_[dir]) continue;
        if (gates_ == nullptr) {
          ReadSeen(worker, *walkers_[worker], dir, pieces_[piece]);
          continue;
        }
        const uint64_t type = tree_.Mounts().TypeOf(nodes_, dir);
        gates_->Enter(type);
        const TLeaveGate leave{gates_, type};
        ReadSeen(worker, *walkers_[worker], dir, pieces_[piece]);
      }
    }
  } catch (...) {
    firstError_.Note(std::current_exception());
  }
}

// Whether the directory `status`, found in `parent`, would lead the listing
// back to where it has been: it is the top, `parent` or a directory between
// them. Only one that enters a mount (`entersMount`) can be.
bool LeadsBack(const TDirTree& tree, TDirWalker& walker, uint32_t parent, const TEntryStatus& status,
               bool entersMount) {
  if (!entersMount) return false;
  if (TDirIdentity{status.device, status.inode} == tree.TopIdentity()) return true;
  bool onTheWay = false;
  const int error = walker.IsOnTheWayTo(parent, {status.device, status.inode}, onTheWay);
  if (IsOutOfResources(error)) walker.ThrowOutOfResources(parent, error);
  // A way down that can no longer be retraced cannot show the mount to be
  // no loop: it is not entered.
  return error != 0 || onTheWay;
}

// The name of the directory found at `index` of `piece`.
std::string_view FoundName(const TSubdirsFound& piece, uint32_t index) {
  const uint32_t begin = index == 0 ? 0 : piece.found[index - 1].nameEnd;
  return std::string_view(piece.names).substr(begin, piece.found[index].nameEnd - begin);
}

}  // namespace

void ReadSubdirs(const TSubdirReading& reading, TDirWalker& walker, uint32_t parent, TSubdirsFound& piece,
                 TEntriesTaken& taken) {
  const TDirTree& tree = reading.tree;
  const TDirFd dir = walker.Open(parent);
  const uint64_t parentDevice = tree.Mounts().DeviceOf(tree.Nodes(), parent);
  const bool identify = reading.identify;
  // A name met twice (a file system may list an entry twice while it
  // changes, each time with its inode) is looked for among the names found
  // in this directory of the same inode number.
  taken.Begin();
  // An entry the directory itself calls a file is never a directory, so of
  // those only the first that can be examined is: then a directory whose
  // examinations never failed holds an entry that can be examined, as a
  // count of its entries would find (doc/design.md, "Reading entries").
  bool fileExamined = false;
  const auto examine = [&fileExamined](const TDirEntry& entry) {
    return (entry.kind != ekOther || !fileExamined) && !IsDotOrDotDot(std::string_view(entry.name, entry.nameLength));
  };
  const auto take = [&](const TDirEntry& entry, const TEntryStatus& status) {
    if (!status.isDirectory) {
      fileExamined = true;
      return true;
    }
    const std::string_view name(entry.name, entry.nameLength);
    // A mount point's entry names the directory it covers, a look the root mounted there.
    const bool entersMount = status.device != parentDevice || status.inode != entry.inode;
    if (tree.LeftOut(status) || LeadsBack(tree, walker, parent, status, entersMount)) return true;
    const auto sameName = [&piece, name](uint32_t index) { return FoundName(piece, index) == name; };
    if (taken.TakenBefore(status.inode, static_cast<uint32_t>(piece.found.size()), sameName)) return true;
    // Asked once per file system entered, never on a tree without mount points.
    const uint64_t fsType = status.device != parentDevice ? tree.Calls().FileSystemTypeOf(dir, entry.name) : 0;
    const bool noSubdirs = reading.linkCountsTell && status.linkCount == 2 && status.device == reading.topDevice;
    piece.names.append(name);
    piece.found.push_back({parent, static_cast<uint32_t>(piece.names.size()), noSubdirs, entersMount});
    if (reading.linkCountsTell && status.linkCount > 2) piece.subdirs += status.linkCount - 2;
    if (entersMount) piece.mounts.push_back({status.device, fsType});
    if (identify) piece.identities.push_back({status.device, status.inode});
    return true;
  };
  const int error = ReadDirEntries(tree.Calls(), dir, TDirReader::rbMany, examine, take);
  // A directory passed over for want of descriptors or memory would be taken
  // for empty; one that failed otherwise is noted, so that its removal is
  // never refused in silence (TDirRemoval::Attempt).
  if (IsOutOfResources(error)) walker.ThrowOutOfResources(parent, error);
  if (error != 0) piece.failures.emplace_back(parent, error);
}

namespace {

bool TDirCollector::Add(TPiece& piece) {
  for (const auto& [dir, error] : piece.failures) tree_.NoteListingFailure(dir, error);
  piece.failures.clear();
  if (twins_.Any() || !piece.mounts.empty()) return AddComparing(piece);
  // No device is shared and none is entered: nothing is compared.
  uint32_t nameBegin = 0;
  for (const TFound& found : piece.found) {
    const uint32_t node =
        nodes_.Add(found.parent, std::string_view(piece.names).substr(nameBegin, found.nameEnd - nameBegin));
    nameBegin = found.nameEnd;
    holdsNoSubdirs_.push_back(found.noSubdirs);
    if (onDir_ && !onDir_(static_cast<int32_t>(nodes_.Count() - 1), node)) return false;
  }
  subdirsAdded_ += std::exchange(piece.subdirs, 0);
  piece.found.clear();
  piece.names.clear();
  return true;
}

bool TDirCollector::AddComparing(TPiece& piece) {
  uint32_t nameBegin = 0;
  size_t mount = 0;
  for (size_t index = 0; index < piece.found.size(); ++index) {
    const TFound& found = piece.found[index];
    const std::string_view name = std::string_view(piece.names).substr(nameBegin, found.nameEnd - nameBegin);
    nameBegin = found.nameEnd;
    const TMountFound* entered = found.entersMount ? &piece.mounts[mount++] : nullptr;
    if (MetBefore(piece, index, name, entered)) continue;
    const uint32_t node = nodes_.Add(found.parent, name);
    if (entered != nullptr) tree_.Mounts().Add(node, entered->device, entered->fsType);
    holdsNoSubdirs_.push_back(found.noSubdirs);
    if (onDir_ && !onDir_(static_cast<int32_t>(nodes_.Count() - 1), node)) return false;
  }
  subdirsAdded_ += std::exchange(piece.subdirs, 0);
  piece.found.clear();
  piece.names.clear();
  piece.mounts.clear();
  piece.identities.clear();
  return true;
}

bool TDirCollector::MetBefore(const TPiece& piece, size_t index, std::string_view name, const TMountFound* entered) {
  if (entered != nullptr) ShareDeviceOf(*entered);
  if (!twins_.Any()) return false;
  if (piece.identities.size() == piece.found.size()) return twins_.MetBefore(piece.identities[index]);
  // Read before a device was shared: looked at again.
  TDirIdentity identity;
  return LookAgain(piece.found[index].parent, std::string(name), identity) && twins_.MetBefore(identity);
}

void TDirCollector::ShareDeviceOf(const TMountFound& entered) {
  const TDirMounts& mounts = tree_.Mounts();
  if (twins_.Shared(entered.device)) return;
  const bool another = entered.device == mounts.TopDevice() ||
                       std::any_of(mounts.All().begin(), mounts.All().end(),
                                   [&](const TDirMount& mount) { return mount.device == entered.device; });
  if (!another) return;
  twins_.Share(entered.device);
  // Only one part of the tree lay on the device so far: none of its
  // directories is met twice yet.
  TDirIdentity identity;
  for (uint32_t node = TDirNodes::kTop + 1; node < nodes_.Count(); ++node) {
    if (mounts.DeviceOf(nodes_, node) != entered.device) continue;
    if (LookAgain(nodes_.Parent(node), nodes_.NameText(node), identity)) twins_.MetBefore(identity);
  }
}

bool TDirCollector::LookAgain(uint32_t parent, const std::string& name, TDirIdentity& identity) {
  TDirWalker& walker = tree_.Walker();
  const TDirFd dir = walker.Open(parent);
  TEntryStatus status;
  const int error = dir.IsOpen() ? tree_.Calls().StatEntry(dir, name.c_str(), status) : dir.Error();
  if (IsOutOfResources(error)) walker.ThrowOutOfResources(parent, error);
  if (error != 0) return false;
  identity = {status.device, status.inode};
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

void CollectDirs(TDirTree& tree, int32_t depth, const TDirNodeCallback& onDir) {
  TDirCollector(tree, nullptr, {}, laWideOnly, onDir).Run(depth);
}

void CollectDirsReadingAtOnce(TDirTree& tree, int32_t depth, TWorkerPool& pool, std::span<TDirWalker* const> walkers,
                              TLevelsAtOnce levels, const TDirNodeCallback& onDir, TReadGates* gates,
                              TListingSeen* seen) {
  TDirCollector(tree, &pool, walkers, levels, onDir, gates, seen).Run(depth);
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
