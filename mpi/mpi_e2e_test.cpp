// voidnest-mpi through mpirun: the bytes of voidnest on the same trees (also
// where the listing cannot read a directory), the refusal of a top that
// differs between ranks, a rank killed mid-sweep, a rank whose mount dies.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// mpirun's own settings for every run: as root it needs both variables, and
// its session files go into the test's directory, not /tmp. Open MPI's
// plugins leave memory behind at the end (of modules unloaded by then, so
// no suppression can name them): a build under AddressSanitizer does not
// look for leaks in voidnest-mpi; voidnest's own tests still do in it.
// Under ThreadSanitizer, the reports of Open MPI's own code are suppressed.
TRunOptions MpiOptions(const TTempDir& session) {
  TRunOptions options;
  const char* tsanOptions = std::getenv("TSAN_OPTIONS");
  options.env.emplace("TSAN_OPTIONS", std::string(tsanOptions != nullptr ? tsanOptions : "") +
                                          ":suppressions=" + VOIDNEST_MPI_TSAN_SUPPRESSIONS);
  options.env.insert({{"LC_ALL", "C"},
                      {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                      {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
                      {"OMPI_MCA_orte_tmpdir_base", session.Path()},
                      {"TMPDIR", session.Path()},
                      {"ASAN_OPTIONS", "detect_leaks=0"}});
  return options;
}

std::vector<std::string> MpiRun(int ranks, const std::vector<std::string>& extra,
                                const std::vector<std::string>& args) {
  // A job that hangs is ended, and fails its test, rather than the test run.
  std::vector<std::string> command = {
      "/usr/bin/timeout", "-k",        "10",  "120", VOIDNEST_MPIRUN, "-n", std::to_string(ranks),
      "--oversubscribe",  "--bind-to", "none"};
  command.insert(command.end(), extra.begin(), extra.end());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

TRunResult RunMpi(const TTempDir& session, int ranks, const std::vector<std::string>& args, TRunOptions options,
                  const std::vector<std::string>& extra = {}) {
  const TRunOptions base = MpiOptions(session);
  options.env.insert(base.env.begin(), base.env.end());
  const std::vector<std::string> command = MpiRun(ranks, extra, args);
  return RunProgram(command[0], command, options);
}

// A shell script in `dir` that runs rank 1 as `rankOne` says ("$@" the
// program and its arguments) and every other rank as given.
std::string RankWrapper(const TTempDir& dir, const std::string& rankOne) {
  std::string path = dir / "rank-wrapper.sh";
  std::ofstream script(path);
  script << "#!/bin/sh\nif [ \"$OMPI_COMM_WORLD_RANK\" = 1 ]; then " << rankOne << "; fi\nexec \"$@\"\n";
  script.close();
  EXPECT_EQ(0, ::chmod(path.c_str(), 0755));
  return path;
}

// Every line "Removing directory: "P" ... OK" of `out` names a directory
// gone; where the ranks swept their own mounts at `mounted`, of the tree
// mounted there from `source`.
void ExpectEveryLineTrue(const std::string& out, const std::string& mounted = "", const std::string& source = "") {
  std::istringstream lines(out);
  const std::string start = "Removing directory: \"";
  const std::string okEnd = "\" ... OK";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) != 0 || line.size() < start.size() + okEnd.size()) continue;
    if (line.compare(line.size() - okEnd.size(), okEnd.size(), okEnd) != 0) continue;
    std::string path = line.substr(start.size(), line.size() - start.size() - okEnd.size());
    if (!mounted.empty() && path.rfind(mounted, 0) == 0) path = source + path.substr(mounted.size());
    EXPECT_FALSE(PathExists(path)) << line;
  }
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(MpiTest, TheBytesOfVoidnestOnRandomTrees) {
  TTempDir session;
  TTempDir temp;
  const std::string top = temp / "t";
  const std::vector<std::vector<std::string>> optionSets = {{}, {"-d"}, {"-r", "2"}};
  for (const uint32_t seed : {7U, 8U}) {
    const std::vector<std::string> entries = RandomTree(seed, 400);
    for (const std::vector<std::string>& options : optionSets) {
      std::vector<std::string> args = options;
      args.push_back(top);
      RemoveTree(top);
      BuildTree(top, entries);
      std::vector<std::string> oneArgs = {"voidnest"};
      oneArgs.insert(oneArgs.end(), args.begin(), args.end());
      TRunOptions plain;
      plain.env = {{"LC_ALL", "C"}};
      const TRunResult one = RunProgram(VoidnestBinary(), oneArgs, plain);
      const std::vector<std::string> left = ListTree(temp.Path());
      for (const int ranks : {1, 2, 4}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(ranks) + " ranks, " + Joined(args));
        RemoveTree(top);
        BuildTree(top, entries);
        std::vector<std::string> mpiArgs = {VOIDNEST_MPI_BINARY};
        mpiArgs.insert(mpiArgs.end(), args.begin(), args.end());
        const TRunResult shared = RunMpi(session, ranks, mpiArgs, {});
        EXPECT_EQ(one.out, shared.out);
        EXPECT_EQ(one.exitCode, shared.exitCode) << shared.err;
        EXPECT_EQ(left, ListTree(temp.Path()));
      }
    }
  }
  RemoveTree(top);
}

TEST(MpiTest, ScreensAndRefusalsOfVoidnest) {
  TTempDir session;
  TTempDir temp;
  BuildTree(temp.Path(), {"a/"});
  const std::vector<std::vector<std::string>> cases = {{"--help"}, {"-V"},          {"-r=-1", temp.Path()},
                                                       {"/"},      {temp / "none"}, {"-d=0", temp.Path()}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(Joined(args));
    std::vector<std::string> oneArgs = {"voidnest"};
    oneArgs.insert(oneArgs.end(), args.begin(), args.end());
    const TRunResult one = RunProgram(VoidnestBinary(), oneArgs);
    std::vector<std::string> mpiArgs = {VOIDNEST_MPI_BINARY};
    mpiArgs.insert(mpiArgs.end(), args.begin(), args.end());
    const TRunResult shared = RunMpi(session, 2, mpiArgs, {});
    // The screens name the program that runs.
    std::string out = shared.out;
    for (size_t at; (at = out.find("voidnest-mpi")) != std::string::npos;) out.replace(at, 12, "voidnest");
    EXPECT_EQ(one.out, out);
    EXPECT_EQ(one.exitCode, shared.exitCode);
  }
  EXPECT_EQ((std::vector<std::string>{"a/"}), ListTree(temp.Path()));
}

TEST(MpiTest, ATopThatDiffersOnARankIsRefused) {
  if (!MayUseChroot()) GTEST_SKIP() << "needs root and unshare --mount to give one rank a tmpfs over the top";
  TTempDir session;
  TTempDir temp;
  const std::string top = temp / "t";
  BuildTree(top, {"a/b/", "c/"});
  // Rank 1 alone sees a tmpfs at the top's path, in a mount namespace of its own.
  const std::string wrapper =
      RankWrapper(temp, "exec unshare --mount --propagation private sh -c 'mount -t tmpfs rank1 \"" + top +
                            "\" && exec \"$0\" \"$@\"' \"$@\"");
  const TRunResult result = RunMpi(session, 2, {wrapper, VOIDNEST_MPI_BINARY, top}, {});
  EXPECT_EQ("Refusing to sweep \"" + top + "\" on rank 1: it is another directory there than on rank 0 " +
                "(another file system is mounted at that path).\n",
            result.out);
  EXPECT_EQ(1, result.exitCode) << result.err;
  EXPECT_EQ((std::vector<std::string>{"a/", "a/b/", "c/"}), ListTree(top));
}

// Rank 1 runs under strace, which holds each of its removals for 2 ms, and is
// killed once rank 0 has written some lines.
class MpiFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || std::system("strace -V >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs root and strace to hold and kill one rank";
    }
    ASSERT_NO_FATAL_FAILURE(BuildTree(top_, Forest(10, 4, "")));
    wrapper_ = RankWrapper(temp_,
                           "exec strace -f -qq -o /dev/null -e trace=unlinkat -e inject=unlinkat:delay_enter=2000 "
                           "sh -c 'echo $$ > \"" +
                               pidFile_ + "\"; exec \"$0\" \"$@\"' \"$@\"");
  }

  // Runs the sweep, doing `action` once standard output has passed 4 KiB.
  TRunResult SweepDoing(const std::function<void()>& action, const std::vector<std::string>& extra) {
    TRunOptions options;
    bool done = false;
    options.beforeReadingOut = [&](size_t outRead) {
      if (done || outRead < 4096) return;
      done = true;
      action();
    };
    return RunMpi(session_, 2, {wrapper_, VOIDNEST_MPI_BINARY, top_}, options, extra);
  }

  pid_t RankOnePid() const {
    pid_t pid = 0;
    std::ifstream(pidFile_) >> pid;
    return pid;
  }

  TTempDir session_;
  TTempDir temp_;
  std::string top_ = temp_ / "t";
  std::string pidFile_ = temp_ / "rank1.pid";
  std::string wrapper_;
};

TEST_F(MpiFaultsTest, ARankKilledMidSweepWhereMpirunLetsTheJobGoOn) {
  const TRunResult result = SweepDoing([this] { ::kill(RankOnePid(), SIGKILL); }, {"--enable-recovery"});
  ExpectEveryLineTrue(result.out);
  const std::string ending = "ERankLost: Rank 1 ended during the sweep.\n";
  ASSERT_GE(result.out.size(), ending.size()) << result.err;
  EXPECT_EQ(ending, result.out.substr(result.out.size() - ending.size()));
  const size_t removed = CountOf(result.out, "\" ... OK\n");
  EXPECT_NE(std::string::npos, result.out.find("\nRemoved directories: " + std::to_string(removed) + "\n"));
  EXPECT_LT(removed, 11110U);
}

TEST_F(MpiFaultsTest, ARankKilledMidSweepByDefault) {
  // mpirun ends the job at once, and with it the copying of rank 0's output.
  const TRunResult result = SweepDoing([this] { ::kill(RankOnePid(), SIGKILL); }, {});
  ExpectEveryLineTrue(result.out);
  EXPECT_EQ(128 + SIGKILL, result.exitCode);
}

namespace {

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

}  // namespace

TEST_F(MpiFaultsTest, AnInterruptGivenToMpirun) {
  // Four times the directories: rank 0 alone runs at most 16,384 positions
  // ahead of the lines, which wait for rank 1's held batches, so it cannot
  // empty the tree in the second mpirun gives the job.
  ASSERT_NO_FATAL_FAILURE(BuildTree(top_, Forest(8, 5, "more/")));
  // Rank 1's parent is strace, whose parent is mpirun.
  const TRunResult result = SweepDoing([this] { ::kill(ParentOf(ParentOf(RankOnePid())), SIGINT); }, {});
  // mpirun passes no SIGINT on: it ends the job (SIGTERM to every rank, SIGKILL
  // a second later) and stops copying rank 0's output, its own status 1.
  ExpectEveryLineTrue(result.out);
  EXPECT_EQ(1, result.exitCode);
  EXPECT_FALSE(ListTree(top_).empty());
}

TEST_F(MpiFaultsTest, SigtermGivenToEveryRankEndsTheSweepAsOnOneMachine) {
  // As a batch system ends a job: every rank gets the signal, mpirun none.
  const TRunResult result = SweepDoing(
      [this] {
        const pid_t rankOne = RankOnePid();
        const pid_t mpirun = ParentOf(ParentOf(rankOne));
        std::ifstream children("/proc/" + std::to_string(mpirun) + "/task/" + std::to_string(mpirun) + "/children");
        for (pid_t child = 0; children >> child;) {
          if (child != ParentOf(rankOne)) ::kill(child, SIGTERM);
        }
        ::kill(rankOne, SIGTERM);
      },
      {});
  ExpectEveryLineTrue(result.out);
  const size_t removed = CountOf(result.out, "\" ... OK\n");
  const std::string ending =
      "Sweep interrupted by SIGTERM.\n\nAll directories: 11110\nEmpty directories: " + std::to_string(removed) +
      "\nRemoved directories: " + std::to_string(removed) + "\n";
  ASSERT_GE(result.out.size(), ending.size()) << result.err;
  EXPECT_EQ(ending, result.out.substr(result.out.size() - ending.size()));
  EXPECT_EQ(128 + SIGTERM, result.exitCode);
  EXPECT_FALSE(ListTree(top_).empty());
}

// Each rank in a mount namespace of its own with its own FUSE mount of one
// tree at one path, as the clients of a network file system; the server of
// rank 1's mount is killed mid-sweep, so that every call there fails with
// ENOTCONN: what rank 1 tries then is no directory's failure, and the job
// ends naming it, with a line for each outcome known and the summary.
TEST(MpiTest, ARankWhoseMountDiesEndsTheJobNamingIt) {
  const std::string fs = VOIDNEST_LATENCY_FS_BINARY;
  if (fs.empty() || ::access(fs.c_str(), X_OK) != 0 || ::geteuid() != 0 || ::access("/dev/fuse", W_OK) != 0 ||
      std::system("command -v fusermount3 >/dev/null && unshare --mount true") != 0) {
    GTEST_SKIP() << "needs root, /dev/fuse, fusermount3, unshare --mount and voidnest_latency_fs (fuse3) "
                    "to give each rank a FUSE mount of its own";
  }
  TTempDir session;
  TTempDir temp;
  const std::string source = temp / "source";
  const std::string mounted = temp / "mnt";
  const std::string servers = temp / "servers";
  ASSERT_EQ(0, ::mkdir(source.c_str(), 0755));
  ASSERT_NO_FATAL_FAILURE(BuildTree(source, Forest(10, 4)));
  ASSERT_EQ(0, ::mkdir(mounted.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(servers.c_str(), 0755));
  const std::string wrapper = temp / "client.sh";
  std::ofstream(wrapper) << "#!/bin/sh\nexec unshare --mount --propagation private sh -c '\n"
                         << "  \"" << fs << "\" --delay-us 500 --threads 8 \"" << source << "\" \"" << mounted
                         << "\" 2>/dev/null &\n"
                         << "  server=$!\n"
                         << "  echo $server > \"" << servers << "/$OMPI_COMM_WORLD_RANK\"\n"
                         << "  i=0\n"
                         << "  while [ \"$(stat -f -c %t \"" << mounted << "\")\" != 65735546 ]; do\n"
                         << "    i=$((i + 1)); [ $i -lt 1000 ] || exit 97; sleep 0.01\n"
                         << "  done\n"
                         << "  \"$@\"\n"
                         << "  status=$?\n"
                         << "  kill -TERM $server 2>/dev/null\n"
                         << "  wait $server\n"
                         << "  exit $status' client \"$@\"\n";
  ASSERT_EQ(0, ::chmod(wrapper.c_str(), 0755));
  const std::string top = mounted + "/t";
  TRunOptions options;
  bool killed = false;
  options.beforeReadingOut = [&](size_t outRead) {
    if (killed || outRead < 4096) return;
    killed = true;
    pid_t server = 0;
    std::ifstream(servers + "/1") >> server;
    EXPECT_EQ(0, ::kill(server, SIGKILL));
  };
  const TRunResult result = RunMpi(session, 2, {wrapper, VOIDNEST_MPI_BINARY, top}, options);
  ASSERT_TRUE(killed) << result.out << result.err;
  ExpectEveryLineTrue(result.out, mounted, source);
  EXPECT_EQ(std::string::npos, result.out.find("FAILED")) << result.out;
  const std::string ending =
      "ERankLost: Rank 1: Cannot reach \"" + top + "\" any more: Transport endpoint is not connected.\n";
  ASSERT_GE(result.out.size(), ending.size()) << result.err;
  EXPECT_EQ(ending, result.out.substr(result.out.size() - ending.size()));
  const size_t removed = CountOf(result.out, "\" ... OK\n");
  EXPECT_NE(std::string::npos, result.out.find("\nRemoved directories: " + std::to_string(removed) + "\n"));
  EXPECT_LT(removed, 11110U);
  EXPECT_EQ(1, result.exitCode) << result.err;
}

TEST(MpiTest, OnATerminalTheLinesOfVoidnestOnATerminal) {
  TTempDir session;
  TTempDir temp;
  const std::string top = temp / "t";
  const std::vector<std::string> entries = {"a/b/", "c\x01/", "d/f", "e\x1b[2J/"};
  const auto underScript = [&](const std::string& command) {
    RemoveTree(top);
    BuildTree(top, entries);
    TRunOptions options = MpiOptions(session);
    // script(1) gives mpirun a terminal, which turns "\n" into "\r\n".
    TRunResult result = RunProgram("/usr/bin/script", {"script", "-qec", command, "/dev/null"}, options);
    for (size_t at; (at = result.out.find("\r\n")) != std::string::npos;) result.out.replace(at, 2, "\n");
    return result;
  };
  const TRunResult one = underScript(VoidnestBinary() + " '" + top + "'");
  std::string mpi;
  for (const std::string& word : MpiRun(2, {}, {VOIDNEST_MPI_BINARY, top})) mpi += "'" + word + "' ";
  const TRunResult shared = underScript(mpi);
  EXPECT_EQ(0, shared.exitCode) << shared.err;
  // The names' controls shown as "?", as voidnest shows them there.
  EXPECT_NE(std::string::npos, one.out.find("/t/c?\" ... OK"));
  EXPECT_EQ(one.out, shared.out);
  // Into a pipe, though each rank's own output is a pseudo-terminal of
  // Open MPI's, the names go out byte for byte.
  RemoveTree(top);
  BuildTree(top, entries);
  const TRunResult piped = RunMpi(session, 2, {VOIDNEST_MPI_BINARY, top}, {});
  EXPECT_NE(std::string::npos, piped.out.find("/t/c\x01\" ... OK\n")) << piped.out;
}

// As the unprivileged user, directories the listing cannot read in full: one
// it cannot open (0300, a file inside) among empty ones, one whose entries it
// cannot examine (0600), and a top of that kind, refused before anything is
// removed. Every rank decides as voidnest does from what the listing noted.
TEST(MpiTest, DirectoriesTheListingCannotReadAsVoidnest) {
  if (!TUnprivileged::Available()) GTEST_SKIP() << "setpriv cannot run the programs as uid 65534";
  TTempDir place;
  TTempDir session;
  TUnprivileged::GiveTo(session.Path());
  ASSERT_EQ(0, ::chmod(place.Path().c_str(), 0755));
  // The clone lies out of the unprivileged user's reach: the programs and
  // the suppressions go where it can read them.
  const std::string voidnest = place / "voidnest";
  const std::string voidnestMpi = place / "voidnest-mpi";
  const std::string suppressions = place / "tsan_suppressions.txt";
  ASSERT_EQ(0, std::system(("cp '" + VoidnestBinary() + "' '" + VOIDNEST_MPI_BINARY + "' '" +
                            VOIDNEST_MPI_TSAN_SUPPRESSIONS + "' '" + place.Path() + "'")
                               .c_str()));
  const std::string top = place / "t";
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, mode_t>> modes;  // below the top; "" the top itself
    const char* voidnestSays;                           // a part of voidnest's output
  } kCases[] = {
      {"unopened", {"a/", "b/f", "c/d/", "e/"}, {{"b", 0300}}, "/t/b\" ... FAILED\n"},
      {"unexamined", {"a/", "b/x/", "c/d/"}, {{"b", 0600}}, "/t/b\" ... FAILED\n"},
      {"top unexamined", {"a/", "c/d/"}, {{"", 0600}}, "Cannot examine the entries of the directory "},
  };
  for (const auto& c : kCases) {
    const auto build = [&] {
      RemoveTree(top);
      ASSERT_EQ(0, ::mkdir(top.c_str(), 0755));
      BuildTree(top, c.entries);
      TUnprivileged::GiveTo(top);
      for (const auto& [path, mode] : c.modes)
        ASSERT_EQ(0, ::chmod((path.empty() ? top : top + "/" + path).c_str(), mode));
    };
    const auto left = [&] {
      for (const auto& [path, mode] : c.modes) ::chmod((path.empty() ? top : top + "/" + path).c_str(), 0755);
      return ListTree(top);
    };
    {
      // With the top to go too, which the listing's failure there must stop.
      const std::vector<std::string> args = {"-d", top};
      build();
      TRunOptions plain;
      plain.prefix = TUnprivileged::Prefix();
      plain.env = {{"LC_ALL", "C"}};
      std::vector<std::string> oneArgs = {"voidnest"};
      oneArgs.insert(oneArgs.end(), args.begin(), args.end());
      const TRunResult one = RunProgram(voidnest, oneArgs, plain);
      const std::vector<std::string> oneLeft = left();
      EXPECT_NE(std::string::npos, one.out.find(c.voidnestSays)) << c.name << ": " << one.out;
      for (const int ranks : {1, 2, 4}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(ranks) + " ranks, " + Joined(args));
        build();
        TRunOptions unprivileged;
        unprivileged.prefix = TUnprivileged::Prefix();
        const char* tsanOptions = std::getenv("TSAN_OPTIONS");
        unprivileged.env.emplace(
            "TSAN_OPTIONS", std::string(tsanOptions != nullptr ? tsanOptions : "") + ":suppressions=" + suppressions);
        std::vector<std::string> mpiArgs = {voidnestMpi};
        mpiArgs.insert(mpiArgs.end(), args.begin(), args.end());
        const TRunResult shared = RunMpi(session, ranks, mpiArgs, unprivileged);
        EXPECT_EQ(one.out, shared.out) << shared.err;
        EXPECT_EQ(one.exitCode, shared.exitCode);
        EXPECT_EQ(oneLeft, left());
      }
    }
  }
  RemoveTree(top);
}

namespace {

// The getdents64 calls of `command` and of every process it starts, counted by strace.
size_t DirReadsOf(const TTempDir& temp, const std::vector<std::string>& command, const TRunOptions& options) {
  const std::string counts = temp / "strace.txt";
  std::vector<std::string> traced = {"strace", "-f", "-c", "-e", "trace=getdents64", "-o", counts};
  traced.insert(traced.end(), command.begin(), command.end());
  const TRunResult result = RunProgram("/usr/bin/strace", traced, options);
  EXPECT_EQ(0, result.exitCode) << result.err;
  std::ifstream file(counts);
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string percent, seconds, perCall, calls, name;
    if (words >> percent >> seconds >> perCall >> calls >> name && name == "getdents64") return std::stoul(calls);
  }
  return 0;
}

}  // namespace

// What the listing read in full is not read again to be refused: on a tree of
// directories that each hold a file, the ranks read no more directories than
// on an empty tree, where each of the thousand would be read once more.
TEST(MpiTest, ARefusedDirectoryTheListingReadIsNotReadAgain) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace to count the reads";
  TTempDir session;
  TTempDir temp;
  const std::string full = temp / "full";
  const std::string empty = temp / "empty";
  std::vector<std::string> entries;
  entries.reserve(1000);
  for (int dir = 0; dir < 1000; ++dir) entries.push_back("d" + std::to_string(dir) + "/f");
  BuildTree(full, entries);
  ASSERT_EQ(0, ::mkdir(empty.c_str(), 0755));
  TRunOptions options = MpiOptions(session);
  for (const int ranks : {2, 4}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    const size_t onFull = DirReadsOf(temp, MpiRun(ranks, {}, {VOIDNEST_MPI_BINARY, full}), options);
    const size_t onEmpty = DirReadsOf(temp, MpiRun(ranks, {}, {VOIDNEST_MPI_BINARY, empty}), options);
    EXPECT_GT(onEmpty, 0U);
    EXPECT_LT(onFull, onEmpty + 100) << "on the full tree " << onFull << ", on the empty one " << onEmpty;
  }
  EXPECT_EQ(1000U, ListTree(full).size() / 2);
}
