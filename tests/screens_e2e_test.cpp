// The help screen, the version banner, the error exits and the program name,
// observed through the built program.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

// The banner's third line comes from the build settings the program was built with.
std::string ExpectedBanner() {
  return kExpectedBannerStart + VOIDNEST_EXPECTED_MAKER + ", " + VOIDNEST_EXPECTED_WEB_ADDRESS + "\n";
}

std::string ExpectedHelpScreen(const std::string& program) {
  return ExpectedBanner() + "\n" + ExpectedHelpBody(program);
}

TRunResult RunVoidnest(const std::vector<std::string>& arguments, const TRunOptions& options = {}) {
  std::vector<std::string> args{"voidnest"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return RunProgram(VoidnestBinary(), args, options);
}

}  // namespace

TEST(ScreensTest, BannerStartsWithProductVersionPlatformDateAndDescription) {
  const TRunResult result = RunVoidnest({"-V"});
  ASSERT_GE(result.out.size(), kExpectedBannerStart.size());
  EXPECT_EQ(kExpectedBannerStart, result.out.substr(0, kExpectedBannerStart.size()));
}

TEST(ScreensTest, HelpScreenWhicheverWayItIsAskedFor) {
  TTempDir root;
  BuildTree(root.Path(), {"a/b/"});
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"-h"},
      {"--help"},
      {"-?"},
      {"/?"},
      {"/h"},
      // Help wins over the version, invalid depths, missing directories and strays.
      {"-V", "-h"},
      {"--version", "/?"},
      {"-r=abc", "-h", "/no/such/dir"},
      {"-r", "-1", "--help"},
      {root.Path(), "-?"},
      {"-x", "surplus", "-h", root.Path()},
      {"-h", "-d", root.Path()}};
  for (const auto& args : kCases) {
    SCOPED_TRACE(Joined(args));
    const TRunResult result = RunVoidnest(args);
    EXPECT_EQ(ExpectedHelpScreen("voidnest"), result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(0, result.exitCode);
  }
  EXPECT_EQ(std::vector<std::string>({"a/", "a/b/"}), ListTree(root.Path()));
}

TEST(ScreensTest, VersionBanner) {
  TTempDir root;
  BuildTree(root.Path(), {"a/"});
  const std::vector<std::vector<std::string>> kCases = {
      {"-V"}, {"--version"}, {"/V"}, {"-V", "-r=abc", "/no/such/dir"}, {"-d", "--version", root.Path()}};
  for (const auto& args : kCases) {
    SCOPED_TRACE(Joined(args));
    const TRunResult result = RunVoidnest(args);
    EXPECT_EQ(ExpectedBanner(), result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(0, result.exitCode);
  }
  EXPECT_EQ(std::vector<std::string>({"a/"}), ListTree(root.Path()));
}

TEST(ScreensTest, ErrorExitsPrintMessageUsageAndHint) {
  TTempDir root;
  BuildTree(root.Path(), {"a/b/", "file"});
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {{{"-r=abc", root.Path()}, "Invalid recurse depth value: abc. Should be a non-negative integer."},
                {{"-r=-1", root.Path()}, "Invalid recurse depth value: -1. Should be a non-negative integer."},
                // The depth is checked before the directory.
                {{"-r=x", "/no/such/dir"}, "Invalid recurse depth value: x. Should be a non-negative integer."},
                {{"/no/such/dir"}, kMissingDirMessage},
                {{root / "file"}, kMissingDirMessage},
                {{"-d", root / "a/b/c"}, kMissingDirMessage}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(Joined(c.args));
    const TRunResult result = RunVoidnest(c.args);
    EXPECT_EQ(ExpectedErrorExit("voidnest", c.message), result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(1, result.exitCode);
  }
  // Nothing was touched.
  EXPECT_EQ(std::vector<std::string>({"a/", "a/b/", "file"}), ListTree(root.Path()));
}

// The program calls itself by the file name of the running executable: a copy
// under another name shows that name unchanged, blanks and all.
TEST(ScreensTest, ProgramNameOfARenamedCopy) {
  TTempDir place;
  const std::string copy = place / "void nest copy";
  std::filesystem::copy_file(VoidnestBinary(), copy);
  ASSERT_EQ(0, ::chmod(copy.c_str(), 0755));

  // Argument 0 says something else again: it plays no part either.
  TRunResult result = RunProgram(copy, {"anything"});
  EXPECT_EQ(ExpectedHelpScreen("void nest copy"), result.out);
  EXPECT_EQ(0, result.exitCode);
  result = RunProgram(copy, {"anything", "/no/such/dir"});
  EXPECT_EQ(ExpectedErrorExit("void nest copy", kMissingDirMessage), result.out);
  EXPECT_EQ(1, result.exitCode);
}

// A symbolic link is resolved: the usage line and the hint name the real file,
// whatever the link and argument 0 are called.
TEST(ScreensTest, ProgramNameThroughASymbolicLink) {
  TTempDir place;
  const std::string link = place / "other-name";
  ASSERT_EQ(0, ::symlink(VoidnestBinary().c_str(), link.c_str()));
  ASSERT_EQ("voidnest", std::filesystem::path(VoidnestBinary()).filename().string());
  const std::string realName = "voidnest";

  TRunResult result = RunProgram(link, {"other-name"});
  EXPECT_EQ(ExpectedHelpScreen(realName), result.out);
  EXPECT_EQ(0, result.exitCode);
  result = RunProgram(link, {"other-name", "-r=-5", place.Path()});
  EXPECT_EQ(ExpectedErrorExit(realName, "Invalid recurse depth value: -5. Should be a non-negative integer."),
            result.out);
  EXPECT_EQ(1, result.exitCode);
}
