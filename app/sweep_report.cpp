// The sweep's lines and counts.
#include "app/sweep_report.h"

#include "common/text_routines.h"

void TSweepReport::Count(TRemovalOutcome outcome, int32_t times) {
  if (outcome == roNotEmpty) return;
  counts_.empty += times;
  (outcome == roRemoved ? counts_.removed : counts_.errors) += times;
}

void TSweepReport::StartLine(std::string_view path) {
  if (mode_ != lmHalves) return;
  lineStarted_ = true;
  // Taken before the write: a write that fails drops it, and nothing is
  // written twice.
  std::string lineEnd;
  lineEnd.swap(lineEnd_);
  out_.Write({lineEnd, "Removing directory: \"", out_.Shown(path), "\""});
}

void TSweepReport::WriteLine(std::string_view path, TRemovalOutcome outcome, const std::string& errText) {
  const char* end = outcome == roRemoved ? " ... OK\n" : " ... FAILED\n";
  if (lineStarted_) {
    lineStarted_ = false;
    lineEnd_ = end;
    // The text may name a directory, shown here as its path is.
    if (outcome == roFailed && !errText.empty()) lineEnd_.append(out_.Shown(errText)).append("\n");
    return;
  }
  FinishLine();
  // One write per line keeps the lines whole in the buffer.
  out_.Write({"Removing directory: \"", out_.Shown(path), "\"", end});
  // The text may name a directory, shown here as its path is.
  if (outcome == roFailed && !errText.empty()) out_.WriteLine(out_.Shown(errText));
}

void TSweepReport::FinishLine() {
  if (lineEnd_.empty()) return;
  std::string lineEnd;
  lineEnd.swap(lineEnd_);
  out_.Write(lineEnd);
}

void TSweepReport::WriteInterruption(std::string_view signalName) {
  FinishLine();
  out_.WriteLine(std::string("Sweep interrupted by ") + std::string(signalName) + ".");
}

void TSweepReport::WriteSummary() {
  FinishLine();
  if (counts_.removed > 0) out_.WriteLine();
  out_.Write("All directories: ");
  out_.WriteLine(IntToText(counts_.all));
  out_.Write("Empty directories: ");
  out_.WriteLine(IntToText(counts_.empty));
  out_.Write("Removed directories: ");
  out_.WriteLine(IntToText(counts_.removed));
  if (counts_.errors > 0) {
    out_.Write("Errors: ");
    out_.WriteLine(IntToText(counts_.errors));
  }
}
