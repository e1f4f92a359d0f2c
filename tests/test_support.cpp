// Implementation of the shared test helpers.
#include "tests/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/sanitizers.h"

namespace fs = std::filesystem;

// mkdtemp writes the final name over the six X's, so the pattern has to be a writable string and
// holds the real path afterwards. The directory gets mode 0700; a test that runs the program as
// another user has to widen it first.
TTempDir::TTempDir(const std::string& parent) {
  std::string pattern = parent + "/voidnest-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

// A destructor must not throw, so a tree that RemoveTree left behind is recorded as a test failure
// instead.
TTempDir::~TTempDir() {
  RemoveTree(path_);
  if (PathExists(path_)) ADD_FAILURE() << "the temporary directory " << path_ << " could not be removed";
}

namespace {

// With O_NOFOLLOW a symbolic link fails to open, so RemoveTree deletes the link itself and never
// enters the directory it points to.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes every entry but the directories from the directory open at `dirFd`
// and returns the names of those.
std::vector<std::string> RemoveAllButDirs(int dirFd) {
  std::vector<std::string> names;
  std::vector<std::string> dirs;
  // A descriptor of its own for the listing, which closedir takes away.
  const int listFd = ::openat(dirFd, ".", kDirFlags);
  // On success fdopendir takes the descriptor over and closedir closes it; on failure it still
  // belongs to this function and is closed below.
  DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (dir == nullptr) {
    if (listFd >= 0) ::close(listFd);
    // The caller takes an empty list as "no subdirectories" and goes on to try the removal of the
    // directory itself.
    return dirs;
  }
  // Names first and removals after, so that the listing never sees the
  // directory change under it.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = entry->d_type == DT_DIR;
    // Some file systems leave d_type unset. The type is then asked for without following links, so
    // a link to a directory is unlinked like a file.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    (isDir ? dirs : names).push_back(name);
  }
  ::closedir(dir);
  // A failed removal shows as the tree left behind, which TTempDir reports.
  for (const std::string& name : names) ::unlinkat(dirFd, name.c_str(), 0);
  return dirs;
}

}  // namespace

// Walks by descriptor, one open at a time, and climbs back through "..": no
// path longer than one name reaches the kernel, however deep the tree, and
// no descriptor is held per level.
void RemoveTree(const std::string& path) {
  // Directories without read, write or search permission block the removal:
  // each is opened up before it is entered.
  ::chmod(path.c_str(), 0700);
  int dirFd = ::open(path.c_str(), kDirFlags);
  if (dirFd < 0) {
    ::unlink(path.c_str());  // a file or a link, or nothing at all
    return;
  }
  // The stack holds one level for each directory from the root down to the current one, and dirFd
  // is always the directory of the last level.
  struct TLevel {
    std::string name;               // in the level above
    std::vector<std::string> dirs;  // still to be removed
  };
  std::vector<TLevel> levels;
  // The root's name stays empty because it is never used: the loop ends when this level is popped,
  // and the root is removed by its path.
  levels.push_back({"", RemoveAllButDirs(dirFd)});
  while (true) {
    TLevel& level = levels.back();
    // For a root holding a/b/ the walk enters a, then b; b has nothing left, so it climbs to a and
    // removes b, climbs to the root and removes a, then pops the root's level and stops.
    if (!level.dirs.empty()) {
      // The name is moved out and its entry dropped before anything can fail, so each pass makes
      // progress. It also must not stay inside `level`, since the push_back below may move the
      // levels and leave that reference dangling.
      std::string name = std::move(level.dirs.back());
      level.dirs.pop_back();
      ::fchmodat(dirFd, name.c_str(), 0700, 0);
      const int childFd = ::openat(dirFd, name.c_str(), kDirFlags);
      // A directory that cannot be opened may still be empty and so removable. Either way the walk
      // goes on with its siblings.
      if (childFd < 0) {
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        continue;
      }
      ::close(dirFd);
      dirFd = childFd;
      levels.push_back({std::move(name), RemoveAllButDirs(dirFd)});
      continue;
    }
    // Taken before pop_back, which destroys the level that owns the name.
    const std::string name = std::move(level.name);
    levels.pop_back();
    if (levels.empty()) break;
    const int parentFd = ::openat(dirFd, "..", kDirFlags);
    ::close(dirFd);
    // Without the parent there is no way to go on. The old descriptor is closed already, so
    // nothing leaks, and the rest of the tree stays.
    if (parentFd < 0) return;
    dirFd = parentFd;
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
  ::close(dirFd);
  ::rmdir(path.c_str());
}

// lstat looks at the entry itself, so a link to nowhere counts as existing.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void BuildTree(const std::string& root, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    std::error_code error;
    const auto arrow = entry.find("->");
    if (arrow != std::string::npos) {
      const fs::path link = root + "/" + entry.substr(0, arrow);
      fs::create_directories(link.parent_path(), error);
      ASSERT_EQ(0, ::symlink(entry.substr(arrow + 2).c_str(), link.c_str())) << entry << ": " << std::strerror(errno);
    } else if (entry.empty() || entry.back() == '/') {
      // One call where the parent is there, as it is for a forest built
      // parents first: trees of a hundred thousand directories are built so.
      const std::string dir = root + "/" + entry;
      if (::mkdir(dir.c_str(), 0755) == 0) continue;
      fs::create_directories(dir, error);
      ASSERT_FALSE(error) << entry << ": " << error.message();
    } else if (!entry.empty() && entry.back() == '|') {
      const fs::path fifo = root + "/" + entry.substr(0, entry.size() - 1);
      fs::create_directories(fifo.parent_path(), error);
      ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600)) << entry << ": " << std::strerror(errno);
    } else {
      const fs::path file = root + "/" + entry;
      fs::create_directories(file.parent_path(), error);
      std::ofstream(file).put('x');
      ASSERT_TRUE(PathExists(file)) << entry;
    }
  }
}

// Paths come back relative to the root and sorted by byte value, which lets tests compare whole
// lists. Links are listed but not entered, unreadable directories are listed without their
// content, and a root that cannot be opened gives an empty list.
std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string relative = it->path().lexically_relative(root).string();
    // is_directory follows links, so links are ruled out separately and get no slash. An error set
    // here, as by a link to nowhere, does not end the loop: increment overwrites it before the
    // condition is tested.
    if (it->is_directory(error) && !it->is_symlink(error)) relative += "/";
    found.push_back(relative);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A file that cannot be opened reads as empty; LocaleAvailable relies on that for its ".failed"
// files.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The brackets keep the boundaries visible: {"a b"} gives "[a b]" and {"a", "b"} gives "[a][b]".
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const TRunOptions& options) {
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argvText = options.prefix;
  argvText.push_back(program);
  for (size_t i = 1; i < args.size(); ++i) argvText.push_back(args[i]);
  const std::string argv0 = args.empty() ? program : args[0];
  if (options.prefix.empty()) argvText[0] = argv0;
  std::vector<char*> argv;
  argv.reserve(argvText.size() + 1);
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string executable = options.prefix.empty() ? program : options.prefix[0];

  int terminal = -1;  // the pseudo-terminal's master side, read like a pipe
  int terminalSide = -1;
  if (options.onTerminal || options.errOnTerminal) {
    // Raw mode turns output processing off: what the program writes arrives
    // as it is, without "\n" becoming "\r\n".
    struct termios raw {};
    ::cfmakeraw(&raw);
    winsize size{};
    size.ws_col = options.terminalColumns;
    size.ws_row = options.terminalColumns > 0 ? 24 : 0;
    if (::openpty(&terminal, &terminalSide, nullptr, &raw, &size) != 0) throw std::runtime_error("openpty failed");
  }

  // Closed before the program starts, however soon it writes.
  if (options.closeStdoutEarly) ::close(outPipe[0]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    if (options.onTerminal) {
      ::dup2(terminalSide, 1);
    } else if (!options.stdoutPath.empty()) {
      int out = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
    } else {
      ::dup2(outPipe[1], 1);
    }
    ::dup2(options.errOnTerminal ? terminalSide : errPipe[1], 2);
    if (terminal >= 0) {
      ::close(terminalSide);
      ::close(terminal);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(number, SIG_DFL);
    if (options.ignoredSignal != 0) ::signal(options.ignoredSignal, SIG_IGN);
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : options.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (options.inChild) _exit(options.inChild());
    if (options.prefix.empty()) {
      ::execv(program.c_str(), argv.data());
    } else {
      ::execvp(executable.c_str(), argv.data());
    }
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (options.onTerminal) ::close(outPipe[0]);
  if (terminal >= 0) ::close(terminalSide);
  const int outSource = options.onTerminal ? terminal : outPipe[0];

  if (options.onStarted) options.onStarted(pid);
  TRunResult result;
  // The bytes of each source go to one of the texts.
  const auto textOf = [&](int fd) -> std::string& {
    return fd == errPipe[0] || (fd == terminal && !options.onTerminal) ? result.err : result.out;
  };
  // Read every source together so that none can fill up and stall the child.
  std::vector<pollfd> watched;
  if (!options.closeStdoutEarly) watched.push_back({outSource, POLLIN, 0});
  if (terminal >= 0 && !options.onTerminal) watched.push_back({terminal, POLLIN, 0});
  watched.push_back({errPipe[0], POLLIN, 0});
  while (!watched.empty()) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < watched.size();) {
      if (watched[i].revents != 0) {
        if (watched[i].fd == outSource && options.beforeReadingOut) options.beforeReadingOut(result.out.size());
        char chunk[65536];
        const ssize_t got = ::read(watched[i].fd, chunk, sizeof chunk);
        if (got > 0) {
          std::string& text = textOf(watched[i].fd);
          text.append(chunk, static_cast<size_t>(got));
          if (watched[i].fd == terminal && options.afterReadingTerminal) options.afterReadingTerminal(pid, text);
          if (watched[i].fd == outSource && options.afterReadingOut) options.afterReadingOut(pid, result.out);
        } else if (got == 0 || errno != EINTR) {
          // The master side of a pseudo-terminal reads EIO, not 0, once the
          // program has closed the other side.
          ::close(watched[i].fd);
          watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
      }
      ++i;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  struct stat outStatus {};
  // Only a regular file is read back: /dev/full, say, would read as endless zeros.
  if (!options.stdoutPath.empty() && ::stat(options.stdoutPath.c_str(), &outStatus) == 0 &&
      S_ISREG(outStatus.st_mode)) {
    result.out = ReadFile(options.stdoutPath);
  }
  return result;
}

std::string VoidnestBinary() {
  const char* path = std::getenv("VOIDNEST_BINARY");
  if (path == nullptr || *path == '\0')
    throw std::runtime_error("VOIDNEST_BINARY is not set; run the tests through ctest");
  return path;
}

namespace {

std::string LocaleDirectory() {
  // Beside the test binaries, where tests/CMakeLists.txt has the locales made.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / "generated-locales").string();
}

// The result of setlocale may be overwritten by the next call, so the current name is copied
// before the trial and put back after it.
bool TrySetLocale(const std::string& name) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  const bool works = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  return works;
}

// The first line of `path`, empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

::testing::AssertionResult LocaleAvailable(const std::string& name) {
  const std::string dir = LocaleDirectory();
  const std::string choice = FirstLine(dir + "/environment");
  // "generated" points this process at the locales made for the tests, "system" leaves the lookup
  // alone. With neither, the locale may still be installed, so it is tried before the failure is
  // reported.
  if (choice == "generated") {
    ::setenv("LOCPATH", dir.c_str(), 1);
  } else if (choice != "system") {
    if (TrySetLocale(name)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the locale " << name << " is not on this machine, and " << dir
                                         << "/environment is missing: run the tests through ctest, whose"
                                            " GenerateLocales step makes the locales";
  }
  // glibc remembers a locale it failed to load, so this is asked only now that
  // the step has finished with every locale.
  if (TrySetLocale(name)) return ::testing::AssertionSuccess();
  // A text left in NAME.failed explains the failure better than the general message and replaces
  // it.
  const std::string reason = ReadFile(dir + "/" + name + ".failed");
  if (!reason.empty()) return ::testing::AssertionFailure() << reason;
  return ::testing::AssertionFailure() << "the locale " << name << " does not load (" << dir << "/environment says "
                                       << choice << "); is it in the list that tests/CMakeLists.txt has made?";
}

// Call it after LocaleAvailable, which may set the LOCPATH that is copied here.
std::map<std::string, std::optional<std::string>> LocaleEnvironment(const std::string& name) {
  std::map<std::string, std::optional<std::string>> env{{"LC_ALL", name}};
  if (const char* locPath = std::getenv("LOCPATH")) env["LOCPATH"] = std::string(locPath);
  return env;
}

// A user other than root is unprivileged already. For root, a trial run of `true` shows whether
// setpriv can really switch the user here.
bool TUnprivileged::Available() {
  if (::geteuid() != 0) return true;
  return std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") == 0;
}

// The "--" ends setpriv's own options. An empty prefix makes RunProgram start the program
// directly.
std::vector<std::string> TUnprivileged::Prefix() {
  if (::geteuid() != 0) return {};
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// Call it once the tree is complete, since entries made later would still belong to root. The path
// stands between single quotes in a shell command and must not contain one.
void TUnprivileged::GiveTo(const std::string& path) {
  if (::geteuid() != 0) return;  // what the tests made is that user's already
  const std::string command = "chown -R 65534:65534 '" + path + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "chown failed for " << path;
}

// The same seed gives the same tree: the standard fixes the sequence of mt19937, and plain
// remainders are used because library distributions may differ. The result can have fewer than
// `dirs` directories, when every open one has been filled first, and holds other entries besides.
std::vector<std::string> RandomTree(uint32_t seed, int dirs) {
  std::mt19937 random(seed);
  std::vector<std::string> entries;
  std::vector<std::string> open = {""};
  int made = 0;
  while (made < dirs && !open.empty()) {
    // Mostly the newest directories grow, so that the tree gets deep as well as
    // wide.
    const size_t pick =
        random() % 4 == 0 ? random() % open.size() : open.size() - 1 - random() % std::min<size_t>(open.size(), 3);
    // With five open directories, three draws in four choose among indexes 2 to 4 and the fourth
    // among all five.
    const std::string parent = open[pick];
    // A directory is filled once and then leaves the list, so its children and its extra entry are
    // decided in a single visit.
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
    const int children = static_cast<int>(random() % 7);
    for (int child = 0; child < children && made < dirs; ++child, ++made) {
      // The child's number keeps siblings apart when the random part repeats, as in d17_0 and
      // d17_1.
      const std::string dir = parent + "d" + std::to_string(random() % 1000) + "_" + std::to_string(child) + "/";
      entries.push_back(dir);
      open.push_back(dir);
    }
    // About a third of the directories visited get an entry that is not a directory, which keeps
    // them and their parents from being empty.
    switch (random() % 12) {
      case 0: entries.push_back(parent + "file"); break;
      case 1: entries.push_back(parent + ".hidden"); break;
      case 2: entries.push_back(parent + "link->nowhere"); break;
      case 3: entries.push_back(parent + "fifo|"); break;
      default: break;
    }
  }
  return entries;
}

std::string SanitizerInBuild() {
#if defined(VOIDNEST_UNDER_ASAN)
  return "AddressSanitizer";
#elif defined(VOIDNEST_UNDER_TSAN)
  return "ThreadSanitizer";
#else
  return "";
#endif
}

// Looks at the processors this process may run on, not at those the machine has. Returns the
// lowest number and stores the count in *usable; when the query fails it returns -1 and leaves
// *usable untouched.
int FirstUsableProcessor(int* usable) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return -1;
  *usable = CPU_COUNT(&mask);
  for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) return static_cast<int>(cpu);
  }
  return -1;
}

std::vector<std::string> Forest(const std::vector<int>& fanouts, const std::string& prefix) {
  std::vector<std::string> entries = {prefix};
  std::vector<std::string> level = {prefix};
  for (const int fanout : fanouts) {
    std::vector<std::string> next;
    next.reserve(level.size() * static_cast<size_t>(fanout));
    for (const std::string& dir : level) {
      for (int child = 0; child < fanout; ++child) next.push_back(dir + ForestName(child, fanout) + "/");
    }
    entries.insert(entries.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return entries;
}

std::vector<std::string> Forest(int fanout, int depth, const std::string& prefix) {
  return Forest(std::vector<int>(static_cast<size_t>(depth), fanout), prefix);
}

std::string ForestName(int child, int fanout) {
  const std::string number = std::to_string(child);
  const size_t width = std::to_string(std::max(fanout - 1, 0)).size();
  return "d" + std::string(width > number.size() ? width - number.size() : 0, '0') + number;
}

TChrootRun ReadChrootRun(const TRunResult& result) {
  TChrootRun run;
  // The last mark is taken, so the same text earlier in the program's own output does no harm.
  // "text@@exit=1\na\nb\n" gives the output "text", exit code 1 and the gone entries a and b.
  const size_t mark = result.out.rfind("@@exit=");
  // This exit code is that of the surrounding command; the tested program's own follows the mark.
  if (result.exitCode != 0 || mark == std::string::npos) {
    run.failure = "the chroot could not be set up: " + result.err + result.out;
    return run;
  }
  run.out = result.out.substr(0, mark);
  std::istringstream rest(result.out.substr(mark + 7));
  rest >> run.exitCode;
  // Reading the number leaves its line break behind, so the first line here is empty and is
  // skipped.
  for (std::string line; std::getline(rest, line);) {
    if (!line.empty()) run.gone.push_back(line);
  }
  return run;
}

// Being root is not enough where a container forbids new mount namespaces, so one is tried out.
bool MayUseChroot() {
  return ::geteuid() == 0 && std::system("unshare --mount --propagation private true >/dev/null 2>&1") == 0;
}
