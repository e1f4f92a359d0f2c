// The sweep: collect, walk backwards, remove what is empty, summarise.
#include "app/sweep.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/parallel_walk.h"
#include "app/start_dir.h"
#include "app/sweep_report.h"
#include "app/sweep_threads.h"
#include "common/errors.h"
#include "common/output.h"
#include "fsutil/dir_order.h"
#include "fsutil/dir_removal.h"
#include "fsutil/dir_tree.h"
#include "fsutil/listing.h"

namespace {

// The walk on one thread, from the last candidate to the first.
void WalkCandidates(TDirTree& tree, const std::vector<uint32_t>& candidates, TSweepReport& report) {
  // On a terminal each progress line must show before its removal is tried,
  // so every directory is read first; elsewhere the removal is tried first
  // (doc/design.md).
  const TDirRemoval removal(StdOut().IsTerminal() ? orReadFirst : orRemoveFirst);
  std::string errText;
  for (size_t position = candidates.size(); position-- > 0;) {
    if (InterruptRequested()) break;
    const uint32_t dir = candidates[position];
    const TRemovalOutcome outcome =
        removal.Attempt(tree, dir, errText, [&] { report.WriteAttemptStart(tree.PathOf(dir)); });
    if (outcome != roNotEmpty) report.WriteAttempt(tree.PathOf(dir), outcome, errText);
  }
}

// Each worker's chain of ancestors keeps at least this many descriptors open;
// fewer to spare leave fewer workers.
constexpr size_t kLeastDescriptorsPerWorker = 8;

// Up to `threads` holders of `tree` again, each with a descriptor chain of
// its own over the tree's nodes, for one thread each; none when fewer than
// two could be set up. The descriptors are shared out from those spare, so
// that one chain never takes what another needs (descriptors the process
// inherited may have taken much of the limit): the tree keeps its budget,
// up to three quarters of them, since it lists alone where a level is
// narrow and a deep tree is walked by it alone as on one thread; each
// holder needs one for the top and at most two more in passing; of the rest,
// half is shared out to the holders' chains and half stays spare.
std::vector<std::unique_ptr<TDirTree>> HoldAgain(TDirTree& tree, uint32_t threads) {
  std::vector<std::unique_ptr<TDirTree>> holders;
  const size_t spare = SpareDescriptors();
  const size_t treeBudget = std::min(tree.DescriptorBudget(), spare / 4 * 3);
  size_t share = 0;
  for (; threads > 1; --threads) {
    const size_t reserved = treeBudget + 3 * size_t{threads};
    share = (spare > reserved ? (spare - reserved) / 2 : 0) / threads;
    if (share >= kLeastDescriptorsPerWorker) break;
  }
  if (threads < 2) return holders;
  for (uint32_t holder = 0; holder < threads; ++holder) {
    auto held = std::make_unique<TDirTree>(tree, share);
    // Without a descriptor of its own for the top a holder would fail where
    // the tree succeeds.
    if (held->IsOpen() != tree.IsOpen()) break;
    holders.push_back(std::move(held));
  }
  if (holders.size() < 2) {
    holders.clear();
    return holders;
  }
  tree.LimitDescriptors(treeBudget);
  return holders;
}

// The walk on threads pays for trees this deep or shallower. A directory
// kept open pins the entries of the kernel's cache below it, even once
// they are removed, and the removal of every directory above walks them
// all: the workers' chains of ancestors, each where its last attempt left
// it, would make a deep tree cost the square of its depth. And there is
// little to share out in a deep tree: a chain has nothing.
constexpr uint32_t kMostLevelsOnThreads = 64;

TWalkOutcome AsWalkOutcome(TRemovalOutcome outcome) {
  switch (outcome) {
    case roRemoved: return woRemoved;
    case roFailed: return woFailed;
    case roNotEmpty: break;
  }
  return woNoLine;
}

// The walk of WalkCandidates for output that is not a terminal, with one
// thread for each of `workers` (holders of `tree` again, see HoldAgain).
// The lines and the counts are those of the walk on one thread.
void WalkCandidatesInParallel(TDirTree& tree, const std::vector<std::unique_ptr<TDirTree>>& workers,
                              const std::vector<uint32_t>& candidates, TSweepReport& report) {
  // The listing's chains are let go, for the reason above, and the tree's
  // budget goes to the workers: the tree only builds the paths now.
  const size_t more = tree.DescriptorBudget() / workers.size();
  tree.LimitDescriptors(0);
  for (const auto& worker : workers) {
    const size_t share = worker->DescriptorBudget() + more;
    worker->LimitDescriptors(0);
    worker->LimitDescriptors(share);
  }
  const TDirRemoval removal(orRemoveFirst);
  const TWalkPlan plan{candidates, tree.Nodes().Parents()};
  TWalkTally tally;
  try {
    WalkInParallel(
        plan, static_cast<uint32_t>(workers.size()),
        [&](uint32_t worker, uint32_t dir, std::string& errText) {
          return AsWalkOutcome(removal.Attempt(*workers[worker], dir, errText));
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
  const size_t budget = tree.DescriptorBudget();
  // On a terminal every line shows half before its removal is tried, so
  // the sweep keeps to one thread there.
  std::vector<std::unique_ptr<TDirTree>> workers;
  if (!StdOut().IsTerminal()) workers = HoldAgain(tree, SweepThreads());
  std::vector<TDirTree*> readers;
  readers.reserve(workers.size());
  for (const auto& worker : workers) readers.push_back(worker.get());
  CollectDirsReadingAtOnce(tree, AppParams.MaxDepth, readers, ContinueUnlessInterrupted);
  // Every directory before the ones inside it; the start directory, when it
  // is to go too, before them all.
  std::vector<uint32_t> candidates;
  if (AppParams.RemoveStartDir) candidates.push_back(TDirNodes::kTop);
  OrderDirs(tree.Nodes(), tree.Prefix(), candidates);
  report.CountListed(candidates.size());
  const TDirNodes& nodes = tree.Nodes();
  if (!workers.empty() && nodes.Depth(static_cast<uint32_t>(nodes.Count() - 1)) <= kMostLevelsOnThreads) {
    WalkCandidatesInParallel(tree, workers, candidates, report);
  } else {
    workers.clear();
    tree.LimitDescriptors(budget);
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
