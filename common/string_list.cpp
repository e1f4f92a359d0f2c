// Compact string storage and the case-insensitive, locale-aware sort.
#include "common/string_list.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

constexpr size_t kBlockSize = 1 << 20;

bool IsPlainLocaleName(const char* name) {
  return name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

// Under the C and POSIX locales case mapping touches only a-z and collation is
// byte order, so two strings compare through a table, without building keys.
bool CollatesAsPlainBytes() {
  return IsPlainLocaleName(std::setlocale(LC_COLLATE, nullptr)) &&
         IsPlainLocaleName(std::setlocale(LC_CTYPE, nullptr));
}

unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// Orders as strcmp() of the upper-cased texts would, but over the whole length,
// so that an embedded NUL cannot make two different strings tie.
bool PlainLess(std::string_view left, std::string_view right) {
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char l = AsciiUpper(static_cast<unsigned char>(left[i]));
    const unsigned char r = AsciiUpper(static_cast<unsigned char>(right[i]));
    if (l != r) return l < r;
  }
  return left.size() < right.size();
}

// strxfrm() of one NUL-free piece of text, appended to `key`.
void AppendCollationKey(const std::string& piece, std::string& key) {
  const size_t start = key.size();
  size_t room = piece.size() * 4 + 16;
  for (;;) {
    key.resize(start + room);
    const size_t needed = std::strxfrm(key.data() + start, piece.c_str(), room);
    if (needed < room) {
      key.resize(start + needed);
      return;
    }
    room = needed + 1;
  }
}

}  // namespace

std::string UpperCased(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  std::mbstate_t state{};
  char encoded[MB_LEN_MAX];
  size_t pos = 0;
  while (pos < text.size()) {
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, text.data() + pos, text.size() - pos, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      // Not a character of the locale's set (or cut short): the byte stays as it is.
      upper += text[pos++];
      state = std::mbstate_t{};
      continue;
    }
    const size_t length = used == 0 ? 1 : used;  // 0 means the NUL character itself
    std::mbstate_t outState{};
    const size_t written = std::wcrtomb(encoded, static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wide))), &outState);
    if (written == static_cast<size_t>(-1)) {
      upper.append(text.substr(pos, length));
    } else {
      upper.append(encoded, written);
    }
    pos += length;
  }
  return upper;
}

std::string SortKey(std::string_view text) {
  // strxfrm() stops at a NUL, so each NUL-separated piece gets its own key,
  // closed by a NUL that sorts below every key byte: a text then still sorts
  // before every longer text that begins with it.
  const std::string upper = UpperCased(text);
  std::string key;
  size_t begin = 0;
  for (;;) {
    const size_t end = upper.find('\0', begin);
    AppendCollationKey(upper.substr(begin, end == std::string::npos ? std::string::npos : end - begin), key);
    key += '\0';
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return key;
}

const char* TStringList::Store(std::string_view text) {
  if (text.empty()) return "";
  if (blocks_.empty() || text.size() > blockSize_ - blockUsed_) {
    blockSize_ = std::max(kBlockSize, text.size());
    blocks_.push_back(std::make_unique<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* place = blocks_.back().get() + blockUsed_;
  std::memcpy(place, text.data(), text.size());
  blockUsed_ += text.size();
  return place;
}

void TStringList::Add(std::string_view text) {
  const char* data = Store(text);
  items_.push_back({data, text.size()});
}

void TStringList::Insert(size_t position, std::string_view text) {
  const char* data = Store(text);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), TItem{data, text.size()});
}

void TStringList::Clear() {
  items_.clear();
  items_.shrink_to_fit();
  blocks_.clear();
  blockUsed_ = 0;
  blockSize_ = 0;
}

void TStringList::Sort() {
  if (items_.size() < 2) return;
  if (CollatesAsPlainBytes()) {
    std::sort(items_.begin(), items_.end(), [](const TItem& a, const TItem& b) {
      return PlainLess({a.data, a.length}, {b.data, b.length});
    });
    return;
  }
  // Each key is computed once; the comparisons then only compare bytes.
  struct TKeyed {
    size_t keyOffset;
    size_t keyLength;
    size_t itemIndex;
  };
  std::string keys;
  std::vector<TKeyed> keyed;
  keyed.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string key = SortKey((*this)[i]);
    keyed.push_back({keys.size(), key.size(), i});
    keys += key;
  }
  const char* keyBytes = keys.data();
  std::sort(keyed.begin(), keyed.end(), [keyBytes](const TKeyed& a, const TKeyed& b) {
    const int order = std::memcmp(keyBytes + a.keyOffset, keyBytes + b.keyOffset, std::min(a.keyLength, b.keyLength));
    return order != 0 ? order < 0 : a.keyLength < b.keyLength;
  });
  std::vector<TItem> sorted;
  sorted.reserve(items_.size());
  for (const TKeyed& k : keyed) sorted.push_back(items_[k.itemIndex]);
  items_.swap(sorted);
}
