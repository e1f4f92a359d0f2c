// The sweep: collect, walk backwards, remove what is empty, summarise.
#include "app/sweep.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/parallel_walk.h"
#include "app/start_dir.h"
#include "app/sweep_threads.h"
#include "app/walk_reading_ahead.h"
#include "common/errors.h"
#include "common/output.h"
#include "common/text_routines.h"
#include "fsutil/dir_order.h"
#include "fsutil/dir_tree.h"
#include "fsutil/listing.h"

namespace {

struct TSweepCounts {
  int32_t all = 0;
  int32_t empty = 0;
  int32_t removed = 0;
  int32_t errors = 0;
};

void WriteSummary(const TSweepCounts& counts) {
  TOutput& out = StdOut();
  if (counts.removed > 0) out.WriteLine();
  out.Write("All directories: ");
  out.WriteLine(IntToText(counts.all));
  out.Write("Empty directories: ");
  out.WriteLine(IntToText(counts.empty));
  out.Write("Removed directories: ");
  out.WriteLine(IntToText(counts.removed));
  if (counts.errors > 0) {
    out.Write("Errors: ");
    out.WriteLine(IntToText(counts.errors));
    SetExitCode(1);
  }
}

// Counts the outcome of one attempt, then completes its progress line: a
// write that fails cannot leave the attempt out of the summary.
void ReportAttempt(bool gone, const std::string& errText, TSweepCounts& counts) {
  TOutput& out = StdOut();
  ++(gone ? counts.removed : counts.errors);
  if (gone) {
    out.WriteLine(" ... OK");
  } else {
    out.WriteLine(" ... FAILED");
    if (!errText.empty()) out.WriteLine(errText);
  }
}

void WalkCandidates(TDirTree& tree, const std::vector<uint32_t>& candidates, TSweepCounts& counts) {
  TOutput& out = StdOut();
  // On a terminal each progress line must show before its removal is tried, so
  // every directory is read first. Elsewhere nothing shows until the buffer is
  // written, and trying the removal first gives the same lines while sparing
  // the read of every directory that turns out empty.
  const bool removeFirst = !out.IsTerminal();
  // A directory the kernel calls not empty holds an entry; a process that may
  // examine every entry would count it, so it need not read the directory to
  // know. Without that privilege an entry may escape examination unless the
  // process may read and search that directory; only then is it read.
  const bool refusalProvesContent = removeFirst && ExaminesEveryEntry();
  std::string errText;
  for (size_t position = candidates.size(); position-- > 0;) {
    if (InterruptRequested()) break;
    const uint32_t dir = candidates[position];
    const int refusal = removeFirst ? tree.RemoveDir(dir) : -1;
    if ((refusal == ENOTEMPTY || refusal == EEXIST) && (refusalProvesContent || tree.EntriesExaminable(dir))) continue;
    if (refusal == 0) {
      // The kernel removed it. The removal is done before its line is
      // written, so it is counted first: a write that fails cannot leave a
      // removed directory out of the summary. One write per line keeps the
      // lines whole in the buffer.
      ++counts.empty;
      ++counts.removed;
      out.Write({"Removing directory: \"", out.Shown(tree.PathOf(dir)), "\" ... OK\n"});
      continue;
    }
    if (CountDirEntries(tree, dir) > 0) continue;
    ++counts.empty;
    out.Write({"Removing directory: \"", out.Shown(tree.PathOf(dir)), "\""});
    const bool gone = TryRemoveDir(tree, dir, errText);
    ReportAttempt(gone, errText, counts);
  }
}

// One attempt of a walk whose output is not a terminal, where the removal is
// tried first (see WalkCandidates); the line is written later, by the caller.
TWalkOutcome AttemptRemovalFirst(TDirTree& tree, uint32_t dir, bool refusalProvesContent, std::string& errText) {
  const int refusal = tree.RemoveDir(dir);
  if ((refusal == ENOTEMPTY || refusal == EEXIST) && (refusalProvesContent || tree.EntriesExaminable(dir))) {
    return woNoLine;
  }
  if (refusal == 0) return woRemoved;
  if (CountDirEntries(tree, dir) > 0) return woNoLine;
  return TryRemoveDir(tree, dir, errText) ? woRemoved : woFailed;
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

// The walk of WalkCandidates for output that is not a terminal, with one
// thread for each of `workers` (holders of `tree` again, see HoldAgain).
// The lines and the counts are those of the walk on one thread.
void WalkCandidatesInParallel(TDirTree& tree, const std::vector<std::unique_ptr<TDirTree>>& workers,
                              const std::vector<uint32_t>& candidates, TSweepCounts& counts) {
  // The listing's chains are let go, for the reason above, and the tree's
  // budget goes to the workers: the tree only builds the paths now.
  const size_t more = tree.DescriptorBudget() / workers.size();
  tree.LimitDescriptors(0);
  for (const auto& worker : workers) {
    const size_t share = worker->DescriptorBudget() + more;
    worker->LimitDescriptors(0);
    worker->LimitDescriptors(share);
  }
  TOutput& out = StdOut();
  const bool refusalProvesContent = ExaminesEveryEntry();
  const TWalkPlan plan{candidates, tree.Nodes().Parents()};
  TWalkTally tally;
  const auto count = [&counts, &tally] {
    counts.empty += tally.removed + tally.failed;
    counts.removed += tally.removed;
    counts.errors += tally.failed;
  };
  try {
    WalkInParallel(
        plan, static_cast<uint32_t>(workers.size()),
        [&](uint32_t worker, uint32_t dir, std::string& errText) {
          return AttemptRemovalFirst(*workers[worker], dir, refusalProvesContent, errText);
        },
        // Only the thread that writes builds paths, so the tree's one path
        // buffer serves.
        [&](uint32_t dir, TWalkOutcome outcome, const std::string& errText) {
          if (outcome == woRemoved) {
            out.Write({"Removing directory: \"", out.Shown(tree.PathOf(dir)), "\" ... OK\n"});
            return;
          }
          out.Write({"Removing directory: \"", out.Shown(tree.PathOf(dir)), "\" ... FAILED\n"});
          if (!errText.empty()) out.WriteLine(errText);
        },
        InterruptRequested, tally);
  } catch (...) {
    count();
    throw;
  }
  count();
}

// Threads that read ahead of the walk on a terminal: the walk removes one
// directory at a time, so a few reads in flight keep up with it.
constexpr uint32_t kReadAheadThreads = 8;

// The walk of WalkCandidates on a terminal, with the reads of the directories
// done ahead by `workers` (holders of `tree` again, see HoldAgain). A read
// ahead leaves out the listed directories inside the one read, which the walk
// may yet remove; the walk adds those of them still standing when its turn
// comes. Lines and removals stay in step, the first half of each line showing
// before its removal is tried.
void WalkCandidatesReadingAhead(TDirTree& tree, const std::vector<std::unique_ptr<TDirTree>>& workers,
                                const std::vector<uint32_t>& candidates, TSweepCounts& counts) {
  const TDirNodes& nodes = tree.Nodes();
  // The listed directories inside each one: those of `dir` are
  // inside[insideEnd[dir] - standing[dir] .. insideEnd[dir] - 1] before the walk.
  std::vector<uint32_t> standing(nodes.Count(), 0);
  for (const uint32_t dir : candidates) {
    if (dir != TDirNodes::kTop) ++standing[nodes.Parent(dir)];
  }
  std::vector<uint32_t> insideEnd(nodes.Count(), 0);
  uint32_t total = 0;
  for (uint32_t dir = 0; dir < nodes.Count(); ++dir) insideEnd[dir] = total += standing[dir];
  std::vector<uint32_t> inside(total);
  {
    std::vector<uint32_t> filled(insideEnd);
    for (const uint32_t dir : candidates) {
      if (dir != TDirNodes::kTop) inside[--filled[nodes.Parent(dir)]] = dir;
    }
  }
  // Read by the readers while the walk counts `standing` down.
  const std::vector<uint32_t> listedInside(standing);
  const auto readAhead = [&](uint32_t reader, uint32_t dir) {
    TDirTree& holder = *workers[reader];
    if (listedInside[dir] == 0) return CountDirEntries(holder, dir);
    std::unordered_set<std::string_view> listed;
    for (uint32_t at = insideEnd[dir] - listedInside[dir]; at < insideEnd[dir]; ++at) {
      listed.insert(nodes.Name(inside[at]));
    }
    return holder.CountEntriesOtherThan(dir, 1, [&listed](std::string_view name) { return listed.contains(name); });
  };
  TOutput& out = StdOut();
  std::string errText;
  const std::vector<bool> everyPosition(candidates.size(), true);
  WalkReadingAhead(candidates, everyPosition, std::min(static_cast<uint32_t>(workers.size()), kReadAheadThreads),
                   readAhead, [&](size_t position, int32_t found) {
                     if (InterruptRequested()) return false;
                     const uint32_t dir = candidates[position];
                     const int32_t entries = found == kNotReadAhead ? CountDirEntries(tree, dir)
                                                                    : found + static_cast<int32_t>(standing[dir]);
                     if (entries > 0) return true;
                     ++counts.empty;
                     out.Write({"Removing directory: \"", tree.PathOf(dir), "\""});
                     const bool gone = TryRemoveDir(tree, dir, errText);
                     if (gone && dir != TDirNodes::kTop) --standing[nodes.Parent(dir)];
                     ReportAttempt(gone, errText, counts);
                     return true;
                   });
}

}  // namespace

int32_t CountDirEntries(TDirTree& tree, uint32_t node) { return tree.CountEntries(node, 1); }

bool TryRemoveDir(TDirTree& tree, uint32_t node, std::string& errText) {
  errText.clear();
  try {
    // A refusal is not the last word: what counts is whether a directory
    // still stands there afterwards (one removed meanwhile by another
    // process is gone all the same).
    return tree.RemoveDir(node) == 0 || tree.DirGone(node);
  } catch (const std::exception& error) {
    errText = error.what();
    return false;
  }
}

void RunSweep() {
  TSweepCounts counts;
  try {
    // The top is removed, if at all, in the directory it was found in.
    TDirTree tree(AppParams.StartDir, AppParams.RemoveStartDir ? tpHold : tpLeave);
    // The roots of the system, of this process and of the others (a
    // container's, a chroot's) are never swept, as the start directory or
    // inside the tree, however they are reached.
    std::vector<TDirIdentity> roots = ProcessRootDirs();
    RefuseUnsafeStartDir(tree.Top(), tree.TopError(), AppParams.StartDir, roots);
    tree.LeaveOut(std::move(roots));
    const size_t budget = tree.DescriptorBudget();
    // The threads follow the file system: where every call is a round trip
    // they are calls kept in flight, and every level of the listing is read
    // on them; where calls contend they are as many as pay.
    const TFsCalls calls = FileSystemCalls(tree.Top());
    std::vector<std::unique_ptr<TDirTree>> workers = HoldAgain(tree, SweepThreads(calls));
    std::vector<TDirTree*> readers;
    readers.reserve(workers.size());
    for (const auto& worker : workers) readers.push_back(worker.get());
    CollectDirsReadingAtOnce(tree, AppParams.MaxDepth, readers, calls == fcRoundTrips ? laEvery : laWideOnly,
                             ContinueUnlessInterrupted);
    // Every directory before the ones inside it; the start directory, when it
    // is to go too, before them all.
    std::vector<uint32_t> candidates;
    if (AppParams.RemoveStartDir) candidates.push_back(TDirNodes::kTop);
    OrderDirs(tree.Nodes(), tree.Prefix(), candidates);
    counts.all = static_cast<int32_t>(candidates.size());
    const TDirNodes& nodes = tree.Nodes();
    // On a terminal every line shows half before its removal is tried, so
    // the walk keeps to one thread there; where every call is a round trip,
    // its reads are done ahead.
    const bool onThreads =
        !workers.empty() && nodes.Depth(static_cast<uint32_t>(nodes.Count() - 1)) <= kMostLevelsOnThreads;
    if (onThreads && !StdOut().IsTerminal()) {
      WalkCandidatesInParallel(tree, workers, candidates, counts);
    } else if (onThreads && calls == fcRoundTrips) {
      WalkCandidatesReadingAhead(tree, workers, candidates, counts);
    } else {
      workers.clear();
      tree.LimitDescriptors(budget);
      WalkCandidates(tree, candidates, counts);
    }
  } catch (...) {
    WriteSummary(counts);
    throw;
  }
  const bool interrupted = ReportInterruption();
  WriteSummary(counts);
  if (interrupted) EndInterrupted();
}
