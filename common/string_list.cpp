// Compact string storage and the case-insensitive, locale-aware sort.
#include "common/string_list.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>

#include "common/text_routines.h"

namespace {

constexpr size_t kBlockSize = 1 << 20;
// Sort keys held at once by Sort(): the keys of a hundred thousand typical
// paths fit, so such a list is sorted in one run.
constexpr size_t kSortKeyBudget = size_t{64} << 20;

bool IsPlainLocaleName(const char* name) {
  return name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

// Under the C and POSIX locales case mapping touches only a-z and collation is
// byte order, so two strings compare through a table, without building keys.
bool CollatesAsPlainBytes() {
  return IsPlainLocaleName(std::setlocale(LC_COLLATE, nullptr)) && IsPlainLocaleName(std::setlocale(LC_CTYPE, nullptr));
}

// Orders as strcmp() of the upper-cased texts would, but over the whole length,
// so that an embedded NUL cannot make two different strings tie.
bool PlainLess(std::string_view left, std::string_view right) {
  const size_t common = std::min(left.size(), right.size());
  // Bytes that are equal stay equal when upper-cased, so the common beginning
  // (long for paths below one directory) is skipped eight bytes at a time.
  size_t i = 0;
  while (i + sizeof(uint64_t) <= common) {
    uint64_t l = 0;
    uint64_t r = 0;
    std::memcpy(&l, left.data() + i, sizeof l);
    std::memcpy(&r, right.data() + i, sizeof r);
    if (l != r) break;
    i += sizeof l;
  }
  for (; i < common; ++i) {
    const unsigned char l = AsciiUpper(static_cast<unsigned char>(left[i]));
    const unsigned char r = AsciiUpper(static_cast<unsigned char>(right[i]));
    if (l != r) return l < r;
  }
  return left.size() < right.size();
}

// What the locale's case mapping makes of each ASCII byte, learnt once per sort
// from the locale itself. It only serves under UTF-8, where an ASCII byte is
// always one whole character and leaves no shift state behind; under other
// character sets every byte takes the general way.
struct TAsciiUpper {
  bool usable = false;
  unsigned char length[128] = {};
  char bytes[128][MB_LEN_MAX] = {};
};

// Appends `text` upper-cased as UpperCased() does; `ascii`, when usable, gives
// the result for ASCII bytes without asking the locale again.
void AppendUpperCased(std::string_view text, const TAsciiUpper* ascii, std::string& upper) {
  std::mbstate_t state{};
  char encoded[MB_LEN_MAX];
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (ascii != nullptr && byte < 128) {
      if (ascii->length[byte] == 1) {
        upper += ascii->bytes[byte][0];
      } else {
        upper.append(ascii->bytes[byte], ascii->length[byte]);
      }
      ++pos;
      continue;
    }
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
    const size_t written =
        std::wcrtomb(encoded, static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wide))), &outState);
    if (written == static_cast<size_t>(-1)) {
      upper.append(text.substr(pos, length));
    } else {
      upper.append(encoded, written);
    }
    pos += length;
  }
}

void LearnAsciiUpper(TAsciiUpper& ascii) {
  const char* codeset = nl_langinfo(CODESET);
  ascii.usable = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  std::string upper;
  for (unsigned c = 0; c < 128 && ascii.usable; ++c) {
    const char byte = static_cast<char>(c);
    upper.clear();
    AppendUpperCased(std::string_view(&byte, 1), nullptr, upper);
    if (upper.empty() || upper.size() > MB_LEN_MAX) {
      ascii.usable = false;
    } else {
      ascii.length[c] = static_cast<unsigned char>(upper.size());
      std::memcpy(ascii.bytes[c], upper.data(), upper.size());
    }
  }
}

// Builds sort keys one after another in room that is kept between them, so
// that once it is large enough no key allocates or clears anything.
class TKeyBuilder {
 public:
  // The key of the upper-cased text `upper`: strxfrm() stops at a NUL, so
  // each NUL-separated piece gets its own key, closed by a NUL that sorts
  // below every key byte: a text then still sorts before every longer text
  // that begins with it. Valid until the next call.
  std::string_view Build(const std::string& upper) {
    size_t used = 0;
    size_t begin = 0;
    for (;;) {
      for (;;) {
        const size_t room = capacity_ - used;
        // upper.c_str() + begin runs to the piece's NUL, or to the string's own.
        const size_t needed = std::strxfrm(room > 0 ? data_.get() + used : nullptr, upper.c_str() + begin, room);
        if (needed < room) {
          used += needed;
          break;
        }
        Grow(used, used + needed + 1);
      }
      if (used == capacity_) Grow(used, used + 1);
      data_[used++] = '\0';
      const size_t end = upper.find('\0', begin);
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    return {data_.get(), used};
  }

 private:
  void Grow(size_t keep, size_t needed) {
    const size_t capacity = std::max({needed, capacity_ * 2, size_t{256}});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (keep > 0) std::memcpy(data.get(), data_.get(), keep);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

}  // namespace

bool KeyLess(std::string_view left, std::string_view right) {
  const int order = std::memcmp(left.data(), right.data(), std::min(left.size(), right.size()));
  return order != 0 ? order < 0 : left.size() < right.size();
}

struct TSortKeyMaker::TState {
  TAsciiUpper ascii;
  std::string upper;
  TKeyBuilder builder;
};

TSortKeyMaker::TSortKeyMaker() : state_(std::make_unique<TState>()) { LearnAsciiUpper(state_->ascii); }

TSortKeyMaker::~TSortKeyMaker() = default;

std::string_view TSortKeyMaker::UpperOf(std::string_view text) {
  state_->upper.clear();
  AppendUpperCased(text, state_->ascii.usable ? &state_->ascii : nullptr, state_->upper);
  return state_->upper;
}

std::string_view TSortKeyMaker::KeyOf(std::string_view text) {
  UpperOf(text);
  return state_->builder.Build(state_->upper);
}

TCollationShape CollationShape() {
  if (CollatesAsPlainBytes()) return csPlainBytes;
  // glibc tells how many levels the locale's collation has (none means
  // strxfrm() copies the text) as a 32-bit word in the place of a pointer:
  // only the low half of what nl_langinfo() returns is the number.
  const auto levels = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nl_langinfo(_NL_COLLATE_NRULES)));
  return levels == 0 ? csBytes : csLevels;
}

std::string UpperCased(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  AppendUpperCased(text, nullptr, upper);
  return upper;
}

std::string SortKey(std::string_view text) {
  TKeyBuilder builder;
  return std::string(builder.Build(UpperCased(text)));
}

const char* TStringList::Store(std::string_view text) {
  unsigned char header[(sizeof(size_t) * 8 + 6) / 7];
  size_t headerLength = 0;
  for (size_t rest = text.size();; rest >>= 7) {
    header[headerLength++] = static_cast<unsigned char>((rest & 0x7f) | (rest > 0x7f ? 0x80 : 0));
    if (rest <= 0x7f) break;
  }
  const size_t size = headerLength + text.size();
  char* place;
  if (size > kBlockSize / 4 && !blocks_.empty()) {
    // A large text gets a block of its own, so that the room left in the
    // current block is not given up for it.
    blocks_.insert(blocks_.end() - 1, std::make_unique_for_overwrite<char[]>(size));
    place = blocks_[blocks_.size() - 2].get();
  } else {
    if (blocks_.empty() || size > blockSize_ - blockUsed_) {
      blockSize_ = std::max(kBlockSize, size);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
      blockUsed_ = 0;
    }
    place = blocks_.back().get() + blockUsed_;
    blockUsed_ += size;
  }
  std::memcpy(place, header, headerLength);
  if (!text.empty()) std::memcpy(place + headerLength, text.data(), text.size());
  return place;
}

void TStringList::Add(std::string_view text) { items_.Push({Store(text)}); }

void TStringList::Insert(size_t position, std::string_view text) { items_.Insert(position, TItem{Store(text)}); }

void TStringList::Clear() {
  items_.Clear();
  blocks_.clear();
  blockUsed_ = 0;
  blockSize_ = 0;
}

void TStringList::Sort() { SortHoldingKeys(kSortKeyBudget); }

void TStringList::SortHoldingKeys(size_t keyBytes) {
  if (items_.Size() < 2) return;
  if (CollatesAsPlainBytes()) {
    std::sort(items_.begin(), items_.end(),
              [](const TItem& a, const TItem& b) { return PlainLess(Stored(a.stored), Stored(b.stored)); });
    return;
  }
  // Keys are several times longer than their texts. Items are sorted in runs
  // whose keys fit in `keyBytes`; when there is more than one, the runs are
  // merged, building each key once more as its item comes up.
  TSortKeyMaker maker;
  std::vector<size_t> runBegins;
  for (size_t begin = 0; begin < items_.Size();) {
    runBegins.push_back(begin);
    begin = SortRun(begin, keyBytes, maker);
  }
  if (runBegins.size() > 1) MergeRuns(runBegins, maker);
}

size_t TStringList::SortRun(size_t begin, size_t keyBytes, TSortKeyMaker& maker) {
  // Within a run each key is computed once; the comparisons then only compare
  // bytes. The keys are kept back to back in blocks, as the texts themselves are.
  struct TKeyed {
    const char* storedKey;
    size_t itemIndex;
  };
  TStringList keys;
  size_t keyTotal = 0;
  std::vector<TKeyed> keyed;
  size_t end = begin;
  for (; end < items_.Size(); ++end) {
    const std::string_view key = maker.KeyOf((*this)[end]);
    // A run holds at least one item, however long its key.
    if (!keyed.empty() && key.size() > keyBytes - std::min(keyBytes, keyTotal)) break;
    keyTotal += key.size();
    keyed.push_back({keys.Store(key), end});
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const TKeyed& a, const TKeyed& b) { return KeyLess(Stored(a.storedKey), Stored(b.storedKey)); });
  std::vector<TItem> run;
  run.reserve(keyed.size());
  for (const TKeyed& k : keyed) run.push_back(items_[k.itemIndex]);
  std::copy(run.begin(), run.end(), items_.begin() + static_cast<std::ptrdiff_t>(begin));
  return end;
}

void TStringList::MergeRuns(const std::vector<size_t>& runBegins, TSortKeyMaker& maker) {
  struct TRunHead {
    size_t next;
    size_t end;
    std::string key;
  };
  std::vector<TRunHead> heads;
  heads.reserve(runBegins.size());
  for (size_t r = 0; r < runBegins.size(); ++r) {
    const size_t end = r + 1 < runBegins.size() ? runBegins[r + 1] : items_.Size();
    heads.push_back({runBegins[r], end, std::string(maker.KeyOf((*this)[runBegins[r]]))});
  }
  // The run whose head sorts first is on top.
  auto later = [&heads](size_t a, size_t b) { return KeyLess(heads[b].key, heads[a].key); };
  std::vector<size_t> queue(heads.size());
  for (size_t r = 0; r < heads.size(); ++r) queue[r] = r;
  std::make_heap(queue.begin(), queue.end(), later);
  TPlainArray<TItem> merged;
  merged.Reserve(items_.Size());
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), later);
    TRunHead& head = heads[queue.back()];
    merged.Push(items_[head.next]);
    if (++head.next == head.end) {
      queue.pop_back();
      continue;
    }
    head.key.assign(maker.KeyOf((*this)[head.next]));
    std::push_heap(queue.begin(), queue.end(), later);
  }
  items_.Swap(merged);
}
