// Small text routines shared by every layer. Lengths and positions count bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// `text` with one double quote before and one after it; nothing inside is escaped.
std::string DoubleQuoted(std::string_view text);

// Decimal text of `number`: digits, a leading "-" when negative, no padding.
std::string IntToText(int32_t number);

// `text` with `padChar` appended until it is `length` bytes long; a longer text
// comes back unchanged, never shortened.
std::string PadTextRight(std::string_view text, int32_t length, char padChar);

// `text` without the characters below code 33 (blanks, control characters) at
// both ends, respectively at its end only.
std::string TrimText(std::string_view text);
std::string TrimTextRight(std::string_view text);

// `text` as a terminal may be shown it: each character a terminal would act on
// (a C0 control, DEL, a C1 control U+0080..U+009F as decoded by LC_CTYPE, a
// bidirectional control U+202A..U+202E or U+2066..U+2069) and each byte that
// forms no character in the locale becomes one "?"; every other character
// keeps its bytes.
std::string TerminalSafeText(std::string_view text);

// `c` with a-z upper-cased and every other byte as it is: the case mapping of
// the C locale.
constexpr unsigned char AsciiUpper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}
