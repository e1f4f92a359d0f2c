// Tests of the program's option table as it is registered: the options text of
// the help screen, and what the parser reads through the table from the ways a
// user gives the options.
#include "app/tool_options.h"

#include <string>

#include <gtest/gtest.h>

#include "cmdline/cmd_line_parser.h"
#include "tests/expected_screens.h"

namespace {

TEST(ToolOptionsTest, HelpScreenOptionsText) {
  TVxCmdLineParser parser(TArgv{"/usr/bin/voidnest"});
  SetUpToolParser(parser);
  EXPECT_EQ(kExpectedOptionsUsage, ToolOptionsUsage(parser));
  // The hidden "?" has no group, so it stays out even without the group filter.
  EXPECT_EQ(std::string(kExpectedOptionsUsage).substr(std::string("Available options:\n").size()),
            parser.BuildOptionsUsage("  ", "", 102, "  ", 30));
}

TEST(ToolOptionsTest, WaysOfGivingTheOptions) {
  const struct {
    TArgv args;
    bool help;          // LongOptionGiven("help") or OptionGiven("?")
    bool version;       // OptionGiven("version")
    bool depthGiven;    // OptionGiven("r")
    const char* depth;  // OptionValue("r", "500")
    bool removeStart;   // OptionGiven("d")
    const char* last;   // LastArgument
  } kCases[] = {
      {{"-r", "5", "t"}, false, false, true, "5", false, "t"},
      {{"/r", "5", "t"}, false, false, true, "5", false, "t"},
      {{"--recurse", "5", "t"}, false, false, true, "5", false, "t"},
      {{"-r=5", "t"}, false, false, true, "5", false, "t"},
      {{"--recurse=\"5\"", "t"}, false, false, true, "5", false, "t"},
      {{"-r=", "t"}, false, false, true, "", false, "t"},
      // A relative name is taken as the value; an absolute path is an option item.
      {{"-r", "photos"}, false, false, true, "photos", false, "photos"},
      {{"-r", "/home/u/photos"}, false, false, true, "", false, "/home/u/photos"},
      {{"-h"}, true, false, false, "", false, "-h"},
      {{"/h"}, true, false, false, "", false, "/h"},
      {{"--help"}, true, false, false, "", false, "--help"},
      {{"-?"}, true, false, false, "", false, "-?"},
      {{"/?"}, true, false, false, "", false, "/?"},
      {{"-help"}, false, false, false, "", false, "-help"},  // a single dash: an unregistered short name
      {{"-V"}, false, true, false, "", false, "-V"},
      {{"--version"}, false, true, false, "", false, "--version"},
      {{"-v"}, false, false, false, "", false, "-v"},  // names are case-sensitive
      {{"-d", "t"}, false, false, false, "", true, "t"},
      {{"--remove-main-dir", "t"}, false, false, false, "", true, "t"},
      {{"/d"}, false, false, false, "", true, "/d"},
      {{"-d", ""}, false, false, false, "", true, ""},  // an empty last argument counts
  };
  for (const auto& c : kCases) {
    std::string title;
    for (const std::string& arg : c.args) title += "[" + arg + "]";
    SCOPED_TRACE(title);
    TArgv programArgs{"/usr/bin/voidnest"};
    programArgs.insert(programArgs.end(), c.args.begin(), c.args.end());
    TVxCmdLineParser parser(programArgs);
    SetUpToolParser(parser);
    parser.Parse();
    EXPECT_EQ(c.help, parser.LongOptionGiven("help") || parser.OptionGiven("?"));
    EXPECT_EQ(c.version, parser.OptionGiven("version"));
    EXPECT_EQ(c.depthGiven, parser.OptionGiven("r"));
    EXPECT_EQ(c.depth, parser.OptionValue("r", "500"));
    EXPECT_EQ(c.removeStart, parser.OptionGiven("d"));
    EXPECT_EQ(c.last, LastArgument(parser));
  }
}

}  // namespace

namespace {

TEST(ToolOptionsTest, ItemsThatNothingAccountsFor) {
  const std::string kSurplus = ". Only one directory is swept, the last argument.";
  const struct {
    TArgv args;
    std::string want;
  } kCases[] = {
      // Everything accounted for: the options, their values, "--", the last argument.
      {{"t"}, ""},
      {{"-r", "5", "t"}, ""},
      {{"-r=5", "t"}, ""},
      {{"--recurse", "5", "t"}, ""},
      {{"/r", "5", "t"}, ""},
      {{"-r", "", "5", "t"}, ""},
      {{"-d", "t"}, ""},
      {{"-d", "-d", "t"}, ""},
      {{"/d", "t"}, ""},  // a registered short name after "/" is the option
      {{"--", "t"}, ""},
      {{"--", "/d"}, ""},
      {{"/d"}, ""},
      {{"-r"}, ""},                    // the last argument, also an option item
      {{"-r", "/home/u/photos"}, ""},  // an unregistered option item, but the last argument
      {{"-r", "photos"}, ""},          // r's value and the last argument
      {{"--"}, ""},
      {{"", "t"}, ""},  // an empty argument makes no item
      {{"-d", ""}, ""},
      {{"-d=0"}, ""},  // the last argument is the directory, whatever it reads as
      {{"-h=1"}, ""},
      // A value for an option that takes none, named as given.
      {{"-d=1", "t"}, "Option takes no value: \"-d=1\"."},
      {{"-d=", "t"}, "Option takes no value: \"-d=\"."},
      {{"--remove-main-dir=false", "t"}, "Option takes no value: \"--remove-main-dir=false\"."},
      {{"/d=0", "t"}, "Option takes no value: \"/d=0\"."},
      {{"-h=1", "t"}, "Option takes no value: \"-h=1\"."},
      {{"--help=", "t"}, "Option takes no value: \"--help=\"."},
      {{"-?=x", "t"}, "Option takes no value: \"-?=x\"."},
      {{"-V=x", "t"}, "Option takes no value: \"-V=x\"."},
      {{"-r=2", "-d", "--version=1", "-x", "t"}, "Option takes no value: \"--version=1\"."},  // the first one
      {{"--", "-d=0", "t"}, "Surplus argument: \"-d=0\"" + kSurplus},
      // Unknown options, named as given.
      {{"--dry-run", "t"}, "Unknown option: \"--dry-run\"."},
      {{"-n", "t"}, "Unknown option: \"-n\"."},
      {{"-v", "-i", "--interactive", "t"}, "Unknown option: \"-v\"."},
      {{"-R=2", "t"}, "Unknown option: \"-R=2\"."},
      {{"--Recurse=2", "t"}, "Unknown option: \"--Recurse=2\"."},
      {{"-dr", "1", "t"}, "Unknown option: \"-dr\"."},
      {{"-r", "-5", "t"}, "Unknown option: \"-5\"."},
      {{"---x", "t"}, "Unknown option: \"---x\"."},
      {{"--=x", "t"}, "Unknown option: \"--=x\"."},
      {{"-help", "t"}, "Unknown option: \"-help\"."},
      // Surplus arguments: further names, paths, whatever follows "--".
      {{"t1", "t2"}, "Surplus argument: \"t1\"" + kSurplus},
      {{"-d", "t1", "t2"}, "Surplus argument: \"t1\"" + kSurplus},
      {{"t1", "", "t2"}, "Surplus argument: \"t1\"" + kSurplus},
      {{"-r", "2", "3", "t"}, "Surplus argument: \"3\"" + kSurplus},
      {{"/data/a", "/data/b"}, "Surplus argument: \"/data/a\"" + kSurplus},
      {{"/x=1", "t"}, "Surplus argument: \"/x=1\"" + kSurplus},
      {{"--", "-d", "t"}, "Surplus argument: \"-d\"" + kSurplus},
      {{"--", "--", "t"}, "Surplus argument: \"--\"" + kSurplus},
      {{"-d", "--", "t1", "t2"}, "Surplus argument: \"t1\"" + kSurplus},
      {{"-", "t"}, "Surplus argument: \"-\"" + kSurplus},
      {{"/", "t"}, "Surplus argument: \"/\"" + kSurplus},
      {{"-=", "t"}, "Surplus argument: \"-=\"" + kSurplus},
      {{"\"q\"", "t"}, "Surplus argument: \"\"q\"\"" + kSurplus},
      {{"a b\x1b[2J", "t"}, "Surplus argument: \"a b\x1b[2J\"" + kSurplus},  // bytes as they are
  };
  for (const auto& c : kCases) {
    std::string title;
    for (const std::string& arg : c.args) title += "[" + arg + "]";
    SCOPED_TRACE(title);
    TArgv programArgs{"/usr/bin/voidnest"};
    programArgs.insert(programArgs.end(), c.args.begin(), c.args.end());
    TVxCmdLineParser parser(programArgs);
    SetUpToolParser(parser);
    parser.Parse();
    EXPECT_EQ(c.want, StrayItemMessage(parser));
  }
}

}  // namespace
