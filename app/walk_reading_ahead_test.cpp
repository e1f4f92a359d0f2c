#include "app/walk_reading_ahead.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What a read of `node` tells in these tests.
int32_t CountOf(uint32_t node) { return static_cast<int32_t>(node % 3); }

struct TAheadWalk {
  std::vector<uint32_t> order;
};

TAheadWalk MakeWalk(uint32_t positions, std::mt19937& random) {
  TAheadWalk walk;
  walk.order.resize(positions);
  std::iota(walk.order.begin(), walk.order.end(), 0u);
  std::shuffle(walk.order.begin(), walk.order.end(), random);
  return walk;
}

// Every position taken once, from the last to the first, with its read, each
// read once, on a worker besides the walk's, never further ahead than
// allowed; with no reader, every one read by the walk.
TEST(WalkReadingAheadTest, TurnsInOrderWithTheirReads) {
  std::mt19937 random(7);
  for (const uint32_t readers : {0u, 1u, 3u, 8u}) {
    for (const uint32_t positions : {0u, 1u, 5u, 3000u}) {
      SCOPED_TRACE(std::to_string(readers) + " readers, " + std::to_string(positions) + " positions");
      const TAheadWalk walk = MakeWalk(positions, random);
      std::vector<std::atomic<int32_t>> reads(positions);
      std::atomic<int64_t> stepped{positions};
      std::atomic<int32_t> tooFarAhead{0};
      std::vector<size_t> steps;
      std::vector<int32_t> told;
      std::vector<size_t> positionOf(positions);
      for (size_t position = 0; position < positions; ++position) positionOf[walk.order[position]] = position;
      TWorkerPool pool(readers + 1);
      WalkReadingAhead(
          walk.order, pool,
          [&](uint32_t worker, uint32_t node) {
            EXPECT_GE(worker, 1u);
            EXPECT_LE(worker, readers);
            ++reads[node];
            // The walk may be about to take the step it waits at.
            if (static_cast<int64_t>(positionOf[node] + kReadMostAhead + 1) < stepped.load()) ++tooFarAhead;
            return CountOf(node);
          },
          [&](size_t position, int32_t readAhead) {
            stepped.store(static_cast<int64_t>(position));
            steps.push_back(position);
            told.push_back(readAhead);
            return true;
          });
      ASSERT_EQ(positions, steps.size());
      for (size_t step = 0; step < steps.size(); ++step) {
        const size_t position = positions - 1 - step;
        ASSERT_EQ(position, steps[step]);
        const uint32_t node = walk.order[position];
        const bool ahead = readers > 0;
        EXPECT_EQ(ahead ? CountOf(node) : kNoCount, told[step]) << "position " << position;
        EXPECT_EQ(ahead ? 1 : 0, reads[node].load()) << "position " << position;
      }
      EXPECT_EQ(0, tooFarAhead.load());
    }
  }
}

// A read that throws leaves its node to the walk; a step that stops or
// throws ends the walk, with the readers joined.
TEST(WalkReadingAheadTest, FailedReadsAndStoppedWalks) {
  std::mt19937 random(11);
  const TAheadWalk walk = MakeWalk(2000, random);
  TWorkerPool pool(5);
  std::vector<int32_t> told;
  WalkReadingAhead(
      walk.order, pool,
      [](uint32_t, uint32_t node) {
        if (node % 5 == 0) throw std::runtime_error("unreadable");
        return CountOf(node);
      },
      [&](size_t position, int32_t readAhead) {
        const uint32_t node = walk.order[position];
        EXPECT_EQ(node % 5 == 0 ? kNoCount : CountOf(node), readAhead) << "position " << position;
        told.push_back(readAhead);
        return true;
      });
  EXPECT_EQ(walk.order.size(), told.size());

  size_t steps = 0;
  WalkReadingAhead(
      walk.order, pool, [](uint32_t, uint32_t node) { return CountOf(node); },
      [&](size_t position, int32_t) {
        ++steps;
        return position > 1500;
      });
  EXPECT_EQ(walk.order.size() - 1500, steps);

  steps = 0;
  EXPECT_THROW(WalkReadingAhead(
                   walk.order, pool, [](uint32_t, uint32_t node) { return CountOf(node); },
                   [&](size_t position, int32_t) {
                     ++steps;
                     if (position == 1000) throw std::runtime_error("write failed");
                     return true;
                   }),
               std::runtime_error);
  EXPECT_EQ(walk.order.size() - 1000, steps);
}

// Every position is passed once, whether the walk took it, stopped before it
// or threw: never before its step ended, nor while its read goes on (what a
// read leaves open is let go there).
TEST(WalkReadingAheadTest, PassesEveryPositionOnceAfterItsStepAndItsRead) {
  std::mt19937 random(13);
  const struct {
    uint32_t readers;
    size_t stopAt;  // the step that stops the walk; SIZE_MAX: none
    bool throws;    // whether that step throws rather than stops
  } kCases[] = {{0, SIZE_MAX, false}, {1, SIZE_MAX, false}, {4, SIZE_MAX, false}, {4, 1500, false}, {4, 1000, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.readers) + " readers, stop at " + std::to_string(c.stopAt));
    const TAheadWalk walk = MakeWalk(2000, random);
    std::vector<size_t> positionOf(walk.order.size());
    for (size_t position = 0; position < walk.order.size(); ++position) positionOf[walk.order[position]] = position;
    // Per position: 1 while its read goes on, 2 once it ended.
    std::vector<std::atomic<int32_t>> readState(walk.order.size());
    std::vector<std::atomic<bool>> stepped(walk.order.size());
    std::vector<std::atomic<int32_t>> passes(walk.order.size());
    std::atomic<int32_t> early{0};
    TWorkerPool pool(c.readers + 1);
    const auto run = [&] {
      WalkReadingAhead(
          walk.order, pool,
          [&](uint32_t, uint32_t node) {
            readState[positionOf[node]].store(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            readState[positionOf[node]].store(2);
            return CountOf(node);
          },
          [&](size_t position, int32_t) {
            if (position == c.stopAt && c.throws) throw std::runtime_error("write failed");
            if (position == c.stopAt) return false;
            stepped[position].store(true);
            return true;
          },
          nullptr,
          [&](size_t position) {
            ++passes[position];
            if (readState[position].load() == 1) ++early;
            if (position > c.stopAt || c.stopAt == SIZE_MAX) {
              if (!stepped[position].load()) ++early;
            }
          });
    };
    if (c.throws) {
      EXPECT_THROW(run(), std::runtime_error);
    } else {
      run();
    }
    for (size_t position = 0; position < walk.order.size(); ++position) {
      ASSERT_EQ(1, passes[position].load()) << "position " << position;
    }
    EXPECT_EQ(0, early.load());
  }
}

}  // namespace
