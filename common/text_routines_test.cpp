// Tests of the small text routines: quoting, number formatting, padding,
// trimming, and names made safe for a terminal.
#include "common/text_routines.h"

#include <climits>
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(TextRoutinesTest, DoubleQuotedChangesNothingInside) {
  EXPECT_EQ("\"\"", DoubleQuoted(""));
  EXPECT_EQ("\"a \"b\" \\n\nc\"", DoubleQuoted("a \"b\" \\n\nc"));
}

TEST(TextRoutinesTest, IntToText) {
  const struct {
    int32_t number;
    const char* want;
  } kCases[] = {{0, "0"},
                {7, "7"},
                {-7, "-7"},
                {500, "500"},
                {1000000, "1000000"},
                {INT32_MAX, "2147483647"},
                {INT32_MIN, "-2147483648"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, IntToText(c.number));
  }
}

TEST(TextRoutinesTest, PadTextRightNeverShortens) {
  EXPECT_EQ("ab   ", PadTextRight("ab", 5, ' '));
  EXPECT_EQ("ab", PadTextRight("ab", 2, ' '));
  EXPECT_EQ("abcdef", PadTextRight("abcdef", 3, ' '));
  EXPECT_EQ("ab", PadTextRight("ab", -4, ' '));
  EXPECT_EQ("...", PadTextRight("", 3, '.'));
}

TEST(TextRoutinesTest, TrimRemovesBlanksAndControlCharacters) {
  EXPECT_EQ("r", TrimText("  r \t\n"));
  EXPECT_EQ("a b", TrimText("\x01 a b\x1f"));
  EXPECT_EQ("", TrimText(" \t "));
  EXPECT_EQ("\xc3\xa9", TrimText(" \xc3\xa9 "));  // bytes above 127 are text, not blanks
  EXPECT_EQ("  x", TrimTextRight("  x  \n"));
}

// What a terminal would act on is shown as "?", one for each control
// character and one for each byte that forms no character in the locale;
// everything else keeps its bytes.
TEST(TextRoutinesTest, TerminalSafeTextUnderEachLocale) {
  const struct {
    const char* locale;
    const char* text;
    const char* want;
  } kCases[] = {
      {"C", "plain name", "plain name"},
      {"C", "x\x1b[2J\x1b[Hy", "x?[2J?[Hy"},
      {"C", "over\rwrite", "over?write"},
      {"C", "tab\tnew\nline\x7f", "tab?new?line?"},
      {"C", "\x01\x1f ~", "?? ~"},
      {"C", "caf\xc3\xa9", "caf??"},  // no byte above 0x7F is a character here
      {"C", "\23331m", "?31m"},       // octal escapes end after three digits: \233 is 0x9B
      {"en_US.UTF-8", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"en_US.UTF-8", "x\x1b[2J\x1b[Hy", "x?[2J?[Hy"},
      {"en_US.UTF-8", "c1\302\23331m", "c1?31m"},                 // U+009B, the C1 CSI: one "?"
      {"en_US.UTF-8", "\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"},  // U+0080 and U+009F go, U+00A0 stays
      {"en_US.UTF-8", "\23331m", "?31m"},                         // a lone continuation byte
      {"en_US.UTF-8", "bad\xff\xfe", "bad??"},
      {"en_US.UTF-8", "cut\xe2\x82", "cut??"},  // a character cut short at the end
      {"en_US.UTF-8", "\xe2\x82x", "??x"},      // ... and in the middle
      {"en_US.UTF-8", "\xc0\xaf", "??"},        // an overlong "/"
      // The bidirectional controls, which reorder what follows them: U+202A
      // to U+202E and U+2066 to U+2069 go; their neighbours U+2029, U+202F,
      // U+2065 and U+206A stay.
      {"en_US.UTF-8", "a\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9z", "a????z"},
      {"en_US.UTF-8", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"C", "\xe2\x80\xae", "???"},
      {"en_US.ISO-8859-1", "caf\xe9", "caf\xe9"},
      {"en_US.ISO-8859-1", "\23331m\x85", "?31m?"},  // C1 controls as this locale decodes them
      {"en_US.ISO-8859-1", "\xc2\x9b", "\xc2?"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.text);
    if (std::string(c.locale) != "C") {
      ASSERT_TRUE(LocaleAvailable(c.locale));
    }
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, c.locale));
    EXPECT_EQ(c.want, TerminalSafeText(c.text));
  }
  std::setlocale(LC_ALL, "C");
}
