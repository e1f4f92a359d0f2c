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
  TReadingAhead(std::span<const uint32_t> order, const std::vector<bool>& mayReadAhead, const TReadAhead& read)
      : order_(order),
        mayReadAhead_(mayReadAhead),
        read_(read),
        found_(new std::atomic<int32_t>[order.size()]),
        nextRead_(static_cast<int64_t>(order.size())),
        walkAt_(static_cast<int64_t>(order.size())) {
    for (size_t position = 0; position < order.size(); ++position) {
      found_[position].store(kPending, std::memory_order_relaxed);
    }
  }

  // Takes the next position to read until none is left or the walk stops.
  void Read(uint32_t reader) noexcept {
    for (;;) {
      const int64_t position = nextRead_.fetch_sub(1) - 1;
      if (position < 0 || stopping_.load()) return;
      const auto at = static_cast<size_t>(position);
      if (!mayReadAhead_[at]) continue;
      // Held back while the walk is too far behind.
      for (int64_t walkAt = walkAt_.load(); !stopping_.load() && position + int64_t{kReadMostAhead} < walkAt;
           walkAt = walkAt_.load()) {
        walkAt_.wait(walkAt);
      }
      if (stopping_.load()) return;
      int32_t count = kNotReadAhead;
      try {
        count = read_(reader, order_[at]);
      } catch (...) {
        // The walk reads it itself, and meets the error there.
        count = kNotReadAhead;
      }
      // release: the walk that sees the count sees what the read saw.
      found_[at].store(count, std::memory_order_release);
      found_[at].notify_one();
    }
  }

  // What the read of `position` told, once it ended.
  int32_t Found(size_t position, const TBeforeWait& beforeWait) {
    // The readers held back are let go a stretch at a time: woken at every
    // step, each would wake and wait again for every directory removed.
    if (position % kWalkShownEvery == 0) {
      walkAt_.store(static_cast<int64_t>(position));
      walkAt_.notify_all();
    }
    if (!mayReadAhead_[position]) return kNotReadAhead;
    int32_t count = found_[position].load(std::memory_order_acquire);
    if (count == kPending && beforeWait) beforeWait();
    while (count == kPending) {
      found_[position].wait(kPending, std::memory_order_acquire);
      count = found_[position].load(std::memory_order_acquire);
    }
    return count;
  }

  // Stops the reads: none starts any more, and none waits for the walk.
  void Stop() {
    stopping_.store(true);
    walkAt_.store(0);
    walkAt_.notify_all();
  }

 private:
  std::span<const uint32_t> order_;
  const std::vector<bool>& mayReadAhead_;
  const TReadAhead& read_;
  // Per position: kPending, or what its read told.
  std::unique_ptr<std::atomic<int32_t>[]> found_;
  // Positions below this one are not taken by a reader yet.
  std::atomic<int64_t> nextRead_;
  // At or above the position the walk is at, by less than kWalkShownEvery;
  // reads start at most kReadMostAhead below it.
  std::atomic<int64_t> walkAt_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

void WalkReadingAhead(std::span<const uint32_t> order, const std::vector<bool>& mayReadAhead, TWorkerPool& pool,
                      const TReadAhead& read, const TWalkStep& step, const TBeforeWait& beforeWait) {
  TReadingAhead ahead(order, mayReadAhead, read);
  TFirstError firstError;
  pool.RunOnAll([&](uint32_t worker) {
    if (worker > 0) {
      ahead.Read(worker - 1);
      return;
    }
    // Known once the job runs: the workers that did start.
    const bool readersStarted = pool.Count() > 1;
    try {
      for (size_t position = order.size(); position-- > 0;) {
        if (!step(position, readersStarted ? ahead.Found(position, beforeWait) : kNotReadAhead)) break;
      }
    } catch (...) {
      firstError.Note(std::current_exception());
    }
    ahead.Stop();
  });
  firstError.ThrowIfNoted();
}
