// The terminal behind a launcher's pseudo-terminal.
#include "mpi/launcher_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Processes looked at above this one at most: a launcher, a wrapper or two.
constexpr int kMostAncestors = 8;

// The command name (/proc/PID/comm) and parent of process `pid`; false when unknown.
bool CommandAndParent(pid_t pid, std::string& command, pid_t& parent) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  if (!std::getline(comm, command)) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command in the line may hold blanks and parentheses: what follows its last ")" is "S PPID ...".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  rest >> state >> parent;
  return !rest.fail();
}

// Whether the character device at `path` (a process's descriptor in /proc)
// is a terminal: opened without becoming the controlling terminal, asked,
// closed. Only a character device is opened: a pipe or a file opened
// through /proc would be one more reader or writer of it.
bool OutputIsTerminal(const std::string& path) {
  struct stat output {};
  if (::stat(path.c_str(), &output) != 0) return true;
  if (!S_ISCHR(output.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Not to be opened (another user's): as if a terminal, to show names safely.
  if (fd < 0) return true;
  const bool terminal = ::isatty(fd) == 1;
  // A descriptor only asked: its close cannot lose anything.
  (void)::close(fd);
  return terminal;
}

}  // namespace

bool LauncherOutputIsTerminal() {
  if (::isatty(STDOUT_FILENO) != 1) return false;
  if (std::getenv("OMPI_COMM_WORLD_RANK") == nullptr) return true;
  pid_t pid = ::getppid();
  for (int looked = 0; looked < kMostAncestors && pid > 1; ++looked) {
    std::string command;
    pid_t parent = 0;
    if (!CommandAndParent(pid, command, parent)) return true;
    if (command == "orted" || command == "prted") return true;
    if (command == "mpirun" || command == "mpiexec" || command == "orterun" || command == "prterun") {
      return OutputIsTerminal("/proc/" + std::to_string(pid) + "/fd/1");
    }
    pid = parent;
  }
  return true;
}
