// The one reader of a directory's entries, with the one policy for what a
// failed call means, which the listing, the count of a directory's entries
// and the listing's path interface share (doc/design.md, "Reading entries").
#pragma once

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fsutil/directory.h"

// Whether `error`, from the open of a directory, the read of its entries or
// the examination of one, says only that the thing is gone: nothing has the
// name, or a directory on the way is none. A link met (ELOOP) proves nothing.
inline bool IsGoneError(int error) { return error == ENOENT || error == ENOTDIR; }

// Reads the entries of `dir` ("." and ".." included) through `calls`,
// examines each one that `examine(entry)` accepts, and gives `take(entry,
// status)` each one examined; `take` returning false ends the reading.
// Returns 0, or the errno value of the first failure: `dir` unopened, a read
// or an examination that failed other than for something gone (IsGoneError);
// one for want of descriptors or memory (IsOutOfResources) goes before any
// other. A directory whose reading failed holds, for the sweep, what was
// taken before the failure; without search permission (EACCES) no entry can
// be examined, so the reading ends there.
template <class TExamine, class TTake>
int ReadDirEntries(TDirCalls& calls, const TDirFd& dir, TDirReader::TBatch batch, TExamine&& examine, TTake&& take) {
  if (!dir.IsOpen()) return IsGoneError(dir.Error()) ? 0 : dir.Error();
  TDirReader reader(dir, batch, calls);
  TDirEntry entry{};
  TEntryStatus status;
  int failure = 0;
  while (reader.Next(entry)) {
    if (!examine(entry)) continue;
    const int error = calls.StatEntry(dir, entry.name, status);
    if (error == 0) {
      if (!take(entry, status)) return failure;
      continue;
    }
    if (IsGoneError(error)) continue;
    if (IsOutOfResources(error)) return error;
    if (failure == 0) failure = error;
    if (error == EACCES) return failure;
  }
  return IsOutOfResources(reader.Error()) || failure == 0 ? reader.Error() : failure;
}

// The entries taken from one directory, known by inode number, so that a name
// a file system lists twice (as NFS can while it changes) is taken once at a
// cost that does not grow with the directory: names are compared only where
// the inode numbers match. One set serves directory after directory, keeping
// its memory (doc/design.md, "Reading entries").
class TEntriesTaken {
 public:
  // Forgets the entries taken from the directory before.
  void Begin() {
    count_ = 0;
    if (++round_ != 0) return;
    // Once in 2^32 directories the rounds start again: every slot is freed.
    for (TSlot& slot : slots_) slot.round = 0;
    round_ = 1;
  }
  // Whether an entry of `inode` for which `sameName(index)` holds was taken
  // from this directory already; if not, notes `index` taken under `inode`.
  template <class TSameName>
  bool TakenBefore(uint64_t inode, uint32_t index, TSameName&& sameName) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    for (size_t at = SlotOf(inode);; at = (at + 1) & (slots_.size() - 1)) {
      TSlot& slot = slots_[at];
      if (slot.round != round_) {
        slot = {inode, index, round_};
        ++count_;
        return false;
      }
      if (slot.inode != inode) continue;
      ++comparisons_;
      if (sameName(slot.index)) return true;
    }
  }
  // The names compared so far.
  uint64_t Comparisons() const { return comparisons_; }

 private:
  struct TSlot {
    uint64_t inode;
    uint32_t index;
    uint32_t round;  // a slot of another round is free
  };
  size_t SlotOf(uint64_t inode) const { return (inode * 0x9E3779B97F4A7C15ULL) >> shift_; }
  // Twice the slots, those of this round placed again.
  void Grow() {
    std::vector<TSlot> old(slots_.size() < 64 ? 64 : 2 * slots_.size(), TSlot{0, 0, 0});
    old.swap(slots_);
    shift_ = 64;
    for (size_t size = slots_.size(); size > 1; size /= 2) --shift_;
    for (const TSlot& slot : old) {
      if (slot.round != round_) continue;
      size_t at = SlotOf(slot.inode);
      while (slots_[at].round == round_) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  std::vector<TSlot> slots_;
  uint32_t shift_ = 64;
  uint32_t round_ = 1;
  size_t count_ = 0;
  uint64_t comparisons_ = 0;
};
