// Tests of the string list: adding, inserting and moving items, views that
// survive growth, and the case-insensitive sort under the C, English, Turkish
// and other locales, with its sort keys held at once or in merged runs.
#include "common/string_list.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

std::vector<std::string> Sorted(const std::vector<std::string>& input) {
  TStringList list;
  for (const auto& text : input) list.Add(text);
  list.Sort();
  return Items(list);
}

std::vector<std::string> SortedHoldingKeys(const std::vector<std::string>& input, size_t keyBytes) {
  TStringList list;
  for (const auto& text : input) list.Add(text);
  list.SortHoldingKeys(keyBytes);
  return Items(list);
}

// Switches the process locale for one test and restores C afterwards.
class TLocaleScope {
 public:
  explicit TLocaleScope(const char* name) { ok_ = std::setlocale(LC_ALL, name) != nullptr; }
  ~TLocaleScope() { std::setlocale(LC_ALL, "C"); }
  bool Ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace

TEST(StringListTest, AddInsertClearKeepDuplicatesAndEmptyStrings) {
  TStringList list;
  list.Add("b");
  list.Add("");
  list.Add("b");
  list.Insert(0, "first");
  list.Insert(4, "last");
  list.Insert(2, std::string(3 << 20, 'x'));  // longer than a storage block
  ASSERT_EQ(6u, list.Count());
  EXPECT_EQ("first", list[0]);
  EXPECT_EQ("b", list[1]);
  EXPECT_EQ(std::string(3 << 20, 'x'), list[2]);
  EXPECT_EQ("", list[3]);
  EXPECT_EQ("b", list[4]);
  EXPECT_EQ("last", list[5]);
  list.Clear();
  EXPECT_EQ(0u, list.Count());
  list.Add("again");
  EXPECT_EQ(std::vector<std::string>{"again"}, Items(list));
}

TEST(StringListTest, LengthsOnEitherSideOfAStoredLengthByteReadBackWhole) {
  // Each text's length is kept in 7-bit groups: these sit on the borders of
  // one, two and three groups, and past a quarter block, which is stored apart.
  const std::vector<size_t> lengths = {0, 1, 127, 128, 129, 16383, 16384, 300000, 2097151, 2097152};
  std::vector<std::string> texts;
  TStringList list;
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::string text(lengths[i], static_cast<char>('a' + i));
    if (!text.empty()) text.back() = '\x80';  // a last byte that looks like a continued length
    texts.push_back(text);
    list.Add(text);
  }
  list.Insert(3, texts[7]);
  texts.insert(texts.begin() + 3, texts[7]);
  EXPECT_EQ(texts, Items(list));
}

TEST(StringListTest, MovingHandsOverTheItems) {
  TStringList first;
  for (int i = 0; i < 1000; ++i) first.Add("item" + std::to_string(i));
  TStringList second(std::move(first));
  ASSERT_EQ(1000u, second.Count());
  EXPECT_EQ("item999", second[999]);
  TStringList third;
  third.Add("replaced");
  third = std::move(second);
  ASSERT_EQ(1000u, third.Count());
  EXPECT_EQ("item0", third[0]);
  third.Insert(1, "between");
  EXPECT_EQ("between", third[1]);
  EXPECT_EQ("item1", third[2]);
}

TEST(StringListTest, ViewsSurviveGrowth) {
  TStringList list;
  list.Add("anchor");
  const std::string_view anchor = list[0];
  for (int i = 0; i < 200000; ++i) list.Add("/some/path/" + std::to_string(i));
  EXPECT_EQ("anchor", anchor);
  EXPECT_EQ("/some/path/199999", list[200000]);
}

TEST(StringListTest, SortUnderTheCLocale) {
  TLocaleScope scope("C");
  ASSERT_TRUE(scope.Ok());
  EXPECT_EQ((std::vector<std::string>{"apple", "Banana"}), Sorted({"Banana", "apple"}));
  EXPECT_EQ((std::vector<std::string>{"ab", "a_b"}), Sorted({"a_b", "ab"}));  // AB before A_B
  EXPECT_EQ((std::vector<std::string>{"a", "a-b", "a/b"}), Sorted({"a/b", "a-b", "a"}));
  EXPECT_EQ((std::vector<std::string>{"a", "B"}), Sorted({"B", "a"}));
  EXPECT_EQ((std::vector<std::string>{"/t/a", "/t/a-b", "/t/a/b", "/t/a/b/c", "/t/b"}),
            Sorted({"/t/a/b/c", "/t/b", "/t/a/b", "/t/a-b", "/t/a"}));
  // Bytes above 127 are not upper-cased in the C locale and sort after ASCII.
  EXPECT_EQ((std::vector<std::string>{"z", "\xc3\xa9"}), Sorted({"\xc3\xa9", "z"}));
}

TEST(StringListTest, SortUnderEnglishUtf8) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  TLocaleScope scope("en_US.UTF-8");
  ASSERT_TRUE(scope.Ok());
  EXPECT_EQ((std::vector<std::string>{"apple", "Banana", "cherry"}), Sorted({"cherry", "Banana", "apple"}));
  // The upper-cased forms are compared, so é and É tie apart from order and sort near E.
  const auto accented = Sorted({"f", "\xc3\xa9t\xc3\xa9", "d"});
  EXPECT_EQ((std::vector<std::string>{"d", "\xc3\xa9t\xc3\xa9", "f"}), accented);
  // Every path precedes the paths of its descendants.
  const auto paths = Sorted({"/t/a b/c", "/t/a-b", "/t/a b", "/t/a", "/t/a/b", "/t/A_b", "/t/a/b/c"});
  auto indexOf = [&](const std::string& text) { return std::find(paths.begin(), paths.end(), text) - paths.begin(); };
  EXPECT_LT(indexOf("/t/a"), indexOf("/t/a/b"));
  EXPECT_LT(indexOf("/t/a/b"), indexOf("/t/a/b/c"));
  EXPECT_LT(indexOf("/t/a b"), indexOf("/t/a b/c"));
  EXPECT_EQ(7u, paths.size());
}

TEST(StringListTest, SortKeysOrderAsCollationOfUpperCasedTexts) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  for (const char* locale : {"C", "en_US.UTF-8"}) {
    SCOPED_TRACE(locale);
    TLocaleScope scope(locale);
    ASSERT_TRUE(scope.Ok());
    const std::vector<std::string> texts{
        "apple", "Banana", "a_b", "ab",  "a-b",      "a/b",   "a",       "\xc3\xa9t\xc3\xa9",
        "Zeta",  "zeta",   "x1",  "X10", "\xff\xfe", "a\xc3", "\xc3\xa9"};
    for (const auto& left : texts) {
      for (const auto& right : texts) {
        const int byCollation = std::strcoll(UpperCased(left).c_str(), UpperCased(right).c_str());
        const int byKey = SortKey(left).compare(SortKey(right));
        SCOPED_TRACE(left + " vs " + right);
        EXPECT_EQ(byCollation < 0, byKey < 0);
        EXPECT_EQ(byCollation > 0, byKey > 0);
      }
    }
  }
}

TEST(StringListTest, UpperCasedFollowsTheLocale) {
  {
    TLocaleScope scope("C");
    EXPECT_EQ("ABC_\xc3\xa9", UpperCased("abC_\xc3\xa9"));
  }
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  TLocaleScope scope("en_US.UTF-8");
  EXPECT_EQ("ABC_\xc3\x89", UpperCased("abC_\xc3\xa9"));
  EXPECT_EQ("A\xffZ", UpperCased("a\xffz"));  // an undecodable byte stays
  EXPECT_EQ("X\xc3", UpperCased("x\xc3"));    // so does a cut-off sequence
}

TEST(StringListTest, SortUnderTheCLocaleLooksPastALongCommonBeginning) {
  TLocaleScope scope("C");
  ASSERT_TRUE(scope.Ok());
  const std::string base = "/home/someone/projects/voidnest/";
  // Raw bytes differ here only in case, or first differ beyond eight equal bytes.
  EXPECT_EQ((std::vector<std::string>{base + "abc", base + "Abd", base + "ABE"}),
            Sorted({base + "ABE", base + "abc", base + "Abd"}));
  EXPECT_EQ((std::vector<std::string>{base + "a_Z", base + "a_z/b", base + "A_Z0"}),
            Sorted({base + "A_Z0", base + "a_z/b", base + "a_Z"}));
  EXPECT_EQ((std::vector<std::string>{base + "x", base + "x/0123456789abcdef", base + "x/0123456789ABCDEG"}),
            Sorted({base + "x/0123456789ABCDEG", base + "x", base + "x/0123456789abcdef"}));
  // The first difference lies well before the end of the shorter text.
  EXPECT_EQ((std::vector<std::string>{base + std::string(16, 'a') + "Z", base + std::string(16, 'B') + "a"}),
            Sorted({base + std::string(16, 'B') + "a", base + std::string(16, 'a') + "Z"}));
}

TEST(StringListTest, SortOrdersAsTheSortKeysUnderOtherLocales) {
  // tr_TR upper-cases the ASCII letter i to a letter outside ASCII.
  std::vector<std::string> texts{"apple",
                                 "Banana",
                                 "a_b",
                                 "ab",
                                 "a-b",
                                 "a/b",
                                 "a",
                                 "Zeta",
                                 "zeta",
                                 "x1",
                                 "X10",
                                 "ia",
                                 "Ib",
                                 "\u0130c",
                                 "\u0131d",
                                 "\xc3\xa9t\xc3\xa9",
                                 "\xe9t\xe9",
                                 "\xff\xfe",
                                 "a\xc3",
                                 "a\xc3z",
                                 std::string("nul\0a", 5),
                                 std::string("nul\0B", 5)};
  // Keys longer than the first room of the key builder, and more keys than
  // one storage block holds.
  texts.push_back(std::string(5000, 'q') + std::string(1, '\0') + std::string(20000, 'r'));
  for (int i = 0; i < 6000; ++i) {
    texts.push_back("/srv/share/" + std::string(i % 2 ? "Dir" : "dir") + std::to_string(i % 97) + "/i" +
                    std::to_string(i) + "\xc3\xa4");
  }
  for (const char* locale : {"en_US.UTF-8", "tr_TR.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(LocaleAvailable(locale));
    TLocaleScope scope(locale);
    ASSERT_TRUE(scope.Ok());
    // A key whose later piece needs more room keeps the pieces before it.
    const std::string firstPiece(3000, 'b');
    const std::string firstKey = SortKey(firstPiece);
    EXPECT_EQ(firstKey, SortKey(firstPiece + std::string(1, '\0') + std::string(5000, 'c')).substr(0, firstKey.size()));
    std::vector<std::string> original = texts;
    std::sort(original.begin(), original.end());
    // All keys at once; one key per run, so every item comes out of a merge;
    // runs of a few hundred items, one of them with the long key alone.
    for (const size_t keyBytes : {SIZE_MAX, size_t{1}, size_t{100000}}) {
      SCOPED_TRACE(keyBytes);
      const std::vector<std::string> sorted = SortedHoldingKeys(texts, keyBytes);
      ASSERT_EQ(texts.size(), sorted.size());
      std::vector<std::string> sameItems = sorted;
      std::sort(sameItems.begin(), sameItems.end());
      EXPECT_EQ(original, sameItems);
      for (size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_LE(SortKey(sorted[i - 1]), SortKey(sorted[i]))
            << "\"" << sorted[i - 1] << "\" before \"" << sorted[i] << "\"";
      }
    }
  }
}

TEST(StringListTest, SortUnderTurkishUpperCasesTheAsciiLetterI) {
  ASSERT_TRUE(LocaleAvailable("tr_TR.UTF-8"));
  TLocaleScope scope("tr_TR.UTF-8");
  ASSERT_TRUE(scope.Ok());
  EXPECT_EQ("\xc4\xb0X", UpperCased("ix"));
  // "i" becomes the dotted capital, which Turkish sorts after the plain I (of "ı").
  EXPECT_EQ((std::vector<std::string>{"Ib",
                                      "\xc4\xb1"
                                      "c",
                                      "ia",
                                      "\xc4\xb0"
                                      "d"}),
            Sorted({"ia",
                    "\xc4\xb0"
                    "d",
                    "Ib",
                    "\xc4\xb1"
                    "c"}));
}
