// How the program ends: the exit code set so far, the early exit, and the
// report of an error that reached the main block.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

class EInOutError;

// The exit code the process ends with when it ends normally; 0 at start.
int32_t ExitCodeSoFar();
void SetExitCode(int32_t code);

// Writes `message` and a line break when `message` is not empty, flushes the
// output and ends the process with `code` (above 255 becomes 255). Does not
// return; objects held by callers are abandoned. A failed write throws
// EInOutError instead of ending the process.
[[noreturn]] void ExitWithMessage(std::string_view message, int32_t code);

// The main block's handler: writes "ClassName: message" as one line when it
// can, and makes the exit code 1, since the run did not complete.
void ReportUnexpectedError(std::string_view className, std::string_view message) noexcept;

// The handler for a failed write to standard output, which cannot carry its
// own report. A pipe whose reader has gone (EPIPE) is no fault of the run:
// the exit code becomes 141, as for a process ended by SIGPIPE, and nothing
// is written. Any other failure writes "ProgramName: write error: reason" as
// one line to standard error and makes the exit code 1. Only the first
// failure counts.
void ReportOutputFailure(const EInOutError& error) noexcept;

// Ends the process with exit code 1 and ReportOutputFailure's line when
// standard output cannot take a single write (closed, or open for reading
// only); returns otherwise. Called before anything is read or touched.
void RefuseUnwritableOutput();

// Makes std::terminate without an exception in flight, which comes from an
// exception that could not be made for want of memory, report that as
// ReportUnexpectedError does and end with FinishProcess's code. Any other
// call is left to the handler installed before.
void InstallTerminateReport();
// Flushes what is left (a failure there is reported by ReportOutputFailure)
// and returns the exit code for main to return.
int FinishProcess() noexcept;
// Runs `body`, the main block's work; an error that escapes it is reported
// once (ReportOutputFailure, ReportUnexpectedError); then FinishProcess's code.
int RunReportingErrors(const std::function<void()>& body);
