// End-to-end test of the sweep under limits on the address space and on data:
// every limit under which one thread sweeps a tree sweeps it on threads too,
// and under a lower one the program says that memory ran out.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

// Standard error without the lines in which a coverage build's profile
// runtime says it had no room to write its profile at exit: they come from
// the instrumentation, not from the program, and only where its profile file
// is named.
std::string WithoutProfileErrors(const std::string& err) {
  if (std::getenv("LLVM_PROFILE_FILE") == nullptr) return err;
  std::string kept;
  for (size_t begin = 0; begin < err.size();) {
    const size_t end = std::min(err.find('\n', begin), err.size() - 1) + 1;
    const std::string line = err.substr(begin, end - begin);
    if (!line.starts_with("LLVM Profile Error: ")) kept += line;
    begin = end;
  }
  return kept;
}

// What a run under a limit came to.
enum TLimitedRun : int32_t { lrNotStarted = 0, lrSwept = 1, lrOutOfMemory = 2, lrDiedSilently = 3 };

class AddressSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_ = FirstUsableProcessor(&usable_);
    ASSERT_GE(cpu_, 0) << "sched_getaffinity failed";
    ASSERT_NO_FATAL_FAILURE(BuildTree(root_, Forest(10, 4, "")));
    const TRunResult reference = RunProgram(VoidnestBinary(), {"voidnest", root_}, Options());
    reference_ = reference.out;
    ASSERT_TRUE(reference_.ends_with(ExpectedSummary(11110, 11110, 11110))) << reference_.substr(0, 300);
  }

  TRunOptions Options() const {
    TRunOptions options;
    options.env = {{"LC_ALL", "C"}};
    return options;
  }

  // Sweeps a whole forest under a limit of `bytes` (prlimit's option
  // `limit`, "--as" or "--data"), on one processor or on all.
  TLimitedRun SweepUnder(const std::string& limit, size_t bytes, bool oneProcessor) {
    if (!intact_) {
      RemoveTree(root_);
      BuildTree(root_, Forest(10, 4, ""));
      intact_ = true;
    }
    TRunOptions run = Options();
    run.prefix = {"prlimit", limit + "=" + std::to_string(bytes)};
    if (oneProcessor) run.prefix.insert(run.prefix.begin(), {"taskset", "-c", std::to_string(cpu_)});
    TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", root_}, run);
    result.err = WithoutProfileErrors(result.err);
    if (result.exitCode == 127 && result.out.empty() &&
        (result.err.find("error while loading shared libraries") != std::string::npos ||
         result.err.find("cannot allocate TLS data structures for initial thread") != std::string::npos)) {
      // The dynamic loader could not map the program's libraries, or its
      // thread-local data: it never ran.
      return lrNotStarted;
    }
    if (result.termSignal != 0 && result.out.empty() && result.err.empty()) {
      // Below what the loader needs to map the libraries, a large program
      // (the coverage build's, under a limit on data) can die before the
      // loader says anything: it never ran where it cannot even show its
      // version under the same limit. The test checks that a sweep dies
      // without a word only under such a limit.
      if (RunProgram(VoidnestBinary(), {"voidnest", "-V"}, run).out.empty()) return lrNotStarted;
      return lrDiedSilently;
    }
    const bool swept = result.exitCode == 0;
    if (swept) {
      EXPECT_TRUE(result.out == reference_) << result.out.substr(0, 300);
      EXPECT_EQ(std::vector<std::string>{}, ListTree(root_));
    } else {
      EXPECT_EQ(1, result.exitCode);
      // Whatever ran out is named in the last line, which needs no memory.
      const std::string kLine = "EOutOfMemory: Out of memory\n";
      EXPECT_TRUE(result.out == kLine || result.out.ends_with("\n" + kLine)) << result.out;
    }
    // What was removed is made again before the next run.
    intact_ = result.out.find("Removing") == std::string::npos;
    EXPECT_EQ("", result.err);
    return swept ? lrSwept : lrOutOfMemory;
  }

  // The limits of `limit` from 1 MiB up to 64 MiB, on one processor or on
  // all: once one sweeps the forest, every greater one does, and the threads
  // need no more than one thread; below, the program says that memory ran out.
  void SweepsUnderEveryLimitThatOneThreadSweepsUnder(const std::string& limit);

  int cpu_ = -1;
  int usable_ = 0;
  TTempDir place_{PathExists("/dev/shm") ? "/dev/shm" : "/tmp"};
  const std::string root_ = place_ / "forest";
  std::string reference_;
  bool intact_ = false;  // the forest stands whole
};

TEST_F(AddressSpaceTest, EveryLimitThatOneThreadSweepsUnderSweepsOnThreadsToo) {
  if (const std::string sanitizer = SanitizerInBuild(); !sanitizer.empty())
    GTEST_SKIP() << sanitizer << " reserves more address space than the limits this test sets";
  SweepsUnderEveryLimitThatOneThreadSweepsUnder("--as");
}

// The stacks of the threads are data: a limit on data is one more on them.
TEST_F(AddressSpaceTest, EveryLimitOnDataThatOneThreadSweepsUnderSweepsOnThreadsToo) {
  if (const std::string sanitizer = SanitizerInBuild(); !sanitizer.empty())
    GTEST_SKIP() << sanitizer << " maps more data than the limits this test sets";
  SweepsUnderEveryLimitThatOneThreadSweepsUnder("--data");
}

void AddressSpaceTest::SweepsUnderEveryLimitThatOneThreadSweepsUnder(const std::string& limit) {
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr size_t kMostMiB = 64;
  // The first limit that swept on one processor, and on all.
  size_t firstSwept[2] = {0, 0};
  // The greatest limit under which the loader could not map the libraries,
  // and the greatest under which the process died without a word.
  size_t mostNotStarted = 0;
  size_t mostDiedSilently = 0;
  for (const bool oneProcessor : {true, false}) {
    if (!oneProcessor && usable_ < 2) continue;
    size_t& first = firstSwept[oneProcessor ? 0 : 1];
    for (size_t mib = 1; mib <= kMostMiB; ++mib) {
      SCOPED_TRACE(std::to_string(mib) + " MiB" + (oneProcessor ? ", one processor" : ", all processors"));
      const TLimitedRun seen = SweepUnder(limit, mib * kMiB, oneProcessor);
      if (seen == lrNotStarted) mostNotStarted = std::max(mostNotStarted, mib);
      if (seen == lrDiedSilently) mostDiedSilently = std::max(mostDiedSilently, mib);
      if (seen == lrSwept && first == 0) first = mib;
      EXPECT_TRUE(first == 0 || seen == lrSwept) << "after sweeping at " << first << " MiB";
    }
  }
  EXPECT_TRUE(mostDiedSilently == 0 || mostDiedSilently < mostNotStarted)
      << "died without a word at " << mostDiedSilently << " MiB, where the libraries could be mapped";
  ASSERT_GT(firstSwept[0], 0) << "one thread did not sweep under " << kMostMiB << " MiB";
  if (usable_ >= 2) {
    EXPECT_GT(firstSwept[1], 0);
    EXPECT_LE(firstSwept[1], firstSwept[0]);
  }
  // Just below what one thread needs memory runs out at every step, each
  // time it runs out somewhere else; every one of them says so.
  for (size_t bytes = (firstSwept[0] - 2) * kMiB; bytes < firstSwept[0] * kMiB; bytes += 64 << 10) {
    for (const bool oneProcessor : {true, false}) {
      if (!oneProcessor && usable_ < 2) continue;
      SCOPED_TRACE(std::to_string(bytes >> 10) + " KiB" + (oneProcessor ? ", one processor" : ", all processors"));
      const TLimitedRun seen = SweepUnder(limit, bytes, oneProcessor);
      EXPECT_TRUE(seen != lrDiedSilently || bytes < mostNotStarted * kMiB) << "died without a word";
    }
  }
}

}  // namespace
