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
