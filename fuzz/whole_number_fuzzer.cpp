// The depth reader on arbitrary texts: it accepts exactly the written forms,
// reads them as the C library reads the same digits, refuses what does not fit
// 32 signed bits, leaves the result alone when it refuses, and reads back what
// it printed.
//
// Input: the text itself.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/whole_number.h"
#include "common/text_routines.h"
#include "fuzz/fuzz_check.h"

namespace {

struct TForm {
  bool negative = false;
  unsigned base = 10;
  std::string digits;
};

// Splits `text` into sign, base prefix and digits as the forms are written;
// false when it is not of any of them (the 64-bit bound aside).
bool SplitForm(const std::string& text, TForm& form) {
  if (text.size() > 255) return false;
  std::string rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    form.negative = rest[0] == '-';
    rest.erase(0, 1);
  }
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    form.base = 16;
    rest.erase(0, 1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    form.base = 16;
    rest.erase(0, 2);
  } else if (!rest.empty() && rest[0] == '&') {
    form.base = 8;
    rest.erase(0, 1);
  } else if (!rest.empty() && rest[0] == '%') {
    form.base = 2;
    rest.erase(0, 1);
  }
  const char* const alphabet = form.base == 16  ? "0123456789abcdefABCDEF"
                               : form.base == 8 ? "01234567"
                               : form.base == 2 ? "01"
                                                : "0123456789";
  if (rest.empty() || rest.find_first_not_of(alphabet) != std::string::npos) return false;
  form.digits = rest;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t number = 0x5eed;
  const bool accepted = ReadWholeNumber(text, number);

  TForm form;
  bool wanted = SplitForm(text, form);
  uint64_t magnitude = 0;
  if (wanted) {
    // strtoull() reads the same digits independently; it takes no sign or prefix here.
    errno = 0;
    magnitude = std::strtoull(form.digits.c_str(), nullptr, static_cast<int>(form.base));
    const uint64_t largest = form.negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX};
    wanted = errno != ERANGE && magnitude <= largest;
  }
  FUZZ_CHECK(accepted == wanted, "exactly the written forms within 32 signed bits are accepted");
  if (!accepted) {
    FUZZ_CHECK(number == 0x5eed, "a refused text leaves the number alone");
    return 0;
  }
  const int64_t value = form.negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  FUZZ_CHECK(number == value, "the number is read exactly");

  // What IntToText prints, and its hexadecimal form, read back unchanged.
  int32_t again = 0;
  FUZZ_CHECK(ReadWholeNumber(IntToText(number), again) && again == number, "decimal text reads back");
  char hex[16];
  // A negative number in hexadecimal carries its sign: "$FFFFFFFD" is too large, not -3.
  const uint32_t absolute = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  std::snprintf(hex, sizeof hex, "%s$%X", number < 0 ? "-" : "", static_cast<unsigned>(absolute));
  FUZZ_CHECK(ReadWholeNumber(hex, again) && again == number, "hexadecimal text reads back");
  return 0;
}
