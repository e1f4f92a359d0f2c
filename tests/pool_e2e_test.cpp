// The sweep on a file system whose every call is a round trip: the project's
// FUSE file system (bench/latency_fs.cpp), which mirrors a directory and
// waits in every call. The calls in flight follow the file system, not the
// processors; the output is that of the sweep on one thread; and a tree that
// changes under a sweep with many calls in flight loses nothing not empty.
// On btrfs the listing alone goes on threads.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

extern char** environ;

namespace {

constexpr long kFuseMagic = 0x65735546;

// The calls in flight a sweep must reach where every call is a round trip,
// which the mount gathers before it lets them go: above the eight threads the
// processors would give at most.
constexpr int kGathered = 16;

// Whether `name` is a program on the PATH.
bool OnPath(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

// Why the FUSE file system cannot be mounted here, or the empty text.
std::string WhyNoFuse() {
  const std::string binary = VOIDNEST_LATENCY_FS_BINARY;
  if (binary.empty()) return "voidnest_latency_fs was not built: pkg-config found no fuse3";
  if (::access(binary.c_str(), X_OK) != 0) return binary + " is missing";
  if (::geteuid() != 0) return "mounting the FUSE file system takes root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not usable";
  if (!OnPath("fusermount3")) return "fusermount3 is missing (Debian package fuse3)";
  return "";
}

// The peaks of calls in flight the FUSE file system saw.
struct TPeaks {
  int requests = -1;
  int listing = -1;
  int removals = -1;
};

// The FUSE file system over `Source()`, mounted at `MountPoint()` while the
// object lives (or until Unmount()). With `gather` above 0, its listing and
// removal calls wait until that many of their kind are in flight or no thread
// of the caller can run: a peak of calls in flight then counts the caller's
// threads with such calls to make, however the machine schedules them.
class TLatencyMount {
 public:
  TLatencyMount(std::string source, std::string mountPoint, std::string work, int gather = 0)
      : source_(std::move(source)), mountPoint_(std::move(mountPoint)), work_(std::move(work)), gather_(gather) {}
  ~TLatencyMount() { Unmount(); }
  TLatencyMount(const TLatencyMount&) = delete;
  TLatencyMount& operator=(const TLatencyMount&) = delete;

  // Mounts it, with the file system's `options` besides; a failure carries
  // the file system's own words.
  ::testing::AssertionResult Mount(const std::vector<std::string>& options = {}) {
    const std::string binary = VOIDNEST_LATENCY_FS_BINARY;
    std::vector<std::string> words = {binary,        "--delay-us", "1000", "--gather", std::to_string(gather_),
                                      "--peak-file", PeakFile()};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {source_, mountPoint_});
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, LogFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Ended while the kernel still holds directories open (their releases
    // not sent yet), the file system leaves their handles; a build with
    // LeakSanitizer would report them as leaks and fail its exit.
    std::vector<char*> env;
    std::string noLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!std::string_view(*variable).starts_with("ASAN_OPTIONS=")) env.push_back(*variable);
    }
    env.push_back(noLeakCheck.data());
    env.push_back(nullptr);
    const int error = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      pid_ = -1;
      return ::testing::AssertionFailure() << "cannot start " << binary << ": " << std::strerror(error);
    }
    // Mounting takes a moment, the longer the busier the machine; the loop
    // ends as soon as the mount is there or the file system has given up.
    for (;;) {
      struct statfs info {};
      if (::statfs(mountPoint_.c_str(), &info) == 0 && info.f_type == kFuseMagic) return ::testing::AssertionSuccess();
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return ::testing::AssertionFailure() << "the FUSE file system ended: " << Log();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Kills the file system's server outright: every call on the mount then
  // fails with ENOTCONN, as on a network mount whose server died, until
  // Unmount() detaches it.
  void KillServer() {
    if (pid_ < 0) return;
    EXPECT_EQ(0, ::kill(pid_, SIGKILL));
    int status = 0;
    EXPECT_EQ(pid_, ::waitpid(pid_, &status, 0));
    pid_ = -1;
    dead_ = true;
  }

  // The peaks since the last call (or the mount), which start again from zero.
  TPeaks TakePeaks() {
    TPeaks peaks;
    if (pid_ < 0) return peaks;
    ::unlink(PeakFile().c_str());
    if (::kill(pid_, SIGUSR1) != 0) return peaks;
    // The file appears whole (it is renamed into place), however late.
    while (!PathExists(PeakFile())) {
      if (Ended()) return peaks;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream file(PeakFile());
    std::string word;
    int value = 0;
    while (file >> word >> value) {
      if (word == "requests") peaks.requests = value;
      if (word == "listing") peaks.listing = value;
      if (word == "removals") peaks.removals = value;
    }
    return peaks;
  }

  // Asks the file system to end, which unmounts it: fusermount3 -u would
  // end the reads of its threads with ECONNABORTED, which libfuse reports
  // while it cancels them, and a thread cancelled in perror leaves the lock
  // of stderr taken for the others.
  void Unmount() {
    if (dead_) {
      // A mount whose server is gone is only detached.
      EXPECT_EQ(0, std::system(("fusermount3 -u -z '" + mountPoint_ + "'").c_str()));
      dead_ = false;
    }
    if (pid_ < 0) return;
    EXPECT_EQ(0, ::kill(pid_, SIGTERM));
    int status = 0;
    EXPECT_EQ(pid_, ::waitpid(pid_, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    pid_ = -1;
    struct statfs info {};
    if (::statfs(mountPoint_.c_str(), &info) == 0 && info.f_type == kFuseMagic) {
      ADD_FAILURE() << "still mounted after the file system ended";
      EXPECT_EQ(0, std::system(("fusermount3 -u '" + mountPoint_ + "'").c_str()));
    }
  }

 private:
  // Whether the file system has ended; it is waited for in Unmount().
  bool Ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }
  std::string PeakFile() const { return work_ + "/peaks"; }
  std::string LogFile() const { return work_ + "/latency_fs.log"; }
  std::string Log() const {
    std::ifstream file(LogFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string source_;
  std::string mountPoint_;
  std::string work_;
  int gather_ = 0;
  pid_t pid_ = -1;
  bool dead_ = false;
};

// Whether a process runs the program file `binary` (a test's own copy); an
// ended one no longer shows its file.
bool ProgramRuns(const std::string& binary) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) == binary) return true;
  }
  return false;
}

// `tree` with every directory's name made long: its lines then outgrow what
// the pipes, the terminal and the program's own buffer hold.
std::vector<std::string> WithLongNames(const std::vector<std::string>& tree) {
  const std::string kLonger(150, 'x');
  std::vector<std::string> longer;
  for (const std::string& entry : tree) {
    std::string named;
    size_t from = 0;
    for (size_t slash = entry.find('/'); slash != std::string::npos; slash = entry.find('/', from)) {
      named += entry.substr(from, slash - from) + (from == 0 ? "" : kLonger) + "/";
      from = slash + 1;
    }
    longer.push_back(named);
  }
  return longer;
}

// A terminal for the program's standard output: script(1) gives it one and
// copies what it writes, with the terminal's CR LF line ends made LF again.
TRunResult RunOnTerminal(const std::string& binary, const std::vector<std::string>& args, const TRunOptions& run) {
  std::string command;
  for (const std::string& word : run.prefix) command += "'" + word + "' ";
  command += "'" + binary + "'";
  for (size_t at = 1; at < args.size(); ++at) command += " '" + args[at] + "'";
  TRunOptions viaScript = run;
  viaScript.prefix.clear();
  TRunResult result = RunProgram("/usr/bin/script", {"script", "-qfec", command, "/dev/null"}, viaScript);
  std::string lines;
  for (const char c : result.out) {
    if (c != '\r') lines += c;
  }
  result.out = lines;
  return result;
}

// The most calls of `call` (unlinkat, getdents64) at once, as strace's
// record `traceFile` (-f -y) shows them, on directories whose path starts
// with `prefix` (`inside`) or does not. A call another thread's call interrupts in the
// record was in progress while that one began: strace stops a thread at
// every entry and exit, so what the record shows at once did run at once.
int MostCallsAtOnce(const std::string& traceFile, const std::string& call, const std::string& prefix, bool inside) {
  std::ifstream trace(traceFile);
  std::set<std::string> inProgress;
  std::set<std::string> counted;
  int most = 0;
  for (std::string line; std::getline(trace, line);) {
    const std::string thread = line.substr(0, line.find(' '));
    const size_t at = line.find(" " + call + "(");
    if (at == std::string::npos) {
      if (line.find("<... " + call + " resumed>") != std::string::npos) inProgress.erase(thread);
      continue;
    }
    const size_t open = line.find('<', at);
    const size_t close = line.find('>', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string dir = line.substr(open + 1, close - open - 1) + "/";
    if (dir.starts_with(prefix) != inside) continue;
    const int now = static_cast<int>(inProgress.size()) + 1;
    most = std::max(most, now);
    if (line.find("<unfinished ...>") != std::string::npos) inProgress.insert(thread);
  }
  return most;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = WhyNoFuse();
    if (!why.empty()) GTEST_SKIP() << why;
    cpu_ = FirstUsableProcessor(&usable_);
    ASSERT_GE(cpu_, 0) << "sched_getaffinity failed";
    ASSERT_EQ(0, ::chmod(place_.Path().c_str(), 0755));
    binary_ = place_ / "voidnest";
    ASSERT_EQ(0, std::system(("cp '" + VoidnestBinary() + "' '" + binary_ + "'").c_str()));
    source_ = place_ / "source";
    mountPoint_ = place_ / "mnt";
    BuildTree(place_.Path(), {"source/", "mnt/"});
  }

  // Empties the mirrored directory; the FUSE file system keeps a descriptor
  // of it, so it stays itself.
  void ClearSource() {
    for (const auto& entry : std::filesystem::directory_iterator(source_)) RemoveTree(entry.path());
  }

  // Sweeps `dir` with `options`, confined to one processor or not, with
  // standard output a file or a terminal.
  TRunResult Sweep(const std::string& dir, const std::vector<std::string>& options, bool oneProcessor,
                   bool terminal = false, std::function<void(size_t outRead)> beforeReadingOut = {}) {
    TRunOptions run;
    run.env = {{"LC_ALL", "C"}};
    run.beforeReadingOut = std::move(beforeReadingOut);
    if (oneProcessor) run.prefix = {"taskset", "-c", std::to_string(cpu_)};
    std::vector<std::string> args = {"voidnest"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir);
    return terminal ? RunOnTerminal(binary_, args, run) : RunProgram(binary_, args, run);
  }

  TTempDir place_{PathExists("/dev/shm") ? "/dev/shm" : "/tmp"};
  int cpu_ = -1;
  int usable_ = 0;
  std::string binary_;
  std::string source_;
  std::string mountPoint_;
};

// Confined to one processor, the sweep keeps many calls in flight on the FUSE
// file system, in the listing as in the removals, while on the tmpfs it
// starts no thread at all. On a terminal the listing still reads on many
// threads while the removals go one at a time, in step with the lines.
TEST_F(PoolTest, CallsInFlightFollowTheFileSystem) {
  if (!OnPath("strace")) GTEST_SKIP() << "strace is missing: the threads on the tmpfs cannot be counted";
  // Levels of 1, 6, 36 and 216 directories: narrow ones too.
  const std::vector<std::string> tree = Forest(6, 3);
  BuildTree(place_ / "local", tree);
  const std::string traceFile = place_ / "trace";
  const TRunResult local = Sweep(place_ / "local/t", {}, true);
  ASSERT_EQ(0, local.exitCode) << local.out;
  BuildTree(place_ / "local", tree);
  TRunOptions tracing;
  // LeakSanitizer cannot work under ptrace, in a build with it.
  tracing.env = {{"LC_ALL", "C"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  const TRunResult traced = RunProgram("/usr/bin/strace",
                                       {"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", traceFile, "taskset",
                                        "-c", std::to_string(cpu_), binary_, place_ / "local/t"},
                                       tracing);
  ASSERT_EQ(0, traced.exitCode) << traced.err;
  std::ifstream trace(traceFile);
  std::string line;
  int threadsStarted = 0;
  while (std::getline(trace, line)) {
    if (line.find("clone") != std::string::npos) ++threadsStarted;
  }
  EXPECT_EQ(0, threadsStarted) << "on the tmpfs, on one processor";
  EXPECT_EQ(traced.out, local.out);

  TLatencyMount mount(source_, mountPoint_, place_.Path(), kGathered);
  ASSERT_TRUE(mount.Mount());
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "into a pipe");
    BuildTree(source_, tree);
    mount.TakePeaks();
    const TRunResult result = Sweep(mountPoint_ + "/t", {}, true, terminal);
    const TPeaks peaks = mount.TakePeaks();
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(local.out.substr(local.out.find("\nAll directories:")),
              result.out.substr(result.out.find("\nAll directories:")));
    EXPECT_EQ(std::vector<std::string>{"t/"}, ListTree(source_));
    EXPECT_GE(peaks.listing, kGathered);
    if (terminal) {
      EXPECT_EQ(1, peaks.removals);
    } else {
      EXPECT_GE(peaks.removals, kGathered);
    }
  }
}

// On the FUSE file system, into a pipe and on a terminal, the lines, the
// summary, the exit status and the tree left are those of the sweep on one
// thread of the same tree at the same path on the tmpfs.
TEST_F(PoolTest, SameOutputAsOneThread) {
  const std::vector<std::vector<std::string>> kOptions = {{}, {"-d"}, {"-r", "3"}};
  constexpr uint32_t kSeeds = 4;
  // The sweeps on one thread first, at the paths the mount will have.
  std::vector<TRunResult> oneThread;
  std::vector<std::vector<std::string>> leftByOne;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    const std::string dir = mountPoint_ + "/tree" + std::to_string(seed);
    BuildTree(dir, RandomTree(seed, 500));
    oneThread.push_back(Sweep(dir, kOptions[seed % kOptions.size()], true));
    leftByOne.push_back(ListTree(mountPoint_));
    RemoveTree(mountPoint_);
    BuildTree(place_.Path(), {"mnt/"});
  }
  int okLines = 0;
  TLatencyMount mount(source_, mountPoint_, place_.Path());
  ASSERT_TRUE(mount.Mount());
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    for (const bool terminal : {false, true}) {
      // A terminal for half of the trees: it takes a round trip per line.
      if (terminal && seed % 2 == 0) continue;
      const std::vector<std::string>& options = kOptions[seed % kOptions.size()];
      SCOPED_TRACE("seed " + std::to_string(seed) + (terminal ? ", on a terminal" : ", into a pipe") +
                   (options.empty() ? "" : ", " + options[0]));
      BuildTree(source_ + "/tree" + std::to_string(seed), RandomTree(seed, 500));
      const std::string dir = mountPoint_ + "/tree" + std::to_string(seed);
      const TRunResult& one = oneThread[seed - 1];
      const TRunResult pool = Sweep(dir, options, false, terminal);
      EXPECT_EQ("", pool.err);
      EXPECT_EQ(one.exitCode, pool.exitCode);
      EXPECT_EQ(one.out, pool.out);
      EXPECT_EQ(leftByOne[seed - 1], ListTree(source_));
      ClearSource();
      for (size_t at = 0; (at = one.out.find(" ... OK\n", at)) != std::string::npos; ++at) ++okLines;
    }
  }
  EXPECT_GT(okLines, 500);
}

// A FUSE mount inside a tmpfs tree, swept on one processor: the tmpfs top
// alone would keep to one thread, but the listing and the removals on the
// FUSE file system keep many calls in flight, as on a FUSE top, while the
// tmpfs around it is still read and removed one directory at a time, as alone. Its
// mount point (a name the mount table writes with an escape) stays, as the
// kernel refuses its removal; all else goes.
TEST_F(PoolTest, AMountInsideALocalTreeIsSweptAsItsOwnKind) {
  const std::string mountPoint = place_ / "outer/t/nas 1";
  TLatencyMount mount(source_, mountPoint, place_.Path(), kGathered);
  BuildTree(place_ / "outer", {"t/nas 1/"});
  ASSERT_TRUE(mount.Mount());
  const std::string traceFile = place_ / "trace";
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "under strace" : "alone");
    BuildTree(place_ / "outer", Forest(4, 2));
    BuildTree(source_, Forest(6, 3, "f/"));
    mount.TakePeaks();
    TRunResult result;
    if (traced) {
      if (!OnPath("strace")) GTEST_SKIP() << "strace is missing: the removals on the tmpfs cannot be followed";
      TRunOptions tracing;
      tracing.env = {{"LC_ALL", "C"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
      result = RunProgram("/usr/bin/strace",
                          {"strace", "-f", "-qq", "-y", "-e", "trace=unlinkat,getdents64", "-o", traceFile, "taskset",
                           "-c", std::to_string(cpu_), binary_, place_ / "outer/t"},
                          tracing);
    } else {
      result = Sweep(place_ / "outer/t", {}, true);
    }
    const TPeaks peaks = mount.TakePeaks();
    EXPECT_EQ(1, result.exitCode) << result.out;
    EXPECT_EQ(std::vector<std::string>{}, ListTree(source_));
    EXPECT_EQ((std::vector<std::string>{"t/", "t/nas 1/"}), ListTree(place_ / "outer"));
    if (traced) {
      // One processor: one read and one removal at a time on the tmpfs, the
      // mount point's removal included; on the FUSE file system many.
      EXPECT_EQ(1, MostCallsAtOnce(traceFile, "getdents64", mountPoint + "/", false));
      EXPECT_EQ(1, MostCallsAtOnce(traceFile, "unlinkat", mountPoint + "/", false));
      EXPECT_GT(MostCallsAtOnce(traceFile, "unlinkat", mountPoint + "/", true), 1);
    } else {
      // Well above the one thread a tmpfs top gets on one processor.
      EXPECT_GE(peaks.listing, kGathered);
      EXPECT_GE(peaks.removals, kGathered);
    }
  }
}

// A tmpfs mounted inside a tree on the FUSE file system, swept on one
// processor: the FUSE part keeps its calls in flight, the tmpfs inside it is
// read and removed one directory at a time, as a tmpfs top on one processor is. The
// tmpfs is mounted in a mount namespace of the sweep's own, which ends with it.
TEST_F(PoolTest, ALocalMountInsideARoundTripTreeIsSweptAsItsOwnKind) {
  if (!OnPath("strace")) GTEST_SKIP() << "strace is missing: the removals on the tmpfs cannot be followed";
  if (!OnPath("unshare")) GTEST_SKIP() << "unshare is missing (Debian package util-linux)";
  TLatencyMount mount(source_, mountPoint_, place_.Path(), kGathered);
  ASSERT_TRUE(mount.Mount());
  BuildTree(source_, Forest(6, 3));
  BuildTree(source_, {"t/local/"});
  const std::string local = mountPoint_ + "/t/local";
  // Status 77: the tmpfs could not be mounted.
  std::string script = "mount -t tmpfs -o size=8m,mode=0755 vn-part '" + local + "' || exit 77; mkdir -p";
  for (const std::string& dir : Forest(4, 3, "")) script += " '" + local + "/" + dir + "'";
  const std::string traceFile = place_ / "trace";
  script += " && exec strace -f -qq -y -e trace=unlinkat,getdents64 -o '" + traceFile + "' taskset -c " +
            std::to_string(cpu_) + " '" + binary_ + "' '" + mountPoint_ + "/t'";
  TRunOptions run;
  run.env = {{"LC_ALL", "C"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  mount.TakePeaks();
  const TRunResult result =
      RunProgram("/usr/bin/unshare", {"unshare", "-m", "--propagation", "private", "sh", "-c", script}, run);
  const TPeaks peaks = mount.TakePeaks();
  if (result.exitCode == 77) GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here: " << result.err;
  EXPECT_EQ(1, result.exitCode) << result.out << result.err;
  // The mount point stays, busy; the tmpfs went with the namespace.
  EXPECT_EQ((std::vector<std::string>{"t/", "t/local/"}), ListTree(source_));
  EXPECT_EQ(1, MostCallsAtOnce(traceFile, "getdents64", local + "/", true));
  EXPECT_EQ(1, MostCallsAtOnce(traceFile, "unlinkat", local + "/", true));
  EXPECT_GT(MostCallsAtOnce(traceFile, "unlinkat", local + "/", false), 1);
  EXPECT_GT(peaks.removals, 1);
}

// The kind of a file system is asked where the tree enters one: a tree
// without mount points makes the same calls for it whatever its size.
TEST(MountKindTest, NoCallPerDirectoryWithoutMountPoints) {
  if (!OnPath("strace")) GTEST_SKIP() << "strace is missing (Debian package strace)";
  TTempDir place(PathExists("/dev/shm") ? "/dev/shm" : "/tmp");
  std::vector<int> asked;
  for (const int fanout : {2, 8}) {
    SCOPED_TRACE("fan-out " + std::to_string(fanout));
    BuildTree(place / std::to_string(fanout), Forest(fanout, 3));
    const std::string traceFile = place / "trace";
    TRunOptions tracing;
    tracing.env = {{"LC_ALL", "C"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    const TRunResult traced = RunProgram("/usr/bin/strace",
                                         {"strace", "-f", "-qq", "-e", "trace=statfs,fstatfs", "-o", traceFile,
                                          VoidnestBinary(), place / (std::to_string(fanout) + "/t")},
                                         tracing);
    ASSERT_EQ(0, traced.exitCode) << traced.err;
    std::ifstream trace(traceFile);
    int calls = 0;
    for (std::string line; std::getline(trace, line);) calls += line.find("statfs(") != std::string::npos ? 1 : 0;
    asked.push_back(calls);
  }
  EXPECT_EQ(asked[0], asked[1]);
}

// Files made in the tree's directories while a sweep runs with many calls in
// flight, into a pipe and on a terminal: every file made is still there
// afterwards, so no directory that held one was removed; and every directory
// reported removed is gone.
TEST_F(PoolTest, TreeChangingUnderTheSweep) {
  const std::vector<std::string> tree = WithLongNames(Forest(8, 3));
  // Made before the sweep starts: so many that a file made while it runs is
  // what the count of files made asks for.
  constexpr size_t kMadeBefore = 20;
  TLatencyMount mount(source_, mountPoint_, place_.Path());
  ASSERT_TRUE(mount.Mount());
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "into a pipe");
    ClearSource();
    BuildTree(source_, tree);
    std::atomic<bool> swept{false};
    std::mutex madeMutex;
    std::vector<std::string> made;
    std::vector<std::thread> makers;
    std::atomic<int> makersDone{0};
    for (uint32_t maker = 0; maker < 4; ++maker) {
      makers.emplace_back([&, maker] {
        struct TDone {
          std::atomic<int>& done;
          ~TDone() { done.fetch_add(1); }
        } countedDone{makersDone};
        std::mt19937 random(maker + 1);
        // Paced, and few enough that most directories can still go.
        for (int file = 0; file < 40 && !swept.load(); ++file) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          // The deeper directories most of the time, the others too.
          const std::string& dir = tree[random() % 2 == 0 ? tree.size() - 1 - random() % 512 : random() % tree.size()];
          const std::string path = dir + "new" + std::to_string(maker) + "_" + std::to_string(file);
          const int fd = ::open((mountPoint_ + "/" + path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          if (fd < 0) continue;  // its directory is gone already
          ::close(fd);
          const std::lock_guard<std::mutex> lock(madeMutex);
          made.push_back(path);
        }
      });
    }
    // Some files are made before the sweep starts, however slow the makers
    // are to start, the others while it runs.
    for (;;) {
      {
        const std::lock_guard<std::mutex> lock(madeMutex);
        if (made.size() >= kMadeBefore) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Its first line is read once a file more has been made: its lines outgrow
    // the pipes, so the sweep cannot end before, however it is scheduled.
    const auto madeSoFar = [&] {
      const std::lock_guard<std::mutex> lock(madeMutex);
      return made.size();
    };
    bool looked = false;
    bool madeWhileSweeping = false;
    const TRunResult result = Sweep(mountPoint_ + "/t", {}, false, terminal, [&](size_t) {
      if (looked) return;
      looked = true;
      while (madeSoFar() <= kMadeBefore && makersDone.load() < 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      madeWhileSweeping = madeSoFar() > kMadeBefore && ProgramRuns(binary_);
    });
    swept.store(true);
    for (std::thread& maker : makers) maker.join();
    EXPECT_EQ("", result.err);
    const std::vector<std::string> left = ListTree(source_);
    for (const std::string& path : made) {
      EXPECT_TRUE(PathExists(source_ + "/" + path)) << path;
    }
    // A line "Removing directory: "PATH" ... OK" for each directory gone.
    const std::string kBegin = "Removing directory: \"" + mountPoint_ + "/";
    int removed = 0;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.starts_with(kBegin) || !line.ends_with("\" ... OK")) continue;
      ++removed;
      const std::string path = line.substr(kBegin.size(), line.size() - kBegin.size() - 8);
      EXPECT_FALSE(PathExists(source_ + "/" + path)) << path;
    }
    // The sweep had something to do, and the files came while it did it.
    EXPECT_GT(removed, 20);
    EXPECT_TRUE(madeWhileSweeping) << "no file was made while the sweep ran";
    EXPECT_LT(removed, static_cast<int>(tree.size()) - 1);
  }
}

// On btrfs, where removals on several threads only contend, the tree is
// read on several threads and removed on one, and the output is that of the
// same tree on the tmpfs. The image is mounted, in a private mount namespace,
// over the tmpfs directory the reference sweep used, so the paths agree.
TEST(ContendedPoolTest, BtrfsReadsOnThreadsRemovesOnOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a btrfs image takes root";
  for (const char* tool : {"mkfs.btrfs", "strace", "unshare"}) {
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is missing (Debian packages btrfs-progs, strace, util-linux)";
  }
  int usable = 0;
  ASSERT_GE(FirstUsableProcessor(&usable), 0) << "sched_getaffinity failed";
  if (usable < 2) GTEST_SKIP() << "one usable processor: the listing keeps to one thread";
  TTempDir place(PathExists("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::vector<std::string> tree = Forest(8, 3);
  BuildTree(place / "copy", tree);
  BuildTree(place / "swept", tree);
  const TRunResult onTmpfs = RunProgram(VoidnestBinary(), {"voidnest", place / "swept/t"}, TRunOptions{});
  ASSERT_EQ(0, onTmpfs.exitCode) << onTmpfs.out;

  // Exit 98: no image could be made; 99: it could not be mounted.
  const std::string script =
      "truncate -s 256M \"$0/img\" && mkfs.btrfs -q \"$0/img\" >/dev/null 2>&1 || exit 98; "
      "mount -o loop \"$0/img\" \"$0/swept\" || exit 99; "
      "cp -a \"$0/copy/t\" \"$0/swept/\" && "
      "strace -f -qq -y -e trace=getdents64,unlinkat -E LD_PRELOAD=\"$2\" -E VOIDNEST_HOLD_READS_BELOW=\"$0/swept/t\" "
      "-o \"$0/trace\" \"$1\" \"$0/swept/t\" >\"$0/out\"; "
      "status=$?; umount \"$0/swept\"; exit $status";
  TRunOptions run;
  run.env = {{"LC_ALL", "C"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  const TRunResult result = RunProgram("/usr/bin/unshare",
                                       {"unshare", "-m", "--propagation", "private", "sh", "-c", script, place.Path(),
                                        VoidnestBinary(), VOIDNEST_HOLD_READS_PRELOAD},
                                       run);
  if (result.exitCode == 98) GTEST_SKIP() << "no btrfs image could be made: " << result.err;
  if (result.exitCode == 99) GTEST_SKIP() << "the btrfs image could not be mounted (loop devices?): " << result.err;
  ASSERT_EQ(0, result.exitCode) << result.err;
  std::ifstream outFile(place / "out");
  std::stringstream out;
  out << outFile.rdbuf();
  EXPECT_EQ(onTmpfs.out, out.str());

  // strace -f starts each line with the thread's id, -y names the directory
  // read. The preloaded library holds the reads of the first thread that
  // reads in the tree until another thread reads there or every other thread
  // sleeps: the workers a listing on threads woke are runnable until they
  // read, so they read, however the machine schedules them; a listing on one
  // thread leaves them asleep and shows one reader.
  const std::string swept = place / "swept/t/";
  std::set<std::string> readers;
  std::set<std::string> removers;
  int removals = 0;
  std::ifstream trace(place / "trace");
  std::string line;
  while (std::getline(trace, line)) {
    const std::string thread = line.substr(0, line.find(' '));
    const size_t call = line.find(" getdents64(");
    const size_t open = line.find('<', call);
    const size_t close = line.find('>', open);
    if (call != std::string::npos && open != std::string::npos && close != std::string::npos &&
        (line.substr(open + 1, close - open - 1) + "/").starts_with(swept)) {
      readers.insert(thread);
    }
    if (line.find("unlinkat(") != std::string::npos && line.find("AT_REMOVEDIR") != std::string::npos) {
      removers.insert(thread);
      ++removals;
    }
  }
  EXPECT_GE(readers.size(), 2u);
  EXPECT_EQ(1u, removers.size());
  EXPECT_EQ(static_cast<int>(tree.size()) - 1, removals);
}

}  // namespace

// On a real FUSE mount, into a file and on a terminal: a mount whose server
// was killed (every call ENOTCONN) keeps the directory that holds it, which
// is reported as FAILED; and a directory that holds only a file of a
// 1,024-byte name holds something.
TEST_F(PoolTest, ADeadMountAndALongNameAreNeverPassedOverInSilence) {
  const std::string top = place_ / "w/t";
  BuildTree(place_.Path(), {"w/t/D/M/", "w/t/e1/", "source/f"});
  {
    TLatencyMount mount(source_, top + "/D/M", place_.Path());
    ASSERT_TRUE(mount.Mount());
    mount.KillServer();
    for (const bool terminal : {false, true}) {
      SCOPED_TRACE(terminal ? "dead mount, on a terminal" : "dead mount, into a file");
      BuildTree(top, {"e1/"});
      const TRunResult run = Sweep(top, {}, false, terminal);
      EXPECT_EQ("Removing directory: \"" + top + "/e1\" ... OK\nRemoving directory: \"" + top +
                    "/D\" ... FAILED\n\nAll directories: 2\nEmpty directories: 2\nRemoved directories: 1\nErrors: 1\n",
                run.out);
      EXPECT_EQ(1, run.exitCode);
    }
  }
  ClearSource();
  BuildTree(source_, {"onlylongfile/long.f"});
  TLatencyMount mount(source_, mountPoint_, place_.Path());
  ASSERT_TRUE(mount.Mount({"--long-names"}));
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "long name, on a terminal" : "long name, into a file");
    BuildTree(source_, {"e1/"});
    const TRunResult run = Sweep(mountPoint_, {}, false, terminal);
    EXPECT_EQ("Removing directory: \"" + mountPoint_ +
                  "/e1\" ... OK\n\nAll directories: 2\nEmpty directories: 1\nRemoved directories: 1\n",
              run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(PathExists(source_ + "/onlylongfile/long.f"));
  }
}
