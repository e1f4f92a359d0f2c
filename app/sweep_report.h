// Every line a sweep prints (the progress line in its forms, the error text
// of a failed removal, the interruption, the summary), the counts they
// report, and the exit status those counts give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/output.h"
#include "fsutil/dir_removal.h"

struct TSweepCounts {
  int32_t all = 0;
  int32_t empty = 0;
  int32_t removed = 0;
  int32_t errors = 0;
};

class TSweepReport {
 public:
  explicit TSweepReport(TOutput& out) : out_(out) {}
  TSweepReport(const TSweepReport&) = delete;
  TSweepReport& operator=(const TSweepReport&) = delete;

  const TSweepCounts& Counts() const { return counts_; }
  // The number of directories the walk is to try.
  void CountListed(size_t all) { counts_.all = static_cast<int32_t>(all); }
  // The outcomes of a walk whose lines WriteLine wrote.
  void CountWalked(int32_t removed, int32_t failed);

  // The first half of the line of `path`, which holds nothing: written
  // before its removal is tried, so a terminal shows what is being tried.
  void WriteAttemptStart(std::string_view path);
  // Counts the outcome of the attempt of `path`, then writes its line, or the
  // rest of it after WriteAttemptStart. Nothing for roNotEmpty.
  void WriteAttempt(std::string_view path, TRemovalOutcome outcome, const std::string& errText);
  // The whole line of an attempt counted by CountWalked.
  void WriteLine(std::string_view path, TRemovalOutcome outcome, const std::string& errText);
  // The line that says which signal interrupted the sweep.
  void WriteInterruption(std::string_view signalName);
  // The counts, after a blank line when anything was removed.
  void WriteSummary();
  // What the counts make the exit status: 1 when a removal failed, 0 otherwise.
  int32_t ExitCode() const { return counts_.errors > 0 ? 1 : 0; }

 private:
  TOutput& out_;
  TSweepCounts counts_;
  // WriteAttemptStart wrote the first half of a line not ended yet.
  bool lineOpen_ = false;
};
