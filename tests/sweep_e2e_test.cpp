// The sweep through the built program: output byte for byte, exit codes, and
// what is left on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

TRunResult Sweep(const std::string& dir, TRunOptions options = {}) {
  options.env.emplace("LC_ALL", "C");
  return RunProgram(VoidnestBinary(), {"voidnest", dir}, options);
}

}  // namespace

TEST(SweepTest, NestedChainsGoInOneRunDeepestFirst) {
  TTempDir temp;
  const std::string& r = temp.Path();
  BuildTree(r, {"a/b/c/", "a/d/", "e/", "keep/f", "keep/sub/", "B/"});
  const TRunResult result = Sweep(r);
  // Sorted without regard to case: a, a/b, a/b/c, a/d, B, e, keep, keep/sub; walked backwards.
  EXPECT_EQ(ExpectedRemoving(r + "/keep/sub") + ExpectedRemoving(r + "/e") + ExpectedRemoving(r + "/B") +
                ExpectedRemoving(r + "/a/d") + ExpectedRemoving(r + "/a/b/c") + ExpectedRemoving(r + "/a/b") +
                ExpectedRemoving(r + "/a") + ExpectedSummary(8, 7, 7),
            result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ((std::vector<std::string>{"keep/", "keep/f"}), ListTree(r));
}

TEST(SweepTest, ContentOfAnyKindKeepsADirectory) {
  TTempDir temp;
  const std::string& r = temp.Path();
  BuildTree(r, {"hidden/.x", "dangling/l->nowhere", "dirlink/l->../hidden", "filelink/l->../hidden/.x", "fifo/p|",
                "hiddendir/.d/.e"});
  const TRunResult result = Sweep(r);
  EXPECT_EQ(ExpectedSummary(7, 0, 0), result.out);  // no progress line, no empty line
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ((std::vector<std::string>{"dangling/", "dangling/l", "dirlink/", "dirlink/l", "fifo/", "fifo/p",
                                      "filelink/", "filelink/l", "hidden/", "hidden/.x", "hiddendir/", "hiddendir/.d/",
                                      "hiddendir/.d/.e"}),
            ListTree(r));
}

TEST(SweepTest, StartDirectoryWithoutSubdirectoriesIsKept) {
  TTempDir temp;
  const TRunResult result = Sweep(temp.Path());
  EXPECT_EQ(ExpectedSummary(0, 0, 0), result.out);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_TRUE(PathExists(temp.Path()));
}

TEST(SweepTest, ATerminalGetsTheSameLines) {
  TTempDir temp;
  const std::string& r = temp.Path();
  BuildTree(r, {"a/b/", "c/f", "d/"});
  TRunOptions options;
  options.env = {{"LC_ALL", "C"}};
  options.onTerminal = true;
  const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", r}, options);
  ASSERT_EQ(0, result.exitCode) << result.out << result.err;
  EXPECT_EQ(
      ExpectedRemoving(r + "/d") + ExpectedRemoving(r + "/a/b") + ExpectedRemoving(r + "/a") + ExpectedSummary(4, 3, 3),
      result.out);
}

TEST(SweepTest, ChainLongerThanAnyPathTheKernelTakes) {
  TTempDir temp;
  BuildTree(temp.Path(), {"x/"});  // a sibling, so the chain is not alone
  // The chain is built one level at a time: no single path handed to the
  // kernel may be this long.
  const std::string name(40, 'n');
  std::string path = temp.Path();
  std::vector<std::string> removals;
  ASSERT_EQ(0, ::chdir(temp.Path().c_str()));
  for (int level = 0; level < 220; ++level) {
    ASSERT_EQ(0, ::mkdir(name.c_str(), 0755));
    ASSERT_EQ(0, ::chdir(name.c_str()));
    path += "/" + name;
    removals.insert(removals.begin(), ExpectedRemoving(path));
  }
  ASSERT_EQ(0, ::chdir("/"));
  ASSERT_GT(path.size(), 8u * 1024);
  const TRunResult result = Sweep(temp.Path());
  std::string want = ExpectedRemoving(temp.Path() + "/x");
  for (const auto& line : removals) want += line;
  EXPECT_EQ(want + ExpectedSummary(221, 221, 221), result.out);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(temp.Path()));
}

// Standard output that cannot be written cannot carry the report of its own
// failure: one line on standard error says it, whether the failure came at
// the last flush (a few lines), in the middle of a sweep (thousands), or under
// a screen or an error exit; the exit code is 1. A pipe whose reader has gone
// is the exception, below.
TEST(SweepTest, FailedWritesAreToldOnStandardError) {
  TTempDir temp;
  const std::vector<std::string> many = Forest(3000, 1, "");
  const struct {
    const char* title;
    std::vector<std::string> tree;
    std::vector<std::string> args;  // the tree's directory last unless empty
    bool toDevFull;                 // or a pipe that is closed before the program writes
    const char* reason;             // empty: no line, exit code 141
  } kCases[] = {
      {"a small sweep", {"a/", "b/c/"}, {}, true, "No space left on device"},
      {"a sweep of thousands", many, {}, true, "No space left on device"},
      {"the help screen", {}, {"--help"}, true, "No space left on device"},
      {"the version banner", {}, {"-V"}, true, "No space left on device"},
      {"an error exit", {}, {"-r=x", "t"}, true, "No space left on device"},
      {"an unknown option", {"a/"}, {"--dry-run", "{T}"}, true, "No space left on device"},
      // The reader has gone: the end of a process that SIGPIPE ended, quietly.
      {"a small sweep, closed pipe", {"a/", "b/c/"}, {}, false, ""},
      {"a sweep of thousands, closed pipe", many, {}, false, ""},
      {"the help screen, closed pipe", {}, {"--help"}, false, ""},
      {"an error exit, closed pipe", {}, {"-r=x", "t"}, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    RemoveTree(temp / "t");
    BuildTree(temp / "t", c.tree);
    std::vector<std::string> args{"voidnest"};
    for (const std::string& arg : c.args) args.push_back(arg == "{T}" ? temp / "t" : arg);
    if (c.args.empty()) args.push_back(temp / "t");
    TRunOptions options;
    options.env = {{"LC_ALL", "C"}};
    if (c.toDevFull) {
      options.stdoutPath = "/dev/full";
    } else {
      options.closeStdoutEarly = true;
    }
    const TRunResult result = RunProgram(VoidnestBinary(), args, options);
    EXPECT_EQ(0, result.termSignal);
    if (*c.reason == '\0') {
      EXPECT_EQ(141, result.exitCode);
      EXPECT_EQ("", result.err);
    } else {
      EXPECT_EQ(1, result.exitCode);
      EXPECT_EQ(std::string("voidnest: write error: ") + c.reason + "\n", result.err);
    }
  }
}

TEST(SweepTest, PipeClosedByAReaderAfterTheFirstLine) {
  TTempDir temp;
  BuildTree(temp.Path(), Forest(3000, 1, ""));
  const TRunResult result = RunProgram(
      "/bin/bash",
      {"bash", "-c", "'" + VoidnestBinary() + "' '" + temp.Path() + "' | head -1 >/dev/null; echo ${PIPESTATUS[0]}"});
  // As find and bfs end there, by SIGPIPE: 141, and nothing said.
  EXPECT_EQ("141\n", result.out);
  EXPECT_EQ("", result.err);
}

TEST(SweepTest, ALinkSwappedInBeforeTheRemovalLeadsNowhereOutside) {
  TTempDir temp;
  const std::string t = temp.Path() + "/t";
  BuildTree(temp.Path(), {"t/a/inner/", "t/z/", "outside/inner/"});
  TRunOptions options;
  // At the first removal (of t/z) t/a becomes a link to a directory outside
  // that holds an empty "inner" of its own.
  options.env = {{"LD_PRELOAD", VOIDNEST_SWAP_PRELOAD},
                 {"VOIDNEST_SWAP_DIR", t + "/a"},
                 {"VOIDNEST_SWAP_AWAY", temp.Path() + "/moved"},
                 {"VOIDNEST_SWAP_LINK_TARGET", temp.Path() + "/outside"}};
  const TRunResult result = Sweep(t, options);
  EXPECT_EQ(ExpectedRemoving(t + "/z") + ExpectedRemoving(t + "/a/inner", "FAILED") +
                ExpectedRemoving(t + "/a", "FAILED") + ExpectedSummary(3, 3, 1, 2),
            result.out);
  EXPECT_EQ(1, result.exitCode);
  EXPECT_EQ("", result.err);
  EXPECT_EQ((std::vector<std::string>{"moved/", "moved/inner/", "outside/", "outside/inner/", "t/", "t/a"}),
            ListTree(temp.Path()));
}

// The start directory's parent turned into a link to another directory that
// holds an empty directory of the same name, at the first removal: with -d
// the start directory goes from the directory it was found in, and the other
// one, never examined, stays.
TEST(SweepTest, TheStartDirectoryGoesFromTheParentItWasFoundIn) {
  TTempDir temp;
  const std::string start = temp.Path() + "/p/tree";
  BuildTree(temp.Path(), {"p/tree/x/y/", "q/tree/"});
  TRunOptions options;
  options.env = {{"LD_PRELOAD", VOIDNEST_SWAP_PRELOAD},
                 {"VOIDNEST_SWAP_DIR", temp.Path() + "/p"},
                 {"VOIDNEST_SWAP_AWAY", temp.Path() + "/p.away"},
                 {"VOIDNEST_SWAP_LINK_TARGET", temp.Path() + "/q"},
                 {"LC_ALL", "C"}};
  const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", "-d", start}, options);
  EXPECT_EQ(ExpectedRemoving(start + "/x/y") + ExpectedRemoving(start + "/x") + ExpectedRemoving(start) +
                ExpectedSummary(3, 3, 3),
            result.out);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("", result.err);
  EXPECT_EQ((std::vector<std::string>{"p", "p.away/", "q/", "q/tree/"}), ListTree(temp.Path()));
}

TEST(SweepTest, ExhaustedMemoryIsReportedAfterTheSummary) {
  if (const std::string sanitizer = SanitizerInBuild(); !sanitizer.empty())
    GTEST_SKIP() << sanitizer << " reserves more address space than the limit this test sets";
  TTempDir temp;
  const std::string padding(70, 'p');
  std::vector<std::string> entries;
  entries.reserve(60000);
  for (int i = 0; i < 60000; ++i) entries.push_back(std::to_string(i) + padding + "/");
  BuildTree(temp.Path(), entries);
  // 12 MB of address space lets the program start but not hold 60,000 such paths.
  const TRunResult result = RunProgram(
      "/bin/bash", {"bash", "-c", "ulimit -v 12000 && exec '" + VoidnestBinary() + "' '" + temp.Path() + "'"});
  EXPECT_EQ(ExpectedSummary(0, 0, 0) + "EOutOfMemory: Out of memory\n", result.out);
  EXPECT_EQ(1, result.exitCode);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(60000u, ListTree(temp.Path()).size());
}

class UnprivilegedSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TUnprivileged::Available()) << "setpriv cannot run a command as uid 65534";
    ASSERT_EQ(0, ::chmod(place_.Path().c_str(), 0755));
    binary_ = place_ / "voidnest";
    ASSERT_EQ(0, std::system(("cp '" + VoidnestBinary() + "' '" + binary_ + "'").c_str()));
    root_ = place_ / "tree";
  }
  TRunResult SweepAsNobody() {
    TRunOptions options;
    options.prefix = TUnprivileged::Prefix();
    options.env = {{"LC_ALL", "C"}};
    return RunProgram(binary_, {"voidnest", root_}, options);
  }
  TTempDir place_;
  std::string binary_;
  std::string root_;
};

TEST_F(UnprivilegedSweepTest, PermissionsDecideWhatCanBeReadAndRemoved) {
  const struct {
    const char* name;
    std::vector<std::string> entries;
    const char* lockedDir;
    mode_t mode;
    std::string wantOut;  // with R for the tree
    int wantExit;
  } kCases[] = {
      {"unreadable empty directory is removed", {"u/"}, "u", 0, ExpectedRemoving("R/u") + ExpectedSummary(1, 1, 1), 0},
      {"unreadable directory with content fails",
       {"u/f"},
       "u",
       0,
       ExpectedRemoving("R/u", "FAILED") + ExpectedSummary(1, 1, 0, 1),
       1},
      {"readable but not searchable directory yields nothing",
       {"u/f", "u/sub/"},
       "u",
       0444,
       ExpectedRemoving("R/u", "FAILED") + ExpectedSummary(1, 1, 0, 1),
       1},
      {"searchable but not readable directory yields nothing",
       {"u/f"},
       "u",
       0111,
       ExpectedRemoving("R/u", "FAILED") + ExpectedSummary(1, 1, 0, 1),
       1},
      {"readable and searchable directory with content is kept",
       {"u/f", "u/.h"},
       "u",
       0500,
       ExpectedSummary(1, 0, 0),
       0},
      {"parent without write permission",
       {"p/e/"},
       "p",
       0555,
       ExpectedRemoving("R/p/e", "FAILED") + ExpectedSummary(2, 1, 0, 1),
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemoveTree(root_);
    ASSERT_EQ(0, ::mkdir(root_.c_str(), 0755));
    BuildTree(root_, c.entries);
    TUnprivileged::GiveTo(root_);
    ASSERT_EQ(0, ::chmod((root_ + "/" + c.lockedDir).c_str(), c.mode));
    const TRunResult result = SweepAsNobody();
    std::string want = c.wantOut;
    for (size_t at; (at = want.find("\"R/")) != std::string::npos;) want.replace(at + 1, 1, root_);
    EXPECT_EQ(want, result.out);
    EXPECT_EQ(c.wantExit, result.exitCode);
    EXPECT_EQ("", result.err);
  }
}
