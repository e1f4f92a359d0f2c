// Reading a whole number written in one of the forms the depth option accepts.
#pragma once

#include <cstdint>
#include <string_view>

// Reads `text` as a whole number and stores it in `number`; false (and
// `number` untouched) when the text is not of this form: at most 255 bytes, an
// optional sign ("+" or "-"), an optional base prefix ("$", "x", "X", "0x" or
// "0X" for 16, "&" for 8, "%" for 2; base 10 without one), then one or more
// digits of that base and nothing else. Leading zeros are fine. A number
// outside the 32-bit signed range (below -2147483648 or above 2147483647) is
// rejected too, in every base.
bool ReadWholeNumber(std::string_view text, int32_t& number);
