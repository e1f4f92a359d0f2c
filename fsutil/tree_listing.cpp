// The level scheduler of the listing of a held tree: a narrow level read on
// the calling thread, a wide one in rounds by the workers of a pool.
#include "fsutil/tree_listing.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/worker_pool.h"
#include "fsutil/dir_entries.h"
#include "fsutil/subdir_reading.h"

namespace {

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
  // each directory met before (TTwinDirs).
  bool AddComparing(TPiece& piece);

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
      taken_(std::max<size_t>(1, walkers.size())),
      twins_(tree) {
  // Without a walker no worker of the pool could read.
  if (levels_ == laNone || walkers_.empty()) pool_ = nullptr;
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

// Leaves the gate of a read however the read ends.
struct TLeaveGate {
  TReadGates* gates;
  uint64_t type;
  ~TLeaveGate() { gates->Leave(type); }
};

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
    if (twins_.MetBefore(piece, index, name, entered)) continue;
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

}  // namespace

void CollectDirs(TDirTree& tree, int32_t depth, const TDirNodeCallback& onDir) {
  TDirCollector(tree, nullptr, {}, laNone, onDir).Run(depth);
}

void CollectDirsReadingAtOnce(TDirTree& tree, int32_t depth, TWorkerPool& pool, std::span<TDirWalker* const> walkers,
                              TLevelsAtOnce levels, const TDirNodeCallback& onDir, TReadGates* gates,
                              TListingSeen* seen) {
  TDirCollector(tree, &pool, walkers, levels, onDir, gates, seen).Run(depth);
}
