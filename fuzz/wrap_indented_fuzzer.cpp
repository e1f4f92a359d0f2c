// WrapIndented on arbitrary texts, widths, pad characters and line breaks,
// checking the wrapping rules: where lines are cut, how long they are, and
// that nothing but blanks and control characters is lost or added.
//
// Input: NUL-separated fields: text, MaxLineLen, IndentWidth (decimal, "-" for
// negative), flags ("p" anywhere: PadFirstLine), pad character (first byte,
// blank when empty), line break (default "\n").
#include <cstring>

#include "cmdline/cmd_line_parser.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsBreakChar(char c) { return c != '\0' && std::strchr(" !\"#$%()*+,-.:;<=>@[\\]^{|}~", c) != nullptr; }

std::vector<std::string> SplitAt(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  for (;;) {
    const size_t at = text.find(separator, begin);
    pieces.push_back(text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
    if (at == std::string::npos) return pieces;
    begin = at + separator.size();
  }
}

// The first line's cut when it is made as the rules say: the last break
// character within the first MaxLineLen bytes, else MaxLineLen bytes.
size_t FirstCut(const std::string& text, int32_t maxLineLen) {
  if (maxLineLen < 1) return 1;
  if (static_cast<size_t>(maxLineLen) > text.size()) return text.size();
  for (size_t p = static_cast<size_t>(maxLineLen); p >= 1; --p) {
    if (IsBreakChar(text[p - 1])) return p;
  }
  return static_cast<size_t>(maxLineLen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return -1;
  TFieldReader fields(SplitFields(data, size));
  const std::string text = fields.Next();
  const int32_t maxLineLen = fields.NextNumber();
  const int32_t indentWidth = fields.NextNumber();
  const bool padFirstLine = fields.Next().find('p') != std::string::npos;
  const std::string padField = fields.Next();
  const char padChar = padField.empty() ? ' ' : padField[0];
  std::string lineBreak = fields.AtEnd() ? "\n" : fields.Next();
  // Every continuation line carries IndentWidth pad characters: keep the
  // output within memory when a text of a few kilobytes is cut byte by byte.
  if (indentWidth > 4096) return -1;

  const std::string wrapped = WrapIndented(text, maxLineLen, indentWidth, padFirstLine, padChar, lineBreak);
  if (static_cast<int64_t>(text.size()) <= indentWidth || maxLineLen == 0) {
    FUZZ_CHECK(wrapped == text, "a text not longer than the indent, or a line length of 0, comes back unchanged");
    return 0;
  }
  FUZZ_CHECK(wrapped.empty() || !IsLow(wrapped.back()), "no blank or control character ends the result");

  // The lines can be told apart only when neither the text nor the pad
  // character holds a byte of the line break, and when the final trim takes
  // the last line break either whole or not at all.
  const bool breakAllLow = WithoutLow(lineBreak).empty();
  const bool breakNoneLow = WithoutLow(lineBreak) == lineBreak;
  if (lineBreak.empty() || lineBreak.find_first_of(text) != std::string::npos ||
      lineBreak.find(padChar) != std::string::npos || !(breakAllLow || breakNoneLow)) {
    return 0;
  }
  std::vector<std::string> lines = SplitAt(wrapped, lineBreak);
  // A line break with visible characters survives the final trim.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();

  const size_t indent = indentWidth > 0 ? static_cast<size_t>(indentWidth) : 0;
  const int64_t width = static_cast<int64_t>(maxLineLen) - indentWidth;
  std::string content;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool last = i + 1 == lines.size();
    if (i == 0 && !padFirstLine) {
      const size_t cut = FirstCut(text, maxLineLen);
      if (!last) {
        FUZZ_CHECK(line == text.substr(0, cut), "the first line is the text up to its cut, kept as it is");
      } else {
        FUZZ_CHECK(text.starts_with(line), "a lone first line is the text, trailing blanks aside");
      }
      if (maxLineLen > 0) FUZZ_CHECK(line.size() <= static_cast<size_t>(maxLineLen), "the first line fits MaxLineLen");
      content += line;
      continue;
    }
    // A continuation line: IndentWidth pad characters and a trimmed segment;
    // the final trim may have eaten into the last one when its pad is blank.
    if (!last || line.size() > indent) {
      FUZZ_CHECK(line.size() >= indent && line.find_first_not_of(padChar) >= indent,
                 "a continuation line begins with IndentWidth pad characters");
      const std::string segment = line.substr(indent);
      FUZZ_CHECK(segment.empty() || (!IsLow(segment.front()) && !IsLow(segment.back())),
                 "a continuation segment is trimmed at both ends");
      if (width >= 1) {
        FUZZ_CHECK(segment.size() <= static_cast<size_t>(width), "a continuation segment fits the room left");
        if (indentWidth >= 0) {
          FUZZ_CHECK(line.size() <= static_cast<size_t>(maxLineLen), "a continuation line fits MaxLineLen");
        }
      } else {
        FUZZ_CHECK(segment.size() <= 1, "without room for text a continuation line carries one byte");
      }
      content += segment;
    } else {
      FUZZ_CHECK(line.find_first_not_of(padChar) == std::string::npos, "a trimmed last line is pad only");
    }
  }
  FUZZ_CHECK(WithoutLow(content) == WithoutLow(text), "the lines hold the text's characters, blanks aside, in order");
  return 0;
}
