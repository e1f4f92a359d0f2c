// The tool's options observed through the built program: the depth in its
// accepted and rejected forms, the ways of giving the options, and the start
// directory as typed. A chain of six nested empty directories shows the depth:
// a sweep lists min(depth, 6) levels of it (the first level always), and only a
// depth of six or more lets it go completely.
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

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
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
                {{"-r", "-5", "{T}"}, 500, false},    // -5 is an option item too: r has no value
                {{"-r=2", "-r=3", "{T}"}, 3, false},  // the last value wins
                {{"-x", "--what", "surplus", "{T}"}, 500, false},
                {{"--", "-h", "-r=2", "{T}"}, 500, false},  // nothing after "--" is an option
                {{"-d", "{T}"}, 500, true},
                {{"--remove-main-dir", "{T}"}, 500, true},
                {{"-d", "-r=2", "{T}"}, 2, true},
                {{"t"}, 500, false}};  // relative to the working directory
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
                {{"-d", "t/a/b/nothing"}, kMissingDirMessage}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    const TRunResult result = Run(c.args);
    EXPECT_EQ(ExpectedErrorExit("voidnest", c.message), result.out);
    EXPECT_EQ(1, result.exitCode);
  }
  EXPECT_EQ(kChainLeft, ListTree(root_));
}

// A trailing "/" (or "\") that the user typed stays on the start directory's
// own progress line; an empty argument is the working directory with a "/".
TEST_F(OptionsTest, StartDirectoryKeepsATypedTrailingSlash) {
  const struct {
    std::vector<std::string> args;
    std::string workDir;
  } kCases[] = {{{"-d", "{T}/"}, ""}, {{"-d", "t/"}, ""}, {{"-d", "t\\"}, ""}, {{"-d", "./"}, "t"}};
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
