// Names that others may give their directories, through the built program:
// line breaks, quotes, backslashes, dashes, bytes that are no UTF-8, names of
// the longest length and of blanks only, and names spelled like the options.
// Each is listed, counted and removed or kept like any other name, and
// printed exactly as it is, without escapes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/expected_screens.h"
#include "tests/test_support.h"

namespace {

std::string LongestName() {
  std::string name;
  while (name.size() + 2 <= 255) name += "\xc3\xa9";  // é, so the limit falls on a character boundary
  return name + "x";                                  // 255 bytes
}

const std::vector<std::string> kHostileNames = {"line\nbreak",
                                                "\nleading line break",
                                                "quote\"d",
                                                "\"",
                                                "back\\slash",
                                                "-leading dash",
                                                "-",
                                                "--",
                                                "-d",
                                                "-h",
                                                "-r",
                                                "-V",
                                                "-?",
                                                "--help",
                                                "h",
                                                "\xff\xfe\x80",
                                                "a\xc3",
                                                "\xc3\xa9t\xc3\xa9",
                                                std::string(255, 'n'),
                                                LongestName(),
                                                "   ",
                                                " lead and trail ",
                                                "\t\r",
                                                "*",
                                                "?",
                                                "[a]",
                                                "~",
                                                "...",
                                                "a=b",
                                                "%1",
                                                "$HOME",
                                                "x'y"};

}  // namespace

// Below a start directory with the hostile name (or a plain one, where a
// backslash in the argument would be read as a separator), each name is a
// chain N/N/N beside a directory that holds a file called N. The chain goes,
// deepest first; the file and its directory stay. The order of the lines does
// not depend on the name or the locale: a path sorts before its extensions.
TEST(HostileNamesTest, ListedCountedRemovedAndPrintedAsTheyAre) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  for (const std::string& name : kHostileNames) {
    for (const char* locale : {"C", "en_US.UTF-8"}) {
      SCOPED_TRACE("name [" + name + "] under " + locale);
      TTempDir temp;
      const std::string start = temp.Path() + "/" + (name.find('\\') == std::string::npos ? name : "t");
      BuildTree(start, {name + "/" + name + "/" + name + "/", name + "/kept/" + name});
      TRunOptions options;
      options.env = LocaleEnvironment(locale);
      const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", start}, options);
      const std::string n = start + "/" + name;
      EXPECT_EQ(
          ExpectedRemoving(n + "/" + name + "/" + name) + ExpectedRemoving(n + "/" + name) + ExpectedSummary(4, 2, 2),
          result.out);
      EXPECT_EQ("", result.err);
      EXPECT_EQ(0, result.exitCode);
      EXPECT_EQ((std::vector<std::string>{name + "/", name + "/kept/", name + "/kept/" + name}), ListTree(start));
    }
  }
}

TEST(HostileNamesTest, NamesThatDifferOnlyInCaseAreBothHandled) {
  TTempDir temp;
  const std::string& r = temp.Path();
  BuildTree(r, {"a/", "A/", "b/"});
  TRunOptions options;
  options.env = {{"LC_ALL", "C"}};
  const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", r}, options);
  // a and A compare equal, so either may come first; b sorts after both.
  const std::string oneWay =
      ExpectedRemoving(r + "/b") + ExpectedRemoving(r + "/A") + ExpectedRemoving(r + "/a") + ExpectedSummary(3, 3, 3);
  const std::string otherWay =
      ExpectedRemoving(r + "/b") + ExpectedRemoving(r + "/a") + ExpectedRemoving(r + "/A") + ExpectedSummary(3, 3, 3);
  EXPECT_TRUE(result.out == oneWay || result.out == otherWay) << result.out;
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(r));
}

// Directories named like the options, given as the last argument from their
// parent: the last argument is always the directory, whatever else it reads as.
TEST(HostileNamesTest, DirectoriesNamedLikeOptions) {
  const struct {
    const char* title;
    std::vector<std::string> args;
    const char* dir;     // below the working directory; holds the empty x
    bool removesItself;  // -d was read too, so the directory itself is a candidate
  } kCases[] = {
      {"-d is the option and the directory", {"-d"}, "-d", true},
      {"./-d is only the directory", {"./-d"}, "-d", false},
      {"after the stop switch -d is only the directory", {"--", "-d"}, "-d", false},
      {"./-h is a directory, not a help request", {"./-h"}, "-h", false},
      {"-r 1 -r: the second -r, without a value, is the directory", {"-r", "1", "-r"}, "-r", false},
      {"a blank name", {"   "}, "   ", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    TTempDir temp;
    BuildTree(temp.Path(), {std::string(c.dir) + "/x/"});
    TRunOptions options;
    options.workDir = temp.Path();
    options.env = {{"LC_ALL", "C"}};
    std::vector<std::string> args{"voidnest"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRunResult result = RunProgram(VoidnestBinary(), args, options);
    const std::string dir = temp.Path() + "/" + c.dir;
    if (c.removesItself) {
      EXPECT_EQ(ExpectedRemoving(dir + "/x") + ExpectedRemoving(dir) + ExpectedSummary(2, 2, 2), result.out);
      EXPECT_EQ(std::vector<std::string>{}, ListTree(temp.Path()));
    } else {
      EXPECT_EQ(ExpectedRemoving(dir + "/x") + ExpectedSummary(1, 1, 1), result.out);
      EXPECT_EQ(std::vector<std::string>{std::string(c.dir) + "/"}, ListTree(temp.Path()));
    }
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
  }
  // -h stays a help request even where a directory is called -h: nothing is touched.
  TTempDir temp;
  BuildTree(temp.Path(), {"-h/x/"});
  TRunOptions options;
  options.workDir = temp.Path();
  const TRunResult help = RunProgram(VoidnestBinary(), {"voidnest", "-h"}, options);
  EXPECT_TRUE(help.out.starts_with(kExpectedBannerStart)) << help.out;
  EXPECT_TRUE(help.out.ends_with(ExpectedHelpBody("voidnest"))) << help.out;
  EXPECT_EQ(0, help.exitCode);
  EXPECT_EQ((std::vector<std::string>{"-h/", "-h/x/"}), ListTree(temp.Path()));
}

// Under en_US.UTF-8 glibc sorts the path of a name made of combining marks
// after its own extension, since marks are compared by a later level read
// from the end. The chain t/b/<U+0301>/<U+0313> still goes completely, each
// directory after everything inside it.
TEST(HostileNamesTest, NamesOfCombiningMarksGoDeepestFirst) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  TTempDir temp;
  const std::string t = temp.Path() + "/t";
  const std::string acute = "\xcc\x81";
  const std::string psili = "\xcc\x93";
  BuildTree(t, {"b/" + acute + "/" + psili + "/"});
  TRunOptions options;
  options.env = LocaleEnvironment("en_US.UTF-8");
  options.workDir = temp.Path();
  const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", "t"}, options);
  EXPECT_EQ(ExpectedRemoving(t + "/b/" + acute + "/" + psili) + ExpectedRemoving(t + "/b/" + acute) +
                ExpectedRemoving(t + "/b") + ExpectedSummary(3, 3, 3),
            result.out);
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(t));
}
