// Names that others may give their directories, through the built program:
// line breaks, quotes, backslashes, dashes, bytes that are no UTF-8, names of
// the longest length and of blanks only, and names spelled like the options.
// Each is listed, counted and removed or kept like any other name, and
// printed exactly as it is into a pipe; on a terminal, what the terminal would
// act on is shown as "?".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// Below a start directory with the hostile name, each name is a
// chain N/N/N beside a directory that holds a file called N. The chain goes,
// deepest first; the file and its directory stay. The order of the lines does
// not depend on the name or the locale: a path sorts before its extensions.
TEST(HostileNamesTest, ListedCountedRemovedAndPrintedAsTheyAre) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  for (const std::string& name : kHostileNames) {
    for (const char* locale : {"C", "en_US.UTF-8"}) {
      SCOPED_TRACE("name [" + name + "] under " + locale);
      TTempDir temp;
      const std::string start = temp.Path() + "/" + name;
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
// parent: the last argument is always the directory and nothing else; only
// before it is -d the option.
TEST(HostileNamesTest, DirectoriesNamedLikeOptions) {
  const struct {
    const char* title;
    std::vector<std::string> args;
    const char* dir;     // below the working directory; holds the empty x
    bool removesItself;  // -d was given before it, so the directory itself is a candidate
  } kCases[] = {
      {"-d is only the directory", {"-d"}, "-d", false},
      {"-d before it is the option", {"-d", "-d"}, "-d", true},
      {"-d=0 is only the directory", {"-d=0"}, "-d=0", false},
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

namespace {

// The program swept `start` on a terminal and into a pipe.
struct TBothOutputs {
  TRunResult terminal;
  TRunResult pipe;
};

TBothOutputs SweepOnTerminalAndIntoPipe(const std::string& start, const std::vector<std::string>& tree,
                                        const std::string& locale, const std::vector<std::string>& options = {}) {
  TBothOutputs seen;
  for (const bool onTerminal : {true, false}) {
    RemoveTree(start);
    BuildTree(start, tree);
    TRunOptions run;
    run.env = LocaleEnvironment(locale);
    run.onTerminal = onTerminal;
    std::vector<std::string> args{"voidnest"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(start);
    (onTerminal ? seen.terminal : seen.pipe) = RunProgram(VoidnestBinary(), args, run);
  }
  return seen;
}

}  // namespace

// A name may hold what a terminal obeys: a sequence that clears the screen, a
// carriage return that overwrites the line, a C1 control. On a terminal each
// such character, and each byte that forms no character in the locale, shows
// as one "?"; into a pipe every byte stays as it is.
TEST(HostileNamesTest, NamesOnATerminalAreShownNotObeyed) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  ASSERT_TRUE(LocaleAvailable("en_US.ISO-8859-1"));
  const struct {
    const char* locale;
    std::string name;
    std::string shown;
  } kCases[] = {
      {"en_US.UTF-8", "x\x1b[2J\x1b[Hy", "x?[2J?[Hy"},
      {"en_US.UTF-8", "cr\rover", "cr?over"},
      {"en_US.UTF-8", "line\nbreak\ttab", "line?break?tab"},
      {"en_US.UTF-8", "bell\adel\x7f", "bell?del?"},
      {"en_US.UTF-8", "osc\x1b]0;owned\x07", "osc?]0;owned?"},
      {"en_US.UTF-8", "c1\302\2332J", "c1?2J"},  // octal escapes end after three digits: U+009B
      {"en_US.UTF-8", "bad\xff\xfe", "bad??"},
      // A right-to-left override would show the rest of the line reversed.
      {"en_US.UTF-8", "rlo\xe2\x80\xaetxt.exe", "rlo?txt.exe"},
      {"en_US.UTF-8", "fsi\xe2\x81\xa8x\xe2\x81\xa9", "fsi?x?"},
      {"en_US.UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"C", "caf\xc3\xa9", "caf??"},
      {"C", "x\x1b[2J", "x?[2J"},
      {"en_US.ISO-8859-1", "\2332J", "?2J"},
      {"en_US.ISO-8859-1", "caf\xe9", "caf\xe9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("name [" + c.name + "] under " + c.locale);
    TTempDir temp;
    const std::string start = temp / "t";
    const TBothOutputs seen = SweepOnTerminalAndIntoPipe(start, {c.name + "/"}, c.locale);
    EXPECT_EQ(ExpectedRemoving(start + "/" + c.shown) + ExpectedSummary(1, 1, 1), seen.terminal.out);
    EXPECT_EQ(ExpectedRemoving(start + "/" + c.name) + ExpectedSummary(1, 1, 1), seen.pipe.out);
    for (const TRunResult* result : {&seen.terminal, &seen.pipe}) {
      EXPECT_EQ("", result->err);
      EXPECT_EQ(0, result->exitCode);
    }
    EXPECT_EQ(std::vector<std::string>{}, ListTree(start));
  }
  // The start directory's own name, on every line and on its own with -d.
  TTempDir temp;
  const std::string start = temp / "s\x1b[2J\r";
  const std::string shown = temp / "s?[2J?";
  const TBothOutputs seen = SweepOnTerminalAndIntoPipe(start, {"e/"}, "C", {"-d"});
  EXPECT_EQ(ExpectedRemoving(shown + "/e") + ExpectedRemoving(shown) + ExpectedSummary(2, 2, 2), seen.terminal.out);
  EXPECT_EQ(ExpectedRemoving(start + "/e") + ExpectedRemoving(start) + ExpectedSummary(2, 2, 2), seen.pipe.out);
}

// The messages that name what the user gave show it the same way: the
// option, the surplus argument, the depth value, the program's own name.
TEST(HostileNamesTest, MessagesOnATerminalShowNamesNotControls) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  TTempDir temp;
  BuildTree(temp.Path(), {"t/e/"});
  const std::string rightToLeft = "\xe2\x80\xae";  // U+202E, the right-to-left override
  const std::string oddProgram = "vn\x1b[2J" + rightToLeft;
  ASSERT_EQ(0, std::system(("cp '" + VoidnestBinary() + "' '" + temp / oddProgram + "'").c_str()));
  const std::string depth = "w\x1b[2J\xc2\x9b\xff\nX";
  const struct {
    std::string program;  // the binary's file name, "voidnest" for the one under test
    std::vector<std::string> args;
    std::string message;  // as written into a pipe
    std::string shown;    // as shown on a terminal
    std::string shownProgram;
  } kCases[] = {
      {"voidnest",
       {"-\x1b[2J\r", temp / "t"},
       "Unknown option: \"-\x1b[2J\r\".",
       "Unknown option: \"-?[2J?\".",
       "voidnest"},
      {"voidnest",
       {"-r=" + depth, temp / "t"},
       "Invalid recurse depth value: " + depth + ". Should be a non-negative integer.",
       "Invalid recurse depth value: w?[2J???X. Should be a non-negative integer.",
       "voidnest"},
      {"voidnest",
       {"t" + rightToLeft + "1", temp / "t"},
       "Surplus argument: \"t" + rightToLeft + "1\". Only one directory is swept, the last argument.",
       "Surplus argument: \"t?1\". Only one directory is swept, the last argument.",
       "voidnest"},
      {"voidnest",
       {"-d=\x9b", temp / "t"},
       "Option takes no value: \"-d=\x9b\".",
       "Option takes no value: \"-d=?\".",
       "voidnest"},
      {oddProgram,
       {"-r=x", temp / "t"},
       "Invalid recurse depth value: x. Should be a non-negative integer.",
       "Invalid recurse depth value: x. Should be a non-negative integer.",
       "vn?[2J?"},
  };
  for (const auto& c : kCases) {
    for (const bool onTerminal : {true, false}) {
      SCOPED_TRACE(c.message + (onTerminal ? " on a terminal" : " into a pipe"));
      TRunOptions run;
      run.env = LocaleEnvironment("en_US.UTF-8");
      run.onTerminal = onTerminal;
      const std::string binary = c.program == "voidnest" ? VoidnestBinary() : temp / c.program;
      std::vector<std::string> args{"voidnest"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const TRunResult result = RunProgram(binary, args, run);
      EXPECT_EQ(onTerminal ? ExpectedErrorExit(c.shownProgram, c.shown) : ExpectedErrorExit(c.program, c.message),
                result.out);
      EXPECT_EQ(1, result.exitCode);
      EXPECT_EQ("", result.err);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"t/", "t/e/", oddProgram}), ListTree(temp.Path()));
}

TEST(HostileNamesTest, AStartDirectoryThatCannotBeReadIsNamedSafelyOnATerminal) {
  if (!TUnprivileged::Available()) GTEST_SKIP() << "setpriv cannot run the program as uid 65534";
  TTempDir temp;
  ASSERT_EQ(0, ::chmod(temp.Path().c_str(), 0755));
  const std::string binary = temp / "voidnest";
  ASSERT_EQ(0, std::system(("cp '" + VoidnestBinary() + "' '" + binary + "'").c_str()));
  const std::string start = temp / "locked\x1b[2J";
  BuildTree(start, {"e/"});
  ASSERT_EQ(0, ::chmod(start.c_str(), 0));
  for (const bool onTerminal : {true, false}) {
    SCOPED_TRACE(onTerminal ? "terminal" : "pipe");
    TRunOptions run;
    run.env = {{"LC_ALL", "C"}};
    run.onTerminal = onTerminal;
    run.prefix = TUnprivileged::Prefix();
    const TRunResult result = RunProgram(binary, {"voidnest", start}, run);
    const std::string shown = onTerminal ? temp / "locked?[2J" : start;
    EXPECT_EQ("Cannot read the directory \"" + shown + "\": Permission denied.\n", result.out);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("", result.err);
  }
  ASSERT_EQ(0, ::chmod(start.c_str(), 0755));
  EXPECT_EQ(std::vector<std::string>{"e/"}, ListTree(start));
}
