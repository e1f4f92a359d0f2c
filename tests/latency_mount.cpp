// The FUSE file system of the tests, started, mounted, asked and ended.
#include "tests/latency_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/test_support.h"

extern char** environ;

namespace {

constexpr long kFuseMagic = 0x65735546;

bool IsFuseMount(const std::string& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == kFuseMagic;
}

}  // namespace

std::string WhyNoFuse() {
  const std::string binary = VOIDNEST_LATENCY_FS_BINARY;
  if (binary.empty()) return "voidnest_latency_fs was not built: pkg-config found no fuse3";
  if (::access(binary.c_str(), X_OK) != 0) return binary + " is missing";
  if (::geteuid() != 0) return "mounting the FUSE file system takes root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not usable";
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0)
    return "fusermount3 is missing (Debian package fuse3)";
  return "";
}

::testing::AssertionResult TLatencyMount::Mount(const std::vector<std::string>& options) {
  const std::string binary = VOIDNEST_LATENCY_FS_BINARY;
  std::vector<std::string> words = {binary, "--delay-us", "1000", "--peak-file", PeakFile()};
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
    if (IsFuseMount(mountPoint_)) return ::testing::AssertionSuccess();
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return ::testing::AssertionFailure() << "the FUSE file system ended: " << Log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TLatencyMount::KillServer() {
  if (pid_ < 0) return;
  EXPECT_EQ(0, ::kill(pid_, SIGKILL));
  int status = 0;
  EXPECT_EQ(pid_, ::waitpid(pid_, &status, 0));
  pid_ = -1;
  dead_ = true;
}

TPeaks TLatencyMount::TakePeaks() {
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

void TLatencyMount::Unmount() {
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
  if (IsFuseMount(mountPoint_)) {
    ADD_FAILURE() << "still mounted after the file system ended";
    EXPECT_EQ(0, std::system(("fusermount3 -u '" + mountPoint_ + "'").c_str()));
  }
}

bool TLatencyMount::Ended() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

std::string TLatencyMount::Log() const {
  std::ifstream file(LogFile());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
