// The string list's sort on arbitrary byte strings, under the C locale, C.UTF-8
// and en_US.UTF-8: the result is a permutation of the input, ordered as the
// comparison of upper-cased texts says, and, where the collation is the order
// of the bytes, every string stands before each of its extensions by "/" (s
// before s + "/" + t). Under en_US.UTF-8 glibc may put an extension first (for
// names of combining marks); OrderDirs repairs that for the sweep.
//
// Input: the first byte separates the strings of the rest (so that any byte,
// NUL and line feed included, can be part of a string). Each string is also
// added extended by "/" and by "/" plus its successor.
#include <algorithm>
#include <clocale>
#include <cstring>
#include <map>

#include "common/string_list.h"
#include "fuzz/fuzz_check.h"

namespace {

const char* const kLocales[] = {"C", "C.UTF-8", "en_US.UTF-8"};

// strxfrm() of `text`, whose byte order the C standard makes strcoll()'s.
std::string Transformed(const std::string& text) {
  std::string key(text.size() * 4 + 16, '\0');
  const size_t needed = std::strxfrm(key.data(), text.c_str(), key.size());
  if (needed >= key.size()) {
    key.assign(needed + 1, '\0');
    std::strxfrm(key.data(), text.c_str(), key.size());
  }
  key.resize(needed);
  return key;
}

// The comparison as written: the upper-cased texts collated, asked of the C
// library directly rather than through the keys the list builds. glibc's
// strcoll() and strxfrm() disagree on a few texts (2.36: some that begin with
// a combining mark); the list follows strxfrm(), which always gives one
// consistent order, so a pair is out of order only when both say so.
// strcoll() stops at a NUL: texts holding one are left to the other checks.
bool InOrder(const std::string& first, const std::string& second, bool plain) {
  const std::string a = UpperCased(first);
  const std::string b = UpperCased(second);
  if (plain) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() <= b.size();
  }
  if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return true;
  return std::strcoll(a.c_str(), b.c_str()) <= 0 || Transformed(a) <= Transformed(b);
}

void CheckSort(const std::vector<std::string>& input, const char* locale) {
  TStringList list;
  for (const std::string& text : input) list.Add(text);
  list.Sort();
  std::vector<std::string> sorted;
  for (size_t i = 0; i < list.Count(); ++i) sorted.emplace_back(list[i]);

  std::vector<std::string> want = input;
  std::vector<std::string> got = sorted;
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  FUZZ_CHECK(want == got, "the sorted list is a permutation of the input");

  const bool plain = std::strcmp(locale, "C") == 0;
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    FUZZ_CHECK(InOrder(sorted[i], sorted[i + 1], plain), "neighbours stand in the comparison's order");
  }
  // For every string, each of its beginnings that is followed by "/" must
  // have all its occurrences before it, where bytes decide.
  const bool bytesDecide = plain || std::strcmp(locale, "C.UTF-8") == 0;
  std::map<std::string, size_t> lastAt;
  for (size_t i = 0; i < sorted.size(); ++i) lastAt[sorted[i]] = i;
  for (size_t i = 0; bytesDecide && i < sorted.size(); ++i) {
    for (size_t slash = sorted[i].find('/'); slash != std::string::npos; slash = sorted[i].find('/', slash + 1)) {
      const auto stem = lastAt.find(sorted[i].substr(0, slash));
      FUZZ_CHECK(stem == lastAt.end() || stem->second < i, "a string stands before its extensions by \"/\"");
    }
  }
  if (plain) {
    for (const std::string& text : input) {
      std::string upper = text;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      FUZZ_CHECK(UpperCased(text) == upper, "the C locale upper-cases a to z and nothing else");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RequireLocales(kLocales);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return -1;
  const char separator = static_cast<char>(data[0]);
  std::vector<std::string> strings(1);
  for (size_t i = 1; i < size; ++i) {
    if (static_cast<char>(data[i]) == separator) {
      strings.emplace_back();
    } else {
      strings.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<std::string> input;
  for (size_t i = 0; i < strings.size(); ++i) {
    input.push_back(strings[i]);
    input.push_back(strings[i] + "/");
    input.push_back(strings[i] + "/" + strings[(i + 1) % strings.size()]);
  }
  for (const char* locale : kLocales) {
    std::setlocale(LC_ALL, locale);
    CheckSort(input, locale);
  }
  return 0;
}
