// The main block: adopt the locale, read the options, sweep, and report an
// error that nothing else caught.
#include <clocale>
#include <csignal>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/sweep.h"
#include "app/tool_options.h"
#include "cmdline/cmd_line_parser.h"

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  // A closed pipe, and a file that reaches the size limit (ulimit -f), must
  // surface as failed writes (EPIPE, EFBIG), not end the process by a signal
  // in the middle of a removal; the exits decide how each ends the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A throw that finds no memory for its exception ends the process at once: not without a word.
  InstallTerminateReport();
  return RunReportingErrors([argc, argv] {
    SetProgramArguments(argc, argv);
    PrepareAppParams();
    RefuseUnwritableOutput();
    ReadToolOptions();
    // Only the sweep has a record worth finishing; before it a signal simply ends the program.
    InstallInterruptHandlers();
    RunSweep();
  });
}
