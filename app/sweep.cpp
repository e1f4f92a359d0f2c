// The sweep: collect, walk backwards, remove what is empty, summarise.
#include "app/sweep.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/parallel_walk.h"
#include "app/start_dir.h"
#include "app/sweep_report.h"
#include "app/sweep_threads.h"
#include "app/walk_reading_ahead.h"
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

// Threads that read ahead of the walk on a terminal: the walk removes one
// directory at a time, so a few reads in flight keep up with it.
constexpr uint32_t kReadAheadThreads = 8;

// The listed directories inside each directory, and how many of them still
// stand as the walk goes: what a read ahead leaves out and the walk adds.
class TListedInside {
 public:
  TListedInside(const TDirNodes& nodes, const std::vector<uint32_t>& candidates)
      : nodes_(nodes), standing_(nodes.Count(), 0), end_(nodes.Count(), 0) {
    for (const uint32_t dir : candidates) {
      if (dir != TDirNodes::kTop) ++standing_[nodes.Parent(dir)];
    }
    uint32_t total = 0;
    for (uint32_t dir = 0; dir < nodes.Count(); ++dir) end_[dir] = total += standing_[dir];
    inside_.resize(total);
    std::vector<uint32_t> filled(end_);
    for (const uint32_t dir : candidates) {
      if (dir != TDirNodes::kTop) inside_[--filled[nodes.Parent(dir)]] = dir;
    }
    listed_ = standing_;
  }

  // The entries of `dir` that `walker` can examine, up to one, those listed aside.
  int32_t CountOthers(TDirWalker& walker, uint32_t dir) const {
    if (listed_[dir] == 0) return CountDirEntries(walker, dir);
    std::unordered_set<std::string_view> listed;
    for (uint32_t at = end_[dir] - listed_[dir]; at < end_[dir]; ++at) listed.insert(nodes_.Name(inside_[at]));
    return walker.CountEntriesOtherThan(dir, 1, [&listed](std::string_view name) { return listed.contains(name); });
  }
  // The listed directories inside `dir` that still stand.
  int32_t Standing(uint32_t dir) const { return static_cast<int32_t>(standing_[dir]); }
  // `dir` was removed.
  void Removed(uint32_t dir) {
    if (dir != TDirNodes::kTop) --standing_[nodes_.Parent(dir)];
  }

 private:
  const TDirNodes& nodes_;
  // Counted down by the walk; listed_ keeps what the reads ahead leave out.
  std::vector<uint32_t> standing_;
  std::vector<uint32_t> listed_;
  // Those of `dir` are inside_[end_[dir] - listed_[dir] .. end_[dir] - 1].
  std::vector<uint32_t> end_;
  std::vector<uint32_t> inside_;
};

// The walk of WalkCandidates on a terminal, with the reads of the directories
// done ahead by the workers of `pool`, reader r through walkers[r + 1]. Lines
// and removals stay in step, the first half of each line showing before its
// removal is tried.
void WalkCandidatesReadingAhead(TDirTree& tree, TWorkerPool& pool, std::span<TDirWalker* const> walkers,
                                const std::vector<uint32_t>& candidates, TSweepReport& report) {
  TListedInside inside(tree.Nodes(), candidates);
  const TDirRemoval removal(orReadFirst);
  std::string errText;
  uint32_t dir = TDirNodes::kTop;
  const TBeforeRemoval writeLineStart = [&report, &tree, &dir] { report.WriteAttemptStart(tree.PathOf(dir)); };
  const std::vector<bool> everyPosition(candidates.size(), true);
  WalkReadingAhead(
      candidates, everyPosition, pool, kReadAheadThreads,
      [&](uint32_t reader, uint32_t node) { return inside.CountOthers(*walkers[reader + 1], node); },
      [&](size_t position, int32_t found) {
        if (InterruptRequested()) return false;
        dir = candidates[position];
        const int32_t entries = found == kNotReadAhead ? kEntriesUnknown : found + inside.Standing(dir);
        const TRemovalOutcome outcome = removal.Attempt(tree, dir, errText, writeLineStart, entries);
        if (outcome == roRemoved) inside.Removed(dir);
        if (outcome != roNotEmpty) report.WriteAttempt(tree.PathOf(dir), outcome, errText);
        return true;
      });
}

// The walk that fits the output and the tree. On a terminal every line
// shows half before its removal is tried, so the walk keeps to one thread
// there; where every call is a round trip, its reads are done ahead. Where
// removals contend, the walk is one thread's whatever the output.
void WalkSweep(TDirTree& tree, TWorkerPool& pool, TDirWalkers& walkers, const std::vector<uint32_t>& candidates,
               TFsCalls calls, TSweepReport& report) {
  const TDirNodes& nodes = tree.Nodes();
  const bool onThreads = walkers.Count() > 0 && RemovesOnThreads(calls) &&
                         nodes.Depth(static_cast<uint32_t>(nodes.Count() - 1)) <= kMostLevelsOnThreads;
  if (onThreads && !StdOut().IsTerminal()) {
    // The listing's chains are let go (see kMostLevelsOnThreads), and the
    // tree's budget goes to the walkers: the tree only builds the paths now.
    walkers.HandOverTreeBudget();
    WalkCandidatesInParallel(tree, pool, walkers.All(), candidates, report);
  } else if (onThreads && calls == fcRoundTrips) {
    WalkCandidatesReadingAhead(tree, pool, walkers.All(), candidates, report);
  } else {
    // Threads alive would slow every call of the walk on one thread.
    pool.Retire();
    walkers.Release();
    WalkCandidates(tree, candidates, report);
  }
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
  // Nor are the start directory and those above it met again inside the
  // tree (through a bind mount): the listing would go round in a loop.
  std::vector<TDirIdentity> leftOut = DirAndItsAncestors(tree.Top());
  leftOut.insert(leftOut.end(), roots.begin(), roots.end());
  tree.LeaveOut(std::move(leftOut));
  // The threads follow the file system: where every call is a round trip
  // they are calls kept in flight, and every level of the listing is read
  // on them; where calls contend they only list the tree.
  const TFsCalls calls = FileSystemCalls(tree.Top());
  TDirWalkers walkers(tree, SweepThreads(calls));
  // One pool for the listing and the walk; its threads start with its first
  // job, and end before the walkers go.
  TWorkerPool pool(std::max<uint32_t>(static_cast<uint32_t>(walkers.Count()), 1));
  CollectDirsReadingAtOnce(tree, AppParams.MaxDepth, pool, walkers.All(), calls == fcRoundTrips ? laEvery : laWideOnly,
                           ContinueUnlessInterrupted);
  // Every directory before the ones inside it; the start directory, when it
  // is to go too, before them all.
  std::vector<uint32_t> candidates;
  if (AppParams.RemoveStartDir) candidates.push_back(TDirNodes::kTop);
  OrderDirs(tree.Nodes(), tree.Prefix(), candidates);
  report.CountListed(candidates.size());
  WalkSweep(tree, pool, walkers, candidates, calls, report);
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
