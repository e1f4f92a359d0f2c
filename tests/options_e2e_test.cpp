// The tool's options observed through the built program: the depth in its
// accepted and rejected forms, the ways of giving the options, and the start
// directory as typed. A chain of six nested empty directories shows the depth:
// a sweep lists min(depth, 6) levels of it (the first level always), and only a
// depth of six or more lets it go completely.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

constexpr int32_t kChainLength = 6;
const std::vector<std::string> kChain = {"t/a/b/c/d/e/f/"};
const std::vector<std::string> kChainLeft = {"t/",         "t/a/",         "t/a/b/",        "t/a/b/c/",
                                             "t/a/b/c/d/", "t/a/b/c/d/e/", "t/a/b/c/d/e/f/"};

// The sweep's whole output for the chain below `start` swept with `depth`;
// with `removeStart` the start directory, shown as `shownStart`, is a candidate too.
std::string ExpectedChainSweep(const std::string& start, int32_t depth, bool removeStart = false,
                               const std::string& shownStart = "") {
  const int32_t listed = depth < 1 ? 1 : (depth > kChainLength ? kChainLength : depth);
  const int32_t all = listed + (removeStart ? 1 : 0);
  if (listed < kChainLength) {
    return "All directories: " + std::to_string(all) + "\nEmpty directories: 0\nRemoved directories: 0\n";
  }
  std::vector<std::string> paths;  // the deepest first, as they are removed
  std::string path = start;
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) paths.insert(paths.begin(), path += std::string("/") + name);
  std::string out;
  for (const std::string& removed : paths) out += "Removing directory: \"" + removed + "\" ... OK\n";
  if (removeStart) out += "Removing directory: \"" + (shownStart.empty() ? start : shownStart) + "\" ... OK\n";
  const std::string count = std::to_string(all);
  return out + "\nAll directories: " + count + "\nEmpty directories: " + count + "\nRemoved directories: " + count +
         "\n";
}

// What is left below the fixture's root after such a sweep.
std::vector<std::string> ExpectedLeft(int32_t depth, bool removeStart = false) {
  if (depth < kChainLength) return kChainLeft;
  if (removeStart) return {};
  return {"t/"};
}

std::string DepthMessage(const std::string& shown) {
  return "Invalid recurse depth value: " + shown + ". Should be a non-negative integer.";
}

class OptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    BuildTree(temp_.Path(), kChain);
    root_ = std::filesystem::canonical(temp_.Path()).string();
    start_ = root_ + "/t";
  }
  void Rebuild() {
    RemoveTree(start_);
    BuildTree(root_, kChain);
  }
  // Runs the program in the fixture's root with `args`, "{T}" standing for the start directory.
  TRunResult Run(std::vector<std::string> args) {
    for (std::string& arg : args) {
      if (arg == "{T}") arg = start_;
    }
    args.insert(args.begin(), "voidnest");
    TRunOptions options;
    options.workDir = root_;
    return RunProgram(VoidnestBinary(), args, options);
  }

  TTempDir temp_;
  std::string root_;
  std::string start_;
};

}  // namespace

TEST_F(OptionsTest, AcceptedDepthValues) {
  const struct {
    const char* value;
    int32_t depth;
  } kCases[] = {{"0", 0},
                {"1", 1},
                {"4", 4},
                {"+2", 2},
                {"03", 3},
                {"-0", 0},
                {"$3", 3},
                {"0x4", 4},
                {"0X2", 2},
                {"X5", 5},
                {"x1F", 31},
                {"&3", 3},
                {"%101", 5},
                {"%11", 3},
                {"0006", 6},
                // Blanks and control characters around the value go; an empty value means 500.
                {" 3 ", 3},
                {"\t4\n", 4},
                {"", 500},
                {"   ", 500},
                // One pair of enclosing double quotes goes too.
                {"\"2\"", 2},
                {"\"\"", 500}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("-r=") + c.value);
    Rebuild();
    const TRunResult result = Run({std::string("-r=") + c.value, "{T}"});
    EXPECT_EQ(ExpectedChainSweep(start_, c.depth), result.out);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(ExpectedLeft(c.depth), ListTree(root_));
  }
}

TEST_F(OptionsTest, RejectedDepthValues) {
  const struct {
    const char* value;
    const char* shown;
  } kCases[] = {{"abc", "abc"},
                {"-1", "-1"},
                {" -1 ", "-1"},
                {"3a", "3a"},
                {"1.5", "1.5"},
                {"1e3", "1e3"},
                {"1 2", "1 2"},
                {"$", "$"},
                {"+", "+"},
                {"0x", "0x"},
                {"&9", "&9"},
                {"\"x\"", "x"},
                // Beyond 32 signed bits, in any base.
                {"2147483648", "2147483648"},
                {"4294967298", "4294967298"},
                {"$100000002", "$100000002"},
                {"&40000000002", "&40000000002"},
                {"9223372036854775808", "9223372036854775808"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("-r=") + c.value);
    const TRunResult result = Run({std::string("-r=") + c.value, "{T}"});
    EXPECT_EQ(ExpectedErrorExit("voidnest", DepthMessage(c.shown)), result.out);
    EXPECT_EQ(1, result.exitCode);
  }
  EXPECT_EQ(kChainLeft, ListTree(root_));
}

TEST_F(OptionsTest, WaysOfGivingTheOptions) {
  const struct {
    std::vector<std::string> args;
    int32_t depth;
    bool removeStart;
  } kCases[] = {{{"-r=5", "{T}"}, 5, false},
                {{"--recurse=5", "{T}"}, 5, false},
                {{"-r", "5", "{T}"}, 5, false},
                {{"/r", "5", "{T}"}, 5, false},
                {{"--recurse", "5", "{T}"}, 5, false},
                {{"-r", "", "5", "{T}"}, 5, false},  // an empty argument makes no item
                {{"-r=", "{T}"}, 500, false},
                {{"-r", "   ", "{T}"}, 500, false},
                {{"-r", "{T}"}, 500, false},          // an absolute path is an option item, not r's value
                {{"-r=2", "-r=3", "{T}"}, 3, false},  // the last value wins
                {{"--", "{T}"}, 500, false},          // "--" before the directory alone
                {{"--", "t"}, 500, false},
                {{"-d", "{T}"}, 500, true},
                {{"-d", "-d", "{T}"}, 500, true},
                {{"--remove-main-dir", "{T}"}, 500, true},
                {{"-d", "-r=2", "{T}"}, 2, true},
                {{"-d", "", "{T}"}, 500, true},  // an empty argument makes no item, so it is no surplus
                {{"t"}, 500, false}};            // relative to the working directory
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    Rebuild();
    const TRunResult result = Run(c.args);
    EXPECT_EQ(ExpectedChainSweep(start_, c.depth, c.removeStart), result.out);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(ExpectedLeft(c.depth, c.removeStart), ListTree(root_));
  }
}

TEST_F(OptionsTest, ArgumentsThatEndInAnErrorExit) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {// The relative name becomes r's value, and no directory is left.
                {{"-r", "t"}, DepthMessage("t")},
                // -r alone is itself the last argument, a path that does not exist.
                {{"-r"}, kMissingDirMessage},
                // The directory must come last.
                {{"{T}", "-d"}, kMissingDirMessage},
                // One dash makes -help an unknown short option, not a help request.
                {{"-help"}, kMissingDirMessage},
                {{"-d", "t/a/b/nothing"}, kMissingDirMessage},
                // The last argument is the directory: given a value, help and
                // version are asked for no more than d is.
                {{"--help=yes"}, kMissingDirMessage},
                {{"-V=x"}, kMissingDirMessage}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    const TRunResult result = Run(c.args);
    EXPECT_EQ(ExpectedErrorExit("voidnest", c.message), result.out);
    EXPECT_EQ(1, result.exitCode);
  }
  EXPECT_EQ(kChainLeft, ListTree(root_));
}

// A trailing "/" that the user typed stays on the start directory's
// own progress line; an empty argument is the working directory with a "/".
TEST_F(OptionsTest, StartDirectoryKeepsATypedTrailingSlash) {
  const struct {
    std::vector<std::string> args;
    std::string workDir;
  } kCases[] = {{{"-d", "{T}/"}, ""}, {{"-d", "t/"}, ""}, {{"-d", "./"}, "t"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args) + " in \"" + c.workDir + "\"");
    Rebuild();
    std::vector<std::string> args{"voidnest"};
    for (const std::string& arg : c.args) args.push_back(arg == "{T}/" ? start_ + "/" : arg);
    TRunOptions options;
    options.workDir = c.workDir.empty() ? root_ : root_ + "/" + c.workDir;
    const TRunResult result = RunProgram(VoidnestBinary(), args, options);
    EXPECT_EQ(ExpectedChainSweep(start_, 500, true, start_ + "/"), result.out);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{}, ListTree(root_));
  }
}

// A symbolic link to a directory is a start directory; the paths shown are the link's.
TEST_F(OptionsTest, StartDirectoryThroughASymbolicLink) {
  BuildTree(root_, {"link->t"});
  const TRunResult result = Run({root_ + "/link"});
  EXPECT_EQ(ExpectedChainSweep(root_ + "/link", 500), result.out);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_TRUE(PathExists(root_ + "/link"));
  EXPECT_EQ(std::vector<std::string>{}, ListTree(start_));
}

namespace {

std::string UnknownOptionMessage(const std::string& item) { return "Unknown option: \"" + item + "\"."; }

std::string SurplusMessage(const std::string& item) {
  return "Surplus argument: \"" + item + "\". Only one directory is swept, the last argument.";
}

}  // namespace

// Each of these once swept the whole chain, or the tree named last, and said
// nothing: an option the program does not know, a depth lost to a name's
// case, a second directory. Now each ends in an error exit before anything is
// listed or removed.
TEST_F(OptionsTest, WhatNothingAccountsForEndsTheProgramBeforeTheSweep) {
  BuildTree(root_, {"t2/a/", "t1/b/"});
  const std::vector<std::string> kOthers = {"t1/", "t1/b/", "t2/", "t2/a/"};
  std::vector<std::string> everything = kChainLeft;
  everything.insert(everything.end(), kOthers.begin(), kOthers.end());
  std::sort(everything.begin(), everything.end());
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {{"--dry-run", "{T}"}, UnknownOptionMessage("--dry-run")},
      {{"-n", "{T}"}, UnknownOptionMessage("-n")},
      {{"-v", "-i", "--interactive", "{T}"}, UnknownOptionMessage("-v")},  // the first one is named
      {{"-R=2", "{T}"}, UnknownOptionMessage("-R=2")},
      {{"--Recurse=2", "{T}"}, UnknownOptionMessage("--Recurse=2")},
      {{"-dr", "1", "{T}"}, UnknownOptionMessage("-dr")},
      {{"-d", "-x", "{T}"}, UnknownOptionMessage("-x")},
      {{"-r", "-5", "{T}"}, UnknownOptionMessage("-5")},  // -5 is no value: an option r does not take
      {{"--=x", "{T}"}, UnknownOptionMessage("--=x")},
      {{"t1", "t2"}, SurplusMessage("t1")},
      {{"t1", "-d", "t2"}, SurplusMessage("t1")},
      {{root_ + "/t1", "{T}"}, SurplusMessage(root_ + "/t1")},  // "/..." reads as an option, but is a path
      {{"-r", "2", "3", "{T}"}, SurplusMessage("3")},
      {{"--", "-d", "{T}"}, SurplusMessage("-d")},  // after "--" nothing is an option
      {{"--", "-h", "-r=2", "{T}"}, SurplusMessage("-h")},
      {{"--", "--", "{T}"}, SurplusMessage("--")},
      {{"-", "{T}"}, SurplusMessage("-")},
      {{"\"t1\"", "{T}"}, SurplusMessage("\"t1\"")},
      {{"t1", "", "{T}"}, SurplusMessage("t1")},
      {{"/x", "{T}"}, SurplusMessage("/x")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    const TRunResult result = Run(c.args);
    EXPECT_EQ(ExpectedErrorExit("voidnest", c.message), result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ(everything, ListTree(root_));
  }
}

namespace {

std::string ValueForNoneMessage(const std::string& item) { return "Option takes no value: \"" + item + "\"."; }

}  // namespace

// An option that takes no value, given one, once counted as given whatever
// the value said: -d=0 removed the start directory, -h=1 showed the help.
// Now each ends in an error exit that names it, before anything is touched.
TEST_F(OptionsTest, AValueForAnOptionThatTakesNoneEndsTheProgramBeforeTheSweep) {
  const struct {
    std::vector<std::string> args;
    std::string item;
  } kCases[] = {
      {{"-d=0", "{T}"}, "-d=0"},
      {{"--remove-main-dir=false", "{T}"}, "--remove-main-dir=false"},
      {{"-d=", "{T}"}, "-d="},
      {{"/d=0", "{T}"}, "/d=0"},
      {{"-r=6", "-d=no", "{T}"}, "-d=no"},
      {{"-h=1", "{T}"}, "-h=1"},
      {{"--help=yes", "{T}"}, "--help=yes"},
      {{"-?=", "{T}"}, "-?="},
      {{"-V=x", "{T}"}, "-V=x"},
      {{"--version=1", "{T}"}, "--version=1"},
      {{"-d", "-d=1", "--bogus", "{T}"}, "-d=1"},  // the first item nothing accounts for
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    const TRunResult result = Run(c.args);
    EXPECT_EQ(ExpectedErrorExit("voidnest", ValueForNoneMessage(c.item)), result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ(kChainLeft, ListTree(root_));
  }
}

// The checks that were there first keep their turn: a help request wins, then
// the version, the depth and the directory; only then do items nothing
// accounts for end the program.
TEST_F(OptionsTest, EarlierChecksComeBeforeTheUnknownOptions) {
  const TRunResult help = Run({"-h"});
  const TRunResult version = Run({"-V"});
  ASSERT_TRUE(help.out.starts_with(kExpectedBannerStart)) << help.out;
  ASSERT_TRUE(version.out.starts_with(kExpectedBannerStart)) << version.out;
  const struct {
    std::vector<std::string> args;
    std::string want;
    int exitCode;
  } kCases[] = {
      {{"-h", "--bogus"}, help.out, 0},
      {{"--bogus", "-?", "t1", "{T}"}, help.out, 0},
      {{"-V", "--bogus", "t1", "{T}"}, version.out, 0},
      {{"--bogus", "-r=x", "{T}"}, ExpectedErrorExit("voidnest", DepthMessage("x")), 1},
      {{"--bogus", "/missing"}, ExpectedErrorExit("voidnest", kMissingDirMessage), 1},
      {{"t1", "t/missing"}, ExpectedErrorExit("voidnest", kMissingDirMessage), 1},
      {{"-r=3", "--bogus", "{T}"}, ExpectedErrorExit("voidnest", UnknownOptionMessage("--bogus")), 1},
      {{"-d=0", "-h", "{T}"}, help.out, 0},
      {{"-V", "-d=0", "{T}"}, version.out, 0},
      {{"-d=0", "-r=x", "{T}"}, ExpectedErrorExit("voidnest", DepthMessage("x")), 1},
      {{"-d=0", "t/missing"}, ExpectedErrorExit("voidnest", kMissingDirMessage), 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    const TRunResult result = Run(c.args);
    EXPECT_EQ(c.want, result.out);
    EXPECT_EQ(c.exitCode, result.exitCode);
    EXPECT_EQ(kChainLeft, ListTree(root_));
  }
}

// A backslash is an ordinary byte of a name: the argument names the directory
// that is really called so, and never one that a "\" read as "/" would reach.
TEST(StartDirectoryBackslashTest, NamesTheDirectoryThatHoldsTheBackslash) {
  TTempDir temp;
  const std::string root = std::filesystem::canonical(temp.Path()).string();
  const struct {
    std::vector<std::string> tree;
    std::string workDir;  // below root
    std::vector<std::string> args;
    std::string want;  // "{R}" stands for root
    std::vector<std::string> left;
  } kCases[] = {
      // A script looping over the entries of a shared directory: the name
      // must not climb out of it into victim.
      {{"in/x\\..\\..\\victim/inner/", "victim/v/"},
       "",
       {"{R}/in/x\\..\\..\\victim"},
       ExpectedRemoving("{R}/in/x\\..\\..\\victim/inner") + ExpectedSummary(1, 1, 1),
       {"in/", "in/x\\..\\..\\victim/", "victim/", "victim/v/"}},
      // No such directory: a\b is not a/b.
      {{"in/x/", "victim/v/"},
       "in",
       {"x\\..\\..\\victim"},
       ExpectedErrorExit("voidnest", kMissingDirMessage),
       {"in/", "in/x/", "victim/", "victim/v/"}},
      {{"a/b/e/"}, "", {"a\\b"}, ExpectedErrorExit("voidnest", kMissingDirMessage), {"a/", "a/b/", "a/b/e/"}},
      // a\b beside a/b: only the one of that name is swept.
      {{"a\\b/e/", "a/b/f/"},
       "",
       {"a\\b"},
       ExpectedRemoving("{R}/a\\b/e") + ExpectedSummary(1, 1, 1),
       {"a/", "a/b/", "a/b/f/", "a\\b/"}},
      {{"a\\b/e/", "a/b/f/"},
       "",
       {"-d", "{R}/a\\b"},
       ExpectedRemoving("{R}/a\\b/e") + ExpectedRemoving("{R}/a\\b") + ExpectedSummary(2, 2, 2),
       {"a/", "a/b/", "a/b/f/"}},
      // A trailing backslash is the name's last byte, not a typed "/".
      {{"tb\\/e/", "tb/g/"},
       "",
       {"-d", "tb\\"},
       ExpectedRemoving("{R}/tb\\/e") + ExpectedRemoving("{R}/tb\\") + ExpectedSummary(2, 2, 2),
       {"tb/", "tb/g/"}},
      {{"tb/g/"}, "", {"tb\\"}, ExpectedErrorExit("voidnest", kMissingDirMessage), {"tb/", "tb/g/"}},
      // The help screen's example: ".\" names a directory of that name, not the working directory.
      {{".\\/e/", "w/"}, "", {".\\"}, ExpectedRemoving("{R}/.\\/e") + ExpectedSummary(1, 1, 1), {".\\/", "w/"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args) + " in \"" + c.workDir + "\"");
    RemoveTree(root);
    ASSERT_EQ(0, ::mkdir(root.c_str(), 0700));
    BuildTree(root, c.tree);
    std::vector<std::string> args{"voidnest"};
    for (std::string arg : c.args) {
      if (arg.starts_with("{R}")) arg.replace(0, 3, root);
      args.push_back(arg);
    }
    std::string want = c.want;
    for (size_t at; (at = want.find("{R}")) != std::string::npos;) want.replace(at, 3, root);
    TRunOptions options;
    options.workDir = c.workDir.empty() ? root : root + "/" + c.workDir;
    const TRunResult result = RunProgram(VoidnestBinary(), args, options);
    EXPECT_EQ(want, result.out);
    EXPECT_EQ(want.starts_with("Removing") ? 0 : 1, result.exitCode);
    EXPECT_EQ(c.left, ListTree(root));
  }
}
