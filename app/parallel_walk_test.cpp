#include "app/parallel_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum TShape : int32_t { fsChain = 0, fsWide = 1, fsRandom = 2, fsDeep = 3, fsManyRoots = 4 };

const char* ShapeName(TShape shape) {
  switch (shape) {
    case fsChain: return "chain";
    case fsWide: return "wide";
    case fsRandom: return "random";
    case fsDeep: return "deep";
    case fsManyRoots: return "many roots";
  }
  return "?";
}

// A forest of `count` nodes and its walk order: node 0 is a top, listed at
// position 0 or not at all; every node comes after its parent.
struct TForest {
  std::vector<uint32_t> parents;
  std::vector<std::vector<uint32_t>> children;
  std::vector<uint32_t> order;
  std::vector<bool> listed;
};

TForest MakeForest(TShape shape, uint32_t count, bool listTop, std::mt19937& random) {
  TForest forest;
  forest.parents.assign(count, kWalkNoParent);
  forest.children.resize(count);
  for (uint32_t node = 1; node < count; ++node) {
    uint32_t parent = 0;
    switch (shape) {
      case fsChain: parent = node - 1; break;
      case fsWide: parent = 0; break;
      case fsRandom: parent = static_cast<uint32_t>(random() % node); break;
      case fsDeep: parent = node - 1 - static_cast<uint32_t>(random() % std::min<uint32_t>(node, 3)); break;
      case fsManyRoots: parent = random() % 8 == 0 ? kWalkNoParent : static_cast<uint32_t>(random() % node); break;
    }
    forest.parents[node] = parent;
    if (parent != kWalkNoParent) forest.children[parent].push_back(node);
  }
  // Depth first, children in random order: a directory before what it holds.
  forest.listed.assign(count, false);
  std::vector<uint32_t> stack;
  for (uint32_t root = count; root-- > 0;) {
    if (forest.parents[root] == kWalkNoParent) stack.push_back(root);
  }
  std::shuffle(stack.begin(), stack.end(), random);
  while (!stack.empty()) {
    const uint32_t node = stack.back();
    stack.pop_back();
    if (node != 0 || listTop) {
      forest.order.push_back(node);
      forest.listed[node] = true;
    }
    std::vector<uint32_t> below = forest.children[node];
    std::shuffle(below.begin(), below.end(), random);
    stack.insert(stack.end(), below.begin(), below.end());
  }
  if (listTop) {
    // The top goes first, as the start directory does.
    std::erase(forest.order, 0u);
    forest.order.insert(forest.order.begin(), 0);
  }
  return forest;
}

// What an attempt decides, from the node and its children's outcomes, as a
// removal does: a directory is removed only when everything in it was.
// With `everyLine` there is no roNotEmpty.
TRemovalOutcome DecideOutcome(uint32_t node, bool childrenGone, uint32_t seed, bool everyLine = false) {
  const uint32_t roll = (node * 2654435761u ^ seed) % 10;
  if (roll >= 8 || (everyLine && (!childrenGone || roll >= 6))) return roFailed;
  if (!childrenGone || roll >= 6) return roNotEmpty;
  return roRemoved;
}

std::string ErrTextOf(uint32_t node) { return (node % 3 == 0) ? "error at " + std::to_string(node) : ""; }

struct TLine {
  uint32_t node;
  TRemovalOutcome outcome;
  std::string errText;
  bool operator==(const TLine&) const = default;
};

void PrintTo(const TLine& line, std::ostream* out) { *out << line.node << ":" << line.outcome << ":" << line.errText; }

// Runs attempts on the forest and checks every rule a worker must keep.
class TWalkRecorder {
 public:
  TWalkRecorder(const TForest& forest, uint32_t threads, uint32_t seed)
      : forest_(forest),
        threads_(threads),
        seed_(seed),
        attempts_(new std::atomic<int32_t>[forest.parents.size()]),
        outcomes_(new std::atomic<int32_t>[forest.parents.size()]),
        plainOutcomes_(forest.parents.size(), roUnknown),
        busy_(new std::atomic<bool>[threads]) {
    for (size_t node = 0; node < forest.parents.size(); ++node) {
      attempts_[node] = 0;
      outcomes_[node] = roUnknown;
    }
    for (uint32_t worker = 0; worker < threads; ++worker) busy_[worker] = false;
    positions_.assign(forest.parents.size(), 0);
    for (size_t position = 0; position < forest.order.size(); ++position) positions_[forest.order[position]] = position;
    lastWritten_ = forest.order.size();
  }

  TRemovalOutcome Attempt(uint32_t worker, uint32_t node, std::string& errText) {
    if (worker >= threads_ || busy_[worker].exchange(true)) faults_.fetch_add(1);
    if (!errText.empty()) faults_.fetch_add(1);
    attempts_[node].fetch_add(1);
    started_.fetch_add(1);
    if (node == throwAt_) {
      busy_[worker] = false;
      throw std::bad_alloc();
    }
    bool childrenGone = true;
    for (const uint32_t child : forest_.children[node]) {
      if (!forest_.listed[child]) continue;
      const int32_t outcome = outcomes_[child].load(std::memory_order_relaxed);
      if (outcome == roUnknown) faults_.fetch_add(1);  // started before a child ended
      childrenGone = childrenGone && outcome == roRemoved;
      // Plain data that a child's attempt wrote: ThreadSanitizer sees whether
      // the walk ordered that attempt before this one.
      if (plainOutcomes_[child] != outcome) faults_.fetch_add(1);
    }
    // Some attempts take longer, as a removal in a busy directory does.
    if ((node ^ seed_) % 16 == 0) std::this_thread::yield();
    const TRemovalOutcome outcome = DecideOutcome(node, childrenGone, seed_, everyLine_);
    // When every position has a line, the position written last is never
    // below the walk's next line, so this holds by the walk's promise.
    if (everyLine_ && lastWritten_.load() > positions_[node] + kWalkMostAhead) faults_.fetch_add(1);
    if (outcome == roFailed) errText = ErrTextOf(node);
    plainOutcomes_[node] = outcome;
    outcomes_[node].store(outcome, std::memory_order_relaxed);
    busy_[worker] = false;
    return outcome;
  }

  void WriteLine(uint32_t node, TRemovalOutcome outcome, const std::string& errText) {
    if (writers_.fetch_add(1) != 0) faults_.fetch_add(1);
    if (outcomes_[node].load() != outcome) faults_.fetch_add(1);
    const bool fail = static_cast<int32_t>(lines_.size()) == failWriteAt_;
    if (!fail) lines_.push_back({node, outcome, errText});
    lastWritten_.store(positions_[node]);
    // A slow log: the attempts would run far ahead of it if let.
    if (slowWrites_ && lines_.size() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    writers_.fetch_sub(1);
    if (fail) throw std::runtime_error("write failed");
  }

  void Walk(TWalkTally& tally) {
    const TWalkDirs dirs{forest_.order, forest_.parents};
    TWorkerPool pool(threads_);
    WalkInParallel(
        dirs, pool,
        [this](uint32_t worker, uint32_t node, std::string& errText) { return Attempt(worker, node, errText); },
        [this](uint32_t node, TRemovalOutcome outcome, const std::string& errText) {
          WriteLine(node, outcome, errText);
        },
        [this] { return StopRequested(); }, tally);
  }

  // The stop is asked for from the moment the count of attempts started
  // reaches it: no thread comes between the count and the request.
  bool StopRequested() const { return stopAfter_ >= 0 && started_.load() >= stopAfter_; }

  // The lines of the attempts made, in the order of the walk on one thread.
  std::vector<TLine> LinesOfAttemptsMade() const {
    std::vector<TLine> lines;
    for (size_t position = forest_.order.size(); position-- > 0;) {
      const uint32_t node = forest_.order[position];
      const auto outcome = static_cast<TRemovalOutcome>(outcomes_[node].load());
      if (outcome == roRemoved || outcome == roFailed) {
        lines.push_back({node, outcome, outcome == roFailed ? ErrTextOf(node) : ""});
      }
    }
    return lines;
  }
  TWalkTally TallyOfAttemptsMade() const {
    TWalkTally tally;
    for (const uint32_t node : forest_.order) {
      tally.removed += outcomes_[node].load() == roRemoved ? 1 : 0;
      tally.failed += outcomes_[node].load() == roFailed ? 1 : 0;
    }
    return tally;
  }
  int32_t AttemptsOf(uint32_t node) const { return attempts_[node].load(); }
  int32_t Started() const { return started_.load(); }

  void StopAfter(int32_t attempts) { stopAfter_ = attempts; }
  void ThrowAt(uint32_t node) { throwAt_ = node; }
  void FailWriteAt(int32_t line) { failWriteAt_ = line; }
  void WriteEveryPositionSlowly() { everyLine_ = slowWrites_ = true; }

  const std::vector<TLine>& Lines() const { return lines_; }
  int32_t Faults() const { return faults_.load(); }

 private:
  const TForest& forest_;
  const uint32_t threads_;
  const uint32_t seed_;
  std::unique_ptr<std::atomic<int32_t>[]> attempts_;
  std::unique_ptr<std::atomic<int32_t>[]> outcomes_;
  std::vector<int32_t> plainOutcomes_;
  std::unique_ptr<std::atomic<bool>[]> busy_;
  std::atomic<int32_t> started_{0};
  std::atomic<int32_t> faults_{0};
  std::atomic<int32_t> writers_{0};
  int32_t stopAfter_ = -1;
  uint32_t throwAt_ = kWalkNoParent;
  int32_t failWriteAt_ = -1;
  bool everyLine_ = false;
  bool slowWrites_ = false;
  std::vector<size_t> positions_;
  std::atomic<size_t> lastWritten_{0};
  std::vector<TLine> lines_;
};

// The lines of the walk on one thread, worked out directly.
std::vector<TLine> OneThreadLines(const TForest& forest, uint32_t seed) {
  std::vector<TRemovalOutcome> outcomes(forest.parents.size(), roUnknown);
  std::vector<TLine> lines;
  for (size_t position = forest.order.size(); position-- > 0;) {
    const uint32_t node = forest.order[position];
    bool childrenGone = true;
    for (const uint32_t child : forest.children[node]) {
      if (forest.listed[child]) childrenGone = childrenGone && outcomes[child] == roRemoved;
    }
    outcomes[node] = DecideOutcome(node, childrenGone, seed);
    if (outcomes[node] != roNotEmpty)
      lines.push_back({node, outcomes[node], outcomes[node] == roFailed ? ErrTextOf(node) : ""});
  }
  return lines;
}

constexpr TShape kShapes[] = {fsChain, fsWide, fsRandom, fsDeep, fsManyRoots};
constexpr uint32_t kNodes = 3000;

TEST(ParallelWalkTest, SameLinesAsOneThreadEachNodeOnceAfterItsChildren) {
  std::mt19937 random(20261222);
  for (const TShape shape : kShapes) {
    for (const uint32_t threads : {1u, 2u, 7u, 16u}) {
      for (const bool listTop : {false, true}) {
        const uint32_t seed = static_cast<uint32_t>(random());
        SCOPED_TRACE(std::string(ShapeName(shape)) + ", threads " + std::to_string(threads) +
                     (listTop ? ", top listed" : "") + ", seed " + std::to_string(seed));
        const TForest forest = MakeForest(shape, kNodes, listTop, random);
        TWalkRecorder recorder(forest, threads, seed);
        TWalkTally tally;
        recorder.Walk(tally);
        EXPECT_EQ(0, recorder.Faults());
        for (uint32_t node = 0; node < kNodes; ++node) {
          ASSERT_EQ(forest.listed[node] ? 1 : 0, recorder.AttemptsOf(node)) << "node " << node;
        }
        const std::vector<TLine> want = OneThreadLines(forest, seed);
        EXPECT_EQ(want, recorder.Lines());
        const TWalkTally counted = recorder.TallyOfAttemptsMade();
        EXPECT_EQ(counted.removed, tally.removed);
        EXPECT_EQ(counted.failed, tally.failed);
        EXPECT_EQ(static_cast<size_t>(tally.removed + tally.failed), want.size());
      }
    }
  }
}

// A log slower than the attempts: no attempt starts more than kWalkMostAhead
// positions below the line written next.
TEST(ParallelWalkTest, AttemptsStayWithinReachOfTheLines) {
  std::mt19937 random(5);
  for (const TShape shape : {fsWide, fsRandom, fsManyRoots}) {
    SCOPED_TRACE(ShapeName(shape));
    const uint32_t seed = static_cast<uint32_t>(random());
    const TForest forest = MakeForest(shape, 6000, true, random);
    TWalkRecorder recorder(forest, 16, seed);
    recorder.WriteEveryPositionSlowly();
    TWalkTally tally;
    recorder.Walk(tally);
    EXPECT_EQ(0, recorder.Faults());
    EXPECT_EQ(6000u, recorder.Lines().size());
    EXPECT_EQ(recorder.LinesOfAttemptsMade(), recorder.Lines());
  }
}

// Wide directories: the workers remove from other directories within reach
// of the lines rather than crowd into one, whose removals the kernel would
// hold to one at a time; where there is one directory, no more than
// kWalkMostInOneParent go to it. The lines stay those of one thread.
TEST(ParallelWalkTest, AttemptsInFlightGoToDifferentDirectories) {
  constexpr uint32_t kThreads = 8;
  struct TCase {
    const char* name;
    uint32_t parents;  // 0: every directory directly in the top
    uint32_t children;
  };
  for (const TCase& wide : {TCase{"16 of 511", 16, 511}, TCase{"one of 6000", 0, 6000}}) {
    SCOPED_TRACE(wide.name);
    // Node 0, the top, is not listed; each parent comes before its children.
    std::vector<uint32_t> parents{kWalkNoParent};
    std::vector<uint32_t> order;
    for (uint32_t parent = 0; parent < std::max(wide.parents, 1u); ++parent) {
      uint32_t holder = 0;
      if (wide.parents > 0) {
        holder = static_cast<uint32_t>(parents.size());
        parents.push_back(0);
        order.push_back(holder);
      }
      for (uint32_t child = 0; child < wide.children; ++child) {
        order.push_back(static_cast<uint32_t>(parents.size()));
        parents.push_back(holder);
      }
    }
    std::vector<bool> isLeaf(parents.size(), true);
    for (const uint32_t node : order) {
      if (parents[node] != kWalkNoParent) isLeaf[parents[node]] = false;
    }
    std::unique_ptr<std::atomic<int32_t>[]> inFlight(new std::atomic<int32_t>[parents.size()]);
    for (size_t node = 0; node < parents.size(); ++node) inFlight[node] = 0;
    std::atomic<int32_t> mostInOne{0};
    std::atomic<int32_t> busyParents{0};
    std::atomic<int32_t> mostBusyParents{0};
    const auto raise = [](std::atomic<int32_t>& most, int32_t value) {
      for (int32_t seen = most.load(); value > seen && !most.compare_exchange_weak(seen, value);) {
      }
    };
    std::vector<uint32_t> written;
    const TWalkDirs dirs{order, parents};
    TWorkerPool pool(kThreads);
    TWalkTally tally;
    WalkInParallel(
        dirs, pool,
        [&](uint32_t, uint32_t node, std::string&) {
          if (!isLeaf[node]) return roRemoved;
          std::atomic<int32_t>& here = inFlight[parents[node]];
          const int32_t now = here.fetch_add(1) + 1;
          raise(mostInOne, now);
          if (now == 1) raise(mostBusyParents, busyParents.fetch_add(1) + 1);
          // A removal takes a while, so that the attempts overlap.
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          if (here.fetch_sub(1) == 1) busyParents.fetch_sub(1);
          return roRemoved;
        },
        [&](uint32_t node, TRemovalOutcome, const std::string&) { written.push_back(node); }, [] { return false; },
        tally);
    // A segment of positions may end in the next directory, whose own
    // worker may be there already: one more than the most.
    EXPECT_LE(mostInOne.load(), static_cast<int32_t>(kWalkMostInOneParent) + 1);
    if (wide.parents > 0) {
      EXPECT_GE(mostBusyParents.load(), 2);
    } else {
      EXPECT_LE(mostInOne.load(), static_cast<int32_t>(kWalkMostInOneParent));
    }
    const std::vector<uint32_t> oneThread(order.rbegin(), order.rend());
    EXPECT_EQ(oneThread, written);
    EXPECT_EQ(static_cast<int32_t>(order.size()), tally.removed);
  }
}

TEST(ParallelWalkTest, EmptyPlanWritesNothing) {
  const std::vector<uint32_t> parents = {kWalkNoParent};
  const TWalkDirs dirs{{}, parents};
  TWalkTally tally{5, 5};
  int32_t calls = 0;
  TWorkerPool pool(8);
  WalkInParallel(
      dirs, pool,
      [&](uint32_t, uint32_t, std::string&) {
        ++calls;
        return roRemoved;
      },
      [&](uint32_t, TRemovalOutcome, const std::string&) { ++calls; }, [] { return false; }, tally);
  EXPECT_EQ(0, calls);
  EXPECT_EQ(0, tally.removed);
  EXPECT_EQ(0, tally.failed);
}

// A stop request: no worker starts an attempt after it saw one, so at most
// the other workers' attempts in progress start late; what was attempted is
// written in order, and nothing above an attempt not made is tried.
TEST(ParallelWalkTest, StopLetsAttemptsInProgressEndAndWritesTheirLines) {
  std::mt19937 random(7);
  constexpr uint32_t kThreads = 16;
  for (const TShape shape : kShapes) {
    for (const int32_t stopAfter : {1, 50, 1000, 2900}) {
      const uint32_t seed = static_cast<uint32_t>(random());
      SCOPED_TRACE(std::string(ShapeName(shape)) + ", stop after " + std::to_string(stopAfter));
      const TForest forest = MakeForest(shape, kNodes, true, random);
      TWalkRecorder recorder(forest, kThreads, seed);
      recorder.StopAfter(stopAfter);
      TWalkTally tally;
      recorder.Walk(tally);
      EXPECT_EQ(0, recorder.Faults());
      EXPECT_GE(recorder.Started(), stopAfter);
      // Started late: the attempts of the other workers that had asked just
      // before the count reached the stop, one each at most.
      EXPECT_LE(recorder.Started() - stopAfter, static_cast<int32_t>(kThreads) - 1);
      for (uint32_t node = 0; node < kNodes; ++node) {
        ASSERT_LE(recorder.AttemptsOf(node), 1) << "node " << node;
        const uint32_t parent = forest.parents[node];
        if (parent != kWalkNoParent && recorder.AttemptsOf(parent) == 1) {
          ASSERT_EQ(1, recorder.AttemptsOf(node)) << "node " << node << " skipped below an attempt";
        }
      }
      EXPECT_EQ(recorder.LinesOfAttemptsMade(), recorder.Lines());
      const TWalkTally counted = recorder.TallyOfAttemptsMade();
      EXPECT_EQ(counted.removed, tally.removed);
      EXPECT_EQ(counted.failed, tally.failed);
    }
  }
}

// An attempt that throws: the walk stops, the error comes back once all
// workers ended, and the lines of the attempts that ended are all written.
TEST(ParallelWalkTest, AttemptThatThrowsStopsTheWalkAndComesBack) {
  std::mt19937 random(11);
  for (const TShape shape : kShapes) {
    const uint32_t seed = static_cast<uint32_t>(random());
    SCOPED_TRACE(ShapeName(shape));
    const TForest forest = MakeForest(shape, kNodes, false, random);
    TWalkRecorder recorder(forest, 16, seed);
    const uint32_t throwAt = forest.order[forest.order.size() / 2];
    recorder.ThrowAt(throwAt);
    TWalkTally tally;
    EXPECT_THROW(recorder.Walk(tally), std::bad_alloc);
    EXPECT_EQ(0, recorder.Faults());
    for (uint32_t node = forest.parents[throwAt]; node != kWalkNoParent; node = forest.parents[node]) {
      ASSERT_EQ(0, recorder.AttemptsOf(node)) << "node " << node << " above the failed attempt";
    }
    EXPECT_EQ(recorder.LinesOfAttemptsMade(), recorder.Lines());
    const TWalkTally counted = recorder.TallyOfAttemptsMade();
    EXPECT_EQ(counted.removed, tally.removed);
    EXPECT_EQ(counted.failed, tally.failed);
  }
}

// A write that throws: nothing is written after it, the error comes back, and
// the tally still counts every attempt that ended.
TEST(ParallelWalkTest, WriteThatThrowsEndsTheWritingAndComesBack) {
  std::mt19937 random(13);
  for (const TShape shape : kShapes) {
    for (const int32_t failAt : {0, 10, 300}) {
      const uint32_t seed = static_cast<uint32_t>(random());
      SCOPED_TRACE(std::string(ShapeName(shape)) + ", failing line " + std::to_string(failAt));
      const TForest forest = MakeForest(shape, kNodes, true, random);
      const std::vector<TLine> want = OneThreadLines(forest, seed);
      ASSERT_GT(want.size(), static_cast<size_t>(failAt));
      TWalkRecorder recorder(forest, 16, seed);
      recorder.FailWriteAt(failAt);
      TWalkTally tally;
      EXPECT_THROW(recorder.Walk(tally), std::runtime_error);
      EXPECT_EQ(0, recorder.Faults());
      EXPECT_EQ(std::vector<TLine>(want.begin(), want.begin() + failAt), recorder.Lines());
      const TWalkTally counted = recorder.TallyOfAttemptsMade();
      EXPECT_EQ(counted.removed, tally.removed);
      EXPECT_EQ(counted.failed, tally.failed);
      EXPECT_GT(tally.removed + tally.failed, failAt);
    }
  }
}

// Output that cannot take the first line: the attempts up to that line's
// went one at a time, so none was made beyond it.
TEST(ParallelWalkTest, FirstLineThatCannotBeWrittenStopsTheWalkAtItsAttempt) {
  std::mt19937 random(17);
  for (const TShape shape : kShapes) {
    const uint32_t seed = static_cast<uint32_t>(random());
    SCOPED_TRACE(ShapeName(shape));
    const TForest forest = MakeForest(shape, kNodes, true, random);
    const std::vector<TLine> want = OneThreadLines(forest, seed);
    ASSERT_FALSE(want.empty());
    int32_t upToFirstLine = 0;
    for (size_t position = forest.order.size(); position-- > 0;) {
      ++upToFirstLine;
      if (forest.order[position] == want.front().node) break;
    }
    TWalkRecorder recorder(forest, 16, seed);
    recorder.FailWriteAt(0);
    TWalkTally tally;
    EXPECT_THROW(recorder.Walk(tally), std::runtime_error);
    EXPECT_EQ(0, recorder.Faults());
    EXPECT_EQ(upToFirstLine, recorder.Started());
    EXPECT_EQ(std::vector<TLine>{}, recorder.Lines());
  }
}

}  // namespace
