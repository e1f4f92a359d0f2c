// Exit code bookkeeping and the process's ways out.
#include "app/exits.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>

#include "app/app_params.h"
#include "app/sweep_progress.h"
#include "common/errors.h"
#include "common/output.h"

namespace {
int32_t exitCode = 0;
bool outputFailureReported = false;

int ProcessStatus(int32_t code) { return code > 255 ? 255 : static_cast<int>(code); }

std::terminate_handler handlerBefore = nullptr;

[[noreturn]] void ReportTerminate() noexcept {
  // The handler before names the exception in flight.
  if (std::current_exception() != nullptr && handlerBefore != nullptr) handlerBefore();
  // Exceptions are made in memory, or in a small reserve when that runs out:
  // without either the throw itself ends here. A report that ends here too
  // ends at once.
  static bool reporting = false;
  if (reporting) std::_Exit(1);
  reporting = true;
  // The progress line goes first, wherever the sweep was.
  EndSweepProgress();
  ReportUnexpectedError(EOutOfMemory::kClassName, EOutOfMemory::kMessage);
  std::_Exit(FinishProcess());
}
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
    // The message may name a directory, which on a terminal is shown, not obeyed.
    const std::string_view shown = StdOut().Shown(message);
    StdOut().Write({className, ": ", shown, "\n"});
  } catch (const std::bad_alloc&) {
    // No memory was left to show the message: say so in words that need none.
    try {
      StdOut().Write({EOutOfMemory::kClassName, ": ", EOutOfMemory::kMessage, "\n"});
    } catch (...) {
      // Standard output itself failed: there is nowhere else to report to.
    }
  } catch (...) {
    // Standard output itself failed: there is nowhere else to report to.
  }
}

void ReportOutputFailure(const EInOutError& error) noexcept {
  // Output that failed once and fails again at the last flush is told once.
  if (outputFailureReported) return;
  outputFailureReported = true;
  // A reader that took what it wanted and went (head -1, say): the way
  // find and bfs end there, killed by SIGPIPE, silently.
  if (error.ErrorNumber() == EPIPE) {
    exitCode = 128 + SIGPIPE;
    return;
  }
  exitCode = 1;
  const std::string_view reason = error.what();
  try {
    // Before the settings are read the name is not known yet.
    const std::string_view program =
        AppParams.ProgramName.empty() ? std::string_view("voidnest") : std::string_view(AppParams.ProgramName);
    StdErr().Write({StdErr().Shown(program), ": write error: ", reason, "\n"});
    StdErr().Flush();
  } catch (...) {
    // Standard error failed too: there is nowhere left to report to.
  }
}

void InstallTerminateReport() { handlerBefore = std::set_terminate(ReportTerminate); }

int FinishProcess() noexcept {
  try {
    StdOut().Flush();
  } catch (const EInOutError& error) {
    // The last buffered output could not be written; the run did not complete.
    ReportOutputFailure(error);
  } catch (...) {
    // Memory ran out for a fresh buffer; the output may be incomplete.
    exitCode = 1;
  }
  return ProcessStatus(exitCode);
}

void RefuseUnwritableOutput() {
  const int error = StdOut().NotWritableError();
  if (error == 0) return;
  // A closed descriptor 1 would be taken by the first directory opened, and
  // every line lost while the sweep went on removing.
  ReportOutputFailure(EInOutError::FromErrno(error));
  std::exit(ProcessStatus(exitCode));
}

int RunReportingErrors(const std::function<void()>& body) {
  try {
    body();
  } catch (const EInOutError& error) {
    // Only standard output raises it, so its report goes elsewhere.
    ReportOutputFailure(error);
  } catch (const EVxError& error) {
    ReportUnexpectedError(error.ClassName(), error.what());
  } catch (const std::bad_alloc&) {
    // An EOutOfMemory made here could itself run out of memory.
    ReportUnexpectedError(EOutOfMemory::kClassName, EOutOfMemory::kMessage);
  }
  return FinishProcess();
}
