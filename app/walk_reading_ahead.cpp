// The walk reading ahead: a shared cursor of the reads, one result per
// position, and the walk's position, which holds the reads back.
#include "app/walk_reading_ahead.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace {

// A position whose read has not ended yet.
constexpr int32_t kPending = INT32_MIN;
// The walk tells the readers where it is once every this many positions.
constexpr size_t kWalkShownEvery = 64;

class TReadingAhead {
 public:
  TReadingAhead(std::span<const uint32_t> order, const TReadAhead& read, const TWalkPassed& passed)
      : order_(order),
        read_(read),
        passed_(passed),
        found_(new std::atomic<int32_t>[order.size()]),
        nextRead_(static_cast<int64_t>(order.size())),
        nextPassed_(static_cast<int64_t>(order.size())),
        walkAt_(static_cast<int64_t>(order.size())) {
    for (size_t position = 0; position < order.size(); ++position) {
      found_[position].store(kPending, std::memory_order_relaxed);
    }
  }

  // Takes the next position to read until none is left or the walk stops,
  // and meanwhile, and then until the walk ends, passes what it passed.
  void Read(uint32_t worker) noexcept {
    for (;;) {
      const int64_t position = nextRead_.fetch_sub(1) - 1;
      if (position < 0 || stopping_.load()) break;
      const auto at = static_cast<size_t>(position);
      // Held back while the walk is too far behind.
      for (int64_t walkAt = walkAt_.load(); !stopping_.load() && position + int64_t{kReadMostAhead} < walkAt;
           walkAt = walkAt_.load()) {
        PassBehind(walkAt);
        walkAt_.wait(walkAt);
      }
      if (stopping_.load()) break;
      int32_t count = kNoCount;
      try {
        count = read_(worker, order_[at]);
      } catch (...) {
        // The walk reads it itself, and meets the error there.
        count = kNoCount;
      }
      // release: the walk that sees the count sees what the read saw.
      found_[at].store(count, std::memory_order_release);
      found_[at].notify_one();
      // A walk that waits for the reads holds none back.
      const int64_t walkAt = walkAt_.load();
      // A stopped walk shows -1: the positions it did not take may be read still.
      PassBehind(walkAt >= 0 ? walkAt : stoppedAt_.load());
    }
    if (!passed_) return;
    for (int64_t walkAt = walkAt_.load(); !stopping_.load(); walkAt = walkAt_.load()) {
      PassBehind(walkAt);
      walkAt_.wait(walkAt);
    }
    // Those the walk did not take may still be read by another reader.
    PassBehind(stoppedAt_.load());
  }

  // What the read of `position` told, once it ended.
  int32_t Found(size_t position, const TBeforeWait& beforeWait) {
    // The readers held back are let go a stretch at a time: woken at every
    // turn, each would wake and wait again for every directory removed.
    if (position % kWalkShownEvery == 0) {
      walkAt_.store(static_cast<int64_t>(position));
      walkAt_.notify_all();
    }
    int32_t count = found_[position].load(std::memory_order_acquire);
    if (count == kPending && beforeWait) beforeWait();
    while (count == kPending) {
      found_[position].wait(kPending, std::memory_order_acquire);
      count = found_[position].load(std::memory_order_acquire);
    }
    return count;
  }

  // Stops the reads: none starts any more, and none waits for the walk, which
  // did not take `notTaken` and the positions below it (-1: it took all).
  void Stop(int64_t notTaken) {
    stoppedAt_.store(notTaken);
    stopping_.store(true);
    // Below every position, and unlike any value the walk shows, so that a
    // reader waiting for the walk to move on wakes.
    walkAt_.store(-1);
    walkAt_.notify_all();
  }

  // Hands every position above `walkAt`, which the walk has passed, to
  // passed_, each once, whichever thread takes it.
  void PassBehind(int64_t walkAt) noexcept {
    if (!passed_) return;
    for (int64_t next = nextPassed_.load(); next - 1 > walkAt;) {
      if (nextPassed_.compare_exchange_weak(next, next - 1)) {
        passed_(static_cast<size_t>(next - 1));
        next = nextPassed_.load();
      }
    }
  }

 private:
  std::span<const uint32_t> order_;
  const TReadAhead& read_;
  const TWalkPassed& passed_;
  // Per position: kPending, or what its read told.
  std::unique_ptr<std::atomic<int32_t>[]> found_;
  // Positions below this one are not taken by a reader yet.
  std::atomic<int64_t> nextRead_;
  // Positions below this one are not handed to passed_ yet.
  std::atomic<int64_t> nextPassed_;
  // At or above the position the walk is at, by less than kWalkShownEvery;
  // reads start at most kReadMostAhead below it.
  std::atomic<int64_t> walkAt_;
  std::atomic<bool> stopping_{false};
  // Set before stopping_: where the walk stopped.
  std::atomic<int64_t> stoppedAt_{-1};
};

}  // namespace

void WalkReadingAhead(std::span<const uint32_t> order, TWorkerPool& pool, const TReadAhead& read, const TWalkTurn& turn,
                      const TBeforeWait& beforeWait, const TWalkPassed& passed) {
  TReadingAhead ahead(order, read, passed);
  TFirstError firstError;
  pool.RunOnAll([&](uint32_t worker) {
    if (worker > 0) {
      ahead.Read(worker);
      return;
    }
    // Known once the job runs: the workers that did start.
    const bool readersStarted = pool.Count() > 1;
    auto position = static_cast<int64_t>(order.size());
    try {
      while (--position >= 0) {
        const auto at = static_cast<size_t>(position);
        if (!turn(at, readersStarted ? ahead.Found(at, beforeWait) : kNoCount)) break;
      }
    } catch (...) {
      firstError.Note(std::current_exception());
    }
    ahead.Stop(position);
  });
  // What no reader passed: the positions of a stopped walk, or all without readers.
  ahead.PassBehind(-1);
  firstError.ThrowIfNoted();
}
