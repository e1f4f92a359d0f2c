// Standard output failing under the program: a write that fails once, a file
// that reaches the size limit, a file system that fills up, an output closed
// or taking nothing from the start. The program never dies by a signal, says
// so in one line on standard error, ends with exit code 1, and what reaches
// the output is what a complete run would have printed up to the failure,
// followed by the summary when it fits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/parallel_walk.h"
#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

// Some 16,000 directories of progress lines. A write that fails past 64 KiB
// must stop the walk before its end: by then up to 64 KiB more wait in the
// buffer and kWalkMostAhead removals may run ahead of the lines, some 10,500
// directories in all, however the threads are scheduled.
constexpr int kDirCount = static_cast<int>(kWalkMostAhead) + 8000;

// The last bytes of `text`, for a failure message.
std::string Tail(const std::string& text) { return text.substr(text.size() > 300 ? text.size() - 300 : 0); }

class FaultsTest : public ::testing::Test {
 protected:
  // The tree of `dirs` empty directories t/d0.., made again where a sweep
  // has removed some.
  void BuildDirs(int dirs) { ASSERT_NO_FATAL_FAILURE(BuildTree(temp_.Path(), Forest(dirs, 1))); }

  // What a complete run prints for the tree of kDirCount directories: every
  // one removed, the last by name first.
  std::string CompleteOutput() const {
    std::string out;
    for (int dir = kDirCount - 1; dir >= 0; --dir) out += ExpectedRemoving(tree_ + "/" + ForestName(dir, kDirCount));
    return out + ExpectedSummary(kDirCount, kDirCount, kDirCount);
  }

  int DirsLeft() { return static_cast<int>(ListTree(tree_).size()); }

  TRunResult Sweep(TRunOptions options) {
    options.env.emplace("LC_ALL", "C");
    return RunProgram(VoidnestBinary(), {"voidnest", tree_}, options);
  }

  // The output of a run stopped by a write that failed for good, for
  // `reason`: whatever reached the file is the complete run's output up to
  // some point.
  void ExpectCutShort(const TRunResult& result, const std::string& reason) {
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("voidnest: write error: " + reason + "\n", result.err);
    EXPECT_FALSE(result.out.empty());
    const std::string complete = CompleteOutput();
    ASSERT_GT(complete.size(), 2u * 64 * 1024);
    EXPECT_LT(result.out.size(), complete.size());
    EXPECT_TRUE(complete.starts_with(result.out)) << Tail(result.out);
    // The failed write stopped the walk.
    EXPECT_GT(DirsLeft(), 0);
  }

  TTempDir temp_;
  const std::string tree_ = temp_ / "t";
};

// "Label: N\n" in `text`, read as N; -1 when absent.
int CountAfter(const std::string& text, const std::string& label) {
  const size_t at = text.rfind(label);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + label.size());
}

}  // namespace

TEST_F(FaultsTest, AWriteThatFailsOnceLeavesAnHonestSummaryAndOneLineOnStandardError) {
  for (const char* failing : {"1", "2"}) {
    SCOPED_TRACE(std::string("failing write ") + failing);
    BuildDirs(kDirCount);
    TRunOptions options;
    options.stdoutPath = temp_ / "out.txt";
    options.env = {{"LD_PRELOAD", VOIDNEST_FAIL_WRITES_PRELOAD}, {"VOIDNEST_FAIL_WRITE", failing}};
    const TRunResult result = Sweep(options);
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("voidnest: write error: Input/output error\n", result.err);
    // The failed buffer is lost; the walk stops; the summary of what was done
    // follows whatever was written before.
    const int removed = CountAfter(result.out, "Removed directories: ");
    ASSERT_GT(removed, 0) << result.out;
    const std::string tail = "\nAll directories: " + std::to_string(kDirCount) +
                             "\nEmpty directories: " + std::to_string(removed) +
                             "\nRemoved directories: " + std::to_string(removed) + "\n";
    ASSERT_TRUE(result.out.ends_with(tail)) << Tail(result.out);
    const std::string before = result.out.substr(0, result.out.size() - tail.size());
    EXPECT_TRUE(CompleteOutput().starts_with(before)) << Tail(before);
    EXPECT_EQ(std::string(failing) == "1", before.empty());
    EXPECT_TRUE(before.empty() || before.ends_with("\n"));
    // Every directory the summary counts as removed is gone, and no other.
    EXPECT_EQ(kDirCount - removed, DirsLeft());
  }
}

// A standard output that takes no write at all is found out before anything
// is touched: once, with it closed, the first directory opened became
// descriptor 1 and some 1,500 removals went by before a write failed. One
// directory shows any removal.
TEST_F(FaultsTest, StandardOutputThatCannotBeWrittenIsRefusedBeforeAnythingIsTouched) {
  const struct {
    const char* redirection;
    std::vector<std::string> args;  // the tree last
  } kCases[] = {{">&-", {}}, {"1</dev/null", {}}, {">&-", {"-d"}}, {">&-", {"--help"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.redirection) + (c.args.empty() ? "" : " " + c.args.front()));
    BuildDirs(1);
    TRunOptions options;
    options.env = {{"LC_ALL", "C"}};
    options.prefix = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirection};
    std::vector<std::string> args{"voidnest"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(tree_);
    const TRunResult result = RunProgram(VoidnestBinary(), args, options);
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("voidnest: write error: Bad file descriptor\n", result.err);
    EXPECT_EQ(1, DirsLeft());
    EXPECT_TRUE(PathExists(tree_));
  }
}

// An output that cannot take the first line stops the sweep at the first
// removal: that line is passed on at once, also on many threads, not after
// a buffer's worth of removals.
TEST_F(FaultsTest, OutputThatTakesNoLineStopsTheSweepAtTheFirstRemoval) {
  for (const bool toDevFull : {true, false}) {
    SCOPED_TRACE(toDevFull ? "/dev/full" : "a pipe whose reader has gone");
    BuildDirs(kDirCount);
    TRunOptions options;
    if (toDevFull) {
      options.stdoutPath = "/dev/full";
    } else {
      options.closeStdoutEarly = true;
    }
    const TRunResult result = Sweep(options);
    EXPECT_EQ(0, result.termSignal);
    EXPECT_EQ(toDevFull ? 1 : 141, result.exitCode);
    EXPECT_EQ(toDevFull ? "voidnest: write error: No space left on device\n" : "", result.err);
    EXPECT_EQ(kDirCount - 1, DirsLeft());
  }
}

TEST_F(FaultsTest, OutputBeyondTheFileSizeLimit) {
  BuildDirs(kDirCount);
  TRunOptions options;
  options.stdoutPath = temp_ / "out.txt";
  // Past the limit a write fails (EFBIG), or the kernel's SIGXFSZ ends the process.
  options.prefix = {"sh", "-c", "ulimit -f 64 && exec \"$0\" \"$@\""};
  ExpectCutShort(Sweep(options), "File too large");
}

// The faults of a file system the test mounts, which needs root.
class FaultsAsRootTest : public FaultsTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs in a private mount namespace";
  }
};

TEST_F(FaultsAsRootTest, OutputToAFileSystemThatFillsUp) {
  BuildDirs(kDirCount);
  const std::string mountPoint = temp_ / "small";
  ASSERT_EQ(0, ::mkdir(mountPoint.c_str(), 0755));
  // In a mount namespace of its own, a 64 KiB tmpfs receives the output,
  // which is then shown on the shell's standard output.
  TRunOptions options;
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 99; \"$1\" \"$2\" >\"$0/out\"; status=$?; "
      "cat \"$0/out\"; exit $status";
  options.prefix = {"unshare", "-m", "sh", "-c", script, mountPoint};
  const TRunResult result = Sweep(options);
  ASSERT_NE(99, result.exitCode) << "cannot mount a tmpfs (unshare -m, mount -t tmpfs): " << result.err;
  ExpectCutShort(result, "No space left on device");
}
