// The parallel walk: a count of what each directory still waits for, a shared
// cursor over the positions, and one writer at a time behind an emission
// cursor; the counters and their memory orders: doc/design.md.
#include "app/parallel_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/worker_pool.h"

namespace {

// Positions a worker takes at a time, beyond the first kWalkFirstAlone: few
// enough that the last ones are shared out evenly, enough that taking is
// seldom contended; fewer with many workers, so that all of them find work
// within the first kWalkFirstAlone positions as further on.
constexpr size_t kPositionsPerTake = 32;
size_t PositionsPerTake(uint32_t threads) {
  const size_t share = kWalkFirstAlone / 2 / std::max(threads, 1u);
  return std::clamp<size_t>(share, 1, kPositionsPerTake);
}

// How far the attempts of `threads` workers may run ahead of the lines:
// kWalkAheadPerWorker positions per worker, within kWalkFirstAlone and
// kWalkMostAhead.
constexpr size_t kWalkAheadPerWorker = 512;
size_t MostAhead(uint32_t threads) {
  return std::clamp<size_t>(kWalkAheadPerWorker * threads, kWalkFirstAlone, kWalkMostAhead);
}

// A worker that finds nothing to take waits kFirstWaitUs microseconds; where
// every directory within reach is held, twice as long each time again,
// kLongerWaits times at most (800 us): in one wide directory the others
// would wake every 50 us for nothing.
constexpr int64_t kFirstWaitUs = 50;
constexpr int32_t kLongerWaits = 4;

// What a worker got when it asked for positions: tkWait, nothing within
// reach of the lines; tkHeld, every directory within reach held; tkLost,
// another took the segment it chose, so it looks again at once.
enum TTake : int32_t { tkTaken = 0, tkWait = 1, tkNoneLeft = 2, tkLost = 3, tkHeld = 4 };

class TParallelWalk {
 public:
  TParallelWalk(const TWalkDirs& dirs, const TWalkAttempt& attempt, const TWalkWriteLine& writeLine,
                const TWalkStopRequested& stopRequested);
  TParallelWalk(const TParallelWalk&) = delete;
  TParallelWalk& operator=(const TParallelWalk&) = delete;

  // Runs the workers, writes what is left and counts; throws the first error.
  void Run(TWorkerPool& pool, TWalkTally& tally);

 private:
  // Cuts the positions into segments for `threads` workers.
  void CutSegments(uint32_t threads);
  // Takes segments until none is left or the walk stops.
  void Work(uint32_t worker) noexcept;
  // Gives `worker` a segment, [begin, end), unless it must wait or none is left.
  TTake Take(uint32_t worker, size_t& begin, size_t& end);
  // The first segment not taken, passing the ones taken since the last look.
  size_t FirstUntaken();
  // The segment to take now, or segments_ for none, `first` being the first
  // untaken: that one while the walk goes one position at a time, else the
  // first one whose directory holds the fewest workers, below
  // kWalkMostInOneParent.
  size_t SegmentInTurn(size_t first) const;
  // `allHeld`: there are segments within reach, all of directories held.
  size_t SegmentLeastHeld(size_t first, uint32_t worker, bool& allHeld) const;
  // The segment after the one `worker` took last where it is removed from
  // the same directory and within reach, else segments_: a worker keeps to
  // its directory, whose lock and entries stay in its processor's cache.
  size_t NextOfOwn(uint32_t worker) const;
  // Segment `segment`: positions [SegmentBegin, SegmentEnd), removed from
  // directory KeyOf (the parent of its first position in the walk).
  size_t SegmentBegin(size_t segment) const;
  size_t SegmentEnd(size_t segment) const;
  uint32_t KeyOf(size_t segment) const { return dirs_.parents[dirs_.order[SegmentEnd(segment) - 1]]; }
  // The workers other than `asking` whose segment is removed from directory `key`.
  uint32_t Holders(uint32_t key, uint32_t asking) const;
  // The cursor's pass over `node`; runs it when nothing inside it is pending.
  void Pass(uint32_t worker, uint32_t node, std::string& errText) noexcept;
  // Attempts `node`, then each directory above it that waited for nothing else.
  void AttemptUpwards(uint32_t worker, uint32_t node, std::string& errText) noexcept;
  // Writes the lines whose turn has come, unless another thread is writing.
  void WriteWhatIsDue() noexcept;
  // Writes the line of `position`, whose outcome is known.
  void WriteLineAt(size_t position);
  // Whether the segments go one at a time, each once the lines above it are
  // written: until the first line is out, within the first kWalkFirstAlone
  // positions, so an output that cannot take that line stops the walk with
  // the attempts up to its own.
  bool OneAtATime(size_t first) const;
  // Whether the walk is to stop: an error, or the caller's request.
  bool Stopping() const;
  // Keeps the first error and stops the walk.
  void NoteError(std::exception_ptr error) noexcept;

  const TWalkDirs& dirs_;
  const TWalkAttempt& attempt_;
  const TWalkWriteLine& writeLine_;
  const TWalkStopRequested& stopRequested_;
  // Per node: the listed children not yet attempted, plus one until the
  // cursor has passed the node (never removed for a node that is not listed).
  std::unique_ptr<std::atomic<uint32_t>[]> pending_;
  // Per node: a TRemovalOutcome, roUnknown until its attempt ended.
  std::unique_ptr<std::atomic<uint8_t>[]> outcomes_;
  // The segments, from the first position of the walk on: the first
  // firstAlone_ of one position each, then positionsPerTake_ each.
  size_t firstAlone_ = 0;
  size_t positionsPerTake_ = kPositionsPerTake;
  size_t segments_ = 0;
  size_t mostAhead_ = kWalkMostAhead;
  // Per segment: whether a worker took it (by exchange: one worker does).
  std::unique_ptr<std::atomic<uint8_t>[]> taken_;
  // Segments before this one are all taken; it only moves on.
  std::atomic<size_t> firstUntaken_{0};
  // Per segment: the next one removed from another directory.
  std::vector<uint32_t> nextKey_;
  // Per worker: the directory its segment is removed from, or kWalkNoParent;
  // stored before the worker takes the segment, so that another worker that
  // finds the segment taken counts it.
  std::unique_ptr<std::atomic<uint32_t>[]> held_;
  uint32_t workers_ = 0;
  // Per worker, its own: the segment it took last.
  std::vector<size_t> lastTaken_;
  // Positions below this one have no line written yet.
  std::atomic<size_t> emitEnd_;
  // Held by the thread that writes.
  std::atomic<bool> writing_{false};
  // A write failed: writing more is futile.
  std::atomic<bool> writesFailed_{false};
  // A line was written: the attempts may run ahead of the lines from here.
  std::atomic<bool> lineWritten_{false};
  // The first error of an attempt or a write: it stops the walk.
  TFirstError firstError_;
  // The messages of failed attempts that have one: rare, so kept aside.
  std::mutex errTextMutex_;
  std::unordered_map<uint32_t, std::string> errTexts_;
};

TParallelWalk::TParallelWalk(const TWalkDirs& dirs, const TWalkAttempt& attempt, const TWalkWriteLine& writeLine,
                             const TWalkStopRequested& stopRequested)
    : dirs_(dirs),
      attempt_(attempt),
      writeLine_(writeLine),
      stopRequested_(stopRequested),
      pending_(new std::atomic<uint32_t>[dirs.parents.size()]),
      outcomes_(new std::atomic<uint8_t>[dirs.parents.size()]),
      emitEnd_(dirs.order.size()) {
  for (size_t node = 0; node < dirs.parents.size(); ++node) {
    pending_[node].store(1, std::memory_order_relaxed);
    outcomes_[node].store(roUnknown, std::memory_order_relaxed);
  }
  for (const uint32_t node : dirs.order) {
    const uint32_t parent = dirs.parents[node];
    if (parent != kWalkNoParent) pending_[parent].fetch_add(1, std::memory_order_relaxed);
  }
}

void TParallelWalk::Run(TWorkerPool& pool, TWalkTally& tally) {
  CutSegments(pool.Count());
  pool.RunOnAll([this](uint32_t worker) { Work(worker); });

  // Every worker has ended, so whatever is known stays known: the lines not
  // written yet are written in order, passing over the attempts never made.
  if (!writesFailed_.load()) {
    try {
      for (size_t position = emitEnd_.load(); position-- > 0;) {
        if (outcomes_[dirs_.order[position]].load() != roUnknown) WriteLineAt(position);
      }
    } catch (...) {
      NoteError(std::current_exception());
    }
  }
  tally = {};
  for (const uint32_t node : dirs_.order) {
    const uint8_t outcome = outcomes_[node].load(std::memory_order_relaxed);
    if (outcome == roRemoved) ++tally.removed;
    if (outcome == roFailed) ++tally.failed;
  }
  firstError_.ThrowIfNoted();
}

void TParallelWalk::CutSegments(uint32_t threads) {
  positionsPerTake_ = PositionsPerTake(threads);
  mostAhead_ = MostAhead(threads);
  firstAlone_ = std::min(kWalkFirstAlone, dirs_.order.size());
  segments_ = firstAlone_ + (dirs_.order.size() - firstAlone_ + positionsPerTake_ - 1) / positionsPerTake_;
  taken_ = std::make_unique<std::atomic<uint8_t>[]>(segments_);
  for (size_t segment = 0; segment < segments_; ++segment) taken_[segment].store(0, std::memory_order_relaxed);
  nextKey_.resize(segments_);
  for (size_t segment = segments_; segment-- > 0;) {
    const bool sameKey = segment + 1 < segments_ && KeyOf(segment + 1) == KeyOf(segment);
    nextKey_[segment] = sameKey ? nextKey_[segment + 1] : static_cast<uint32_t>(segment + 1);
  }
  workers_ = std::max(threads, 1u);
  held_ = std::make_unique<std::atomic<uint32_t>[]>(workers_);
  for (uint32_t worker = 0; worker < workers_; ++worker) held_[worker].store(kWalkNoParent);
  lastTaken_.assign(workers_, segments_);
}

size_t TParallelWalk::SegmentEnd(size_t segment) const {
  const size_t count = dirs_.order.size();
  if (segment < firstAlone_) return count - segment;
  return count - firstAlone_ - (segment - firstAlone_) * positionsPerTake_;
}

size_t TParallelWalk::SegmentBegin(size_t segment) const {
  const size_t end = SegmentEnd(segment);
  if (segment < firstAlone_) return end - 1;
  return end > positionsPerTake_ ? end - positionsPerTake_ : 0;
}

void TParallelWalk::Work(uint32_t worker) noexcept {
  static_assert(kWalkFirstAlone >= kPositionsPerTake && kWalkMostAhead >= kWalkFirstAlone,
                "the next line must always be within reach");
  std::string errText;
  int32_t waits = 0;
  while (!Stopping()) {
    size_t begin = 0;
    size_t end = 0;
    const TTake take = Take(worker, begin, end);
    if (take == tkNoneLeft) return;
    if (take == tkLost) continue;
    if (take == tkWait || take == tkHeld) {
      // Too far ahead of the lines, or every directory within reach held:
      // the others catch up first (or the walk stops).
      waits = take == tkHeld ? std::min(waits + 1, kLongerWaits + 1) : 0;
      std::this_thread::sleep_for(std::chrono::microseconds(kFirstWaitUs << std::max(waits - 1, 0)));
      continue;
    }
    waits = 0;
    for (size_t position = end; position-- > begin;) Pass(worker, dirs_.order[position], errText);
  }
}

TTake TParallelWalk::Take(uint32_t worker, size_t& begin, size_t& end) {
  const size_t first = FirstUntaken();
  size_t chosen = segments_;
  bool allHeld = false;
  if (first < segments_ && OneAtATime(first)) {
    chosen = SegmentInTurn(first);
  } else if (first < segments_) {
    chosen = NextOfOwn(worker);
    if (chosen == segments_) chosen = SegmentLeastHeld(first, worker, allHeld);
  }
  if (chosen == segments_) {
    held_[worker].store(kWalkNoParent);
    return first == segments_ ? tkNoneLeft : allHeld ? tkHeld : tkWait;
  }
  // Sequentially consistent: a worker that finds the segment taken sees
  // whose directory it is removed from.
  held_[worker].store(KeyOf(chosen));
  if (taken_[chosen].exchange(1) != 0) {
    held_[worker].store(kWalkNoParent);
    return tkLost;
  }
  lastTaken_[worker] = chosen;
  begin = SegmentBegin(chosen);
  end = SegmentEnd(chosen);
  return tkTaken;
}

size_t TParallelWalk::NextOfOwn(uint32_t worker) const {
  const size_t next = lastTaken_[worker] + 1;
  if (next >= segments_ || held_[worker].load() != KeyOf(next) || taken_[next].load() != 0) return segments_;
  return emitEnd_.load() > SegmentBegin(next) + mostAhead_ ? segments_ : next;
}

size_t TParallelWalk::FirstUntaken() {
  size_t seen = firstUntaken_.load();
  size_t first = seen;
  while (first < segments_ && taken_[first].load() != 0) ++first;
  // A segment taken stays taken, so whoever looked further is right.
  while (seen < first && !firstUntaken_.compare_exchange_weak(seen, first)) {
  }
  return first;
}

size_t TParallelWalk::SegmentInTurn(size_t first) const {
  return emitEnd_.load() > SegmentBegin(first) + 1 ? segments_ : first;
}

size_t TParallelWalk::SegmentLeastHeld(size_t first, uint32_t worker, bool& allHeld) const {
  const size_t emitEnd = emitEnd_.load();
  size_t best = segments_;
  uint32_t bestHolders = kWalkMostInOneParent;
  for (size_t segment = first; segment < segments_;) {
    // Within a directory's run the segments are taken first to last.
    if (taken_[segment].load() != 0) {
      ++segment;
      continue;
    }
    // No attempt more than mostAhead_ positions below the next line.
    if (emitEnd > SegmentBegin(segment) + mostAhead_) break;
    const uint32_t holders = Holders(KeyOf(segment), worker);
    allHeld = true;
    if (holders < bestHolders) {
      best = segment;
      bestHolders = holders;
      if (holders == 0) break;
    }
    segment = nextKey_[segment];
  }
  return best;
}

uint32_t TParallelWalk::Holders(uint32_t key, uint32_t asking) const {
  if (key == kWalkNoParent) return 0;
  uint32_t holders = 0;
  for (uint32_t worker = 0; worker < workers_; ++worker) {
    holders += worker != asking && held_[worker].load() == key ? 1u : 0u;
  }
  return holders;
}

void TParallelWalk::Pass(uint32_t worker, uint32_t node, std::string& errText) noexcept {
  // acq_rel: the thread that brings a count to zero sees all that the
  // attempts inside the directory did.
  if (pending_[node].fetch_sub(1, std::memory_order_acq_rel) == 1) AttemptUpwards(worker, node, errText);
}

void TParallelWalk::AttemptUpwards(uint32_t worker, uint32_t node, std::string& errText) noexcept {
  for (;;) {
    if (Stopping()) return;
    errText.clear();
    try {
      const TRemovalOutcome outcome = attempt_(worker, node, errText);
      if (outcome == roFailed && !errText.empty()) {
        const std::lock_guard<std::mutex> lock(errTextMutex_);
        errTexts_[node] = errText;
      }
      outcomes_[node].store(static_cast<uint8_t>(outcome));
    } catch (...) {
      // The attempt stays unknown, and so do the directories above it.
      NoteError(std::current_exception());
      return;
    }
    WriteWhatIsDue();
    const uint32_t parent = dirs_.parents[node];
    if (parent == kWalkNoParent) return;
    if (pending_[parent].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    node = parent;
  }
}

void TParallelWalk::WriteWhatIsDue() noexcept {
  // The outcome stores, the emission cursor and the writer's flag are all
  // sequentially consistent, so no outcome is left unwritten between two
  // writers (doc/design.md, "The walk on threads").
  for (;;) {
    if (writesFailed_.load()) return;
    const size_t due = emitEnd_.load();
    if (due == 0 || outcomes_[dirs_.order[due - 1]].load() == roUnknown) return;
    if (writing_.exchange(true)) return;
    // A writer that failed gave the role up only after noting the failure:
    // the lines after the ones its failed write took must not follow them.
    if (writesFailed_.load()) {
      writing_.store(false);
      return;
    }
    try {
      for (size_t end = emitEnd_.load(); end > 0 && outcomes_[dirs_.order[end - 1]].load() != roUnknown; --end) {
        WriteLineAt(end - 1);
        if (outcomes_[dirs_.order[end - 1]].load() != roNotEmpty) lineWritten_.store(true);
        emitEnd_.store(end - 1);
      }
    } catch (...) {
      writesFailed_.store(true);
      NoteError(std::current_exception());
    }
    writing_.store(false);
  }
}

void TParallelWalk::WriteLineAt(size_t position) {
  const uint32_t node = dirs_.order[position];
  const auto outcome = static_cast<TRemovalOutcome>(outcomes_[node].load());
  if (outcome == roNotEmpty) return;
  static const std::string kNoText;
  if (outcome == roFailed) {
    std::unique_lock<std::mutex> lock(errTextMutex_);
    const auto found = errTexts_.find(node);
    if (found != errTexts_.end()) {
      const std::string errText = std::move(found->second);
      errTexts_.erase(found);
      lock.unlock();
      writeLine_(node, outcome, errText);
      return;
    }
  }
  writeLine_(node, outcome, kNoText);
}

bool TParallelWalk::OneAtATime(size_t first) const { return !lineWritten_.load() && first < firstAlone_; }

bool TParallelWalk::Stopping() const { return firstError_.Noted() || stopRequested_(); }

void TParallelWalk::NoteError(std::exception_ptr error) noexcept { firstError_.Note(std::move(error)); }

}  // namespace

void WalkInParallel(const TWalkDirs& dirs, TWorkerPool& pool, const TWalkAttempt& attempt,
                    const TWalkWriteLine& writeLine, const TWalkStopRequested& stopRequested, TWalkTally& tally) {
  tally = {};
  TParallelWalk walk(dirs, attempt, writeLine, stopRequested);
  walk.Run(pool, tally);
}
