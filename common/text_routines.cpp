// Quoting, number formatting, padding and trimming.
#include "common/text_routines.h"

namespace {
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) < 33; }
}  // namespace

std::string DoubleQuoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string IntToText(int32_t number) { return std::to_string(number); }

std::string PadTextRight(std::string_view text, int32_t length, char padChar) {
  std::string padded(text);
  if (length > 0 && padded.size() < static_cast<size_t>(length)) {
    padded.append(static_cast<size_t>(length) - padded.size(), padChar);
  }
  return padded;
}

std::string TrimTextRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsBlankOrControl(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string TrimText(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsBlankOrControl(text[begin])) ++begin;
  return TrimTextRight(text.substr(begin));
}
