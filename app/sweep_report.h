// Every line a sweep prints (the progress line in its forms, the error text
// of a failed removal, the interruption, the summary), the counts they
// report, and the exit status those counts give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/output.h"
#include "fsutil/removal_outcome.h"

struct TSweepCounts {
  int32_t all = 0;
  int32_t empty = 0;
  int32_t removed = 0;
  int32_t errors = 0;
};

// How the progress line of an attempt is written: whole once the attempt
// ended, or, on a terminal, its first half before the removal is tried, so
// that the terminal shows what is being tried, and the rest after it, held
// back to go out with the next line's first half: one write per directory.
enum TLineMode : int32_t { lmWhole = 0, lmHalves = 1 };

class TSweepReport {
 public:
  // Writes to `out`, in halves on a terminal.
  explicit TSweepReport(TOutput& out) : out_(out), mode_(out.IsTerminal() ? lmHalves : lmWhole) {}
  TSweepReport(const TSweepReport&) = delete;
  TSweepReport& operator=(const TSweepReport&) = delete;

  TLineMode Mode() const { return mode_; }
  const TSweepCounts& Counts() const { return counts_; }
  // The number of directories the walk is to try.
  void CountListed(size_t all) { counts_.all = static_cast<int32_t>(all); }
  // Counts `times` attempts that came to `outcome`: before their lines are
  // written, so that a write that fails cannot leave them out of the summary.
  void Count(TRemovalOutcome outcome, int32_t times = 1);

  // In lmHalves, the first half of the line of `path`, which holds nothing,
  // written just before its removal is tried, in one write with the rest of
  // the line before when that is held back; nothing in lmWhole.
  void StartLine(std::string_view path);
  // Whether StartLine wrote the first half of a line not ended yet.
  bool LineStarted() const { return lineStarted_; }
  // The line of an attempt that came to roRemoved or roFailed: whole, or the
  // rest of it after StartLine (`path` is not read then), which is held back
  // until the next write or FinishLine.
  void WriteLine(std::string_view path, TRemovalOutcome outcome, const std::string& errText);
  // Writes the rest of a line held back, if any: for a walk that is about to
  // wait, or that ended. Every other line writes it first.
  void FinishLine();
  // The line that says which signal interrupted the sweep.
  void WriteInterruption(std::string_view signalName);
  // The counts, after a blank line when anything was removed.
  void WriteSummary();
  // What the counts make the exit status: 1 when a removal failed, 0 otherwise.
  int32_t ExitCode() const { return counts_.errors > 0 ? 1 : 0; }

 private:
  TOutput& out_;
  TLineMode mode_;
  TSweepCounts counts_;
  bool lineStarted_ = false;
  // The rest of the last line, not written yet.
  std::string lineEnd_;
};
