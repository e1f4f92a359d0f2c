// The sweep at the edges of what it is given: the largest depth, a tree far
// deeper than the descriptors the process may hold, too few descriptors to
// reach a directory at all, and a start directory that is the root of a file
// system with a mount point inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

// A chain of `depth` directories named c below `root`, made one level at a
// time, and the sweep's lines for it, deepest first.
std::string MakeChain(const std::string& root, int depth) {
  std::string path = root;
  std::string lines;
  for (int level = 0; level < depth; ++level) {
    path += "/c";
    if (::mkdir(path.c_str(), 0755) != 0) return {};
    lines.insert(0, ExpectedRemoving(path));
  }
  return lines;
}

TRunResult RunInShell(const std::string& script, const std::vector<std::string>& args) {
  TRunOptions options;
  options.env = {{"LC_ALL", "C"}};
  options.prefix = {"bash", "-c", script};
  return RunProgram(VoidnestBinary(), args, options);
}

}  // namespace

TEST(LimitsTest, TheLargestDepths) {
  const struct {
    const char* value;
    bool sweepsAll;  // the whole chain goes; otherwise only direct subdirectories are candidates
    bool rejected;
  } kCases[] = {
      {"2147483647", true, false},
      {"$7FFFFFFF", true, false},
      // Beyond 32 signed bits: refused, not cut to the low bits (1 and 0).
      {"4294967297", false, true},
      {"$100000000", false, true},
      {"2147483648", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    TTempDir temp;
    const std::string chain = MakeChain(temp.Path(), 12);
    ASSERT_FALSE(chain.empty());
    TRunOptions options;
    options.env = {{"LC_ALL", "C"}};
    const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", "-r", c.value, temp.Path()}, options);
    if (c.rejected) {
      EXPECT_EQ(ExpectedErrorExit("voidnest", std::string("Invalid recurse depth value: ") + c.value +
                                                  ". Should be a non-negative integer."),
                result.out);
      EXPECT_EQ(1, result.exitCode);
      EXPECT_EQ(12u, ListTree(temp.Path()).size());
    } else if (c.sweepsAll) {
      EXPECT_EQ(chain + ExpectedSummary(12, 12, 12), result.out);
      EXPECT_EQ(0, result.exitCode);
      EXPECT_EQ(std::vector<std::string>{}, ListTree(temp.Path()));
    } else {
      EXPECT_EQ(ExpectedSummary(1, 0, 0), result.out);
      EXPECT_EQ(0, result.exitCode);
    }
    EXPECT_EQ("", result.err);
  }
}

// Every directory of a 300-deep chain is reached by descriptor: far more than
// the process may hold open at once, the more so when most of its
// descriptors are taken before it starts.
TEST(LimitsTest, AChainDeeperThanTheDescriptorLimit) {
  const struct {
    const char* title;
    const char* script;
  } kCases[] = {
      {"a limit of 32", "ulimit -n 32 && exec \"$0\" \"$@\""},
      {"a limit of 8", "ulimit -n 8 && exec \"$0\" \"$@\""},
      {"a limit of 32 with 24 descriptors inherited",
       "ulimit -n 32 && for fd in $(seq 3 26); do eval \"exec $fd</dev/null\"; done && exec \"$0\" \"$@\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    TTempDir temp;
    ASSERT_EQ(0, ::mkdir((temp.Path() + "/x").c_str(), 0755));
    const std::string chain = MakeChain(temp.Path(), 300);
    ASSERT_FALSE(chain.empty());
    const TRunResult result = RunInShell(c.script, {"voidnest", temp.Path()});
    EXPECT_EQ(ExpectedRemoving(temp.Path() + "/x") + chain + ExpectedSummary(301, 301, 301), result.out);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(std::vector<std::string>{}, ListTree(temp.Path()));
  }
}

// The start directory is the root of a tmpfs mounted for the test, in a
// mount namespace of the test's own; inside it, mnt is an empty tmpfs of its
// own and full one that holds a file and an empty directory. A mount point
// cannot be removed: its attempt is reported as failed, and nothing below it
// is lost. What is left is listed after the program's output.
TEST(LimitsTest, AFileSystemRootWithMountPointsInside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount tmpfs file systems in a private mount namespace";
  const std::string setUp =
      "mount -t tmpfs -o size=1m tmpfs \"$M\" && cd \"$M\" && mkdir -p a/b keep mnt full && : >keep/f && "
      "mount -t tmpfs -o size=64k tmpfs mnt && mount -t tmpfs -o size=64k tmpfs full && mkdir full/e && "
      ": >full/data || exit 99; cd /; ";
  const std::string sweepAndList =
      "\"$V\" $OPTION \"$M\"; status=$?; echo '-- left:'; cd \"$M\" && find . | sort; "
      "exit $status";
  const struct {
    const char* title;
    const char* option;
    const char* extraSetUp;
    std::string want;  // with M for the start directory
  } kCases[] = {
      {"mount points inside", "", "",
       ExpectedRemoving("M/mnt", "FAILED") + ExpectedRemoving("M/full/e") + ExpectedRemoving("M/a/b") +
           ExpectedRemoving("M/a") + ExpectedSummary(6, 4, 3, 1) +
           "-- left:\n.\n./full\n./full/data\n./keep\n./keep/f\n./mnt\n"},
      {"the root itself with -d", "-d", "rm -r keep && umount mnt full && rmdir mnt full && ",
       ExpectedRemoving("M/a/b") + ExpectedRemoving("M/a") + ExpectedRemoving("M", "FAILED") +
           ExpectedSummary(3, 3, 2, 1) + "-- left:\n.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    TTempDir temp;
    const std::string m = temp.Path() + "/m";
    ASSERT_EQ(0, ::mkdir(m.c_str(), 0755));
    const std::string script = "M=\"$1\" V=\"$0\" OPTION='" + std::string(c.option) + "'; " + setUp + "cd \"$M\" && " +
                               c.extraSetUp + "cd / && " + sweepAndList;
    TRunOptions options;
    options.env = {{"LC_ALL", "C"}};
    options.prefix = {"unshare", "-m", "sh", "-c", script};
    const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", m}, options);
    ASSERT_NE(99, result.exitCode) << "cannot mount tmpfs file systems (unshare -m, mount -t tmpfs): " << result.err;
    std::string want = c.want;
    for (size_t at; (at = want.find("\"M")) != std::string::npos;) want.replace(at + 1, 1, m);
    EXPECT_EQ(want, result.out);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("", result.err);
  }
}

// Too few descriptors to reach every directory: the sweep says which one it
// could not open and why, after the summary of what it did, and ends with
// exit status 1; nothing below that directory is taken for empty, so
// nothing is removed.
TEST(LimitsTest, TooFewDescriptorsToReachADirectory) {
  // UndefinedBehaviorSanitizer, which comes with AddressSanitizer here,
  // checks the type of the object of a virtual call (the calls on the tree)
  // through a pipe the first time it meets it, and these limits leave it no
  // two descriptors by then.
  if (SanitizerInBuild() == "AddressSanitizer")
    GTEST_SKIP() << "the sanitizers' run-time needs descriptors of its own where the limit leaves the program "
                    "only the top's and one more";
  const struct {
    const char* limit;
    const char* option;
    const char* want;  // with T for the tree
  } kCases[] = {
      // Beside standard input, output and error and the top, one is left:
      // a/b's parent takes it, and a/b finds none.
      {"5", "",
       "All directories: 0\nEmpty directories: 0\nRemoved directories: 0\n"
       "EOutOfResources: Cannot read the directory \"T/a/b\": Too many open files\n"},
      // With -d the top's parent is held too, and the top cannot be read.
      {"5", "-d",
       "All directories: 0\nEmpty directories: 0\nRemoved directories: 0\n"
       "EOutOfResources: Cannot read the directory \"T\": Too many open files\n"},
      {"4", "", "Cannot read the directory \"T\": Too many open files.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.limit) + " " + c.option);
    TTempDir temp;
    const std::string tree = temp / "T";
    BuildTree(temp.Path(), {"T/a/b/c/", "T/e/"});
    std::vector<std::string> args{"voidnest"};
    if (c.option[0] != '\0') args.emplace_back(c.option);
    args.push_back(tree);
    // Only standard input, output and error are passed on, whatever the
    // test runner left open.
    const TRunResult result = RunInShell(
        "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; exec prlimit --nofile=" +
            std::string(c.limit) + " \"$0\" \"$@\"",
        args);
    std::string want = c.want;
    for (size_t at; (at = want.find("\"T")) != std::string::npos;) want.replace(at + 1, 1, tree);
    EXPECT_EQ(want, result.out);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("", result.err);
    EXPECT_EQ((std::vector<std::string>{"T/", "T/a/", "T/a/b/", "T/a/b/c/", "T/e/"}), ListTree(temp.Path()));
  }
}
