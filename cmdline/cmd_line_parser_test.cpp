// Tests of the parser's registration, argument acquisition, parsing and queries.
#include "cmdline/cmd_line_parser.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/executable_path.h"
#include "common/text_routines.h"

namespace {

using TErrorRow = std::tuple<std::string, std::string, int32_t>;

// Flattens the error records into tuples, so one EXPECT_EQ checks the text, message, position and
// order of all errors at once, including that there are no extra ones.
std::vector<TErrorRow> ErrorRows(const TVxCmdLineParser& parser) {
  std::vector<TErrorRow> rows;
  for (const TClpError& error : parser.Errors) rows.emplace_back(error.Param, error.Message, error.Position);
  return rows;
}

// Reduces the parsed items to their kinds in item order. The length matters as much as the
// contents: an empty argument yields no item, so the result can be shorter than the argument list.
std::vector<TClpParamKind> Kinds(const TVxCmdLineParser& parser) {
  std::vector<TClpParamKind> kinds;
  for (const TClpParam& item : parser.Params) kinds.push_back(item.Kind);
  return kinds;
}

// A set of options such as a program registers: one with a required value,
// three switches and a hidden short-only one. Texts play no part in parsing.
void RegisterSampleOptions(TVxCmdLineParser& parser) {
  parser.AddOption("o", "output", vkRequired, false, false, "", "FILE", "main");
  parser.AddOption("q", "quiet", vkNone, false, false, "", "", "main");
  parser.AddOption("h", "help", vkNone, false, false, "", "", "main");
  // AddShortOption has no long-name parameter, so the arguments after the name are value kind,
  // user flag, hidden flag, description, value name and group. The second boolean is what hides
  // "?".
  parser.AddShortOption("?", vkNone, false, true, "", "", "");
  parser.AddOption("V", "version", vkNone, false, false, "", "", "main");
}

// A parser in program-arguments mode over `args` (arguments 1..N).
std::unique_ptr<TVxCmdLineParser> ParserOver(const TArgv& args) {
  // Slot 0 is the program itself and does not show up in Argv(), so args[0] becomes argument 1.
  // Without this filler the first test argument would be taken for the program path.
  TArgv programArgs{"/usr/bin/tool"};
  programArgs.insert(programArgs.end(), args.begin(), args.end());
  auto parser = std::make_unique<TVxCmdLineParser>(programArgs);
  // The mode has to be set before Parse: a new parser starts in pmNone with an empty Argv(), and
  // the switch to pmProgramArgs is what fills it.
  parser->SetParsingMode(pmProgramArgs);
  return parser;
}

// Covers the usual order of calls: choose the mode, register, then parse. Tests that need a
// further option, a command or another stop switch start from ParserOver instead, because such
// settings must be in place before Parse runs.
std::unique_ptr<TVxCmdLineParser> ParsedWithSampleOptions(const TArgv& args) {
  auto parser = ParserOver(args);
  RegisterSampleOptions(*parser);
  parser->Parse();
  return parser;
}

// ---------------------------------------------------------------- registration

TEST(RegistrationTest, FreshParser) {
  TVxCmdLineParser parser(TArgv{"/bin/tool", "a"});
  EXPECT_TRUE(parser.Options.empty());
  EXPECT_TRUE(parser.Errors.empty());
  EXPECT_TRUE(parser.Params.empty());
  EXPECT_TRUE(parser.UnparsedParams.empty());
  EXPECT_TRUE(parser.UnknownParams.empty());
  EXPECT_TRUE(parser.Commands.empty());
  EXPECT_TRUE(parser.StickedParams.empty());
  // -1 means that no argument is treated as a command. Real positions count from 1, as the command
  // tests below show.
  EXPECT_EQ(-1, parser.CommandPosition);
  EXPECT_EQ("", parser.CommandName);
  EXPECT_EQ(ufAligned, parser.UsageFormat());
  EXPECT_EQ(pmNone, parser.ParsingMode());
  EXPECT_EQ("--", parser.StopParsingSwitch);
  EXPECT_FALSE(parser.IgnoreCase);
  EXPECT_FALSE(parser.AllowDuplicates);
  EXPECT_TRUE(parser.Argv().empty());
  EXPECT_EQ(0, parser.ArgCount());
  // The command line is already built by the constructor, while Argv() stays empty until a mode
  // asks for the arguments. Both are checked here so that the two are not tied together by
  // mistake.
  EXPECT_EQ("/bin/tool a", parser.CommandLine());
}

TEST(RegistrationTest, StoresEveryFieldAndTrimsNames) {
  TVxCmdLineParser parser(TArgv{});
  // Blanks, a tab and a newline surround the names to show that all of them are trimmed. The
  // remaining parameters use non-default values, so a field that was not copied would show up.
  parser.AddOption("  r ", "\trecurse\n", vkOptional, true, true, "Depth.", "", "main");
  ASSERT_EQ(1u, parser.Options.size());
  const TClpOption& option = parser.Options[0];
  EXPECT_EQ("r", option.ShortName);
  EXPECT_EQ("recurse", option.LongName);
  EXPECT_EQ(vkOptional, option.ValueKind);
  EXPECT_EQ(nkBoth, option.NameKind);
  EXPECT_TRUE(option.UserFlag);
  EXPECT_TRUE(option.Hidden);
  EXPECT_EQ("Depth.", option.Description);
  EXPECT_EQ("", option.ValueName);  // the caller's empty value name replaces ARG
  EXPECT_EQ("main", option.Group);
  EXPECT_FALSE(option.Given);
  EXPECT_EQ("", option.Value);

  // NameKind follows from the names left after trimming: "x" with an empty long name gives
  // nkShort, an empty short name with "only-long" gives nkLong, and two non-empty names gave
  // nkBoth above.
  parser.AddOption("  x ", "");
  EXPECT_EQ("x", parser.Options[1].ShortName);
  EXPECT_EQ(nkShort, parser.Options[1].NameKind);
  parser.AddOption("", " only-long ");
  EXPECT_EQ("only-long", parser.Options[2].LongName);
  EXPECT_EQ(nkLong, parser.Options[2].NameKind);
}

// The check for missing names comes after trimming, so a tab or " \n " counts as no name.
// AddShortOption behaves differently: it appends a record even for an empty name.
TEST(RegistrationTest, BlankNamesRegisterNothing) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("", "");
  parser.AddOption(" ", "");
  parser.AddOption("\t", " \n ");
  EXPECT_TRUE(parser.Options.empty());
}

TEST(RegistrationTest, RegisteringAgainResetsGivenAndKeepsValue) {
  auto parser = ParserOver({"-r", "5", "-h"});
  parser->AddOption("r", "recurse", vkRequired);
  parser->AddOption("h", "help");
  parser->Parse();
  // These must hold first. If parsing had not marked the options as given, the later checks that
  // registration clears the flag would pass without proving anything.
  ASSERT_TRUE(parser->Options[0].Given);
  ASSERT_TRUE(parser->Options[1].Given);

  // Registering a known name updates the existing record in place, so the count stays at 2. Given
  // and Processed go back to false and the description is replaced, but the parsed "5" survives
  // because registration does not touch Value.
  parser->AddOption("r", "recurse", vkRequired, false, false, "Depth.");
  parser->AddOption("h", "help");
  ASSERT_EQ(2u, parser->Options.size());
  EXPECT_FALSE(parser->Options[0].Given);
  EXPECT_FALSE(parser->Options[0].Processed);
  EXPECT_EQ("5", parser->Options[0].Value);
  EXPECT_EQ("Depth.", parser->Options[0].Description);
  EXPECT_FALSE(parser->Options[1].Given);
  EXPECT_FALSE(parser->OptionGiven("h"));
}

// A repeated registration finds its record by the one name supplied and then overwrites both
// names, the empty one included. The dropped name can no longer be looked up, and NameKind shrinks
// from nkBoth to the single kind that is left.
TEST(RegistrationTest, AnEmptyNameReplacesTheRecordsName) {
  {
    TVxCmdLineParser parser(TArgv{});
    parser.AddOption("d", "remove-main-dir");
    parser.AddOption("d", "");
    ASSERT_EQ(1u, parser.Options.size());
    EXPECT_EQ("d", parser.Options[0].ShortName);
    EXPECT_EQ("", parser.Options[0].LongName);
    EXPECT_EQ(nkShort, parser.Options[0].NameKind);
    EXPECT_EQ(-1, parser.FindLongOption("remove-main-dir"));
  }
  {
    TVxCmdLineParser parser(TArgv{});
    parser.AddOption("d", "remove-main-dir");
    parser.AddOption("", "remove-main-dir");
    ASSERT_EQ(1u, parser.Options.size());
    EXPECT_EQ("", parser.Options[0].ShortName);
    EXPECT_EQ("remove-main-dir", parser.Options[0].LongName);
    EXPECT_EQ(nkLong, parser.Options[0].NameKind);
    EXPECT_EQ(-1, parser.FindShortOption("d"));
  }
}

// The last call matches two records: record 0 by its short name "r" and record 1 by its long name
// "recurse". The short name is tried first, so record 0 is updated and both records end up with
// the long name "recurse".
TEST(RegistrationTest, ShortNameLookupWins) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("r", "");
  parser.AddOption("d", "recurse");
  parser.AddOption("r", "recurse");
  ASSERT_EQ(2u, parser.Options.size());
  EXPECT_EQ("r", parser.Options[0].ShortName);
  EXPECT_EQ("recurse", parser.Options[0].LongName);
  EXPECT_EQ(nkBoth, parser.Options[0].NameKind);
  EXPECT_EQ("d", parser.Options[1].ShortName);
  EXPECT_EQ("recurse", parser.Options[1].LongName);
  // Two records now share this long name, and the lookup returns the lower index. Record 1 can
  // still be reached through its own short name "d".
  EXPECT_EQ(0, parser.FindLongOption("recurse"));
  EXPECT_EQ(1, parser.FindShortOption("d"));
}

TEST(RegistrationTest, AddShortOptionFindsALongName) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("", "V", vkNone, false, false, "Version.");
  // Value is set by hand, without parsing, to show that the update below replaces the other
  // settings but leaves this field alone.
  parser.Options[0].Value = "kept";
  // No record has the short name "V", so the search goes on to the long names and finds record 0.
  // That record gains the short name and keeps its long one, which turns nkLong into nkBoth.
  parser.AddShortOption("V", vkRequired, true, true, "Changed.", "N", "g");
  ASSERT_EQ(1u, parser.Options.size());
  const TClpOption& option = parser.Options[0];
  EXPECT_EQ("V", option.ShortName);
  EXPECT_EQ("V", option.LongName);
  EXPECT_EQ(nkBoth, option.NameKind);
  EXPECT_EQ(vkRequired, option.ValueKind);
  EXPECT_EQ("kept", option.Value);
  EXPECT_EQ("Changed.", option.Description);
  EXPECT_EQ("N", option.ValueName);
  EXPECT_EQ("g", option.Group);
  EXPECT_TRUE(option.UserFlag);
  EXPECT_TRUE(option.Hidden);

  // Found by its short name, a short-only record stays short-only.
  parser.AddOption("q", "");
  // Here the short name itself matches, so no long name comes into play and NameKind must not be
  // widened to nkBoth.
  parser.AddShortOption("q");
  ASSERT_EQ(2u, parser.Options.size());
  EXPECT_EQ(nkShort, parser.Options[1].NameKind);
}

// Unlike AddOption, this call does not trim. The blanks become part of the name, so a lookup for
// "x" fails while one for " x " succeeds.
TEST(RegistrationTest, AddShortOptionTakesTheNameAsGiven) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddShortOption(" x ");
  parser.AddShortOption("");
  parser.AddShortOption("");
  ASSERT_EQ(3u, parser.Options.size());
  EXPECT_EQ(" x ", parser.Options[0].ShortName);
  EXPECT_EQ(0, parser.FindShortOption(" x "));
  EXPECT_EQ(-1, parser.FindShortOption("x"));
  // An empty name is never found, so each call appends a record nobody can reach.
  EXPECT_EQ("", parser.Options[1].ShortName);
  EXPECT_EQ(nkShort, parser.Options[1].NameKind);
  EXPECT_EQ(-1, parser.FindShortOption(""));
  EXPECT_EQ(-1, parser.FindOption(""));
}

// With AllowDuplicates set, registration appends a record even when the name is known, through
// AddShortOption as well. Lookups scan from the start, so records 1 and 2 stay hidden behind
// record 0 when searched by name.
TEST(RegistrationTest, AllowDuplicatesAppendsAndLookupsReturnTheEarliest) {
  TVxCmdLineParser parser(TArgv{});
  parser.AllowDuplicates = true;
  parser.AddOption("h", "help", vkNone, false, false, "first");
  parser.AddOption("h", "help", vkNone, false, false, "second");
  parser.AddShortOption("h", vkNone, false, false, "third");
  ASSERT_EQ(3u, parser.Options.size());
  EXPECT_EQ("first", parser.Options[0].Description);
  EXPECT_EQ("third", parser.Options[2].Description);
  EXPECT_EQ(nkShort, parser.Options[2].NameKind);
  EXPECT_EQ(0, parser.FindShortOption("h"));
  EXPECT_EQ(0, parser.FindLongOption("help"));
}

TEST(RegistrationTest, IgnoreCaseFoldsAsciiLettersOnly) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("V", "Version");
  // In UTF-8 "é" is C3 A9 and "É" is C3 89, so their last bytes differ by 32, just like "a" and
  // "A". A folding that added 32 to any byte would wrongly match them. "ï" (C3 AF) and "Ï" (C3 8F)
  // form the same trap inside a longer name.
  parser.AddOption("\xc3\xa9", "na\xc3\xafve");  // "é", "naïve"
  parser.AddOption("[", "");

  EXPECT_EQ(-1, parser.FindShortOption("v"));
  EXPECT_EQ(-1, parser.FindLongOption("version"));
  // FindOption looks at short and long names alike, yet "v" matches neither "V" nor "Version"
  // while case counts.
  EXPECT_EQ(-1, parser.FindOption("v"));

  parser.IgnoreCase = true;
  EXPECT_EQ(0, parser.FindShortOption("v"));
  EXPECT_EQ(0, parser.FindLongOption("vERSION"));
  EXPECT_EQ(0, parser.FindOption("version"));
  EXPECT_EQ(-1, parser.FindShortOption("\xc3\x89"));     // "É"
  EXPECT_EQ(-1, parser.FindLongOption("NA\xc3\x8fVE"));  // "NAÏVE"
  // The bytes of "ï" are identical on both sides here and just the ASCII letters differ in case,
  // so this lookup succeeds where the previous one must fail.
  EXPECT_EQ(1, parser.FindLongOption("NA\xc3\xafVE"));
  EXPECT_EQ(-1, parser.FindShortOption("{"));  // "[" + 32: only letters fold
  EXPECT_EQ(-1, parser.FindShortOption(""));

  // Registration looks up through the same folding: "v" updates "V".
  parser.AddOption("v", "");
  // Still three records: the call updated record 0 and replaced its stored spelling "V" with the
  // "v" just passed in, so names are kept as written and not in a folded form.
  EXPECT_EQ(3u, parser.Options.size());
  EXPECT_EQ("v", parser.Options[0].ShortName);
}

// ---------------------------------------------------------------- acquisition

TEST(AcquisitionTest, CommandLineQuotingAndArgv) {
  // Arguments are joined with single blanks, and one that contains a blank is put in double
  // quotes. An empty argument adds nothing but its separator, so {"/t", "", "x", ""} gives "/t",
  // two blanks, "x" and a trailing blank. Leading blanks and control characters of the finished
  // line are removed, which is why an empty argument 0 leaves "x" without a blank in front.
  const struct {
    const char* title;
    TArgv programArgs;
    std::string wantLine;
    TArgv wantArgv;
  } kCases[] = {
      {"no arguments", {"/usr/local/bin/tool"}, "/usr/local/bin/tool", {}},
      {"blank quoted",
       {"/usr/local/bin/tool", "-r", "5", "/tmp/my dir"},
       "/usr/local/bin/tool -r 5 \"/tmp/my dir\"",
       {"-r", "5", "/tmp/my dir"}},
      {"tab not quoted", {"/t", "a\tb"}, "/t a\tb", {"a\tb"}},
      {"inner quotes unchanged",
       {"/t", "say \"hi\" now", "\"q\""},
       "/t \"say \"hi\" now\" \"q\"",
       {"say \"hi\" now", "\"q\""}},
      {"empty argument kept", {"/t", "", "x", ""}, "/t  x ", {"", "x", ""}},
      {"argument 0 with a blank", {"/my tools/t", "x"}, "\"/my tools/t\" x", {"x"}},
      {"empty argument 0", {"", "x"}, "x", {"x"}},
      {"argument 0 unreadable, then blanks", {"", " x"}, "\" x\"", {" x"}},
      {"leading control characters", {"\t/t", "x"}, "/t x", {"x"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    TVxCmdLineParser parser(c.programArgs);
    EXPECT_EQ(c.wantLine, parser.CommandLine());
    EXPECT_TRUE(parser.Argv().empty());
    parser.SetParsingMode(pmProgramArgs);
    // The line must read the same before and after the mode change. The mode decides whether
    // Argv() is filled, not what the command line says.
    EXPECT_EQ(c.wantLine, parser.CommandLine());
    EXPECT_EQ(c.wantArgv, parser.Argv());
    EXPECT_EQ(static_cast<int32_t>(c.wantArgv.size()), parser.ArgCount());
  }
}

TEST(AcquisitionTest, UnknownModesBehaveLikeNone) {
  TVxCmdLineParser parser(TArgv{"/t", "a"});
  parser.SetParsingMode(pmProgramArgs);
  // Makes sure there is an argument to lose. Without it, the empty Argv() expected below could
  // simply be the starting state.
  ASSERT_EQ(1, parser.ArgCount());
  parser.SetParsingMode(7);
  // The unknown value is stored and reported as it is, not mapped to pmNone; just its effect on
  // the arguments is the same.
  EXPECT_EQ(7, parser.ParsingMode());
  EXPECT_TRUE(parser.Argv().empty());
  EXPECT_EQ(0, parser.ArgCount());
  EXPECT_EQ("/t a", parser.CommandLine());
}

// Drives the process-wide registration that main uses, and forgets it afterwards.
class ProcessArgumentsTest : public ::testing::Test {
 protected:
  // The registered arguments outlive a single test, so they are cleared after each one here.
  // Otherwise WithoutRegistrationThereAreNoArguments would depend on the order in which the tests
  // run.
  void TearDown() override { SetProgramArguments(0, nullptr); }
  // Builds the expected start of the command line from the real path of the test binary, with the
  // parser's own quoting rule applied, so the tests also pass when the binary lies in a directory
  // whose name contains a blank.
  static std::string Arg0() {
    const std::string path = ExecutablePath();
    return path.find(' ') == std::string::npos ? path : DoubleQuoted(path);
  }
};

TEST_F(ProcessArgumentsTest, ArgumentZeroIsTheExecutablePath) {
  ASSERT_FALSE(ExecutablePath().empty());
  // The first entry is deliberately no path: it must not appear in the command line, where
  // ExecutablePath() takes its place. The empty third entry must survive as an argument.
  const char* const argv[] = {"whatever main got as argv[0]", "-r", "", "a b"};
  SetProgramArguments(4, argv);
  TVxCmdLineParser parser;
  // The two blanks after -r are the separators on either side of the empty argument.
  EXPECT_EQ(Arg0() + " -r  \"a b\"", parser.CommandLine());
  EXPECT_TRUE(parser.Argv().empty());
  parser.SetParsingMode(pmProgramArgs);
  EXPECT_EQ((TArgv{"-r", "", "a b"}), parser.Argv());
  EXPECT_EQ(3, parser.ArgCount());
}

TEST_F(ProcessArgumentsTest, WithoutRegistrationThereAreNoArguments) {
  TVxCmdLineParser parser;
  parser.SetParsingMode(pmProgramArgs);
  EXPECT_EQ(Arg0(), parser.CommandLine());
  EXPECT_TRUE(parser.Argv().empty());
  EXPECT_EQ(0, parser.ArgCount());
}

TEST_F(ProcessArgumentsTest, ModeChangesRebuildOnlyOnce) {
  const char* const first[] = {"t", "one"};
  const char* const second[] = {"t", "two"};
  SetProgramArguments(2, first);
  TVxCmdLineParser parser;
  // The move from pmNone to pmProgramArgs is a real change, so the arguments registered at this
  // moment are read. The assertion fixes the "one" that the repeated call below must keep.
  parser.SetParsingMode(pmProgramArgs);
  ASSERT_EQ(TArgv{"one"}, parser.Argv());

  // The same mode again leaves both texts as they were built.
  SetProgramArguments(2, second);
  parser.SetParsingMode(pmProgramArgs);
  EXPECT_EQ(TArgv{"one"}, parser.Argv());
  EXPECT_EQ(Arg0() + " one", parser.CommandLine());

  // Leaving the mode is a change again, so the current registration is read and the line now ends
  // in "two". Argv() is empty all the same, because pmNone supplies no arguments.
  parser.SetParsingMode(pmNone);
  EXPECT_TRUE(parser.Argv().empty());
  EXPECT_EQ(0, parser.ArgCount());
  EXPECT_EQ(Arg0() + " two", parser.CommandLine());
}

// ---------------------------------------------------------------- parsing

TEST(ParseTest, SampleOptionCases) {
  // Errors found while walking the items come first, and leftover parameters are reported after
  // the walk. For {"stray", "-v", "-o"} the error about "stray" is therefore last although it is
  // item 0. An equals sign counts as supplying a value even when nothing follows it: "-o=" then
  // "5" sets an empty value, gives no missing-value error and leaves "5" unknown.
  const struct {
    const char* title;
    TArgv args;
    std::vector<TClpParamKind> kinds;
    // An empty text stands both for a switch and for a required value that was missing, since an
    // option counts as given in either case. An option without an entry must not be given.
    std::map<std::string, std::string> given;  // short name of every given option -> Value
    std::vector<TErrorRow> errors;
  } kCases[] = {
      {"no arguments", {}, {}, {}, {}},
      {"short, value in the next item", {"-o", "5"}, {pkShortOption, pkParam}, {{"o", "5"}}, {}},
      {"slash prefix", {"/o", "5"}, {pkShortOption, pkParam}, {{"o", "5"}}, {}},
      {"long, value in the next item", {"--output", "5"}, {pkLongOption, pkParam}, {{"o", "5"}}, {}},
      {"short inline value", {"-o=5"}, {pkShortOptionValue}, {{"o", "5"}}, {}},
      {"long inline value", {"--output=5"}, {pkLongOptionValue}, {{"o", "5"}}, {}},
      {"inline value split at the first equals sign", {"--output=a=b"}, {pkLongOptionValue}, {{"o", "a=b"}}, {}},
      {"empty inline value", {"-o=", "5"}, {pkShortOptionValue, pkParam}, {{"o", ""}}, {{"5", "Unknown parameter", 1}}},
      {"required value missing at the end", {"-o"}, {pkShortOption}, {{"o", ""}}, {{"o", "Option requires value", 0}}},
      {"an option is no value",
       {"-o", "-5"},
       {pkShortOption, pkShortOption},
       {{"o", ""}},
       {{"o", "Option requires value", 0}, {"5", "Unregistered option", 1}}},
      {"the next option is still interpreted",
       {"-o", "--help"},
       {pkShortOption, pkLongOption},
       {{"o", ""}, {"h", ""}},
       {{"o", "Option requires value", 0}}},
      {"an invalid option is no value",
       {"-o", "-"},
       {pkShortOption, pkInvalidOption},
       {{"o", ""}},
       {{"o", "Option requires value", 0}, {"-", "Unknown parameter", 1}}},
      {"empty argument gives no item", {"-o", "", "5"}, {pkShortOption, pkParam}, {{"o", "5"}}, {}},
      {"a plain word as value", {"-o", "photos"}, {pkShortOption, pkParam}, {{"o", "photos"}}, {}},
      {"quoted value keeps its quotes", {"-o", "\"a b\""}, {pkShortOption, pkQuotedParam}, {{"o", "\"a b\""}}, {}},
      {"quoted item alone", {"\"a b\""}, {pkQuotedParam}, {}, {{"\"a b\"", "Unknown parameter", 0}}},
      {"value for a switch",
       {"--help=yes"},
       {pkLongOptionValue},
       {{"h", ""}},
       {{"help", "Option does not accept value", 0}}},
      {"empty value for a switch",
       {"-q="},
       {pkShortOptionValue},
       {{"q", ""}},
       {{"q", "Option does not accept value", 0}}},
      {"no bundling of short switches", {"-ox"}, {pkShortOption}, {}, {{"ox", "Unregistered option", 0}}},
      {"names are case-sensitive", {"-v"}, {pkShortOption}, {}, {{"v", "Unregistered option", 0}}},
      {"short and long names do not mix",
       {"-help", "--h"},
       {pkShortOption, pkLongOption},
       {},
       {{"help", "Unregistered option", 0}, {"h", "Unregistered option", 1}}},
      {"prefixes without a name",
       {"-", "/", "-=", "/=", "--="},
       {pkInvalidOption, pkInvalidOption, pkInvalidOption, pkInvalidOption, pkInvalidOption},
       {},
       {{"-", "Unknown parameter", 0},
        {"/", "Unknown parameter", 1},
        {"-=", "Unknown parameter", 2},
        {"/=", "Unknown parameter", 3},
        {"--=", "Unknown parameter", 4}}},
      {"long option with an empty name", {"--=x"}, {pkLongOptionValue}, {}, {{"", "Unregistered option", 0}}},
      {"absolute path", {"/home/user/x"}, {pkShortOption}, {}, {{"home/user/x", "Unregistered option", 0}}},
      {"relative path", {"user/x"}, {pkParam}, {}, {{"user/x", "Unknown parameter", 0}}},
      {"slash and a registered short name", {"/h"}, {pkShortOption}, {{"h", ""}}, {}},
      {"a switch takes no value",
       {"-q", "photos"},
       {pkShortOption, pkParam},
       {{"q", ""}},
       {{"photos", "Unknown parameter", 1}}},
      {"three dashes", {"---x"}, {pkLongOption}, {}, {{"-x", "Unregistered option", 0}}},
      {"hidden short-only option", {"-?", "/?"}, {pkShortOption, pkShortOption}, {{"?", ""}}, {}},
      {"every form of every option",
       {"--output", "2", "--quiet", "/V", "--help"},
       {pkLongOption, pkParam, pkLongOption, pkShortOption, pkLongOption},
       {{"o", "2"}, {"q", ""}, {"V", ""}, {"h", ""}},
       {}},
      {"an absolute path after options",
       {"-o", "3", "-q", "/home/user/photos"},
       {pkShortOption, pkParam, pkShortOption, pkShortOption},
       {{"o", "3"}, {"q", ""}},
       {{"home/user/photos", "Unregistered option", 3}}},
      {"unknown parameters come last",
       {"stray", "-v", "-o"},
       {pkParam, pkShortOption, pkShortOption},
       {{"o", ""}},
       {{"v", "Unregistered option", 1}, {"o", "Option requires value", 2}, {"stray", "Unknown parameter", 0}}},
      {"error positions count items, not arguments", {"", "", "x"}, {pkParam}, {}, {{"x", "Unknown parameter", 0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    // A new parser for each row, so that values and flags from one row cannot leak into the next.
    auto parser = ParsedWithSampleOptions(c.args);
    EXPECT_EQ(c.kinds, Kinds(*parser));
    EXPECT_EQ(c.errors, ErrorRows(*parser));
    for (const TClpOption& option : parser->Options) {
      SCOPED_TRACE(option.ShortName);
      const auto want = c.given.find(option.ShortName);
      // The loop visits all registered options, not just those in the map, so an option set by
      // accident fails the row too. Short names serve as keys because all sample options have one.
      EXPECT_EQ(want != c.given.end(), option.Given);
      EXPECT_EQ(option.Given, option.Processed);
      EXPECT_EQ(want != c.given.end() ? want->second : "", option.Value);
    }
    // The leftovers are exactly the items reported as unknown, and only they stay unparsed.
    std::vector<std::pair<std::string, int32_t>> wantUnknown;
    for (const auto& [param, message, position] : c.errors) {
      // Only this message produces a leftover. An unregistered option or a missing value is an
      // error as well, but its item counts as dealt with and does not appear in UnknownParams.
      if (message == "Unknown parameter") wantUnknown.emplace_back(param, position);
    }
    std::vector<std::pair<std::string, int32_t>> unknown;
    for (const TClpUnknownParam& item : parser->UnknownParams) unknown.emplace_back(item.Text, item.Position);
    EXPECT_EQ(wantUnknown, unknown);
    for (size_t p = 0; p < parser->Params.size(); ++p) {
      bool reported = false;
      // Matches by item index, the same numbering the errors use. In {"-o", "5"} the "5" must be
      // marked as parsed because the option consumed it, and in {"-v"} the unregistered option
      // must be marked as parsed too.
      for (const auto& item : wantUnknown) reported = reported || item.second == static_cast<int32_t>(p);
      EXPECT_EQ(!reported, parser->Params[p].Parsed) << "item " << p;
    }
    // UnparsedParams is a separate list from UnknownParams. It receives the items after the stop
    // switch, and no row above contains that switch.
    EXPECT_TRUE(parser->UnparsedParams.empty());
  }
}

TEST(ParseTest, ItemsCarryNamesValuesAndArgumentPositions) {
  // Two numberings meet here. An item's Position is its zero-based index in Argv() with empty
  // arguments counted, while an error's position is the index of the item. "plain" is argument
  // index 6 but item 4, because two empty arguments gave no item.
  auto parser = ParsedWithSampleOptions({"", "--help=yes", "-o", "", "5", "-x=1", "plain"});
  const struct {
    const char* text;
    const char* name;
    const char* value;
    int32_t position;
  } kWant[] = {
      {"--help=yes", "help", "yes", 1},  // the value is kept on the item though help refuses it
      {"-o", "o", "5", 2},
      {"5", "", "", 4},
      {"-x=1", "x", "1", 5},  // and on the item of an unregistered option
      {"plain", "", "", 6},
  };
  ASSERT_EQ(std::size(kWant), parser->Params.size());
  for (size_t i = 0; i < std::size(kWant); ++i) {
    SCOPED_TRACE(kWant[i].text);
    const TClpParam& item = parser->Params[i];
    EXPECT_EQ(kWant[i].text, item.Text);
    EXPECT_EQ(kWant[i].name, item.Name);
    // A value taken from the next argument is copied to the option's item, so "-o" carries "5".
    // The item "5" keeps its own text but has no name or value.
    EXPECT_EQ(kWant[i].value, item.Value);
    EXPECT_EQ(kWant[i].position, item.Position);
  }
  EXPECT_EQ((std::vector<TErrorRow>{{"help", "Option does not accept value", 0},
                                    {"x", "Unregistered option", 3},
                                    {"plain", "Unknown parameter", 4}}),
            ErrorRows(*parser));
}

TEST(ParseTest, StopParsingSwitch) {
  {
    SCOPED_TRACE("first argument");
    auto parser = ParsedWithSampleOptions({"--", "-o", "5", "x", "--"});
    // Items after the switch are still classified, so "-o" has the kind of a short option, but
    // they are not interpreted. The second "--" keeps its kind as well.
    EXPECT_EQ((std::vector<TClpParamKind>{pkStopParsing, pkShortOption, pkParam, pkParam, pkStopParsing}),
              Kinds(*parser));
    // The first switch is left out of the list, whereas the second is passed on as ordinary text.
    // "-o" appears next to "5" because no value was assigned.
    EXPECT_EQ((std::vector<std::string>{"-o", "5", "x", "--"}), parser->UnparsedParams);
    EXPECT_TRUE(parser->Errors.empty());
    EXPECT_TRUE(parser->UnknownParams.empty());
    EXPECT_FALSE(parser->OptionGiven("o"));
  }
  {
    SCOPED_TRACE("after options; earlier leftovers still reported");
    auto parser = ParsedWithSampleOptions({"stray", "-q", "--", "-h", "", "-x"});
    // The empty argument between "-h" and "-x" is missing here because it never became an item. A
    // caller that passes these texts on does not get it back.
    EXPECT_EQ((std::vector<std::string>{"-h", "-x"}), parser->UnparsedParams);
    EXPECT_TRUE(parser->OptionGiven("q"));
    EXPECT_FALSE(parser->OptionGiven("h"));
    EXPECT_EQ((std::vector<TErrorRow>{{"stray", "Unknown parameter", 0}}), ErrorRows(*parser));
  }
  {
    SCOPED_TRACE("another switch makes a bare -- an invalid option");
    auto parser = ParserOver({"--", "::", "-h"});
    RegisterSampleOptions(*parser);
    // Must be set before Parse, which compares the arguments with it. Once "--" is no longer the
    // switch, it is merely a prefix without a name, and parsing continues to "::".
    parser->StopParsingSwitch = "::";
    parser->Parse();
    EXPECT_EQ((std::vector<TClpParamKind>{pkInvalidOption, pkStopParsing, pkShortOption}), Kinds(*parser));
    EXPECT_EQ((std::vector<std::string>{"-h"}), parser->UnparsedParams);
    EXPECT_EQ((std::vector<TErrorRow>{{"--", "Unknown parameter", 0}}), ErrorRows(*parser));
  }
}

TEST(ParseTest, Repetition) {
  // Short and long forms write to the same record, so "-o 3 --output 7" ends with "7". An
  // occurrence without a value leaves the stored one alone, but an empty inline value counts as a
  // value and replaces it: "-c red -c=" ends empty, while "-o=3 -o" keeps "3" and reports the
  // second occurrence as item 1.
  const struct {
    const char* title;
    TArgv args;
    std::string wantOutput;
    std::string wantColor;
    std::vector<TErrorRow> errors;
  } kCases[] = {
      {"last value wins", {"-o", "3", "--output", "7"}, "7", "", {}},
      {"an occurrence without value keeps the earlier one",
       {"-o=3", "-o"},
       "3",
       "",
       {{"o", "Option requires value", 1}}},
      {"optional value taken from the next item", {"--color", "red", "-c"}, "", "red", {}},
      {"optional value absent is no error", {"-c", "-q", "--color", "--color="}, "", "", {}},
      {"optional value overwritten by an empty inline one", {"-c", "red", "-c="}, "", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    auto parser = ParserOver(c.args);
    RegisterSampleOptions(*parser);
    // The sample set has no option with an optional value, so one is added here. When such an
    // option finds no value it is accepted silently, unlike "-o".
    parser->AddOption("c", "color", vkOptional);
    parser->Parse();
    // A failed lookup returns -1, which becomes a huge index after the cast. at() then throws and
    // the test fails, instead of reading outside the list.
    EXPECT_EQ(c.wantOutput, parser->Options.at(static_cast<size_t>(parser->FindOption("o"))).Value);
    EXPECT_EQ(c.wantColor, parser->Options.at(static_cast<size_t>(parser->FindOption("c"))).Value);
    EXPECT_EQ(c.errors, ErrorRows(*parser));
  }
}

TEST(ParseTest, CommandsAndStickedParams) {
  {
    SCOPED_TRACE("recognised under its alias, with skipped empty arguments");
    auto parser = ParserOver({"", "b", "", "out.txt", "-h"});
    RegisterSampleOptions(*parser);
    parser->AddCommand("build", "b");
    // Positions of sticked parameters and commands count arguments from 1 and include empty ones.
    // In {"", "b", "", "out.txt", "-h"} the command is therefore number 2 and the file number 4,
    // although they are items 0 and 1.
    parser->AddStickedParam(4);
    parser->CommandPosition = 2;
    parser->Parse();
    EXPECT_EQ((std::vector<TClpParamKind>{pkCommand, pkStickedParam, pkShortOption}), Kinds(*parser));
    // CommandName holds the text as typed, here the alias, and not the name "build" it was
    // registered under. Code that branches on it has to expect both.
    EXPECT_EQ("b", parser->CommandName);
    EXPECT_EQ("out.txt", parser->StickedParams[0].Value);
    EXPECT_TRUE(parser->OptionGiven("h"));
    EXPECT_TRUE(parser->Errors.empty());
  }
  {
    SCOPED_TRACE("unknown command; an option at the sticked position is no option");
    auto parser = ParserOver({"zap", "-h"});
    RegisterSampleOptions(*parser);
    parser->AddCommand("build", "b");
    // Argument 2 is claimed by its position before its dash is considered, so "-h" is stored as a
    // plain value and the help option stays unset.
    parser->AddStickedParam(2);
    parser->CommandPosition = 1;
    parser->Parse();
    // A word at the command position that matches no registered command is reported once as an
    // unknown command. It is neither stored in CommandName nor reported again as an unknown
    // parameter.
    EXPECT_EQ("", parser->CommandName);
    EXPECT_EQ("-h", parser->StickedParams[0].Value);
    EXPECT_FALSE(parser->OptionGiven("h"));
    EXPECT_EQ((std::vector<TErrorRow>{{"zap", "Unknown command", 0}}), ErrorRows(*parser));
  }
  {
    SCOPED_TRACE("a command does not serve as a value");
    auto parser = ParserOver({"-o", "BUILD"});
    RegisterSampleOptions(*parser);
    parser->AddCommand("build");
    // Argument 2 is the word after "-o". Being a command takes precedence over serving as a value,
    // so the option is left without one and the error points to item 0.
    parser->CommandPosition = 2;
    // Setting this after registration is early enough, because case is folded when names are
    // compared during Parse. "BUILD" then matches "build" but keeps its typed spelling in
    // CommandName.
    parser->IgnoreCase = true;
    parser->Parse();
    EXPECT_EQ("BUILD", parser->CommandName);
    EXPECT_EQ((std::vector<TErrorRow>{{"o", "Option requires value", 0}}), ErrorRows(*parser));
  }
}

// ---------------------------------------------------------------- queries

TEST(QueryTest, GivenByEitherName) {
  const struct {
    TArgv args;
    const char* name;
    // The three results depend on the name used in the query, not on the form typed. After "-V",
    // asking for "version" is true for LongOptionGiven and false for ShortOptionGiven, since no
    // short name reads "version".
    bool option, shortName, longName;  // OptionGiven, ShortOptionGiven, LongOptionGiven
  } kCases[] = {
      {{"-V"}, "version", true, false, true},  {{"--version"}, "version", true, false, true},
      {{"--version"}, "V", true, true, false}, {{"--output", "3"}, "o", true, true, false},
      {{"-h"}, "help", true, false, true},     {{"--help"}, "help", true, false, true},
      {{"-?"}, "?", true, true, false},        {{"/?"}, "?", true, true, false},
      {{"-h"}, "q", false, false, false},      {{"-x"}, "x", false, false, false},
      {{"-h"}, "", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0] + " / " + c.name);
    auto parser = ParsedWithSampleOptions(c.args);
    EXPECT_EQ(c.option, parser->OptionGiven(c.name));
    EXPECT_EQ(c.shortName, parser->ShortOptionGiven(c.name));
    EXPECT_EQ(c.longName, parser->LongOptionGiven(c.name));
  }
}

TEST(QueryTest, OptionValue) {
  // The default is returned only for a name that is not registered. A registered option gives its
  // stored value, even when that is empty, with one enclosing pair of quotes removed: a value of
  // 12 inside two pairs comes back with one pair still around it.
  const struct {
    TArgv args;
    const char* name;
    const char* defaultValue;
    const char* want;
  } kCases[] = {
      {{}, "o", "default", ""},  // registered but not given: its empty value, not the default
      {{"-o"}, "o", "default", ""},
      {{"-o", "5", "-o", "9"}, "o", "default", "9"},
      {{"--output=4"}, "output", "default", "4"},
      {{"-o", "\"12\""}, "o", "", "12"},
      {{"-o", "\"\""}, "o", "x", ""},
      {{"-o", "\""}, "o", "", "\""},
      {{"-o", "\"12"}, "o", "", "\"12"},
      {{"-o=12\""}, "o", "", "12\""},
      {{"-o", "\"\"12\"\""}, "o", "", "\"12\""},  // one enclosing pair only
      {{"-x=1"}, "x", "none", "none"},
      {{}, "nope", "\"kept\"", "\"kept\""},  // the default is returned as it is
  };
  for (const auto& c : kCases) {
    // One row has no arguments at all, and back() on an empty list is undefined, so that case gets
    // a fixed title.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
    auto parser = ParsedWithSampleOptions(c.args);
    EXPECT_EQ(c.want, parser->OptionValue(c.name, c.defaultValue));
  }
}

TEST(QueryTest, StripQuotes) {
  // Quotes are removed only when the first and last characters are two separate quote characters.
  // A lone quote is its own first and last character and stays, while a bare pair becomes empty.
  // Inner quotes are left as they are, so a"b within quotes loses just the outer two.
  const struct {
    const char* text;
    // The quote character is up to the caller: 'x' in single quotes is stripped when asked for a
    // single quote and returned unchanged when asked for a double one.
    char quote;
    const char* want;
  } kCases[] = {
      {"\"abc\"", '"', "abc"}, {"\"\"", '"', ""},           {"\"", '"', "\""},         {"\"abc", '"', "\"abc"},
      {"abc\"", '"', "abc\""}, {"a\"b\"c", '"', "a\"b\"c"}, {"\"a\"b\"", '"', "a\"b"}, {"", '"', ""},
      {"'x'", '\'', "x"},      {"'x'", '"', "'x'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, StripQuotes(c.text, c.quote));
  }
}

}  // namespace
