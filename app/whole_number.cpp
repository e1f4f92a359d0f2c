// The whole-number reader behind the depth option.
#include "app/whole_number.h"

#include <cstdint>

namespace {

constexpr size_t kMaxNumberLength = 255;

// The value of `c` as a digit of `base`, or -1 when it is none.
int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// Strips a base prefix from the front of `digits` and returns the base it names.
unsigned TakeBasePrefix(std::string_view& digits) {
  if (digits.starts_with('$') || digits.starts_with('x') || digits.starts_with('X')) {
    digits.remove_prefix(1);
    return 16;
  }
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    return 16;
  }
  if (digits.starts_with('&')) {
    digits.remove_prefix(1);
    return 8;
  }
  if (digits.starts_with('%')) {
    digits.remove_prefix(1);
    return 2;
  }
  return 10;
}

}  // namespace

bool ReadWholeNumber(std::string_view text, int32_t& number) {
  if (text.size() > kMaxNumberLength) return false;
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  const unsigned base = TakeBasePrefix(digits);
  if (digits.empty()) return false;

  // A number that does not fit is refused rather than cut to its low bits,
  // which would read 4294967296 as 0. Stopping as soon as it is too large
  // keeps the gathering far from the limits of 64 bits.
  const uint64_t largest = negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX};
  uint64_t magnitude = 0;
  for (const char c : digits) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
    if (magnitude > largest) return false;
  }
  number = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}
