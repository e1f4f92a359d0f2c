// The main block of voidnest-mpi, run as `mpirun -n K voidnest-mpi [options]
// DIR`: the options and screens of voidnest, then one sweep shared by the K
// ranks, whose lines rank 0 alone writes.
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/sweep.h"
#include "app/tool_options.h"
#include "cmdline/cmd_line_parser.h"
#include "common/errors.h"
#include "common/output.h"
#include "mpi/launcher_output.h"
#include "mpi/rank_link.h"
#include "mpi/rank_sweep.h"

namespace {

// The rank mpirun gave this process before MPI is started (its environment);
// 0 when started without mpirun.
bool IsRankZero() {
  const char* rank = std::getenv("OMPI_COMM_WORLD_RANK");
  if (rank == nullptr) rank = std::getenv("PMIX_RANK");
  return rank == nullptr || std::string_view(rank) == "0";
}

// Every rank reads the options as voidnest does, so that all end alike on
// invalid input or a screen; only rank 0's output is kept.
void SilenceUnlessRankZero() {
  if (IsRankZero()) {
    TakeStdOutAsTerminal(LauncherOutputIsTerminal());
    return;
  }
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::_Exit(1);
  (void)::close(null);  // the copy on descriptor 1 stays
  TakeStdOutAsTerminal(false);
}

bool mpiStarted = false;

// On every way out, MPI is ended, after rank 0 told the others to end.
// How long rank 0 leaves mpirun to copy the last of its output before it
// ends otherwise than with success: mpirun then ends the job, and stops
// copying what the ranks wrote and it has not read yet.
constexpr auto kCopyWait = std::chrono::milliseconds(300);

// `failed`: the process ends with a status other than 0.
void EndMpi(int code, bool failed) {
  if (!mpiStarted) return;
  mpiStarted = false;
  if (failed && IsRankZero() && ::isatty(STDOUT_FILENO) == 1) std::this_thread::sleep_for(kCopyWait);
  bool othersTold = true;
  try {
    othersTold = ThisRank() != 0 || EndOtherRanks();
  } catch (...) {
    othersTold = false;
  }
  // MPI_Finalize would wait for a rank that has ended; MPI_Abort ends the
  // job with this code also where mpirun lets it go on without that rank.
  if (!othersTold) (void)MPI_Abort(MPI_COMM_WORLD, code);
  (void)MPI_Finalize();
}

// The ways out through exit() (a refusal, a signal) end with a failure.
void EndMpiAtExit() { EndMpi(ExitCodeSoFar(), true); }

}  // namespace

int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  // As in voidnest: failed writes are errors, not signals.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  InstallTerminateReport();
  const int code = RunReportingErrors([&argc, &argv] {
    SilenceUnlessRankZero();
    SetProgramArguments(argc, argv);
    PrepareAppParams();
    RefuseUnwritableOutput();
    ReadToolOptions();
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
      throw EVxError("EMpiError", "MPI_Init_thread failed");
    }
    mpiStarted = true;
    (void)std::atexit(EndMpiAtExit);
    InstallInterruptHandlers();
    if (ThisRank() == 0) {
      RunSweep(RankZeroHooks());
    } else {
      SetExitCode(ServeRankZero());
    }
  });
  EndMpi(code, code != 0);
  return code;
}
