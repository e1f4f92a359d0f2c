// The sweep's plan: threads by the file systems' kinds and the processors,
// capped by the build, the address space and the descriptors to spare; the
// walk by the output.
#include "app/sweep_plan.h"

#include <algorithm>

#include "app/parallel_walk.h"

#ifndef VOIDNEST_MAX_THREADS
#define VOIDNEST_MAX_THREADS 0
#endif

namespace {

constexpr uint32_t kBuildLimit = VOIDNEST_MAX_THREADS;

// The threads a file system of kind `kind` and the processors call for.
uint32_t ThreadsWanted(TFsKind kind, const TSweepFacts& facts) {
  uint32_t threads = 1;
  switch (kind) {
    case fkLocal: threads = std::min(facts.processors, kUsefulSweepThreads); break;
    case fkXfs: threads = std::min(facts.processors, kXfsSweepThreads); break;
    case fkBtrfs: threads = std::min(facts.processors, kContendedListingThreads); break;
    case fkRoundTrips: threads = kCallsInFlight; break;
  }
  if (kBuildLimit > 0) threads = std::min(threads, kBuildLimit);
  return std::max(std::min(threads, facts.addressSpaceThreads), 1u);
}

// Every kind among the tree's file systems.
TFsKindSet AllKinds(const TSweepFacts& facts) { return facts.partKinds | FsKindBit(facts.kind); }

// The kind the pool and its steps are planned for: of the tree's kinds, the
// one that calls for the most threads, the top's where that is a tie.
TFsKind PlannedKind(const TSweepFacts& facts) {
  TFsKind planned = facts.kind;
  for (uint32_t at = 0; at < kFsKinds; ++at) {
    const auto kind = static_cast<TFsKind>(at);
    if ((AllKinds(facts) & FsKindBit(kind)) == 0) continue;
    if (ThreadsWanted(kind, facts) > ThreadsWanted(planned, facts)) planned = kind;
  }
  return planned;
}

// Where the tree has file systems of more than one kind, each kind's reads
// of the listing at once: as many as a top of that kind lists on.
void GateReads(const TSweepFacts& facts, TSweepPlan& plan) {
  plan.readsAtOnce.fill(0);
  const TFsKindSet kinds = AllKinds(facts);
  if (plan.workers < 2 || (kinds & (kinds - 1)) == 0) return;
  for (uint32_t at = 0; at < kFsKinds; ++at) {
    const auto kind = static_cast<TFsKind>(at);
    if ((kinds & FsKindBit(kind)) == 0) continue;
    const uint32_t atOnce = ThreadsWanted(kind, facts);
    if (atOnce < plan.workers) plan.readsAtOnce[at] = atOnce;
  }
}

// Where the walk is on threads and enters file systems of more than one
// kind, each kind's attempts at once: as many as a top of that kind walks on.
void GateAttempts(const TSweepFacts& facts, const TListingFound& found, TSweepPlan& plan) {
  plan.attemptsAtOnce.fill(0);
  const TFsKindSet kinds = AllKinds(facts);
  if (plan.walk != swOnThreads || !found.mountsEntered || (kinds & (kinds - 1)) == 0) return;
  for (uint32_t at = 0; at < kFsKinds; ++at) {
    const auto kind = static_cast<TFsKind>(at);
    if ((kinds & FsKindBit(kind)) == 0) continue;
    // Removals that contend go on one thread, as they would below such a top.
    const uint32_t atOnce = kind == fkBtrfs ? 1 : ThreadsWanted(kind, facts);
    if (atOnce < plan.walkWorkers) plan.attemptsAtOnce[at] = atOnce;
  }
}

// Shares the spare descriptors out to up to `count` walkers (doc/design.md,
// "Descriptors"): the workers that fit, at least two, or 1 for none.
uint32_t ShareDescriptors(const TSweepFacts& facts, uint32_t count, TSweepPlan& plan) {
  plan.listingBudget = std::min(facts.treeBudget, facts.spareDescriptors / 4 * 3);
  for (; count > 1; --count) {
    const size_t reserved = plan.listingBudget + 3 * size_t{count};
    const size_t spare = facts.spareDescriptors;
    plan.walkerBudget = (spare > reserved ? (spare - reserved) / 2 : 0) / count;
    if (plan.walkerBudget >= kLeastDescriptorsPerWalker) return count;
  }
  plan.listingBudget = facts.treeBudget;
  plan.walkerBudget = 0;
  return 1;
}

// The listing's part of the plan, for `plan.workers` workers.
void PlanListing(const TSweepFacts& facts, TSweepPlan& plan) {
  // Where every call is a round trip, even two directories of a level are
  // two waits to overlap.
  plan.listing = plan.workers < 2 ? lwOneThread : PlannedKind(facts) == fkRoundTrips ? lwEveryLevel : lwWideLevels;
  GateReads(facts, plan);
}

// The walk's part of the plan, for `plan.workers` workers.
void PlanWalk(const TSweepFacts& facts, const TListingFound& found, TSweepPlan& plan) {
  const TFsKind planned = PlannedKind(facts);
  plan.orderOnPool = found.dirs >= kLeastDirsOrderedOnPool;
  plan.readFirst = facts.terminal;
  plan.walk = swOneThread;
  plan.walkWorkers = 1;
  plan.heldDirs = 0;
  plan.endLinesBeforeWaits = planned == fkRoundTrips;
  plan.attemptsAtOnce.fill(0);
  // See kMostLevelsOnThreads.
  if (plan.workers < 2 || found.depth > kMostLevelsOnThreads) return;
  if (facts.terminal) {
    // The walk removes one directory at a time and only removes and writes:
    // the others read for it, on every file system.
    plan.walk = swReadingAhead;
    const uint32_t readers = planned == fkRoundTrips ? kReadAheadThreads : kLocalReadAheadThreads;
    plan.walkWorkers = std::min(plan.workers - 1, readers) + 1;
    plan.heldDirs = (plan.workers - plan.walkWorkers) * plan.walkerBudget;
    return;
  }
  // Where removals contend (btrfs), several threads removing queue on the
  // same locks and are slower than one. No more workers than the directories
  // can take: in one directory of 100,000 one worker removes at a time, and
  // on one thread it went faster.
  const uint32_t workers = std::min(plan.workers, kWalkMostInOneParent * found.dirsRemovedFrom);
  if (planned == fkBtrfs || workers < 2) return;
  plan.walk = swOnThreads;
  plan.walkWorkers = workers;
  GateAttempts(facts, found, plan);
}

}  // namespace

bool TSweepPlan::GatesReads() const {
  return std::any_of(readsAtOnce.begin(), readsAtOnce.end(), [](uint32_t atOnce) { return atOnce > 0; });
}

bool TSweepPlan::GatesAttempts() const {
  return std::any_of(attemptsAtOnce.begin(), attemptsAtOnce.end(), [](uint32_t atOnce) { return atOnce > 0; });
}

TSweepPlan PlanSweep(const TSweepFacts& facts) {
  TSweepPlan plan;
  plan.workers = ShareDescriptors(facts, ThreadsWanted(PlannedKind(facts), facts), plan);
  PlanListing(facts, plan);
  return plan;
}

void FinishPlan(TSweepPlan& plan, TSweepFacts& facts, const TListingFound& found) {
  const TFsKindSet before = AllKinds(facts);
  facts.partKinds |= found.kindsEntered;
  if ((AllKinds(facts) & ~before) != 0) {
    plan = PlanSweep(facts);
  } else if (found.workersThere < plan.workers) {
    plan.workers = std::max(found.workersThere, 1u);
    if (plan.workers < 2) {
      plan.listingBudget = facts.treeBudget;
      plan.walkerBudget = 0;
    }
  }
  PlanWalk(facts, found, plan);
}
