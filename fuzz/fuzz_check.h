// Shared pieces of the fuzz targets: a check that stops the run with a message
// (libFuzzer then keeps the input as a crash), the input split into fields, and
// the low bytes that text layout is free to move.
#pragma once

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Ends the process when `condition` is false, naming the broken property.
#define FUZZ_CHECK(condition, what)                                                                         \
  do {                                                                                                      \
    if (!(condition)) {                                                                                     \
      std::fprintf(stderr, "property broken at %s:%d: %s\n  (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::abort();                                                                                         \
    }                                                                                                       \
  } while (false)

// Ends the process, saying which, when one of `locales` cannot be set: the
// fuzz run makes them first (tests/generate_locales.sh).
inline void RequireLocales(std::span<const char* const> locales) {
  for (const char* locale : locales) {
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      std::fprintf(stderr, "locale %s is missing: generate it (localedef) before fuzzing\n", locale);
      std::exit(1);
    }
  }
}

// The input split at every NUL byte: n NUL bytes give n + 1 fields, empty ones
// included, so that empty arguments and texts can be expressed.
inline std::vector<std::string> SplitFields(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  return fields;
}

// Blanks, control characters and line breaks: the bytes that wrapping may
// add, drop or move.
inline bool IsLow(char c) { return static_cast<unsigned char>(c) < 33; }

// `text` without its low bytes: what wrapping must keep, in order.
inline std::string WithoutLow(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (!IsLow(c)) kept += c;
  }
  return kept;
}

// Reads fields one by one; an exhausted reader yields empty texts.
class TFieldReader {
 public:
  explicit TFieldReader(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  bool AtEnd() const { return next_ >= fields_.size(); }
  std::string Next() { return AtEnd() ? std::string() : fields_[next_++]; }
  // The next field read as a decimal number ("-" first for a negative one;
  // other characters are skipped), wrapped to 32 bits, so that every value,
  // the extremes included, can be written.
  int32_t NextNumber() {
    const std::string field = Next();
    uint64_t magnitude = 0;
    for (char c : field) {
      if (c >= '0' && c <= '9') magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    }
    const uint64_t number = !field.empty() && field[0] == '-' ? 0 - magnitude : magnitude;
    return static_cast<int32_t>(static_cast<uint32_t>(number));
  }

 private:
  std::vector<std::string> fields_;
  size_t next_ = 0;
};
