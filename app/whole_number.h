// Reading a whole number written in one of the forms the depth option accepts.
#pragma once

#include <cstdint>
#include <string_view>

// Reads `text` as a whole number and stores it in `number`; false (and
// `number` untouched) when the text is not of this form: at most 255 bytes, an
// optional sign ("+" or "-"), an optional base prefix ("$", "x", "X", "0x" or
// "0X" for 16, "&" for 8, "%" for 2; base 10 without one), then one or more
// digits of that base and nothing else. Leading zeros are fine. The digits are
// gathered in 64 bits (up to 2^63-1 in base 10, 2^64-1 in the other bases;
// more is rejected) and the low 32 bits of the signed result are kept, so
// 4294967296 reads as 0 and 2147483648 as a negative number.
bool ReadWholeNumber(std::string_view text, int32_t& number);
