// Tests of the options-section generator and of WrapIndented.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/cmd_line_parser.h"

namespace {

// Sets the layout on the parser, then renders with a two-blank indent and a two-blank separator,
// which the column sums in the tests below depend on. The layout stays in the parser, so the
// reference cannot be const, and one parser can serve several layouts in turn.
std::string UsageOf(TVxCmdLineParser& parser, TClpUsageFormat format, std::string_view groupFilter = "",
                    int32_t maxLineLen = 102, int32_t maxNamesWidth = 30) {
  parser.SetUsageFormat(format);
  return parser.BuildOptionsUsage("  ", groupFilter, maxLineLen, "  ", maxNamesWidth);
}

// The widest pair, "-o, --output=FILE", takes 17 bytes, so the names column ends at 2 + 17 = 19
// and descriptions start after 21. ufColumns reaches the same 19 as 2 + 2 + 13 + 2, which is why
// one expected text serves both layouts. The first line is cut after byte 76, because "creating"
// would run to 84.
TEST(UsageTextTest, EveryOptionWithBothNamesInColumnsAndAligned) {
  // The widest long form sets the column; a description too long for the line
  // is cut at its last blank within the line, which stays at the line's end.
  const std::string want =
      "  -o, --output=FILE  Writes the listing to FILE instead of standard output, \n"
      "                     creating it when it is missing.\n"
      "  -q, --quiet        Prints nothing but errors.\n"
      "  -V, --version      Shows the version.";
  TVxCmdLineParser parser(TArgv{});
  // The fifth argument hides the option; the last one is the group that the filter is compared
  // with.
  parser.AddOption("o", "output", vkRequired, false, false,
                   "Writes the listing to FILE instead of standard output, creating it when it is missing.", "FILE",
                   "main");
  parser.AddOption("q", "quiet", vkNone, false, false, "Prints nothing but errors.", "", "main");
  parser.AddShortOption("?", vkNone, false, true, "", "", "");
  parser.AddOption("V", "version", vkNone, false, false, "Shows the version.", "", "main");
  EXPECT_EQ(want, UsageOf(parser, ufColumns, "main", 80));
  EXPECT_EQ(want, UsageOf(parser, ufAligned, "main", 80));
  // The hidden "?" has no group, so it would not be listed without the filter either.
  EXPECT_EQ(want, UsageOf(parser, ufColumns, "", 80));
}

// ufColumns starts "--color" after 6 bytes, where the long forms begin, while ufAligned puts it
// straight after the indent. The missing value name of "color" shows up as ARG. Since long names
// exist, "-n N" is measured as "-n" but printed whole; it still fits in the 19-byte names column.
TEST(UsageTextTest, LayoutsDiffer) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("o", "output", vkRequired, false, false, "Write to FILE.", "FILE", "");
  parser.AddOption("v", "", vkNone, false, false, "Verbose.", "", "");
  parser.AddOption("", "color", vkOptional, false, false, "Use colours.", "", "");
  parser.AddOption("n", "", vkRequired, false, false, "Count.", "N", "");
  const struct {
    TClpUsageFormat format;
    const char* want;
  } kCases[] = {
      {ufColumns,
       "  -o, --output=FILE  Write to FILE.\n"
       "  -v                 Verbose.\n"
       "      --color=[ARG]  Use colours.\n"
       "  -n N               Count."},
      {ufAligned,
       "  -o, --output=FILE  Write to FILE.\n"
       "  -v                 Verbose.\n"
       "  --color=[ARG]      Use colours.\n"
       "  -n N               Count."},
      {ufPlain,
       "  -o, --output=FILE  Write to FILE.\n"
       "  -v  Verbose.\n"
       "  --color=[ARG]  Use colours.\n"
       "  -n N  Count."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(c.want, UsageOf(parser, c.format));
  }
}

// The parser grows step by step: no options at all, then a hidden one, then one in a group that
// the filter does not name. Only the last call matches that group, and the hidden "--help" stays
// out even there.
TEST(UsageTextTest, NothingListedGivesTheEmptyText) {
  TVxCmdLineParser parser(TArgv{});
  EXPECT_EQ("", UsageOf(parser, ufAligned));
  parser.AddOption("h", "help", vkNone, false, true, "Hidden.", "", "");
  EXPECT_EQ("", UsageOf(parser, ufAligned));
  parser.AddOption("V", "version", vkNone, false, false, "Other group.", "", "extra");
  EXPECT_EQ("", UsageOf(parser, ufAligned, "main"));
  EXPECT_EQ("", UsageOf(parser, ufAligned, "Extra"));  // groups compare case-sensitively
  EXPECT_EQ("  -V, --version  Other group.", UsageOf(parser, ufAligned, "extra"));
}

// Entry renders nothing for a value outside its cases, but a line break is still added per option.
// The final right trim removes it, which leaves the empty text.
TEST(UsageTextTest, UnknownLayoutGivesTheEmptyText) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("h", "help", vkNone, false, false, "Show this help.");
  EXPECT_EQ("", UsageOf(parser, static_cast<TClpUsageFormat>(3)));
  EXPECT_EQ("", UsageOf(parser, static_cast<TClpUsageFormat>(-1)));
}

// The 32-byte short name would give a column of 34, so the limit of 30 applies and continuation
// lines start after 32 bytes. That name is not cut: its own description just starts later, after
// 36.
TEST(UsageTextTest, NamesColumnNotNarrowerThanLineIsReplaced) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("o", "output", vkRequired, false, false,
                   "Writes the report to FILE instead of standard output, creating it when missing and "
                   "replacing it otherwise.",
                   "FILE", "");
  parser.AddOption("a-name-longer-than-thirty-bytes", "", vkNone, false, false, "Wider than the column.");
  const std::string want =
      "  -o, --output=FILE             Writes the report to FILE instead of standard output, \n"
      "                                creating it when missing and replacing it otherwise.\n"
      "  -a-name-longer-than-thirty-bytes  Wider than the column.";
  EXPECT_EQ(want, UsageOf(parser, ufAligned, "", 90, 30));
  // A line length equal to the names width already counts as leaving no room. Each of these pairs
  // is replaced by 90 and 30, so the text must match the one rendered with those widths above.
  for (const int32_t maxLineLen : {30, 20, -4}) {
    SCOPED_TRACE(maxLineLen);
    EXPECT_EQ(want, UsageOf(parser, ufAligned, "", maxLineLen, 30));
  }
}

// A hidden long name is enough to drop the placeholder from the measuring. Without one, "-n [ARG]"
// counts 8 bytes and the column ends at 10. With one, only "-n" counts: ufAligned ends at 4, and
// ufColumns at 6 because it also adds the joiner.
TEST(UsageTextTest, ShortOnlyPlaceholderCountsOnlyWithoutLongNames) {
  const struct {
    const char* title;
    TClpUsageFormat format;
    bool hiddenLongOption;
    const char* want;
  } kCases[] = {
      {"aligned, no long name anywhere", ufAligned, false, "  -n [ARG]  Count.\n  -v        Verbose."},
      {"columns, no long name anywhere", ufColumns, false, "  -n [ARG]  Count.\n  -v        Verbose."},
      {"aligned, a hidden long name", ufAligned, true, "  -n [ARG]  Count.\n  -v  Verbose."},
      {"columns, a hidden long name", ufColumns, true, "  -n [ARG]  Count.\n  -v    Verbose."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    // A fresh parser for each case, since a hidden option added for one would change the counts of
    // the next.
    TVxCmdLineParser parser(TArgv{});
    parser.AddOption("n", "", vkOptional, false, false, "Count.", "", "");
    parser.AddOption("v", "", vkNone, false, false, "Verbose.", "", "");
    if (c.hiddenLongOption) parser.AddOption("q", "quiet", vkNone, false, true, "Quiet.", "", "");
    EXPECT_EQ(c.want, UsageOf(parser, c.format));
  }
}

// The names column is 2 + 0 + 9 + 2 = 13 in both cases, because the joiner is added as soon as a
// long name exists. Only the start of the long forms moves, from 2 to 4, when a short name is
// registered, even a hidden one.
TEST(UsageTextTest, ColumnsWithoutListedShortForms) {
  const struct {
    const char* title;
    bool hiddenShortOption;
    const char* want;
  } kCases[] = {
      {"no short name anywhere: long forms follow the indent", false, "  --help       Help.\n  --version    Version."},
      {"a hidden short name still reserves the joiner", true, "    --help     Help.\n    --version  Version."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    TVxCmdLineParser parser(TArgv{});
    if (c.hiddenShortOption) parser.AddShortOption("x", vkNone, false, true, "", "", "");
    parser.AddOption("", "help", vkNone, false, false, "Help.", "", "");
    parser.AddOption("", "version", vkNone, false, false, "Version.", "", "");
    EXPECT_EQ(c.want, UsageOf(parser, ufColumns));
  }
}

// The limit of 12 sets the continuation indent to 14, though the first option's names and
// separator take 30 bytes. "Puts " ends at 35 and "every" leaves no break up to 40; later lines
// have 40 - 14 = 26 bytes.
TEST(UsageTextTest, NamesWiderThanTheColumnPushTheDescription) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("o", "output-directory", vkRequired, false, false,
                   "Puts every result file into DIR, which must exist.", "DIR", "");
  parser.AddOption("q", "", vkNone, false, false, "Quiet.", "", "");
  EXPECT_EQ(
      "  -o, --output-directory=DIR  Puts \n"
      "              every result file into\n"
      "              DIR, which must exist.\n"
      "  -q          Quiet.",
      UsageOf(parser, ufAligned, "", 40, 12));
  EXPECT_EQ(
      "  -o, --output-directory=DIR  Puts \n"
      "              every result file into\n"
      "              DIR, which must exist.\n"
      "  -q          Quiet.",
      UsageOf(parser, ufColumns, "", 40, 12));
}

// The names column is only 2 + 2 = 4, below its limit of 10, so the indent is 6 and 20 - 6 = 14
// bytes remain for each piece of the word.
TEST(UsageTextTest, FirstWordTooLongForTheLineStartsOnTheSecond) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("a", "", vkNone, false, false, "Supercalifragilisticexpialidocious", "", "");
  // Cut at the separator's last blank, which stays; the word is then cut
  // after exactly the room that the indent leaves.
  EXPECT_EQ(
      "  -a  \n"
      "      Supercalifragi\n"
      "      listicexpialid\n"
      "      ocious",
      UsageOf(parser, ufAligned, "", 20, 10));
}

// "  -a  " is no longer than its indent of 6, so WrapIndented returns it untouched, blanks
// included. The "-b" entry is longer and gets trimmed on the right, and "-c" loses its blanks only
// in the trim of the whole text.
TEST(UsageTextTest, ShortEntriesKeepTheirSeparatorUnlessLast) {
  TVxCmdLineParser parser(TArgv{});
  parser.AddOption("a", "", vkNone, false, false, "", "", "");
  parser.AddOption("b", "", vkNone, false, false, "Bee.  ", "", "");
  parser.AddOption("c", "", vkNone, false, false, "", "", "");
  EXPECT_EQ("  -a  \n  -b  Bee.\n  -c", UsageOf(parser, ufAligned));
}

TEST(WrapIndentedTest, Rules) {
  const struct {
    const char* title;
    const char* text;
    // 0 switches wrapping off, whereas a negative length still cuts, one byte at a time.
    int32_t maxLineLen;
    // Also a threshold: a text no longer than this comes back unchanged. A negative value pads
    // nothing but widens the room for continuation lines.
    int32_t indentWidth;
    bool padFirstLine;
    char padChar;
    // Added after every line, the last one too; the final trim removes it there only if it
    // consists of blanks or control characters.
    const char* lineBreak;
    const char* want;
  } kCases[] = {
      {"exactly the line length: still broken at its last break", "aaa bbb", 7, 2, false, ' ', "\n", "aaa \n  bbb"},
      {"exactly the line length ending in a break character", "aaa bb.", 7, 2, false, ' ', "\n", "aaa bb."},
      {"shorter than the line: trailing blanks go", "abc  \n", 10, 2, false, ' ', "\n", "abc"},
      {"not longer than the indent: unchanged", "ab  ", 10, 4, false, ' ', "\n", "ab  "},
      {"line length 0: unchanged", "aaa bbb ccc", 0, 2, false, ' ', "\n", "aaa bbb ccc"},
      {"first line keeps its blank, continuation lines are trimmed", "one two   three four", 9, 2, false, ' ', "\n",
       "one two  \n  three\n  four"},
      {"no break within the first line or a continuation", "abcdefghij klm", 5, 2, false, ' ', "\n",
       "abcde\n  fgh\n  ij\n  klm"},
      {"indent as wide as the line: one byte per line", "ab cd", 3, 3, false, ' ', "\n", "ab \n   c\n   d"},
      {"indent wider than the line", "abcdef", 2, 4, false, ' ', "\n", "ab\n    c\n    d\n    e\n    f"},
      {"negative line length", "abc", -5, 0, false, ' ', "\n", "a\nb\nc"},
      {"padded first line, own pad and line break", "aaa bbb ccc", 8, 2, true, '.', "|",
       "..aaa|..bbb|..ccc|"},  // only characters below code 33 are trimmed at the end
      {"breaks after opening brackets and hyphens", "aa-bb(cc", 6, 0, false, ' ', "\n", "aa-bb(\ncc"},
      // The room left for a continuation line is MaxLineLen - IndentWidth,
      // which need not fit in 32 bits.
      {"widest line, negative indent", "ab cd", INT32_MAX, -2, true, ' ', "\n", "ab cd"},
      {"most negative line length", "abc", INT32_MIN, 1, false, ' ', "\n", "a\n b\n c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.want, WrapIndented(c.text, c.maxLineLen, c.indentWidth, c.padFirstLine, c.padChar, c.lineBreak));
  }
}

// With a limit of 3, a break character at position 2 gives a first line of two bytes, and any
// other character forces a cut after exactly three. So "x-yyy" becomes "x-" and "yyy", but "x/yyy"
// becomes "x/y" and "yy".
TEST(WrapIndentedTest, BreakCharacters) {
  const std::string breakChars = " !\"#$%()*+,-.:;<=>@[\\]^{|}~";
  // Covers the blank and all printable ASCII characters, so the characters that must not break,
  // such as "/" and "_", are checked as well.
  for (int code = 32; code < 127; ++code) {
    const char c = static_cast<char>(code);
    SCOPED_TRACE(std::string(1, c));
    const std::string text = std::string("x") + c + "yyy";
    const bool breaks = breakChars.find(c) != std::string::npos;
    const std::string want = breaks ? std::string("x") + c + "\nyyy" : std::string("x") + c + "y\nyy";
    EXPECT_EQ(want, WrapIndented(text, 3, 0, false, ' ', "\n"));
  }
}

}  // namespace
