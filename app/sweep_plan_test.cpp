#include "app/sweep_plan.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "fsutil/directory.h"

namespace {

// Facts with descriptors to spare for any number of walkers.
TSweepFacts Facts(TFsCalls calls, uint32_t processors, bool terminal = false) {
  return {calls, processors, 60000, 30000, terminal};
}

// Where the file system's calls scale, the workers follow the processors: on
// one the sweep keeps to the calling thread. Where they contend they stay at
// what pays, and where they are round trips they are the calls kept in
// flight, on one processor as on all.
TEST(SweepPlanTest, WorkersFollowTheFileSystemAndTheProcessors) {
  const struct {
    TFsCalls calls;
    uint32_t processors;
    uint32_t want;
  } kCases[] = {{fcLocalScaling, 15, 15},         {fcLocalScaling, 40, kUsefulSweepThreads},
                {fcLocalScaling, 1, 1},           {fcLocalScalingLittle, 15, kLittleScalingSweepThreads},
                {fcLocalScalingLittle, 1, 1},     {fcLocalContended, 15, kContendedListingThreads},
                {fcLocalContended, 1, 1},         {fcRoundTrips, 15, kCallsInFlight},
                {fcRoundTrips, 1, kCallsInFlight}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.calls) + " on " + std::to_string(c.processors));
    const TSweepPlan plan = PlanSweep(Facts(c.calls, c.processors));
    EXPECT_EQ(c.want, plan.workers);
    EXPECT_EQ(c.calls == fcRoundTrips ? laEvery : laWideOnly, plan.levels);
  }
}

// A tree whose file systems are of more than one kind is planned for the
// kind that calls for the most threads, and the walk on threads holds each
// other kind's attempts to what a top of that kind walks on: btrfs removes on
// one thread, XFS on two, a local part inside a network top on its
// processors; the listing's reads likewise, btrfs reading on four. On a
// terminal the walk is held nowhere, and with one kind alone nothing is.
TEST(SweepPlanTest, EachKindOfFileSystemKeepsItsOwnCount) {
  constexpr TFsCallsSet kFuse = FsCallsBit(fcRoundTrips);
  const struct {
    const char* name;
    TFsCalls top;
    TFsCallsSet below;
    uint32_t processors;
    bool terminal;
    uint32_t workers;
    std::array<uint32_t, kFsCallsKinds> atOnce;
    std::array<uint32_t, kFsCallsKinds> reads;
  } kCases[] = {
      {"tmpfs top, FUSE below", fcLocalScaling, kFuse, 15, false, kCallsInFlight, {15, 0, 0, 0}, {15, 0, 0, 0}},
      {"tmpfs top, FUSE below, one processor",
       fcLocalScaling,
       kFuse,
       1,
       false,
       kCallsInFlight,
       {1, 0, 0, 0},
       {1, 0, 0, 0}},
      {"btrfs top, FUSE below", fcLocalContended, kFuse, 15, false, kCallsInFlight, {0, 0, 1, 0}, {0, 0, 4, 0}},
      {"XFS top, FUSE below", fcLocalScalingLittle, kFuse, 15, false, kCallsInFlight, {0, 2, 0, 0}, {0, 2, 0, 0}},
      {"FUSE top, tmpfs below",
       fcRoundTrips,
       FsCallsBit(fcLocalScaling),
       15,
       false,
       kCallsInFlight,
       {15, 0, 0, 0},
       {15, 0, 0, 0}},
      {"tmpfs top, btrfs below",
       fcLocalScaling,
       FsCallsBit(fcLocalContended),
       15,
       false,
       15,
       {0, 0, 1, 0},
       {0, 0, 4, 0}},
      {"btrfs top, tmpfs below",
       fcLocalContended,
       FsCallsBit(fcLocalScaling),
       15,
       false,
       15,
       {0, 0, 1, 0},
       {0, 0, 4, 0}},
      {"tmpfs top, FUSE below, a terminal",
       fcLocalScaling,
       kFuse,
       15,
       true,
       kCallsInFlight,
       {0, 0, 0, 0},
       {15, 0, 0, 0}},
      {"FUSE top, FUSE below", fcRoundTrips, kFuse, 15, false, kCallsInFlight, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"tmpfs top and below", fcLocalScaling, FsCallsBit(fcLocalScaling), 15, false, 15, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TSweepFacts facts = Facts(c.top, c.processors, c.terminal);
    facts.partCalls = c.below;
    const TSweepPlan plan = PlanSweep(facts);
    EXPECT_EQ(c.workers, plan.workers);
    EXPECT_EQ(c.terminal ? swReadingAhead : swOnThreads, plan.walk);
    EXPECT_EQ(c.atOnce, plan.attemptsAtOnce);
    const bool held = c.atOnce != std::array<uint32_t, kFsCallsKinds>{};
    EXPECT_EQ(held, plan.GatesAttempts());
    EXPECT_EQ(c.reads, plan.readsAtOnce);
    EXPECT_EQ((c.reads != std::array<uint32_t, kFsCallsKinds>{}), plan.GatesReads());
    // Fewer walkers than planned: a kind is held only below their number.
    const TSweepPlan fewer = PlanWithWorkers(plan, facts, 2);
    for (size_t kind = 0; kind < kFsCallsKinds; ++kind) {
      EXPECT_EQ(c.atOnce[kind] == 1 ? 1u : 0u, fewer.attemptsAtOnce[kind]) << "kind " << kind;
      EXPECT_EQ(c.reads[kind] == 1 ? 1u : 0u, fewer.readsAtOnce[kind]) << "kind " << kind;
    }
  }
}

// A limit on the address space caps the workers wherever they come from; one
// that holds no more than the calling thread leaves the sweep to it alone.
TEST(SweepPlanTest, WorkersFitTheAddressSpace) {
  const struct {
    TFsCalls calls;
    uint32_t fit;
    uint32_t want;
  } kCases[] = {{fcLocalScaling, 3, 3}, {fcRoundTrips, 5, 5}, {fcLocalScaling, 1, 1}, {fcLocalScaling, 40, 15}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.calls) + " fitting " + std::to_string(c.fit));
    TSweepFacts facts = Facts(c.calls, 15);
    facts.addressSpaceThreads = c.fit;
    const TSweepPlan plan = PlanSweep(facts);
    EXPECT_EQ(c.want, plan.workers);
    EXPECT_EQ(c.want > 1 ? swOnThreads : swOneThread, plan.walk);
  }
}

// Off a terminal the walk is on all workers, except where removals contend;
// on a terminal it keeps to one thread, its reads done ahead by a few
// workers, more where every call is a round trip. A deep tree is walked on
// one thread.
TEST(SweepPlanTest, TheWalkFollowsTheOutputTheFileSystemAndTheDepth) {
  const struct {
    TFsCalls calls;
    bool terminal;
    TSweepWalk want;
    uint32_t wantWorkers;
  } kCases[] = {{fcLocalScaling, false, swOnThreads, 15},
                {fcLocalScalingLittle, false, swOnThreads, 2},
                {fcLocalContended, false, swOneThread, 1},
                {fcRoundTrips, false, swOnThreads, kCallsInFlight},
                {fcLocalScaling, true, swReadingAhead, kLocalReadAheadThreads + 1},
                {fcLocalScalingLittle, true, swReadingAhead, 2},
                {fcLocalContended, true, swReadingAhead, kContendedListingThreads},
                {fcRoundTrips, true, swReadingAhead, kReadAheadThreads + 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.calls) + (c.terminal ? " on a terminal" : ""));
    const TSweepPlan plan = PlanSweep(Facts(c.calls, 15, c.terminal));
    EXPECT_EQ(c.want, plan.WalkFor(kMostLevelsOnThreads));
    EXPECT_EQ(c.wantWorkers, plan.WalkWorkersFor(kMostLevelsOnThreads));
    EXPECT_EQ(swOneThread, plan.WalkFor(kMostLevelsOnThreads + 1));
    EXPECT_EQ(1u, plan.WalkWorkersFor(kMostLevelsOnThreads + 1));
    // Directories are held open on what the walkers that do not walk gave up.
    EXPECT_LE(plan.heldDirs + plan.walkWorkers * plan.walkerBudget, plan.workers * plan.walkerBudget);
    EXPECT_EQ(c.terminal && plan.workers > plan.walkWorkers, plan.heldDirs > 0);
  }
  // On one processor nothing is walked on threads.
  EXPECT_EQ(swOneThread, PlanSweep(Facts(fcLocalScaling, 1)).WalkFor(1));
}

// The walkers share out the descriptors to spare: the tree keeps at most
// three quarters for the listing, each walker at least eight, and half of
// what the tree and the walkers' tops leave stays spare; fewer walkers where
// the shares would be smaller, none at all below two.
TEST(SweepPlanTest, WalkersShareTheSpareDescriptorsWithTheTree) {
  const struct {
    size_t spare;
    size_t treeBudget;
    uint32_t wantWorkers;
  } kCases[] = {{60000, 30000, 15}, {1000, 30000, 13}, {400, 30000, 5}, {200, 100, 5}, {40, 30000, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.spare) + " spare, a budget of " + std::to_string(c.treeBudget));
    const TSweepFacts facts{fcLocalScaling, 15, c.spare, c.treeBudget, false};
    const TSweepPlan plan = PlanSweep(facts);
    EXPECT_EQ(c.wantWorkers, plan.workers);
    if (plan.workers < 2) {
      EXPECT_EQ(c.treeBudget, plan.listingBudget);
      EXPECT_EQ(swOneThread, plan.WalkFor(1));
      continue;
    }
    EXPECT_LE(plan.listingBudget, c.spare / 4 * 3);
    EXPECT_LE(plan.listingBudget, c.treeBudget);
    EXPECT_GE(plan.walkerBudget, kLeastDescriptorsPerWalker);
    const size_t leftByTops = c.spare - plan.listingBudget - 3 * size_t{plan.workers};
    EXPECT_LE(plan.walkerBudget * plan.workers, leftByTops / 2);
  }
}

// Fewer walkers made than planned: the steps are those of that many workers.
TEST(SweepPlanTest, FewerWorkersThanPlanned) {
  const TSweepFacts facts = Facts(fcRoundTrips, 15, true);
  const TSweepPlan plan = PlanSweep(facts);
  const TSweepPlan four = PlanWithWorkers(plan, facts, 4);
  EXPECT_EQ(4u, four.workers);
  EXPECT_EQ(swReadingAhead, four.WalkFor(1));
  EXPECT_EQ(4u, four.WalkWorkersFor(1));
  EXPECT_EQ(plan.walkerBudget, four.walkerBudget);
  const TSweepPlan none = PlanWithWorkers(plan, facts, 0);
  EXPECT_EQ(1u, none.workers);
  EXPECT_EQ(swOneThread, none.WalkFor(1));
  EXPECT_EQ(facts.treeBudget, none.listingBudget);
}

// The kinds of the file systems a test machine surely has.
TEST(SweepPlanTest, LocalFileSystemsScale) {
  for (const char* path : {"/dev/shm", "/proc"}) {
    SCOPED_TRACE(path);
    const TDirFd dir = TDirFd::OpenPath(path);
    if (!dir.IsOpen()) GTEST_SKIP() << path << " cannot be opened here";
    EXPECT_NE(0u, FileSystemType(dir));
    EXPECT_EQ(fcLocalScaling, FsCallsOfType(FileSystemType(dir)));
  }
  EXPECT_EQ(fcRoundTrips, FsCallsOfType(0x65735546));
  EXPECT_EQ(fcLocalContended, FsCallsOfType(0x9123683E));
  EXPECT_EQ(fcLocalScalingLittle, FsCallsOfType(0x58465342));
  EXPECT_EQ(fcLocalScaling, FsCallsOfType(0));
}

}  // namespace
