// Tests of the small text routines: quoting, number formatting, padding and
// trimming.
#include "common/text_routines.h"

#include <climits>

#include <gtest/gtest.h>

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
