// Interruption of the sweep by SIGINT, SIGTERM or SIGHUP: the signal is only
// noted, and the sweep stops at its next safe point, after the removal attempt
// in progress has been reported.
#pragma once

#include <cstdint>
#include <string_view>

// Notes the first of SIGINT, SIGTERM and SIGHUP that arrives from now on. The
// kind that arrived returns to its default action, so that a second signal of
// that kind ends the program at once. Interrupted system calls are restarted.
// A signal that is ignored already (as nohup leaves SIGHUP) stays ignored.
void InstallInterruptHandlers();

// Whether one of those signals has arrived.
bool InterruptRequested();

// A listing callback: false, to stop the listing, once a signal has arrived.
bool ContinueUnlessInterrupted(int32_t count, uint32_t node);

// The name of the signal that arrived ("SIGINT", ...); empty when none has.
std::string_view ArrivedSignalName();

// Flushes the output and ends the process with 128 plus the number of the
// signal that arrived. Only called once one has.
[[noreturn]] void EndInterrupted();
