// An ordered, growable list of byte strings with a locale-aware sort, which
// may put a path before its directory (glibc does for names of combining marks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/plain_array.h"

class TSortKeyMaker;

// Strings are stored back to back in large blocks, so a list of a million paths
// costs little more than their bytes. Duplicates are allowed.
class TStringList {
 public:
  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  TStringList(TStringList&&) = default;
  TStringList& operator=(TStringList&&) = default;

  // Appends `text` at the end.
  void Add(std::string_view text);
  // Inserts `text` before the item at `position` (0 <= position <= Count()).
  void Insert(size_t position, std::string_view text);
  // The item at `index`; the view stays valid until the list is cleared or destroyed.
  std::string_view operator[](size_t index) const { return Stored(items_[index].stored); }
  size_t Count() const { return items_.Size(); }
  bool Empty() const { return items_.Empty(); }
  // Removes every item and releases the storage.
  void Clear();
  // Orders the whole list case-insensitively by the current locale: both strings
  // upper-cased with the locale's case mapping, then compared as strcoll() would.
  // Under the C and POSIX locales that is byte order of the upper-cased texts.
  // Not stable: items that compare equal end in no particular order. The
  // order is that of strxfrm() keys, which the C library promises to agree
  // with strcoll(); where glibc breaks that promise (2.36 does for some texts
  // that begin with a combining mark) the keys decide, since they always give
  // one consistent order, which a sort needs.
  void Sort();
  // Sort() holding at most about `keyBytes` of sort keys at once (always at
  // least one key): past that, the list is sorted in runs that are then
  // merged, which builds every key twice. Sort() allows 64 MiB.
  void SortHoldingKeys(size_t keyBytes);

 private:
  // A stored text: its length in 7-bit groups, lowest first, the high bit
  // set on all but the last, then its bytes. A path of under 128 bytes pays
  // one byte for its length, and an item is a single pointer.
  struct TItem {
    const char* stored;
  };
  static std::string_view Stored(const char* stored) {
    const auto* byte = reinterpret_cast<const unsigned char*>(stored);
    size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
      length |= static_cast<size_t>(*byte & 0x7f) << shift;
      if ((*byte++ & 0x80) == 0) break;
    }
    return {reinterpret_cast<const char*>(byte), length};
  }
  const char* Store(std::string_view text);
  // Sorts the items from `begin` on whose keys fit in `keyBytes`; returns
  // the end of that run.
  size_t SortRun(size_t begin, size_t keyBytes, TSortKeyMaker& maker);
  // Merges the sorted runs that begin at `runBegins` (the last one ends with the list).
  void MergeRuns(const std::vector<size_t>& runBegins, TSortKeyMaker& maker);

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockUsed_ = 0;
  size_t blockSize_ = 0;
  TPlainArray<TItem> items_;
};

// Orders two sort keys as strcmp() would, but over their whole length, so
// that an embedded NUL cannot make two different keys tie.
bool KeyLess(std::string_view left, std::string_view right);

// The sort key of `text` under the current locale: strxfrm() of its upper-cased
// form, so that comparing two keys with strcmp() orders as the list's sort does.
std::string SortKey(std::string_view text);

// `text` upper-cased character by character with the locale's case mapping;
// bytes that do not decode in the locale's character set stay as they are.
std::string UpperCased(std::string_view text);

// The sort key of one text after another, as SortKey() gives it, in room kept
// between them: once the room is large enough no key allocates anything.
class TSortKeyMaker {
 public:
  TSortKeyMaker();
  ~TSortKeyMaker();
  TSortKeyMaker(const TSortKeyMaker&) = delete;
  TSortKeyMaker& operator=(const TSortKeyMaker&) = delete;
  // The key of `text`; valid until the next call.
  std::string_view KeyOf(std::string_view text);
  // `text` upper-cased as UpperCased() does; valid until the next call.
  std::string_view UpperOf(std::string_view text);

 private:
  // The locale's ASCII upper-casing, and the room kept for texts and keys.
  struct TState;
  std::unique_ptr<TState> state_;
};

// How the current locale's sort keys are made, which tells what a part of a
// key says about the whole.
enum TCollationShape : int32_t {
  // C and POSIX: the key is the text with a-z upper-cased, compared bytewise.
  csPlainBytes = 0,
  // A locale without collation rules (such as glibc's C.UTF-8): the key is
  // the upper-cased text itself.
  csBytes = 1,
  // Collation by levels: the key holds the weights of every character for the
  // first level, then a byte 1, then the later levels. No weight is 0 or 1,
  // so a text whose first-level weights are a proper beginning of another's
  // sorts first.
  csLevels = 2,
};
TCollationShape CollationShape();
