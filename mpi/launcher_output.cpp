// The terminal behind a launcher's pseudo-terminal.
#include "mpi/launcher_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// The command name of process `pid` (/proc/PID/comm); empty when unknown.
std::string CommandOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Whether the character device at `path` (a process's descriptor in /proc)
// is a terminal: opened without becoming the controlling terminal, asked,
// closed. Only a character device is opened: a pipe or a file opened
// through /proc would be one more reader or writer of it.
bool CharDeviceIsTerminal(const std::string& path) {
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
  const pid_t parent = ::getppid();
  const std::string command = CommandOf(parent);
  if (command == "orted" || command == "prted") return true;
  const std::string path = "/proc/" + std::to_string(parent) + "/fd/1";
  struct stat launcher {};
  struct stat own {};
  if (::stat(path.c_str(), &launcher) != 0 || ::fstat(STDOUT_FILENO, &own) != 0) return true;
  if (launcher.st_dev == own.st_dev && launcher.st_ino == own.st_ino && launcher.st_rdev == own.st_rdev) return true;
  if (!S_ISCHR(launcher.st_mode)) return false;
  return CharDeviceIsTerminal(path);
}
