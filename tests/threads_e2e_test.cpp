// The sweep on threads against the sweep on one thread: on the same random
// trees, byte-identical output, the same exit status and the same tree left.
// The one-thread sweep is the same program confined to one processor; into a
// pipe and on a terminal.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Modes that make a sweep fail as an unprivileged user: no writing (the
// directories inside stay), no reading (the content goes unseen), nothing.
void LockSomeDirs(const std::string& root, const std::vector<std::string>& entries, uint32_t seed) {
  std::mt19937 random(seed ^ 0x5eedu);
  const mode_t kModes[] = {0555, 0300, 0000, 0100};
  std::vector<std::pair<std::string, mode_t>> locks;
  for (const std::string& entry : entries) {
    if (entry.back() != '/' || random() % 25 != 0) continue;
    locks.emplace_back(root + "/" + entry, kModes[random() % 4]);
  }
  // Deepest first: a user who is not root reaches a directory only while the
  // ones above it are still open.
  std::stable_sort(locks.begin(), locks.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [path, mode] : locks) ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
}

// The line where two outputs part, from each.
std::string FirstDifference(const std::string& one, const std::string& all) {
  size_t at = 0;
  while (at < one.size() && at < all.size() && one[at] == all[at]) ++at;
  const size_t begin = one.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = begin == std::string::npos ? 0 : begin + 1;
  const auto lineAt = [from](const std::string& text) { return text.substr(from, text.find('\n', from) - from); };
  return "one thread: \"" + lineAt(one) + "\"\nthreads:    \"" + lineAt(all) + "\"";
}

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int usable = 0;
    cpu_ = FirstUsableProcessor(&usable);
    ASSERT_GE(cpu_, 0) << "sched_getaffinity failed";
    if (usable < 2)
      GTEST_SKIP() << "only one processor is usable here, so the sweep cannot "
                      "use threads";
    ASSERT_EQ(0, ::chmod(place_.Path().c_str(), 0755));
    binary_ = place_ / "voidnest";
    ASSERT_EQ(0, std::system(("cp '" + VoidnestBinary() + "' '" + binary_ + "'").c_str()));
    root_ = place_ / "tree";
  }

  struct TSweepSeen {
    TRunResult result;
    std::vector<std::string> left;
  };

  // Builds the tree afresh and sweeps it, on one processor or on all.
  TSweepSeen BuildAndSweep(const std::vector<std::string>& entries, uint32_t seed, bool unprivileged,
                           const std::vector<std::string>& options, bool oneProcessor, bool onTerminal) {
    RemoveTree(root_);
    BuildTree(root_, entries);
    if (unprivileged) {
      TUnprivileged::GiveTo(root_);
      LockSomeDirs(root_, entries, seed);
    }
    TRunOptions run;
    run.env = {{"LC_ALL", "C"}};
    run.onTerminal = onTerminal;
    if (oneProcessor) run.prefix = {"taskset", "-c", std::to_string(cpu_)};
    if (unprivileged) {
      for (const std::string& word : TUnprivileged::Prefix()) run.prefix.push_back(word);
    }
    std::vector<std::string> args = {"voidnest"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(root_);
    TSweepSeen seen{RunProgram(binary_, args, run), {}};
    seen.left = ListTree(root_);
    return seen;
  }

  // Sweeps random trees on one processor and on all, and compares.
  void CompareOnRandomTrees(bool unprivileged, bool onTerminal) {
    const std::vector<std::vector<std::string>> kOptions = {{}, {"-d"}, {"-r", "3"}};
    int okLines = 0;
    int failedLines = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      const std::vector<std::string>& options = kOptions[seed % kOptions.size()];
      SCOPED_TRACE("seed " + std::to_string(seed) + (options.empty() ? "" : ", " + options[0]));
      const std::vector<std::string> entries = RandomTree(seed, 3000);
      const TSweepSeen one = BuildAndSweep(entries, seed, unprivileged, options, true, onTerminal);
      const TSweepSeen all = BuildAndSweep(entries, seed, unprivileged, options, false, onTerminal);
      EXPECT_EQ("", one.result.err);
      EXPECT_EQ("", all.result.err);
      EXPECT_EQ(one.result.exitCode, all.result.exitCode);
      // Two long texts printed whole say little; the first line that differs
      // says more.
      EXPECT_TRUE(one.result.out == all.result.out) << FirstDifference(one.result.out, all.result.out);
      EXPECT_EQ(one.left, all.left);
      for (size_t at = 0; (at = one.result.out.find(" ... OK\n", at)) != std::string::npos; ++at) ++okLines;
      for (size_t at = 0; (at = one.result.out.find(" ... FAILED\n", at)) != std::string::npos; ++at) ++failedLines;
    }
    // The trees are such that both kinds of line occur where directories are locked.
    EXPECT_GT(okLines, 1000);
    if (unprivileged) {
      EXPECT_GT(failedLines, 10);
    }
  }

  TTempDir place_{PathExists("/dev/shm") ? "/dev/shm" : "/tmp"};
  int cpu_ = -1;
  std::string binary_;
  std::string root_;
};

// The random trees swept by the user running the tests, and then by an
// unprivileged user (see TUnprivileged) on trees with some directories
// locked, so that removals fail too. On a terminal the walk on all
// processors reads ahead on threads, the one on one processor reads itself.
TEST_F(ThreadsTest, SameOutputAndTreeAsOneThreadOnRandomTrees) { CompareOnRandomTrees(false, false); }

TEST_F(ThreadsTest, SameOutputAndTreeAsOneThreadOnRandomTreesUnprivileged) {
  if (!TUnprivileged::Available()) GTEST_SKIP() << "setpriv cannot run the program as uid 65534";
  CompareOnRandomTrees(true, false);
}

TEST_F(ThreadsTest, SameOutputOnATerminalAsOneThread) { CompareOnRandomTrees(false, true); }

TEST_F(ThreadsTest, SameOutputOnATerminalAsOneThreadUnprivileged) {
  if (!TUnprivileged::Available()) GTEST_SKIP() << "setpriv cannot run the program as uid 65534";
  CompareOnRandomTrees(true, true);
}

// Few descriptors to spare, most of the limit taken by descriptors the
// program inherited: the threads share what is left, and the walk runs out
// of none that the one-thread walk would have had.
TEST_F(ThreadsTest, DescriptorsInheritedAndFewLeft) {
  std::vector<std::string> entries;
  for (int chain = 0; chain < 12; ++chain) {
    std::string path = "c" + std::to_string(chain) + "/";
    for (int depth = 0; depth < 60; ++depth) {
      entries.push_back(path);
      path += "d/";
    }
    entries.push_back(path + "keep");
    entries.push_back("c" + std::to_string(chain) + "/d/d/d/side/");
  }
  std::string outputs[2];
  for (const bool oneProcessor : {true, false}) {
    SCOPED_TRACE(oneProcessor ? "one processor" : "all processors");
    RemoveTree(root_);
    BuildTree(root_, entries);
    // 300 descriptors inherited of 512: about 200 left, for two workers.
    std::string command =
        "ulimit -n 512 && for i in $(seq 300); do exec "
        "{fd}</dev/null; done && exec ";
    if (oneProcessor) command += "taskset -c " + std::to_string(cpu_) + " ";
    command += "'" + binary_ + "' '" + root_ + "'";
    TRunOptions run;
    run.env = {{"LC_ALL", "C"}};
    const TRunResult result = RunProgram("/bin/bash", {"bash", "-c", command}, run);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(0, result.exitCode);
    outputs[oneProcessor ? 0 : 1] = result.out;
  }
  EXPECT_TRUE(
      outputs[0].ends_with("\nAll directories: 744\nEmpty directories: "
                           "12\nRemoved directories: 12\n"))
      << outputs[0];
  EXPECT_EQ(outputs[0], outputs[1]);
}

// A limit on the address space that the sweep on one thread fits in, with a
// forest of 111,110 directories: the threads' stacks must fit beside it, and
// a thread that does not fit means one thread fewer, never a failed sweep.
TEST_F(ThreadsTest, AnAddressSpaceThatOneThreadFitsIn) {
  if (const std::string sanitizer = SanitizerInBuild(); !sanitizer.empty())
    GTEST_SKIP() << sanitizer << " reserves more address space than the limit this test sets";
  std::string outputs[2];
  for (const bool oneProcessor : {true, false}) {
    SCOPED_TRACE(oneProcessor ? "one processor" : "all processors");
    RemoveTree(root_);
    ASSERT_NO_FATAL_FAILURE(BuildTree(root_, Forest(10, 5, "")));
    std::string command = "ulimit -v 18000 && exec ";
    if (oneProcessor) command += "taskset -c " + std::to_string(cpu_) + " ";
    command += "'" + binary_ + "' '" + root_ + "'";
    TRunOptions run;
    run.env = {{"LC_ALL", "C"}};
    const TRunResult result = RunProgram("/bin/bash", {"bash", "-c", command}, run);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{}, ListTree(root_));
    outputs[oneProcessor ? 0 : 1] = result.out;
  }
  EXPECT_TRUE(
      outputs[0].ends_with("\nAll directories: 111110\nEmpty directories: 111110\nRemoved directories: 111110\n"))
      << outputs[0].substr(outputs[0].size() > 300 ? outputs[0].size() - 300 : 0);
  EXPECT_TRUE(outputs[0] == outputs[1]) << FirstDifference(outputs[0], outputs[1]);
}

}  // namespace
