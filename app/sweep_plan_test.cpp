#include "app/sweep_plan.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace {

// Facts with descriptors to spare for any number of walkers.
TSweepFacts Facts(TFsKind calls, uint32_t processors, bool terminal = false) {
  return {calls, processors, 60000, 30000, terminal};
}

// A listing that found a shallow tree spread over many directories, one
// mount entered, every walker made.
TListingFound Shallow(const TSweepPlan& plan) {
  TListingFound found;
  found.workersThere = plan.workers;
  found.mountsEntered = true;
  found.dirs = 1000;
  found.depth = 3;
  found.dirsRemovedFrom = kCallsInFlight;
  return found;
}

// The plan for `facts`, finished after the listing `Shallow` tells of.
TSweepPlan Planned(TSweepFacts facts) {
  TSweepPlan plan = PlanSweep(facts);
  FinishPlan(plan, facts, Shallow(plan));
  return plan;
}

// Where the file system's calls scale, the workers follow the processors: on
// one the sweep keeps to the calling thread. Where they contend they stay at
// what pays, and where they are round trips they are the calls kept in
// flight, on one processor as on all.
TEST(SweepPlanTest, WorkersFollowTheFileSystemAndTheProcessors) {
  const struct {
    TFsKind calls;
    uint32_t processors;
    uint32_t want;
  } kCases[] = {{fkLocal, 15, 15},
                {fkLocal, 40, kUsefulSweepThreads},
                {fkLocal, 1, 1},
                {fkXfs, 15, kXfsSweepThreads},
                {fkXfs, 1, 1},
                {fkBtrfs, 15, kContendedListingThreads},
                {fkBtrfs, 1, 1},
                {fkRoundTrips, 15, kCallsInFlight},
                {fkRoundTrips, 1, kCallsInFlight}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.calls) + " on " + std::to_string(c.processors));
    const TSweepPlan plan = PlanSweep(Facts(c.calls, c.processors));
    EXPECT_EQ(c.want, plan.workers);
    const TListingWork listing = c.want < 2 ? lwOneThread : c.calls == fkRoundTrips ? lwEveryLevel : lwWideLevels;
    EXPECT_EQ(listing, plan.listing);
  }
}

// A tree whose file systems are of more than one kind is planned for the
// kind that calls for the most threads, and the walk on threads holds each
// other kind's attempts to what a top of that kind walks on: btrfs removes on
// one thread, XFS too, a local part inside a network top on its
// processors; the listing's reads likewise, btrfs reading on four. On a
// terminal the walk is held nowhere, and with one kind alone nothing is.
TEST(SweepPlanTest, EachKindOfFileSystemKeepsItsOwnCount) {
  constexpr TFsKindSet kFuse = FsKindBit(fkRoundTrips);
  const struct {
    const char* name;
    TFsKind top;
    TFsKindSet below;
    uint32_t processors;
    bool terminal;
    uint32_t workers;
    std::array<uint32_t, kFsKinds> atOnce;
    std::array<uint32_t, kFsKinds> reads;
  } kCases[] = {
      {"tmpfs top, FUSE below", fkLocal, kFuse, 15, false, kCallsInFlight, {15, 0, 0, 0}, {15, 0, 0, 0}},
      {"tmpfs top, FUSE below, one processor", fkLocal, kFuse, 1, false, kCallsInFlight, {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"btrfs top, FUSE below", fkBtrfs, kFuse, 15, false, kCallsInFlight, {0, 0, 1, 0}, {0, 0, 4, 0}},
      {"XFS top, FUSE below", fkXfs, kFuse, 15, false, kCallsInFlight, {0, 1, 0, 0}, {0, 1, 0, 0}},
      {"FUSE top, tmpfs below",
       fkRoundTrips,
       FsKindBit(fkLocal),
       15,
       false,
       kCallsInFlight,
       {15, 0, 0, 0},
       {15, 0, 0, 0}},
      {"tmpfs top, btrfs below", fkLocal, FsKindBit(fkBtrfs), 15, false, 15, {0, 0, 1, 0}, {0, 0, 4, 0}},
      {"btrfs top, tmpfs below", fkBtrfs, FsKindBit(fkLocal), 15, false, 15, {0, 0, 1, 0}, {0, 0, 4, 0}},
      {"tmpfs top, FUSE below, a terminal", fkLocal, kFuse, 15, true, kCallsInFlight, {0, 0, 0, 0}, {15, 0, 0, 0}},
      {"FUSE top, FUSE below", fkRoundTrips, kFuse, 15, false, kCallsInFlight, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"tmpfs top and below", fkLocal, FsKindBit(fkLocal), 15, false, 15, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TSweepFacts facts = Facts(c.top, c.processors, c.terminal);
    facts.partKinds = c.below;
    const TSweepPlan plan = Planned(facts);
    EXPECT_EQ(c.workers, plan.workers);
    EXPECT_EQ(c.terminal ? swReadingAhead : swOnThreads, plan.walk);
    EXPECT_EQ(c.atOnce, plan.attemptsAtOnce);
    const bool held = c.atOnce != std::array<uint32_t, kFsKinds>{};
    EXPECT_EQ(held, plan.GatesAttempts());
    EXPECT_EQ(c.reads, plan.readsAtOnce);
    EXPECT_EQ((c.reads != std::array<uint32_t, kFsKinds>{}), plan.GatesReads());
    // Fewer walkers than planned: a kind's attempts are held only below their number.
    TSweepPlan fewer = PlanSweep(facts);
    TListingFound found = Shallow(fewer);
    found.workersThere = 2;
    FinishPlan(fewer, facts, found);
    for (size_t kind = 0; kind < kFsKinds; ++kind) {
      EXPECT_EQ(c.atOnce[kind] == 1 ? 1u : 0u, fewer.attemptsAtOnce[kind]) << "kind " << kind;
    }
    // A listing that entered no mount holds no attempt back.
    TSweepPlan noMount = PlanSweep(facts);
    found = Shallow(noMount);
    found.mountsEntered = false;
    FinishPlan(noMount, facts, found);
    EXPECT_FALSE(noMount.GatesAttempts());
  }
}

// A limit on the address space caps the workers wherever they come from; one
// that holds no more than the calling thread leaves the sweep to it alone.
TEST(SweepPlanTest, WorkersFitTheAddressSpace) {
  const struct {
    TFsKind calls;
    uint32_t fit;
    uint32_t want;
  } kCases[] = {{fkLocal, 3, 3}, {fkRoundTrips, 5, 5}, {fkLocal, 1, 1}, {fkLocal, 40, 15}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.calls) + " fitting " + std::to_string(c.fit));
    TSweepFacts facts = Facts(c.calls, 15);
    facts.addressSpaceThreads = c.fit;
    const TSweepPlan plan = Planned(facts);
    EXPECT_EQ(c.want, plan.workers);
    EXPECT_EQ(c.want > 1 ? swOnThreads : swOneThread, plan.walk);
  }
}

// Off a terminal the walk is on all workers, except where removals contend;
// on a terminal it keeps to one thread, its reads done ahead by a few
// workers, more where every call is a round trip. A deep tree is walked on
// one thread, and the walk on threads keeps no more workers than the
// directories it removes from.
TEST(SweepPlanTest, TheWalkFollowsTheOutputTheFileSystemAndTheTree) {
  const struct {
    TFsKind calls;
    bool terminal;
    TSweepWalk want;
    uint32_t wantWorkers;
  } kCases[] = {{fkLocal, false, swOnThreads, 15},
                {fkXfs, false, swOneThread, 1},
                {fkBtrfs, false, swOneThread, 1},
                {fkRoundTrips, false, swOnThreads, kCallsInFlight},
                {fkLocal, true, swReadingAhead, kLocalReadAheadThreads + 1},
                {fkXfs, true, swOneThread, 1},
                {fkBtrfs, true, swReadingAhead, kContendedListingThreads},
                {fkRoundTrips, true, swReadingAhead, kReadAheadThreads + 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.calls) + (c.terminal ? " on a terminal" : ""));
    TSweepFacts facts = Facts(c.calls, 15, c.terminal);
    TSweepPlan plan = PlanSweep(facts);
    TListingFound found = Shallow(plan);
    found.depth = kMostLevelsOnThreads;
    FinishPlan(plan, facts, found);
    EXPECT_EQ(c.want, plan.walk);
    EXPECT_EQ(c.wantWorkers, plan.walkWorkers);
    EXPECT_EQ(c.terminal, plan.readFirst);
    EXPECT_EQ(c.calls == fkRoundTrips, plan.endLinesBeforeWaits);
    // Directories are held open on what the walkers that do not walk gave up.
    EXPECT_LE(plan.heldDirs + plan.walkWorkers * plan.walkerBudget, plan.workers * plan.walkerBudget);
    EXPECT_EQ(c.terminal && plan.workers > plan.walkWorkers, plan.heldDirs > 0);

    TSweepPlan deep = PlanSweep(facts);
    found.depth = kMostLevelsOnThreads + 1;
    FinishPlan(deep, facts, found);
    EXPECT_EQ(swOneThread, deep.walk);
    EXPECT_EQ(1u, deep.walkWorkers);

    TSweepPlan fewDirs = PlanSweep(facts);
    found = Shallow(fewDirs);
    for (const uint32_t dirs : {3u, 1u}) {
      found.dirsRemovedFrom = dirs;
      FinishPlan(fewDirs, facts, found);
      if (c.terminal) {
        EXPECT_EQ(plan.walkWorkers, fewDirs.walkWorkers);
      } else if (c.want == swOnThreads) {
        EXPECT_EQ(std::min(dirs, plan.walkWorkers) < 2 ? swOneThread : swOnThreads, fewDirs.walk);
        EXPECT_EQ(std::max(std::min(dirs, plan.walkWorkers), 1u) == 1 ? 1u : std::min(dirs, plan.walkWorkers),
                  fewDirs.walkWorkers);
      }
    }
  }
  // On one processor nothing is walked on threads.
  EXPECT_EQ(swOneThread, Planned(Facts(fkLocal, 1)).walk);
}

// The names of a large tree are ordered on the pool, a small one's on the
// calling thread.
TEST(SweepPlanTest, ALargeTreeIsOrderedOnThePool) {
  TSweepFacts facts = Facts(fkLocal, 15);
  for (const size_t dirs : {size_t{1}, kLeastDirsOrderedOnPool - 1, kLeastDirsOrderedOnPool}) {
    TSweepPlan plan = PlanSweep(facts);
    TListingFound found = Shallow(plan);
    found.dirs = dirs;
    FinishPlan(plan, facts, found);
    EXPECT_EQ(dirs >= kLeastDirsOrderedOnPool, plan.orderOnPool) << dirs << " directories";
  }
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
    const TSweepFacts facts{fkLocal, 15, c.spare, c.treeBudget, false};
    const TSweepPlan plan = Planned(facts);
    EXPECT_EQ(c.wantWorkers, plan.workers);
    if (plan.workers < 2) {
      EXPECT_EQ(c.treeBudget, plan.listingBudget);
      EXPECT_EQ(swOneThread, plan.walk);
      continue;
    }
    EXPECT_LE(plan.listingBudget, c.treeBudget);
    EXPECT_GE(plan.walkerBudget, kLeastDescriptorsPerWalker);
    // What the chains and the walkers' tops may hold open at once leaves as
    // many to spare as the walkers' chains take.
    const size_t held = plan.listingBudget + plan.workers * (plan.walkerBudget + 3);
    ASSERT_LT(held, c.spare);
    EXPECT_LE(plan.workers * plan.walkerBudget, c.spare - held);
  }
}

// Fewer walkers made than planned: the walk is that of that many workers,
// with the shares planned, and none besides the calling thread leaves the
// tree its budget.
TEST(SweepPlanTest, FewerWorkersThanPlanned) {
  TSweepFacts facts = Facts(fkRoundTrips, 15, true);
  const TSweepPlan planned = PlanSweep(facts);
  TSweepPlan four = planned;
  TListingFound found = Shallow(planned);
  found.workersThere = 4;
  FinishPlan(four, facts, found);
  EXPECT_EQ(4u, four.workers);
  EXPECT_EQ(swReadingAhead, four.walk);
  EXPECT_EQ(4u, four.walkWorkers);
  EXPECT_EQ(planned.walkerBudget, four.walkerBudget);
  TSweepPlan none = planned;
  found.workersThere = 1;
  FinishPlan(none, facts, found);
  EXPECT_EQ(1u, none.workers);
  EXPECT_EQ(swOneThread, none.walk);
  EXPECT_EQ(facts.treeBudget, none.listingBudget);
}

// A kind of file system that the listing entered and the facts did not tell
// of: the plan is made for it too, the workers it calls for and their shares;
// one already told of changes nothing.
TEST(SweepPlanTest, AKindFoundByTheListingIsPlannedFor) {
  TSweepFacts facts = Facts(fkLocal, 15);
  TSweepPlan plan = PlanSweep(facts);
  ASSERT_EQ(15u, plan.workers);
  TListingFound found = Shallow(plan);
  found.kindsEntered = FsKindBit(fkRoundTrips);
  FinishPlan(plan, facts, found);
  EXPECT_EQ(FsKindBit(fkRoundTrips), facts.partKinds);
  EXPECT_EQ(kCallsInFlight, plan.workers);
  EXPECT_EQ(PlanSweep(facts).walkerBudget, plan.walkerBudget);
  // The workers are made, then the plan is finished again with them.
  found.workersThere = plan.workers;
  FinishPlan(plan, facts, found);
  EXPECT_EQ(kCallsInFlight, plan.workers);
  EXPECT_EQ(swOnThreads, plan.walk);
  EXPECT_EQ(kCallsInFlight, plan.walkWorkers);
  EXPECT_EQ(15u, plan.attemptsAtOnce[fkLocal]);
}

}  // namespace
