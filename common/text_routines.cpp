// Quoting, number formatting, padding and trimming, and names made safe to
// show on a terminal.
#include "common/text_routines.h"

#include <cwchar>

namespace {
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) < 33; }

// What a terminal acts on rather than shows: C0, DEL and C1, and the
// bidirectional embeddings, overrides and isolates, with which a name could
// reorder the rest of its line on the screen.
bool TerminalActsOn(wchar_t character) {
  return character < 0x20 || (character >= 0x7F && character <= 0x9F) || (character >= 0x202A && character <= 0x202E) ||
         (character >= 0x2066 && character <= 0x2069);
}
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

std::string TerminalSafeText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::mbstate_t state{};
  while (!text.empty()) {
    // Printable ASCII begins no longer character and is itself in every
    // locale's initial state: a run of it needs no decoding (most paths are
    // all of it, and mbrtowc per byte was a share of each line's cost).
    if (std::mbsinit(&state) != 0) {
      size_t plain = 0;
      while (plain < text.size() && text[plain] >= 0x20 && text[plain] <= 0x7E) ++plain;
      shown.append(text.substr(0, plain));
      text.remove_prefix(plain);
      if (text.empty()) break;
    }
    wchar_t character = 0;
    const size_t length = std::mbrtowc(&character, text.data(), text.size(), &state);
    // (size_t)-1: no character begins here; (size_t)-2: the text ends inside
    // one. Either way this byte is shown as "?" and decoding starts afresh
    // after it. 0: a NUL byte, a control character too.
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
      shown += '?';
      state = std::mbstate_t{};
      text.remove_prefix(1);
      continue;
    }
    if (TerminalActsOn(character)) {
      shown += '?';
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}
