// The step of one directory, the same in every walk of the sweep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/sweep_plan.h"
#include "app/sweep_progress.h"
#include "app/sweep_report.h"
#include "fsutil/dir_nodes.h"
#include "fsutil/dir_removal.h"
#include "fsutil/dir_tree.h"

// The step of one directory, the same in every walk: its attempt through the
// walker of the thread at hand, then its line, whose path is built once. On a
// terminal the directory is read first and the first half of its line shows
// just before its removal is tried; elsewhere the removal is tried first
// (doc/design.md, "The removal decision").
class TSweepStep {
 public:
  TSweepStep(TDirTree& tree, const TSweepPlan& plan, TSweepReport& report, TSweepProgress& progress)
      : tree_(tree),
        report_(report),
        progress_(progress),
        removal_(plan.readFirst ? orReadFirst : orRemoveFirst),
        startLine_([this] { report_.StartLine(tree_.PathOf(dir_)); }) {}
  TSweepStep(const TSweepStep&) = delete;
  TSweepStep& operator=(const TSweepStep&) = delete;

  // The attempt of `dir`, told `entries` when a read ahead counted them. From
  // any thread where lines are written whole: the attempt then writes nothing.
  TRemovalOutcome Attempt(TDirWalker& walker, uint32_t dir, std::string& errText, int32_t entries = kNoCount) {
    if (report_.Mode() == lmWhole) return removal_.Attempt(walker, dir, errText, nullptr, entries);
    dir_ = dir;
    return removal_.Attempt(walker, dir, errText, startLine_, entries);
  }
  // The line of the attempt of `dir`, which came to roRemoved or roFailed; on
  // the thread that writes.
  void WriteLine(uint32_t dir, TRemovalOutcome outcome, const std::string& errText) {
    report_.WriteLine(report_.LineStarted() ? std::string_view() : tree_.PathOf(dir), outcome, errText);
  }
  // Whether the progress line shows the walk's attempts.
  bool WalkShown() const { return progress_.WalkShown(); }
  // `outcome`, that of an attempt on `worker`, told to the progress line.
  TRemovalOutcome Tried(uint32_t worker, TRemovalOutcome outcome) {
    progress_.Attempted(worker, outcome);
    return outcome;
  }
  // Writes the rest of a line held back, before the walk waits or once it ended.
  void FinishLine() { report_.FinishLine(); }
  // The whole step on the thread that writes: the attempt, its count, its line.
  TRemovalOutcome Take(TDirWalker& walker, uint32_t dir, int32_t entries = kNoCount) {
    const TRemovalOutcome outcome = Tried(0, Attempt(walker, dir, errText_, entries));
    report_.Count(outcome);
    if (outcome != roNotEmpty) WriteLine(dir, outcome, errText_);
    return outcome;
  }

 private:
  TDirTree& tree_;
  TSweepReport& report_;
  TSweepProgress& progress_;
  const TDirRemoval removal_;
  // The directory whose first half startLine_ writes.
  uint32_t dir_ = TDirNodes::kTop;
  const TBeforeRemoval startLine_;
  std::string errText_;
};
