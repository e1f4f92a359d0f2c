// The one reader of a directory's entries, with the one policy for what a
// failed call means, which the listing, the count of a directory's entries
// and the listing's path interface share (doc/design.md, "Reading entries").
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/directory.h"

// Whether `error`, from the open of a directory, the read of its entries or
// the examination of one, says only that the thing is gone: nothing has the
// name, or a directory on the way is none. A link met (ELOOP) proves nothing.
inline bool IsGoneError(int error) { return error == ENOENT || error == ENOTDIR; }

// What one examination means under the reading's policy (ReadDirEntries):
// kReadOn, or what the reading returns now; `failure` keeps the first failure.
constexpr int kReadOn = -1;
template <class TTake>
int TakeExamined(int error, const TDirEntry& entry, const TEntryStatus& status, TTake& take, int& failure) {
  if (error == 0) return take(entry, status) ? kReadOn : failure;
  if (IsGoneError(error)) return kReadOn;
  if (IsOutOfResources(error)) return error;
  if (failure == 0) failure = error;
  // Without search permission no entry can be examined.
  return error == EACCES ? failure : kReadOn;
}
// What a reading returns at the end of the directory, or where a read failed.
inline int ReadingEnded(const TDirReader& reader, int failure) {
  return IsOutOfResources(reader.Error()) || failure == 0 ? reader.Error() : failure;
}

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
    const int ended = TakeExamined(calls.StatEntry(dir, entry.name, status), entry, status, take, failure);
    if (ended != kReadOn) return ended;
  }
  return ReadingEnded(reader, failure);
}

// Examines the entries of a run at once, for ReadDirEntriesInRuns: errors[i]
// (0 or an errno value) and statuses[i] for names[i] in `dir`, through `calls`.
class TRunExaminer {
 public:
  virtual void ExamineRun(TDirCalls& calls, const TDirFd& dir, std::span<const char* const> names,
                          std::span<TEntryStatus> statuses, std::span<int> errors) = 0;

 protected:
  ~TRunExaminer() = default;
};

// A run of a directory's entries, copied out of the reader's buffer, with
// what examining some of them ahead found.
class TEntryRun {
 public:
  // Entries a run holds at most: a few megabytes of names at worst.
  static constexpr size_t kMostEntries = 8192;

  // Fills the run with the reader's next entries, up to kMostEntries; false
  // once the reader has none left (or failed).
  bool Fill(TDirReader& reader);
  size_t Size() const { return entries_.size(); }
  TDirEntry Entry(size_t at) const;
  // Examines at once, through `examiner`, the entries for which
  // `ahead(entry)` holds.
  template <class TAhead>
  void ExamineAhead(TDirCalls& calls, const TDirFd& dir, TRunExaminer& examiner, TAhead&& ahead) {
    aheadNames_.clear();
    for (size_t at = 0; at < entries_.size(); ++at) {
      const bool examinedAhead = ahead(Entry(at));
      entries_[at].ahead = examinedAhead ? aheadNames_.size() : kNotAhead;
      if (examinedAhead) aheadNames_.push_back(names_.data() + entries_[at].nameBegin);
    }
    statuses_.resize(aheadNames_.size());
    errors_.resize(aheadNames_.size());
    if (!aheadNames_.empty()) examiner.ExamineRun(calls, dir, aheadNames_, statuses_, errors_);
  }
  // The examination of the entry at `at`, in the order of the run: the one
  // done ahead, or one done now.
  int Examine(TDirCalls& calls, const TDirFd& dir, size_t at, TEntryStatus& status);

 private:
  static constexpr size_t kNotAhead = SIZE_MAX;
  struct TCopied {
    size_t nameBegin;  // in names_, NUL-terminated
    size_t nameLength;
    TEntryKind kind;
    uint64_t inode;
    size_t ahead;  // its place among those examined ahead, or kNotAhead
  };
  std::vector<TCopied> entries_;
  std::string names_;
  std::vector<const char*> aheadNames_;
  std::vector<TEntryStatus> statuses_;
  std::vector<int> errors_;
};

// ReadDirEntries for a directory of many entries, a run at a time: the
// entries of a run for which `ahead(entry)` holds (it must hold for every
// entry `examine` accepts, whatever came before) are examined at once by
// `examiner`, then each is taken as ReadDirEntries would, in the same order,
// with the same outcome.
template <class TAhead, class TExamine, class TTake>
int ReadDirEntriesInRuns(TDirCalls& calls, const TDirFd& dir, TRunExaminer& examiner, TAhead&& ahead,
                         TExamine&& examine, TTake&& take) {
  if (!dir.IsOpen()) return IsGoneError(dir.Error()) ? 0 : dir.Error();
  TDirReader reader(dir, TDirReader::rbMany, calls);
  TEntryRun run;
  TEntryStatus status;
  int failure = 0;
  for (bool more = true; more;) {
    more = run.Fill(reader);
    run.ExamineAhead(calls, dir, examiner, ahead);
    for (size_t at = 0; at < run.Size(); ++at) {
      const TDirEntry entry = run.Entry(at);
      if (!examine(entry)) continue;
      const int ended = TakeExamined(run.Examine(calls, dir, at, status), entry, status, take, failure);
      if (ended != kReadOn) return ended;
    }
  }
  return ReadingEnded(reader, failure);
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
