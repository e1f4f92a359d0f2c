// The progress line of a long sweep, for a person at a terminal: one line on
// standard error, rewritten in place, with the directories listed so far and,
// when standard output is not that terminal, the directories tried by the walk.
// Where standard error is no terminal it writes nothing at all.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "fsutil/removal_outcome.h"
#include "fsutil/tree_listing.h"

// Nanoseconds of a clock that never goes back.
using TProgressClock = int64_t (*)();

class TSweepProgress final : public TListingSeen {
 public:
  // Workers whose attempts are counted, each apart from the others.
  static constexpr uint32_t kWorkerSlots = 64;

  // Shows the line on descriptor `fd` only when it is a terminal (asked once,
  // here), the walk's only when `walkShown`; `clock` null: the monotonic clock.
  TSweepProgress(int fd, bool walkShown, TProgressClock clock = nullptr);
  // End().
  ~TSweepProgress();
  TSweepProgress(const TSweepProgress&) = delete;
  TSweepProgress& operator=(const TSweepProgress&) = delete;

  // The listing begins: the line shows once the sweep took half a second.
  // Returns what the listing is to tell, or null where nothing is shown.
  TListingSeen* BeginListing();
  void LevelBegun(uint32_t level) override { level_.store(level, std::memory_order_relaxed); }
  // Costs a sum and a countdown; the clock is read once per so many reads.
  void DirRead(uint32_t worker, size_t found) override {
    if (worker >= kWorkerSlots) return;
    TWorkerCounts& counts = workers_[worker];
    Bump(counts.read);
    if (found > 0) {
      Bump(counts.found, static_cast<int64_t>(found));
      // Each level begins on the calling thread while no worker reads.
      const uint32_t level = level_.load(std::memory_order_relaxed);
      if (deepest_.load(std::memory_order_relaxed) < level) deepest_.store(level, std::memory_order_relaxed);
    }
    if (--counts.cadence.countdown <= 0) LookWhileListing(counts.cadence);
  }
  // The walk over `total` directories begins (again, counting from zero): a
  // listing's line goes unless the walk's is shown.
  void BeginWalk(size_t total);
  // Whether the walk's attempts are shown, and so worth telling.
  bool WalkShown() const { return walkShown_; }
  // An attempt of the walk on `worker` (below kWorkerSlots) came to `outcome`.
  void Attempted(uint32_t worker, TRemovalOutcome outcome) {
    if (!walkShown_ || worker >= kWorkerSlots) return;
    TWorkerCounts& counts = workers_[worker];
    Bump(counts.tried);
    if (outcome != roNotEmpty) Bump(outcome == roRemoved ? counts.removed : counts.failed);
    if (--counts.cadence.countdown <= 0) LookWhileWalking(counts.cadence);
  }
  // Erases the line if it shows ("\r\033[K"); nothing is shown from here on.
  // On any thread, once no other thread draws (or one that draws is waited for).
  void End() noexcept;

 private:
  // When a thread next reads the clock: after `stride` directories, which
  // doubles while looks come quicker than needed and halves while they lag.
  struct TCadence {
    int64_t countdown = 0;
    int64_t stride = 0;
    int64_t lastLook = 0;
    void Adapt(int64_t now);
  };
  // One worker's counts, on a cache line of its own: only it writes them.
  struct alignas(64) TWorkerCounts {
    std::atomic<int64_t> read{0};
    std::atomic<int64_t> found{0};
    std::atomic<int64_t> tried{0};
    std::atomic<int64_t> removed{0};
    std::atomic<int64_t> failed{0};
    TCadence cadence;
  };
  // Relaxed: each count has one writer, and a line read later never shows less.
  static void Bump(std::atomic<int64_t>& count, int64_t by = 1) {
    count.store(count.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }

  void LookWhileListing(TCadence& cadence);
  void LookWhileWalking(TCadence& cadence);
  // Whether a line is due at `now` and this thread may draw it; then the
  // caller draws and calls EndDrawing().
  bool StartDrawing(int64_t now);
  void EndDrawing();
  // Writes `text` over the line, cut to the terminal's width.
  void Draw(std::string_view text);
  // Whether the process may write to the terminal now: it is in the
  // terminal's foreground (or the terminal has none to tell).
  bool InForeground() const;
  bool WriteAll(std::string_view bytes) const;

  const int fd_;
  const bool shown_;      // standard error is a terminal
  const bool walkShown_;  // and the walk is shown on it
  const TProgressClock clock_;
  int64_t total_ = 0;
  // The level the listing looks for, and the deepest that holds a directory.
  std::atomic<uint32_t> level_{0};
  std::atomic<uint32_t> deepest_{0};
  // The clock when a line is next due; before the listing began, never.
  std::atomic<int64_t> nextLine_;
  // Held by the thread that draws or erases.
  std::atomic_flag drawing_;
  std::atomic<bool> ended_{false};
  // A line shows and is to be erased.
  bool onScreen_ = false;
  std::array<TWorkerCounts, kWorkerSlots> workers_;
};

// End() of the progress that is alive, if any: for the report of a process
// that ends from wherever it is.
void EndSweepProgress() noexcept;
