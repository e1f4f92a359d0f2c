// Exit code bookkeeping and the process's ways out.
#include "app/exits.h"

#include <cstdlib>

#include "common/output.h"

namespace {
int32_t exitCode = 0;

int ProcessStatus(int32_t code) { return code > 255 ? 255 : static_cast<int>(code); }
}  // namespace

int32_t ExitCodeSoFar() { return exitCode; }

void SetExitCode(int32_t code) { exitCode = code; }

void ExitWithMessage(std::string_view message, int32_t code) {
  if (!message.empty()) StdOut().WriteLine(message);
  StdOut().Flush();
  std::exit(ProcessStatus(code));
}

void ReportUnexpectedError(std::string_view className, std::string_view message) noexcept {
  exitCode = 1;
  try {
    StdOut().Write(className);
    StdOut().Write(": ");
    StdOut().WriteLine(message);
  } catch (...) {
    // Standard output itself failed: there is nowhere else to report to.
  }
}

int FinishProcess() noexcept {
  try {
    StdOut().Flush();
  } catch (...) {
    // The last buffered output could not be written; the run did not complete.
    exitCode = 1;
  }
  return ProcessStatus(exitCode);
}
