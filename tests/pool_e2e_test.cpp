// The sweep on a file system whose every call is a round trip: the project's
// FUSE file system (bench/latency_fs.cpp), which mirrors a directory and
// waits in every call. Its kind is found from the real mount, at the top and
// inside a local tree; the output is that of the sweep on one thread; and a
// tree that changes under a sweep with many calls in flight loses nothing not
// empty. How many calls each kind keeps in flight, and on which threads, the
// sweep through the fake of its calls shows (app/sweep_test.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/latency_mount.h"
#include "tests/test_support.h"

namespace {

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
    run.onTerminal = terminal;
    return RunProgram(binary_, args, run);
  }

  TTempDir place_{PathExists("/dev/shm") ? "/dev/shm" : "/tmp"};
  int cpu_ = -1;
  int usable_ = 0;
  std::string binary_;
  std::string source_;
  std::string mountPoint_;
};

// The kind of a file system is found from the real mount, at the top (its
// type) and inside a tmpfs tree (the mount table, before the listing): swept
// on one processor, where a tmpfs alone keeps to one thread, the listing and
// the removals on the FUSE file system have calls in flight together. Inside
// the tmpfs every directory of the mount (its root a name the mount table
// writes with an escape) holds a file, so its calls in flight are the
// listing's alone; the tmpfs around it goes.
TEST_F(PoolTest, TheKindOfARealMountIsFound) {
  const std::vector<std::string> tree = Forest(6, 3);
  BuildTree(place_ / "local", tree);
  const TRunResult local = Sweep(place_ / "local/t", {}, true);
  ASSERT_EQ(0, local.exitCode) << local.out;
  {
    SCOPED_TRACE("at the top");
    TLatencyMount mount(source_, mountPoint_, place_.Path());
    ASSERT_TRUE(mount.Mount());
    BuildTree(source_, tree);
    mount.TakePeaks();
    const TRunResult result = Sweep(mountPoint_ + "/t", {}, true);
    const TPeaks peaks = mount.TakePeaks();
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(local.out.substr(local.out.find("\nAll directories:")),
              result.out.substr(result.out.find("\nAll directories:")));
    EXPECT_EQ(std::vector<std::string>{"t/"}, ListTree(source_));
    EXPECT_GT(peaks.listing, 1);
    EXPECT_GT(peaks.removals, 1);
  }
  ClearSource();
  SCOPED_TRACE("inside a tmpfs tree");
  TLatencyMount mount(source_, place_ / "outer/t/nas 1", place_.Path());
  BuildTree(place_ / "outer", {"t/nas 1/"});
  ASSERT_TRUE(mount.Mount());
  BuildTree(place_ / "outer", Forest(4, 2));
  std::vector<std::string> held = Forest(6, 3, "f/");
  for (size_t at = 0, dirs = held.size(); at < dirs; ++at) held.push_back(held[at] + "keep");
  BuildTree(source_, held);
  mount.TakePeaks();
  const TRunResult result = Sweep(place_ / "outer/t", {}, true);
  const TPeaks peaks = mount.TakePeaks();
  EXPECT_EQ(0, result.exitCode) << result.out;
  EXPECT_EQ(held.size(), ListTree(source_).size());
  // The tmpfs holds the top, the mount point and what is seen through it.
  EXPECT_EQ(2 + held.size(), ListTree(place_ / "outer").size());
  EXPECT_GT(peaks.listing, 1);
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
