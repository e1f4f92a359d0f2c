// The sweep: collect, walk backwards, remove what is empty, summarise.
#include "app/sweep.h"

#include <cerrno>
#include <new>
#include <vector>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/start_dir.h"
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
  // know. Without that privilege an entry may escape examination, and the
  // directory is read.
  const bool refusalProvesContent = removeFirst && ExaminesEveryEntry();
  std::string errText;
  for (size_t position = candidates.size(); position-- > 0;) {
    if (InterruptRequested()) break;
    const uint32_t dir = candidates[position];
    const int refusal = removeFirst ? tree.RemoveDir(dir) : -1;
    if (refusalProvesContent && (refusal == ENOTEMPTY || refusal == EEXIST)) continue;
    if (refusal == 0) {
      // The kernel removed it. The removal is done before its line is
      // written, so it is counted first: a write that fails cannot leave a
      // removed directory out of the summary. One write per line keeps the
      // lines whole in the buffer.
      ++counts.empty;
      ++counts.removed;
      out.Write({"Removing directory: \"", tree.PathOf(dir), "\" ... OK\n"});
      continue;
    }
    if (CountDirEntries(tree, dir) > 0) continue;
    ++counts.empty;
    out.Write({"Removing directory: \"", tree.PathOf(dir), "\""});
    const bool gone = TryRemoveDir(tree, dir, errText);
    ReportAttempt(gone, errText, counts);
  }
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
    TDirTree tree(AppParams.StartDir);
    RefuseUnsafeStartDir(tree.Top(), tree.TopError(), AppParams.StartDir);
    CollectDirs(tree, AppParams.MaxDepth, ContinueUnlessInterrupted);
    // Every directory before the ones inside it; the start directory, when it
    // is to go too, before them all.
    std::vector<uint32_t> candidates;
    if (AppParams.RemoveStartDir) candidates.push_back(TDirNodes::kTop);
    OrderDirs(tree.Nodes(), tree.Prefix(), candidates);
    counts.all = static_cast<int32_t>(candidates.size());
    WalkCandidates(tree, candidates, counts);
  } catch (...) {
    WriteSummary(counts);
    throw;
  }
  const bool interrupted = ReportInterruption();
  WriteSummary(counts);
  if (interrupted) EndInterrupted();
}
