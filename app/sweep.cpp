// The sweep: collect, walk backwards, remove what is empty, summarise.
#include "app/sweep.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/parallel_walk.h"
#include "app/start_dir.h"
#include "app/sweep_report.h"
#include "app/sweep_threads.h"
#include "common/output.h"
#include "common/worker_pool.h"
#include "fsutil/dir_order.h"
#include "fsutil/dir_removal.h"
#include "fsutil/dir_tree.h"
#include "fsutil/dir_walkers.h"
#include "fsutil/listing.h"

namespace {

// The walk on one thread, from the last candidate to the first.
void WalkCandidates(TDirTree& tree, const std::vector<uint32_t>& candidates, TSweepReport& report) {
  // On a terminal each progress line must show before its removal is tried,
  // so every directory is read first; elsewhere the removal is tried first
  // (doc/design.md).
  const TDirRemoval removal(StdOut().IsTerminal() ? orReadFirst : orRemoveFirst);
  std::string errText;
  uint32_t dir = TDirNodes::kTop;
  const TBeforeRemoval writeLineStart = [&report, &tree, &dir] { report.WriteAttemptStart(tree.PathOf(dir)); };
  for (size_t position = candidates.size(); position-- > 0;) {
    if (InterruptRequested()) break;
    dir = candidates[position];
    const TRemovalOutcome outcome = removal.Attempt(tree, dir, errText, writeLineStart);
    if (outcome != roNotEmpty) report.WriteAttempt(tree.PathOf(dir), outcome, errText);
  }
}

// The walk on threads pays for trees this deep or shallower (doc/design.md,
// "Descriptors": a kept chain makes removals above it walk what it pins).
constexpr uint32_t kMostLevelsOnThreads = 64;

TWalkOutcome AsWalkOutcome(TRemovalOutcome outcome) {
  switch (outcome) {
    case roRemoved: return woRemoved;
    case roFailed: return woFailed;
    case roNotEmpty: break;
  }
  return woNoLine;
}

// The walk of WalkCandidates for output that is not a terminal, on the
// workers of `pool`, worker w through walkers[w]. The lines and the counts
// are those of the walk on one thread.
void WalkCandidatesInParallel(TDirTree& tree, TWorkerPool& pool, std::span<TDirWalker* const> walkers,
                              const std::vector<uint32_t>& candidates, TSweepReport& report) {
  const TDirRemoval removal(orRemoveFirst);
  const TWalkPlan plan{candidates, tree.Nodes().Parents()};
  TWalkTally tally;
  try {
    WalkInParallel(
        plan, pool,
        [&](uint32_t worker, uint32_t dir, std::string& errText) {
          return AsWalkOutcome(removal.Attempt(*walkers[worker], dir, errText));
        },
        // Only the thread that writes builds paths, so the tree's one path
        // buffer serves.
        [&](uint32_t dir, TWalkOutcome outcome, const std::string& errText) {
          report.WriteLine(tree.PathOf(dir), outcome == woRemoved ? roRemoved : roFailed, errText);
        },
        InterruptRequested, tally);
  } catch (...) {
    report.CountWalked(tally.removed, tally.failed);
    throw;
  }
  report.CountWalked(tally.removed, tally.failed);
}

// The sweep up to its summary: list, order, walk.
void SweepTree(TSweepReport& report) {
  // The top is removed, if at all, in the directory it was found in.
  TDirTree tree(AppParams.StartDir, AppParams.RemoveStartDir ? tpHold : tpLeave);
  // The roots of the system, of this process and of the others (a
  // container's, a chroot's) are never swept, as the start directory or
  // inside the tree, however they are reached.
  std::vector<TDirIdentity> roots = ProcessRootDirs();
  RefuseUnsafeStartDir(tree.Top(), tree.TopError(), AppParams.StartDir, roots);
  tree.LeaveOut(std::move(roots));
  // On a terminal every line shows half before its removal is tried, so
  // the sweep keeps to one thread there.
  TDirWalkers walkers(tree, StdOut().IsTerminal() ? 1 : SweepThreads());
  // One pool for the listing and the walk; its threads start with its first
  // job, and end before the walkers go.
  TWorkerPool pool(std::max<uint32_t>(static_cast<uint32_t>(walkers.Count()), 1));
  CollectDirsReadingAtOnce(tree, AppParams.MaxDepth, pool, walkers.All(), ContinueUnlessInterrupted);
  // Every directory before the ones inside it; the start directory, when it
  // is to go too, before them all.
  std::vector<uint32_t> candidates;
  if (AppParams.RemoveStartDir) candidates.push_back(TDirNodes::kTop);
  OrderDirs(tree.Nodes(), tree.Prefix(), candidates);
  report.CountListed(candidates.size());
  const TDirNodes& nodes = tree.Nodes();
  if (walkers.Count() > 0 && nodes.Depth(static_cast<uint32_t>(nodes.Count() - 1)) <= kMostLevelsOnThreads) {
    // The listing's chains are let go (see kMostLevelsOnThreads), and the
    // tree's budget goes to the walkers: the tree only builds the paths now.
    walkers.HandOverTreeBudget();
    WalkCandidatesInParallel(tree, pool, walkers.All(), candidates, report);
  } else {
    // Threads alive would slow every call of the walk on one thread.
    pool.Retire();
    walkers.Release();
    WalkCandidates(tree, candidates, report);
  }
}

}  // namespace

void RunSweep() {
  TSweepReport report(StdOut());
  try {
    SweepTree(report);
  } catch (...) {
    report.WriteSummary();
    throw;
  }
  const std::string_view signalName = ArrivedSignalName();
  if (!signalName.empty()) report.WriteInterruption(signalName);
  report.WriteSummary();
  SetExitCode(report.ExitCode());
  if (!signalName.empty()) EndInterrupted();
}
