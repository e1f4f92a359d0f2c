// The sweep: collect, walk backwards, remove what is empty, summarise.
#include "app/sweep.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_params.h"
#include "app/dirs_held.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/kind_gates.h"
#include "app/listed_inside.h"
#include "app/parallel_walk.h"
#include "app/start_dir.h"
#include "app/sweep_plan.h"
#include "app/sweep_progress.h"
#include "app/sweep_report.h"
#include "app/sweep_step.h"
#include "app/sweep_workers.h"
#include "app/walk_reading_ahead.h"
#include "common/output.h"
#include "common/processors.h"
#include "common/worker_pool.h"
#include "common/worker_threads.h"
#include "fsutil/dir_mounts.h"
#include "fsutil/dir_order.h"
#include "fsutil/dir_removal.h"
#include "fsutil/dir_tree.h"
#include "fsutil/dir_walkers.h"
#include "fsutil/tree_listing.h"

namespace {

// The walk on one thread, from the last candidate to the first; with
// `endLinesBeforeReads`, a line held back is written before each read.
void WalkOnOneThread(TSweepStep& step, TDirWalker& walker, const std::vector<uint32_t>& candidates,
                     bool endLinesBeforeReads) {
  for (size_t position = candidates.size(); position-- > 0;) {
    if (InterruptRequested()) break;
    if (endLinesBeforeReads) step.FinishLine();
    step.Take(walker, candidates[position]);
  }
  step.FinishLine();
}

// The walk on the workers of `pool`, worker w through walkers[w], for output
// that is not a terminal; with `gates`, each attempt passes the gate of the
// kind `kinds` gives its removal. The lines and the counts are those of the walk on
// one thread; every outcome known is counted, whether or not its line could
// be written. False when memory ran out before an attempt had removed
// anything or failed: nothing shows, and one thread may walk instead.
bool WalkOnThreads(TSweepStep& step, const TDirNodes& nodes, TWorkerPool& pool, std::span<TDirWalker* const> walkers,
                   const TKindGates* gates, const TNodeKinds* kinds, const std::vector<uint32_t>& candidates,
                   TSweepReport& report) {
  const TWalkDirs dirs{candidates, nodes.Parents()};
  TWalkTally tally;
  const auto countTally = [&report, &tally] {
    report.Count(roRemoved, tally.removed);
    report.Count(roFailed, tally.failed);
  };
  // Only a walk that the progress line shows pays for telling it.
  const TWalkAttempt attemptAlone = !step.WalkShown()
                                        ? TWalkAttempt([&](uint32_t worker, uint32_t dir, std::string& errText) {
                                            return step.Attempt(*walkers[worker], dir, errText);
                                          })
                                        : TWalkAttempt([&](uint32_t worker, uint32_t dir, std::string& errText) {
                                            return step.Tried(worker, step.Attempt(*walkers[worker], dir, errText));
                                          });
  const TWalkAttempt attempt = gates == nullptr
                                   ? TWalkAttempt(attemptAlone)
                                   : TWalkAttempt([&](uint32_t worker, uint32_t dir, std::string& errText) {
                                       const TKindGates::TPass pass(*gates, kinds->OfRemoval(dir));
                                       return attemptAlone(worker, dir, errText);
                                     });
  try {
    WalkInParallel(
        dirs, pool, attempt,
        // Only the thread that writes builds paths, so the tree's one path
        // builder serves.
        [&](uint32_t dir, TRemovalOutcome outcome, const std::string& errText) {
          step.WriteLine(dir, outcome, errText);
        },
        InterruptRequested, tally);
  } catch (const std::bad_alloc&) {
    if (tally.removed == 0 && tally.failed == 0) return false;
    countTally();
    throw;
  } catch (...) {
    countTally();
    throw;
  }
  countTally();
  return true;
}

// The walk of WalkOnOneThread on a terminal, on worker 0 through walkers[0]
// (the tree's), with the reads of the directories done ahead by the other
// workers of `pool`, worker w through walkers[w]. Lines and removals stay in
// step, the first half of each line showing before its removal is tried.
void WalkCandidatesReadingAhead(TSweepStep& step, TDirTree& tree, TWorkerPool& pool,
                                std::span<TDirWalker* const> walkers, const std::vector<uint32_t>& candidates,
                                bool endLinesBeforeWaits, size_t heldMost) {
  TListedInside inside(tree.Nodes(), candidates);
  TDirsHeld held(tree.Nodes().Count(), heldMost);
  WalkReadingAhead(
      candidates, pool,
      [&](uint32_t worker, uint32_t node) {
        const TDirsHeld::TSlot slot(held, node);
        return inside.CountOthers(*walkers[worker], node, slot.Get());
      },
      [&](size_t position, int32_t found) {
        if (InterruptRequested()) return false;
        const uint32_t dir = candidates[position];
        if (found == kNoCount && endLinesBeforeWaits) step.FinishLine();
        const int32_t entries = found == kNoCount ? kNoCount : found + inside.Standing(dir);
        if (step.Take(*walkers[0], dir, entries) == roRemoved) inside.Removed(dir);
        return true;
      },
      endLinesBeforeWaits ? TBeforeWait([&step] { step.FinishLine(); }) : TBeforeWait(),
      [&](size_t position) { held.LetGo(candidates[position]); });
  step.FinishLine();
}

// The directories that the candidates, every node but the top (and the top
// where `withTop`), are removed from, counted up to `most`.
uint32_t DirsRemovedFrom(const TDirNodes& nodes, bool withTop, uint32_t most) {
  std::vector<uint32_t> seen;
  if (withTop) seen.push_back(TDirNodes::kNoParent);
  for (uint32_t dir = 1; dir < nodes.Count() && seen.size() < most; ++dir) {
    const uint32_t parent = nodes.Parent(dir);
    if (std::find(seen.begin(), seen.end(), parent) == seen.end()) seen.push_back(parent);
  }
  return static_cast<uint32_t>(std::min<size_t>(seen.size(), most));
}

// The walk of the plan, with the pool and the walkers cut down to the
// workers it uses.
void WalkSweep(TDirTree& tree, const TSweepPlan& plan, TFsKind topKind, TWorkerPool& pool, TDirWalkers& walkers,
               const std::vector<uint32_t>& candidates, TSweepReport& report, TSweepProgress& progress) {
  TSweepStep step(tree, plan, report, progress);
  progress.BeginWalk(candidates.size());
  // Threads alive would slow every call of the ones that work.
  pool.Retire(plan.walkWorkers);
  switch (plan.walk) {
    case swOnThreads: {
      // The listing's chains are let go (see kMostLevelsOnThreads), and the
      // tree's budget goes to the walkers: the tree only builds the paths now.
      walkers.HandOverTreeBudget();
      // Only a tree that holds some kind back pays for the gates' looks.
      std::optional<TKindGates> gates;
      std::optional<TNodeKinds> kinds;
      if (plan.GatesAttempts()) {
        gates.emplace(plan.attemptsAtOnce, topKind);
        kinds.emplace(tree.Nodes(), tree.Mounts(), topKind);
      }
      if (WalkOnThreads(step, tree.Nodes(), pool, walkers.All(), gates ? &*gates : nullptr, kinds ? &*kinds : nullptr,
                        candidates, report)) {
        break;
      }
      // Without memory for the walk on threads, it walks on one, from the start.
      progress.BeginWalk(candidates.size());
      pool.Retire(1);
      walkers.Release();
      WalkOnOneThread(step, tree.Walker(), candidates, plan.endLinesBeforeWaits);
      break;
    }
    case swReadingAhead:
      walkers.Keep(plan.walkWorkers);
      WalkCandidatesReadingAhead(step, tree, pool, walkers.All(), candidates, plan.endLinesBeforeWaits, plan.heldDirs);
      break;
    case swOneThread:
      walkers.Release();
      WalkOnOneThread(step, tree.Walker(), candidates, plan.endLinesBeforeWaits);
      break;
  }
}

// The kinds of the file systems mounted below `top`, from the mount table:
// no call per directory.
TFsKindSet KindsBelow(TDirCalls& calls, const TDirFd& top) {
  TFsKindSet kinds = 0;
  for (const uint64_t type : calls.FileSystemTypesBelow(top)) kinds |= FsKindBit(FsKindOfType(type));
  return kinds;
}

// The kinds of the file systems the listing entered.
TFsKindSet KindsEntered(const TDirMounts& mounts) {
  TFsKindSet kinds = 0;
  for (const TDirMount& mount : mounts.All()) {
    if (mount.type != 0) kinds |= FsKindBit(FsKindOfType(mount.type));
  }
  return kinds;
}

// A top whose entries could not all be read is refused as an unreadable one
// is, before anything is removed: what it holds is not known.
void RefuseUnreadTop(const TDirTree& tree, TWorkerPool& pool) {
  const int failure = tree.ListingFailure(TDirNodes::kTop);
  if (failure <= 0) return;
  pool.Retire(1);
  RefuseUnreadStartDir(failure, AppParams.StartDir);
}

// What the listing of `tree` leaves out wherever met: `roots`, the start
// directory and those above it (met again inside the tree through a bind
// mount, they would lead the listing round in a loop), and what the hooks add.
std::vector<TDirIdentity> LeftOutOf(TDirTree& tree, const std::vector<TDirIdentity>& roots, const TSweepHooks& hooks) {
  std::vector<TDirIdentity> leftOut = DirAndItsAncestors(tree.Top());
  leftOut.insert(leftOut.end(), roots.begin(), roots.end());
  if (hooks.topOpened) {
    const std::vector<TDirIdentity> elsewhere = hooks.topOpened(tree);
    leftOut.insert(leftOut.end(), elsewhere.begin(), elsewhere.end());
  }
  return leftOut;
}

// What the listing found in `tree`, for the plan.
TListingFound FoundIn(const TDirTree& tree) {
  const TDirNodes& nodes = tree.Nodes();
  TListingFound found;
  found.kindsEntered = KindsEntered(tree.Mounts());
  found.mountsEntered = !tree.Mounts().Empty();
  found.dirs = nodes.Count();
  found.depth = nodes.Depth(static_cast<uint32_t>(nodes.Count() - 1));
  found.dirsRemovedFrom = DirsRemovedFrom(nodes, AppParams.RemoveStartDir, kCallsInFlight);
  return found;
}

// The listing of `tree` as `plan` gives it, or the hooks' own.
void ListTree(TDirTree& tree, const TSweepPlan& plan, TFsKind topKind, TSweepWorkers& workers, const TSweepHooks& hooks,
              TSweepProgress& progress) {
  if (hooks.list && hooks.list(tree, AppParams.MaxDepth, workers.Pool())) return;
  std::optional<TKindGates> readGates;
  if (plan.GatesReads()) readGates.emplace(plan.readsAtOnce, topKind);
  const TLevelsAtOnce levels = plan.listing == lwOneThread    ? laNone
                               : plan.listing == lwEveryLevel ? laEvery
                                                              : laWideOnly;
  CollectDirsReadingAtOnce(tree, AppParams.MaxDepth, workers.Pool(), workers.Walkers().All(), levels,
                           ContinueUnlessInterrupted, readGates ? &*readGates : nullptr, progress.BeginListing());
}

// The sweep up to its summary: list, order, walk, its calls on the tree made
// through `calls`, its steps added to by `hooks`.
void SweepTree(TSweepReport& report, TSweepProgress& progress, TDirCalls& calls, const TSweepHooks& hooks) {
  // The top is removed, if at all, in the directory it was found in.
  TDirTree tree(AppParams.StartDir, AppParams.RemoveStartDir ? tpHold : tpLeave, calls);
  // The roots of the system, of this process and of the others (a
  // container's, a chroot's) are never swept, as the start directory or
  // inside the tree, however they are reached.
  std::vector<TDirIdentity> roots = ProcessRootDirs();
  RefuseUnsafeStartDir(tree.Top(), tree.TopError(), AppParams.StartDir, roots);
  tree.LeaveOut(LeftOutOf(tree, roots, hooks));
  TSweepFacts facts{FsKindOfType(calls.FileSystemType(tree.Top())), UsableProcessors(), SpareDescriptors(),
                    tree.Walker().DescriptorBudget(), StdOut().IsTerminal()};
  // Under a limit on the address space, the threads beside one thread's data.
  facts.addressSpaceThreads = FitThreadsToAddressSpace(kCallsInFlight);
  facts.partKinds = KindsBelow(calls, tree.Top());
  // One pool for the listing and the walk; its threads start with its first job.
  TSweepWorkers workers(tree, facts);
  ListTree(tree, workers.Plan(), facts.kind, workers, hooks, progress);
  RefuseUnreadTop(tree, workers.Pool());
  workers.FinishPlan(facts, FoundIn(tree));
  const TDirNodes& nodes = tree.Nodes();
  // Every directory before the ones inside it; the start directory, when it
  // is to go too, before them all.
  std::vector<uint32_t> candidates;
  if (AppParams.RemoveStartDir) candidates.push_back(TDirNodes::kTop);
  // The names of a large tree are ordered on the pool: under a locale with
  // levels the keys of 111,111 names took a sixth of a sweep on tmpfs.
  if (workers.Plan().orderOnPool) {
    OrderDirsOnPool(nodes, tree.Prefix(), workers.Pool(), candidates);
  } else {
    OrderDirs(nodes, tree.Prefix(), candidates);
  }
  report.CountListed(candidates.size());
  if (hooks.walk && hooks.walk(tree, candidates, report, workers.Pool(), workers.Walkers())) return;
  WalkSweep(tree, workers.Plan(), facts.kind, workers.Pool(), workers.Walkers(), candidates, report, progress);
}

}  // namespace

void RunSweep(const TSweepHooks& hooks) { RunSweep(RealDirCalls(), hooks); }

void RunSweep(TDirCalls& calls, const TSweepHooks& hooks) {
  TSweepReport report(StdOut());
  // For a person at a terminal; standard output's own lines show the walk there.
  TSweepProgress progress(STDERR_FILENO, !StdOut().IsTerminal());
  try {
    SweepTree(report, progress, calls, hooks);
  } catch (...) {
    progress.End();
    report.WriteSummary();
    throw;
  }
  // Gone before the interruption's line and the summary.
  progress.End();
  const std::string_view signalName = ArrivedSignalName();
  if (!signalName.empty()) report.WriteInterruption(signalName);
  report.WriteSummary();
  SetExitCode(report.ExitCode());
  if (!signalName.empty()) EndInterrupted();
}
