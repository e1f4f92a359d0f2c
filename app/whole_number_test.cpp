// Tests of the whole-number reader behind the depth option: the accepted
// signs, base prefixes and digits, and the texts it rejects.
#include "app/whole_number.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

TEST(WholeNumberTest, AcceptedForms) {
  const std::string longest = std::string(254, '0') + "7";
  const struct {
    std::string text;
    int32_t want;
  } kCases[] = {{"0", 0},
                {"12", 12},
                {"+12", 12},
                {"012", 12},
                {"-0", 0},
                {"-3", -3},
                {"$1F", 31},
                {"0x1f", 31},
                {"0X1F", 31},
                {"x1F", 31},
                {"X1f", 31},
                {"-$10", -16},
                {"&17", 15},
                {"+&7", 7},
                {"%101", 5},
                {"%0", 0},
                {"2147483647", INT32_MAX},
                {longest, 7},
                // The ends of the 32-bit signed range, in every base.
                {"$7FFFFFFF", INT32_MAX},
                {"&17777777777", INT32_MAX},
                {"%" + std::string(31, '1'), INT32_MAX},
                {"-2147483648", INT32_MIN},
                {"-$80000000", INT32_MIN},
                {"0000002147483647", INT32_MAX}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    int32_t got = 12345;
    ASSERT_TRUE(ReadWholeNumber(c.text, got));
    EXPECT_EQ(c.want, got);
  }
}

TEST(WholeNumberTest, RejectedForms) {
  const std::string kCases[] = {
      "", "+", "-", "$", "x", "0x", "&", "%", "+-1", "--1", "3a", "1.5", "1e3", "1 2", " 1", "1 ", "&8", "%2", "$G",
      "0x1g", "x$1", "$-1", "00x1", "1x", "0b1", "\xef\xbc\x91", std::string(255, '0') + "7",  // 256 bytes
      // Beyond the 32-bit signed range, in every base, where cutting to the
      // low 32 bits would give 0, 1, 5 or a negative number.
      "2147483648", "4294967296", "4294967297", "-2147483649", "-4294967296", "9223372036854775808", "$80000000",
      "x100000000", "0x100000005", "&20000000000", "%1" + std::string(31, '0'), "%1" + std::string(32, '0'),
      "$FFFFFFFFFFFFFFFF", "$10000000000000000", "%1" + std::string(64, '0'), "1" + std::string(253, '0')};
  for (const auto& text : kCases) {
    SCOPED_TRACE(text);
    int32_t got = 12345;
    EXPECT_FALSE(ReadWholeNumber(text, got));
    EXPECT_EQ(12345, got);
  }
}
