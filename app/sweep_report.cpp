// The sweep's lines and counts.
#include "app/sweep_report.h"

#include "common/text_routines.h"

void TSweepReport::CountWalked(int32_t removed, int32_t failed) {
  counts_.empty += removed + failed;
  counts_.removed += removed;
  counts_.errors += failed;
}

void TSweepReport::WriteAttemptStart(std::string_view path) {
  ++counts_.empty;
  lineOpen_ = true;
  out_.Write({"Removing directory: \"", out_.Shown(path), "\""});
}

void TSweepReport::WriteAttempt(std::string_view path, TRemovalOutcome outcome, const std::string& errText) {
  if (outcome == roNotEmpty) return;
  // Each attempt is counted before its line is written: a write that fails
  // cannot leave it out of the summary.
  if (!lineOpen_) {
    ++counts_.empty;
    ++(outcome == roRemoved ? counts_.removed : counts_.errors);
    WriteLine(path, outcome, errText);
    return;
  }
  lineOpen_ = false;
  ++(outcome == roRemoved ? counts_.removed : counts_.errors);
  if (outcome == roRemoved) {
    out_.WriteLine(" ... OK");
    return;
  }
  out_.WriteLine(" ... FAILED");
  // The text may name a directory, shown here as its path is.
  if (!errText.empty()) out_.WriteLine(out_.Shown(errText));
}

void TSweepReport::WriteLine(std::string_view path, TRemovalOutcome outcome, const std::string& errText) {
  // One write per line keeps the lines whole in the buffer.
  if (outcome == roRemoved) {
    out_.Write({"Removing directory: \"", out_.Shown(path), "\" ... OK\n"});
    return;
  }
  out_.Write({"Removing directory: \"", out_.Shown(path), "\" ... FAILED\n"});
  // The text may name a directory, shown here as its path is.
  if (!errText.empty()) out_.WriteLine(out_.Shown(errText));
}

void TSweepReport::WriteInterruption(std::string_view signalName) {
  out_.WriteLine(std::string("Sweep interrupted by ") + std::string(signalName) + ".");
}

void TSweepReport::WriteSummary() {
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
