// End-to-end tests of the start directories the program refuses (the root
// directory, an unreadable one, an empty argument, "~" without a home, a
// relative path without a working directory) and of a sweep stopped by a
// signal. Whatever may be handed "/" runs in a chroot on a tmpfs inside a
// private mount namespace, so a refusal that fails can only empty that tmpfs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/parallel_walk.h"
#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

const char kRootRefusal[] = ": it is the root directory, and the system needs the empty directories below it.";

std::string RefusalLine(const std::string& shown) {
  return "Refusing to sweep \"" + shown + "\"" + kRootRefusal + "\n";
}

// Builds a tmpfs at $1 holding the program ($2), a shell, rmdir and their libraries,
// /proc, and a few empty directories that a sweep of "/" would remove (/d
// among them, named like an option); runs the
// program there with the working directory $3 ("gone:DIR" enters DIR and
// removes it first), HOME per $4 ("-" unset, "=value" set) and /etc/passwd
// holding $5 when not empty. Prints the program's output, "@@exit=N", and the
// entries that are gone afterwards.
const char kChrootScript[] = R"sh(
set -eu
top=$1; binary=$2; workdir=$3; home=$4; passwd=$5; shift 5
mount -t tmpfs -o size=64m,mode=755 voidnest-chroot "$top"
mkdir -p "$top/bin" "$top/proc" "$top/a/b" "$top/tmp/e1/e2" "$top/home/u/e3" "$top/keep/e4" "$top/gone" "$top/d/e5"
: > "$top/keep/file"
shell=$(readlink -f /bin/sh)
rmdir=$(readlink -f "$(command -v rmdir)")
cp "$binary" "$top/bin/voidnest"
cp "$shell" "$top/bin/sh"
cp "$rmdir" "$top/bin/rmdir"
for lib in $( { ldd "$binary"; ldd "$shell"; ldd "$rmdir"; } | grep -o '/[^ ]*' | sort -u); do
  mkdir -p "$top$(dirname "$lib")"
  cp -L "$lib" "$top$lib"
done
ln -s / "$top/toroot"
if [ -n "$passwd" ]; then mkdir -p "$top/etc"; printf '%s\n' "$passwd" > "$top/etc/passwd"; fi
mount -t proc -o ro proc "$top/proc"
before=$(cd "$top" && find . -path ./proc -prune -o -print | sort)
if [ "$home" = - ]; then unset HOME; else export HOME="${home#=}"; fi
set +e
chroot "$top" /bin/sh -c '
  case "$1" in
    gone:*) cd "${1#gone:}" && /bin/rmdir "$PWD" || exit 99 ;;
    *) cd "$1" || exit 99 ;;
  esac
  shift
  exec /bin/voidnest "$@"' sh "$workdir" "$@" > "$top/../out" < /dev/null
code=$?
set -e
cat "$top/../out"
echo "@@exit=$code"
after=$(cd "$top" && find . -path ./proc -prune -o -print | sort)
printf '%s\n' "$before" > "$top/../before"
printf '%s\n' "$after" > "$top/../after"
comm -23 "$top/../before" "$top/../after"
)sh";

TChrootRun RunInChroot(const std::vector<std::string>& args, const std::string& workDir, const std::string& home,
                       const std::string& passwd = "") {
  TTempDir place;
  const std::string top = place / "top";
  TChrootRun run;
  if (::mkdir(top.c_str(), 0755) != 0) {
    run.failure = "mkdir failed";
    return run;
  }
  std::vector<std::string> command{"sh", "-c", kChrootScript, "sh", top, VoidnestBinary(), workDir, home, passwd};
  command.insert(command.end(), args.begin(), args.end());
  TRunOptions options;
  options.prefix = {"unshare", "--mount", "--propagation", "private"};
  return ReadChrootRun(RunProgram("/bin/sh", command, options));
}

}  // namespace

TEST(RootRefusalTest, EverySpellingOfTheRootIsRefusedAndNothingIsTouched) {
  if (!MayUseChroot()) GTEST_SKIP() << "needs root and unshare --mount to run the program in a throw-away chroot";
  const struct {
    std::vector<std::string> args;
    const char* workDir;
    const char* home;
    const char* shown;
  } kCases[] = {
      {{"/"}, "/", "=/home/u", "/"},
      {{"//"}, "/", "=/home/u", "//"},
      {{"/."}, "/", "=/home/u", "/"},
      {{"/.."}, "/", "=/home/u", "/"},
      {{"/../"}, "/", "=/home/u", "/"},
      {{"/./a/.."}, "/", "=/home/u", "/"},
      {{"."}, "/", "=/home/u", "/"},
      {{".."}, "/", "=/home/u", "/"},
      {{"../.."}, "/a/b", "=/home/u", "/"},
      {{"/toroot"}, "/", "=/home/u", "/toroot"},  // a symbolic link to "/"
      {{"/toroot/"}, "/a", "=/home/u", "/toroot/"},
      {{"~/"}, "/a", "=/", "/"},
      {{"~"}, "/a", "=/", "/"},
      {{"-d", "/"}, "/", "=/home/u", "/"},
      {{"-r", "0", "/"}, "/", "=/home/u", "/"},
  };
  for (const auto& c : kCases) {
    std::string trace = "in " + std::string(c.workDir) + ", HOME" + c.home + ":";
    for (const std::string& arg : c.args) trace += " \"" + arg + "\"";
    SCOPED_TRACE(trace);
    const TChrootRun run = RunInChroot(c.args, c.workDir, c.home);
    ASSERT_EQ("", run.failure);
    EXPECT_EQ(RefusalLine(c.shown), run.out);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(std::vector<std::string>{}, run.gone);
  }
}

// The same chroot sweeps what is not its root, so the refusals above are the
// program's doing, and the working directory and home directory decide.
TEST(RootRefusalTest, StartDirectoriesBesideTheRoot) {
  if (!MayUseChroot()) GTEST_SKIP() << "needs root and unshare --mount to run the program in a throw-away chroot";
  const std::string missing = ExpectedErrorExit("voidnest", kMissingDirMessage);
  const std::string sweptTmp = ExpectedRemoving("/tmp/e1/e2") + ExpectedRemoving("/tmp/e1") + ExpectedSummary(2, 2, 2);
  const std::string passwd = "root:x:0:0:root:/home/u:/bin/sh";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* workDir;
    const char* home;
    std::string passwd;
    std::string wantOut;
    int wantExit;
    std::vector<std::string> wantGone;
  } kCases[] = {
      {"a plain directory",
       {"/a"},
       "/",
       "=/home/u",
       "",
       ExpectedRemoving("/a/b") + ExpectedSummary(1, 1, 1),
       0,
       {"./a/b"}},
      {"a relative directory", {"tmp"}, "/", "=/home/u", "", sweptTmp, 0, {"./tmp/e1", "./tmp/e1/e2"}},
      // The last argument is only the directory, never also the option -d.
      {"a directory named like an option",
       {"/d"},
       "/",
       "=/home/u",
       "",
       ExpectedRemoving("/d/e5") + ExpectedSummary(1, 1, 1),
       0,
       {"./d/e5"}},
      {"the option before it",
       {"/d", "/d"},
       "/",
       "=/home/u",
       "",
       ExpectedRemoving("/d/e5") + ExpectedRemoving("/d") + ExpectedSummary(2, 2, 2),
       0,
       {"./d", "./d/e5"}},
      // The working directory was removed: a relative argument has nothing to stand on.
      {"relative, working directory gone", {"tmp"}, "gone:/gone", "=/home/u", "", missing, 1, {"./gone"}},
      {"dot, working directory gone", {"."}, "gone:/gone", "=/home/u", "", missing, 1, {"./gone"}},
      {"dot dot, working directory gone", {"-d", ".."}, "gone:/gone", "=/home/u", "", missing, 1, {"./gone"}},
      {"absolute, working directory gone",
       {"/tmp"},
       "gone:/gone",
       "=/home/u",
       "",
       sweptTmp,
       0,
       {"./gone", "./tmp/e1", "./tmp/e1/e2"}},
      {"home, working directory gone",
       {"~"},
       "gone:/gone",
       "=/home/u",
       "",
       ExpectedRemoving("/home/u/e3") + ExpectedSummary(1, 1, 1),
       0,
       {"./gone", "./home/u/e3"}},
      // Without HOME the password database names the home directory; without
      // an entry there, "~" names none ("~/" must not become "/").
      {"HOME unset, no user entry", {"~"}, "/", "-", "", missing, 1, {}},
      {"HOME empty, no user entry", {"~/"}, "/", "=", "", missing, 1, {}},
      {"HOME unset, home from the user entry",
       {"~"},
       "/",
       "-",
       passwd,
       ExpectedRemoving("/home/u/e3") + ExpectedSummary(1, 1, 1),
       0,
       {"./home/u/e3"}},
      {"HOME empty, home from the user entry",
       {"~/"},
       "/",
       "=",
       passwd,
       ExpectedRemoving("/home/u/e3") + ExpectedSummary(1, 1, 1),
       0,
       {"./home/u/e3"}},
      {"an empty argument", {""}, "/tmp", "=/home/u", "", missing, 1, {}},
      {"an empty argument in the root", {"-d", ""}, "/", "=/home/u", "", missing, 1, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TChrootRun run = RunInChroot(c.args, c.workDir, c.home, c.passwd);
    ASSERT_EQ("", run.failure);
    EXPECT_EQ(c.wantOut, run.out);
    EXPECT_EQ(c.wantExit, run.exitCode);
    EXPECT_EQ(c.wantGone, run.gone);
  }
}

namespace {

// Like kChrootScript, with other roots about: a tmpfs at $1 is the chroot,
// with the program ($2), sleep and their libraries, /proc, and the tree /t
// that holds an empty chain, a file, a bind mount of the chroot's own root
// (/t/mnt) and /t/jail, the root of a process chrooted there; a second tmpfs
// beside it is the root of another process, outside the chroot. The
// arguments @OUTER@ and @JAIL@ become /proc/PID/root of those two processes
// (and their pids in the output become the names again). Prints the output,
// "@@exit=N", and the entries gone from either tmpfs ("./..." and "outer:./...").
const char kOtherRootsScript[] = R"sh(
set -eu
top=$1; binary=$2; shift 2
outer=$top.outer
outerPid=; jailPid=
trap 'kill $outerPid $jailPid 2>/dev/null || :' EXIT
mkdir -p "$outer"
mount -t tmpfs -o size=16m,mode=755 voidnest-outer "$outer"
mount -t tmpfs -o size=64m,mode=755 voidnest-chroot "$top"
mkdir -p "$top/bin" "$top/proc" "$top/a/b" "$top/t/e1/e2" "$top/t/keep" "$top/t/mnt" \
  "$top/t/jail/bin" "$top/t/jail/j1/j2" "$outer/bin" "$outer/o1/o2"
: > "$top/t/keep/file"
sleeper=$(readlink -f "$(command -v sleep)")
cp "$binary" "$top/bin/voidnest"
for root in "$top" "$top/t/jail" "$outer"; do
  cp "$sleeper" "$root/bin/sleep"
  for lib in $( { ldd "$binary"; ldd "$sleeper"; } | grep -o '/[^ ]*' | sort -u); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
mount --bind "$top" "$top/t/mnt"
mount -t proc -o ro proc "$top/proc"
chroot "$outer" /bin/sleep 1000 < /dev/null > /dev/null 2>&1 &
outerPid=$!
chroot "$top/t/jail" /bin/sleep 1000 < /dev/null > /dev/null 2>&1 &
jailPid=$!
# Until both have entered their roots.
until [ "$(stat -L -c %d:%i /proc/$outerPid/root 2>/dev/null)" = "$(stat -c %d:%i "$outer")" ] &&
      [ "$(stat -L -c %d:%i /proc/$jailPid/root 2>/dev/null)" = "$(stat -c %d:%i "$top/t/jail")" ]; do
  sleep 0.01
done
count=$#
for arg; do
  case $arg in
    @OUTER@) arg=/proc/$outerPid/root ;;
    @JAIL@) arg=/proc/$jailPid/root ;;
  esac
  set -- "$@" "$arg"
done
shift "$count"
list() { (cd "$top" && find . -path ./proc -prune -o -path ./t/mnt -prune -o -print; cd "$outer" && find . | sed 's/^/outer:/') | sort; }
before=$(list)
set +e
chroot "$top" /bin/voidnest "$@" > "$top.out" < /dev/null
code=$?
set -e
sed -e "s#/proc/$outerPid/#/proc/@OUTER@/#g" -e "s#/proc/$jailPid/#/proc/@JAIL@/#g" "$top.out"
echo "@@exit=$code"
after=$(list)
printf '%s\n' "$before" > "$top.before"
printf '%s\n' "$after" > "$top.after"
comm -23 "$top.before" "$top.after"
)sh";

}  // namespace

// The roots of other processes, reached through /proc or by their own path,
// and a bind mount of the root inside the tree: never swept, never entered.
TEST(RootRefusalTest, TheRootsOfOtherProcessesAndARootInsideTheTree) {
  if (!MayUseChroot()) GTEST_SKIP() << "needs root and unshare --mount to run the program in a throw-away chroot";
  const struct {
    std::vector<std::string> args;
    std::string wantOut;
    int wantExit;
    std::vector<std::string> wantGone;
  } kCases[] = {
      // The root of a process outside the chroot, as "/proc/1/root" is the system's.
      {{"@OUTER@"}, RefusalLine("/proc/@OUTER@/root"), 1, {}},
      {{"-d", "@OUTER@"}, RefusalLine("/proc/@OUTER@/root"), 1, {}},
      {{"@JAIL@"}, RefusalLine("/proc/@JAIL@/root"), 1, {}},
      {{"/t/jail"}, RefusalLine("/t/jail"), 1, {}},
      {{"/t/mnt"}, RefusalLine("/t/mnt"), 1, {}},
      // Inside the tree, the jail and the bind mount of "/" are neither
      // counted nor entered.
      {{"/t"},
       ExpectedRemoving("/t/e1/e2") + ExpectedRemoving("/t/e1") + ExpectedSummary(3, 2, 2),
       0,
       {"./t/e1", "./t/e1/e2"}},
  };
  for (const auto& c : kCases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += " \"" + arg + "\"";
    SCOPED_TRACE(trace);
    TTempDir place;
    const std::string top = place / "top";
    ASSERT_EQ(0, ::mkdir(top.c_str(), 0755));
    std::vector<std::string> command{"sh", "-c", kOtherRootsScript, "sh", top, VoidnestBinary()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    TRunOptions options;
    options.prefix = {"unshare", "--mount", "--propagation", "private"};
    options.env = {{"LC_ALL", "C"}};
    const TChrootRun run = ReadChrootRun(RunProgram("/bin/sh", command, options));
    ASSERT_EQ("", run.failure);
    EXPECT_EQ(c.wantOut, run.out);
    EXPECT_EQ(c.wantExit, run.exitCode);
    EXPECT_EQ(c.wantGone, run.gone);
  }
}

TEST(StartDirAccessTest, AStartDirectoryThatCannotBeReadIsAnError) {
  if (!TUnprivileged::Available()) GTEST_SKIP() << "setpriv cannot run the program as uid 65534";
  TTempDir place;
  ASSERT_EQ(0, ::chmod(place.Path().c_str(), 0755));
  const std::string binary = place / "voidnest";
  ASSERT_EQ(0, std::system(("cp '" + VoidnestBinary() + "' '" + binary + "'").c_str()));
  const std::string start = place / "t";
  const struct {
    mode_t mode;
    const char* want;  // after the quoted start directory
  } kCases[] = {
      {0, "Cannot read the directory "},
      {0300, "Cannot read the directory "},                    // search and write, no read
      {0600, "Cannot examine the entries of the directory "},  // read and write, no search
      {0400, "Cannot examine the entries of the directory "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mode));
    RemoveTree(start);
    ASSERT_EQ(0, ::mkdir(start.c_str(), 0755));
    BuildTree(start, {"e/", "f/g/"});
    TUnprivileged::GiveTo(start);
    ASSERT_EQ(0, ::chmod(start.c_str(), c.mode));
    TRunOptions options;
    options.prefix = TUnprivileged::Prefix();
    options.env = {{"LC_ALL", "C"}};
    const TRunResult result = RunProgram(binary, {"voidnest", "-d", start}, options);
    EXPECT_EQ(std::string(c.want) + "\"" + start + "\": Permission denied.\n", result.out);
    EXPECT_EQ(1, result.exitCode);
    ASSERT_EQ(0, ::chmod(start.c_str(), 0755));
    EXPECT_EQ((std::vector<std::string>{"e/", "f/", "f/g/"}), ListTree(start));
  }
}

TEST(StartDirAccessTest, AnEmptyArgumentNamesNoDirectory) {
  TTempDir place;
  BuildTree(place.Path(), {"e/", "f/g/"});
  const std::vector<std::string> kArgs[] = {{""}, {"-d", ""}, {"-r", "3", ""}};
  for (const auto& args : kArgs) {
    SCOPED_TRACE(args.size());
    std::vector<std::string> argv{"voidnest"};
    argv.insert(argv.end(), args.begin(), args.end());
    TRunOptions options;
    options.workDir = place.Path();
    const TRunResult result = RunProgram(VoidnestBinary(), argv, options);
    EXPECT_EQ(ExpectedErrorExit("voidnest", kMissingDirMessage), result.out);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ((std::vector<std::string>{"e/", "f/", "f/g/"}), ListTree(place.Path()));
  }
}

namespace {

// Whether the process has ended, left for RunProgram to collect.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The mask of signals the process catches, as /proc tells it.
unsigned long long CaughtSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

bool Catches(pid_t pid, int number) { return (CaughtSignals(pid) >> (number - 1) & 1) != 0; }

// Whether a thread of the process is blocked in the system call `number`: a
// sweep on threads writes from whichever thread holds the output then.
bool BlockedInCall(pid_t pid, long number) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream syscall(task.path() / "syscall");
    long blockedIn = -1;
    syscall >> blockedIn;
    if (blockedIn == number) return true;
  }
  return false;
}

// Waits, without a time limit of its own, until `ready` holds; false when the
// process ended first.
template <typename TReady>
bool WaitUntil(pid_t pid, TReady ready) {
  while (!ready()) {
    if (HasEnded(pid)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The directories of a Forest built below `root`, without the top.
std::vector<std::string> DirsOf(const std::string& root, const std::vector<std::string>& forest) {
  std::vector<std::string> dirs;
  for (const std::string& entry : forest) {
    if (!entry.empty()) dirs.push_back(root + "/" + entry.substr(0, entry.size() - 1));
  }
  return dirs;
}

// The options of every sweep in the tests of signals: the C locale.
TRunOptions SignalRun() {
  TRunOptions options;
  options.env = {{"LC_ALL", "C"}};
  return options;
}

// Checks an interrupted sweep's output against the tree: every directory of
// `before` that is gone has exactly one " ... OK" line and no other line names
// one, then the interrupted line and the summary follow. Returns the count removed.
size_t CheckInterruptedRecord(const std::string& out, const std::set<std::string>& before, const char* signalName,
                              size_t listed) {
  std::set<std::string> reported;
  std::istringstream lines(out);
  std::string line;
  const std::string prefix = "Removing directory: \"";
  const std::string suffix = "\" ... OK";
  size_t consumed = 0;
  while (std::getline(lines, line) && line.starts_with(prefix)) {
    consumed += line.size() + 1;
    EXPECT_TRUE(line.ends_with(suffix)) << line;
    const std::string path = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    EXPECT_TRUE(reported.insert(path).second) << "reported twice: " << path;
  }
  std::set<std::string> gone;
  for (const std::string& dir : before) {
    if (!PathExists(dir)) gone.insert(dir);
  }
  EXPECT_EQ(gone, reported);
  const size_t removed = reported.size();
  EXPECT_EQ(std::string("Sweep interrupted by ") + signalName + ".\n" +
                ExpectedSummary(static_cast<int>(listed), static_cast<int>(removed), static_cast<int>(removed)),
            out.substr(consumed));
  return removed;
}

std::string SweepDir(const std::string& parent) {
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? parent : "/tmp";
}

}  // namespace

// A large tree swept, stopped by each signal in turn during the walk, then
// once during the listing.
TEST(InterruptTest, ASignalLeavesATrueRecordOfALargeSweep) {
  TTempDir place(SweepDir("/dev/shm"));
  const std::string root = place / "tree";
  constexpr int kTops = 400;
  const std::vector<std::string> tree = Forest({kTops, 500}, "");
  ASSERT_NO_FATAL_FAILURE(BuildTree(root, tree));
  const std::vector<std::string> made = DirsOf(root, tree);
  ASSERT_EQ(static_cast<size_t>(kTops) * 501, made.size());
  std::set<std::string> remaining(made.begin(), made.end());
  const std::string outPath = place / "out";

  const struct {
    int number;
    const char* name;
  } kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  int lastTop = kTops - 1;
  for (const auto& sig : kSignals) {
    SCOPED_TRACE(sig.name);
    // The walk goes from the last directory to the first: the signal is sent
    // once the line of the last top-level directory left has been read. Until
    // the rest is read, the sweep gets no further than a pipe's worth of lines
    // (and the attempts that may run ahead of them), however late the signal.
    const std::string trigger = root + "/" + ForestName(lastTop, kTops);
    const std::string triggerLine = ExpectedRemoving(trigger);
    bool signalled = false;
    TRunOptions options = SignalRun();
    options.afterReadingOut = [&](pid_t pid, const std::string& out) {
      if (signalled || out.find(triggerLine) == std::string::npos) return;
      signalled = true;
      EXPECT_EQ(0, ::kill(pid, sig.number));
    };
    const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", root}, options);
    const std::string& out = result.out;
    ASSERT_TRUE(signalled) << "the program ended first, exit code " << result.exitCode << ", signal "
                           << result.termSignal << ", " << trigger << (PathExists(trigger) ? " still there" : " gone")
                           << "; it wrote:\n"
                           << out.substr(out.size() > 2000 ? out.size() - 2000 : 0) << result.err;
    ASSERT_EQ(0, result.termSignal) << "ended by signal " << result.termSignal;
    EXPECT_EQ(128 + sig.number, result.exitCode);
    const size_t removed = CheckInterruptedRecord(out, remaining, sig.name, remaining.size());
    EXPECT_GT(removed, 0u);
    EXPECT_LT(removed, remaining.size() / 2) << "the sweep was not stopped early";
    for (auto it = remaining.begin(); it != remaining.end();)
      it = PathExists(*it) ? std::next(it) : remaining.erase(it);
    const auto topExists = [&](int top) { return PathExists(root + "/" + ForestName(top, kTops)); };
    while (lastTop > 0 && !topExists(lastTop)) --lastTop;
  }

  // During the listing: nothing is removed, and the listing was cut short.
  // strace sends the signal as the first read of the start directory returns,
  // which the listing makes before it reads any directory below: the signal
  // comes while it lists, however the threads are scheduled. strace ends as
  // the program did. LeakSanitizer cannot work under a tracer and would end
  // a sanitized build with status 1, so it is off for this run.
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing (Debian package strace): the listing round cannot be timed";
  }
  TRunOptions options = SignalRun();
  options.stdoutPath = outPath;
  const TRunResult result = RunProgram(
      "/usr/bin/strace",
      {"strace", "-f", "-qq", "-o", "/dev/null", "-P", root, "-e", "trace=getdents64", "-e",
       "inject=getdents64:signal=SIGINT:when=1", "-E", "ASAN_OPTIONS=detect_leaks=0", VoidnestBinary(), root},
      options);
  ASSERT_EQ(0, result.termSignal) << "ended by signal " << result.termSignal;
  EXPECT_EQ(130, result.exitCode);
  const std::string& out = result.out;
  const std::string head = "Sweep interrupted by SIGINT.\nAll directories: ";
  ASSERT_TRUE(out.starts_with(head)) << out;
  const long listed = std::stol(out.substr(head.size()));
  EXPECT_LT(listed, static_cast<long>(remaining.size())) << "the listing was not stopped early";
  EXPECT_EQ("Sweep interrupted by SIGINT.\n" + ExpectedSummary(static_cast<int>(listed), 0, 0), out);
  size_t stillThere = 0;
  for (const std::string& dir : remaining) stillThere += PathExists(dir) ? 1u : 0u;
  EXPECT_EQ(remaining.size(), stillThere);
}

// The tree of the test below: 10 top directories of kWriteTestLeaves each.
// While the program waits in a write, its attempts run no further than
// kWalkMostAhead beyond the lines, which a pipe and its buffer hold two
// thousand of at most: 8,000 directories more remain, however it is scheduled.
constexpr int kWriteTestLeaves = static_cast<int>(kWalkMostAhead + 8000) / 10;
constexpr size_t kWriteTestDirs = 10 * (static_cast<size_t>(kWriteTestLeaves) + 1);

// The sweep blocked in a write to a full pipe: a first signal lets the attempt
// and its line complete once the pipe is read, a second one of the same kind
// ends the program at once, and an ignored one (as under nohup) changes nothing.
TEST(InterruptTest, WhileAWriteIsInProgress) {
  const struct {
    const char* name;
    int ignored;
    int signals;
    bool killed;
  } kCases[] = {
      {"one signal", 0, 1, false},
      {"a second signal of the same kind", 0, 2, true},
      {"SIGHUP ignored from the start", SIGHUP, 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TTempDir place(SweepDir("/dev/shm"));
    const std::string root = place / "tree";
    const std::vector<std::string> tree = Forest({10, kWriteTestLeaves}, "");
    ASSERT_NO_FATAL_FAILURE(BuildTree(root, tree));
    const std::vector<std::string> made = DirsOf(root, tree);
    ASSERT_EQ(kWriteTestDirs, made.size());
    const std::set<std::string> before(made.begin(), made.end());
    const int number = c.ignored != 0 ? c.ignored : SIGINT;
    TRunOptions options = SignalRun();
    options.ignoredSignal = c.ignored;
    bool sent = false;  // every signal of the case, each at its moment
    options.onStarted = [&](pid_t pid) {
      // Nobody reads yet, so the program blocks in write() once the pipe is full.
      if (!WaitUntil(pid, [&] { return BlockedInCall(pid, SYS_write); })) return;
      ASSERT_EQ(0, ::kill(pid, number));
      // The handler gives the default action back when it runs.
      if (c.ignored == 0 && !WaitUntil(pid, [&] { return !Catches(pid, number); })) return;
      if (c.signals == 2) {
        ASSERT_EQ(0, ::kill(pid, number));
      }
      sent = true;
    };
    const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", root}, options);
    ASSERT_TRUE(sent) << "the program ended first";
    const std::string& out = result.out;
    if (c.killed) {
      ASSERT_NE(0, result.termSignal);
      EXPECT_EQ(number, result.termSignal);
      size_t left = 0;
      for (const std::string& dir : made) left += PathExists(dir) ? 1u : 0u;
      EXPECT_GT(left, 0u);
    } else if (c.ignored != 0) {
      ASSERT_EQ(0, result.termSignal);
      EXPECT_EQ(0, result.exitCode);
      constexpr int kDirs = static_cast<int>(kWriteTestDirs);
      EXPECT_TRUE(out.ends_with(ExpectedSummary(kDirs, kDirs, kDirs)))
          << out.substr(out.size() > 200 ? out.size() - 200 : 0);
      EXPECT_EQ(std::vector<std::string>{}, ListTree(root));
    } else {
      ASSERT_EQ(0, result.termSignal);
      EXPECT_EQ(130, result.exitCode);
      const size_t removed = CheckInterruptedRecord(out, before, "SIGINT", before.size());
      EXPECT_GT(removed, 0u);
      EXPECT_LT(removed, before.size());
    }
  }
}
