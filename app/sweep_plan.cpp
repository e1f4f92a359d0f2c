// The sweep's plan: threads by the file system's calls and the processors,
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

// The threads the calls `calls` and the processors call for.
uint32_t ThreadsWanted(TFsCalls calls, const TSweepFacts& facts) {
  uint32_t threads = 1;
  switch (calls) {
    case fcLocalScaling: threads = std::min(facts.processors, kUsefulSweepThreads); break;
    case fcLocalScalingLittle: threads = std::min(facts.processors, kLittleScalingSweepThreads); break;
    case fcLocalContended: threads = std::min(facts.processors, kContendedListingThreads); break;
    case fcRoundTrips: threads = kCallsInFlight; break;
  }
  if (kBuildLimit > 0) threads = std::min(threads, kBuildLimit);
  return std::max(std::min(threads, facts.addressSpaceThreads), 1u);
}

// Every kind among the tree's file systems.
TFsCallsSet AllCalls(const TSweepFacts& facts) { return facts.partCalls | FsCallsBit(facts.calls); }

// The kind the pool and its steps are planned for: of the tree's kinds, the
// one that calls for the most threads, the top's where that is a tie.
TFsCalls PlannedCalls(const TSweepFacts& facts) {
  TFsCalls planned = facts.calls;
  for (uint32_t kind = 0; kind < kFsCallsKinds; ++kind) {
    const auto calls = static_cast<TFsCalls>(kind);
    if ((AllCalls(facts) & FsCallsBit(calls)) == 0) continue;
    if (ThreadsWanted(calls, facts) > ThreadsWanted(planned, facts)) planned = calls;
  }
  return planned;
}

// Where the tree has file systems of more than one kind, each kind's reads
// of the listing at once: as many as a top of that kind lists on.
void GateReads(const TSweepFacts& facts, TSweepPlan& plan) {
  plan.readsAtOnce.fill(0);
  const TFsCallsSet kinds = AllCalls(facts);
  if (plan.workers < 2 || (kinds & (kinds - 1)) == 0) return;
  for (uint32_t kind = 0; kind < kFsCallsKinds; ++kind) {
    const auto calls = static_cast<TFsCalls>(kind);
    if ((kinds & FsCallsBit(calls)) == 0) continue;
    const uint32_t atOnce = ThreadsWanted(calls, facts);
    if (atOnce < plan.workers) plan.readsAtOnce[kind] = atOnce;
  }
}

// Where the walk is on threads and enters file systems of more than one
// kind, each kind's attempts at once: as many as a top of that kind walks on.
void GateAttempts(const TSweepFacts& facts, const TListingFound& found, TSweepPlan& plan) {
  plan.attemptsAtOnce.fill(0);
  const TFsCallsSet kinds = AllCalls(facts);
  if (plan.walk != swOnThreads || !found.mountsEntered || (kinds & (kinds - 1)) == 0) return;
  for (uint32_t kind = 0; kind < kFsCallsKinds; ++kind) {
    const auto calls = static_cast<TFsCalls>(kind);
    if ((kinds & FsCallsBit(calls)) == 0) continue;
    // Removals that contend go on one thread, as they would below such a top.
    const uint32_t atOnce = calls == fcLocalContended ? 1 : ThreadsWanted(calls, facts);
    if (atOnce < plan.walkWorkers) plan.attemptsAtOnce[kind] = atOnce;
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
  plan.listing = plan.workers < 2 ? lwOneThread : PlannedCalls(facts) == fcRoundTrips ? lwEveryLevel : lwWideLevels;
  GateReads(facts, plan);
}

// The walk's part of the plan, for `plan.workers` workers.
void PlanWalk(const TSweepFacts& facts, const TListingFound& found, TSweepPlan& plan) {
  const TFsCalls calls = PlannedCalls(facts);
  plan.orderOnPool = found.dirs >= kLeastDirsOrderedOnPool;
  plan.readFirst = facts.terminal;
  plan.walk = swOneThread;
  plan.walkWorkers = 1;
  plan.heldDirs = 0;
  plan.endLinesBeforeWaits = calls == fcRoundTrips;
  plan.attemptsAtOnce.fill(0);
  // See kMostLevelsOnThreads.
  if (plan.workers < 2 || found.depth > kMostLevelsOnThreads) return;
  if (facts.terminal) {
    // The walk removes one directory at a time and only removes and writes:
    // the others read for it, on every file system.
    plan.walk = swReadingAhead;
    const uint32_t readers = calls == fcRoundTrips ? kReadAheadThreads : kLocalReadAheadThreads;
    plan.walkWorkers = std::min(plan.workers - 1, readers) + 1;
    plan.heldDirs = (plan.workers - plan.walkWorkers) * plan.walkerBudget;
    return;
  }
  // Where removals contend (btrfs), several threads removing queue on the
  // same locks and are slower than one. No more workers than the directories
  // can take: in one directory of 100,000 one worker removes at a time, and
  // on one thread it went faster.
  const uint32_t workers = std::min(plan.workers, kWalkMostInOneParent * found.dirsRemovedFrom);
  if (calls == fcLocalContended || workers < 2) return;
  plan.walk = swOnThreads;
  plan.walkWorkers = workers;
  GateAttempts(facts, found, plan);
}

}  // namespace

TFsCalls FsCallsOfType(uint64_t type) {
  // Not all of these have a name in <linux/magic.h>; the values are those the
  // kernel's and the file systems' own sources give.
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x65735546:  // FUSE: sshfs, rclone and s3fs mounts, GlusterFS, CephFS through ceph-fuse
    case 0x00C36400:  // Ceph
    case 0x0BD00BD0:  // Lustre
    case 0x01021997:  // 9p
    case 0x5346414F:  // AFS (OpenAFS)
    case 0x6B414653:  // AFS (kAFS)
    case 0x73757245:  // Coda
    case 0x20030528:  // OrangeFS
    case 0x47504653:  // GPFS
    case 0x01161970:  // GFS2: its locks travel between nodes
    case 0x7461636F:  // OCFS2, likewise
      return fcRoundTrips;
    case 0x58465342: return fcLocalScalingLittle;  // XFS
    case 0x9123683E: return fcLocalContended;      // btrfs
    default: return fcLocalScaling;
  }
}

bool TSweepPlan::GatesReads() const {
  return std::any_of(readsAtOnce.begin(), readsAtOnce.end(), [](uint32_t atOnce) { return atOnce > 0; });
}

bool TSweepPlan::GatesAttempts() const {
  return std::any_of(attemptsAtOnce.begin(), attemptsAtOnce.end(), [](uint32_t atOnce) { return atOnce > 0; });
}

TSweepPlan PlanSweep(const TSweepFacts& facts) {
  TSweepPlan plan;
  plan.workers = ShareDescriptors(facts, ThreadsWanted(PlannedCalls(facts), facts), plan);
  PlanListing(facts, plan);
  return plan;
}

void FinishPlan(TSweepPlan& plan, TSweepFacts& facts, const TListingFound& found) {
  const TFsCallsSet before = AllCalls(facts);
  facts.partCalls |= found.callsEntered;
  if ((AllCalls(facts) & ~before) != 0) {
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
