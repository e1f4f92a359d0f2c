#include "fsutil/dir_order.h"

#include <algorithm>
#include <clocale>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/string_list.h"
#include "tests/test_support.h"

namespace {

// Pieces of names that collation treats in awkward ways: case pairs, marks
// ignored at the first level, punctuation, contractions (cs "ch"), letters
// compared by later levels backwards (fr_CA), the Turkish i's, bytes that do
// not decode, and prefixes of one another.
const char* const kPieces[] = {"a",        "A",    "b",    "B",        "-",        ".",        " ",
                               "_",        "1",    "10",   "ch",       "CH",       "c",        "h",
                               "\xc3\xa9", "e",    "E",    "\xc3\xa8", "\xc3\xa5", "\xc3\xa4", "\xc3\xb6",
                               "z",        "i",    "I",    "\xc4\xb1", "\xc4\xb0", "\xcc\x81", "\xcd\x83",
                               "\xcc\x93", "\xff", "\x01", "~",        "\xc3\x9f", "ss"};

// A random tree of hostile names, built breadth-first as a walk would.
void BuildRandomTree(std::mt19937& random, TDirNodes& nodes) {
  auto pick = [&random](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
  std::vector<std::string> names;
  size_t levelBegin = 0;
  for (uint32_t depth = 0; depth < 5; ++depth) {
    const size_t levelEnd = nodes.Count();
    for (size_t parent = levelBegin; parent < levelEnd; ++parent) {
      const size_t children = depth == 0 ? 4 + pick(6) : pick(parent % 3 == 0 ? 6 : 3);
      names.clear();
      for (size_t k = 0; k < children; ++k) {
        std::string name;
        for (size_t piece = 1 + pick(3); piece-- > 0;) name += kPieces[pick(std::size(kPieces))];
        if (name == "." || name == ".." || std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        nodes.Add(static_cast<uint32_t>(parent), name);
      }
    }
    levelBegin = levelEnd;
  }
}

std::string PathOf(const TDirNodes& nodes, std::string_view prefix, uint32_t node) {
  std::string path;
  for (uint32_t at = node; at != TDirNodes::kTop; at = nodes.Parent(at))
    path.insert(0, "/" + std::string(nodes.Name(at)));
  return std::string(prefix) + path;
}

// The order the sweep promises, computed the slow way: all paths sorted by
// their whole keys (ties by node), then each directory moved up to just
// before the first thing inside it that sorts before it, the outer first.
std::vector<uint32_t> ReferenceOrder(const TDirNodes& nodes, std::string_view prefix, bool& collationKeptParentsFirst) {
  std::vector<uint32_t> sorted;
  std::vector<std::string> keys(nodes.Count());
  for (uint32_t node = 1; node < nodes.Count(); ++node) {
    sorted.push_back(node);
    keys[node] = SortKey(PathOf(nodes, prefix, node));
  }
  std::sort(sorted.begin(), sorted.end(),
            [&](uint32_t a, uint32_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
  std::vector<size_t> place(nodes.Count(), SIZE_MAX);
  collationKeptParentsFirst = true;
  for (size_t position = 0; position < sorted.size(); ++position) {
    for (uint32_t at = sorted[position]; at != TDirNodes::kTop && place[at] == SIZE_MAX; at = nodes.Parent(at)) {
      place[at] = position;
      if (at != sorted[position]) collationKeptParentsFirst = false;
    }
  }
  std::vector<uint32_t> order = sorted;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return place[a] != place[b] ? place[a] < place[b] : nodes.Depth(a) < nodes.Depth(b);
  });
  return order;
}

}  // namespace

// The order built from names agrees with the order of whole paths on random
// trees of hostile names, in locales whose collation contracts letters,
// compares later levels backwards or upper-cases i otherwise. Where the
// collation keeps every directory before what is inside it, that is exactly
// the order of the string list's sort.
TEST(DirOrderTest, AgreesWithTheSortOfWholePaths) {
  const char* const kLocales[] = {"C",           "C.UTF-8",     "en_US.UTF-8", "tr_TR.UTF-8",
                                  "cs_CZ.UTF-8", "fr_CA.UTF-8", "sv_SE.UTF-8"};
  const char* const kPrefixes[] = {"/tmp/t", "", "/x/\xcc\x81"};
  for (const char* locale : kLocales) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(LocaleAvailable(locale));
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, locale));
    std::mt19937 random(20261222);
    int repaired = 0;
    for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE(round);
      const char* prefix = kPrefixes[static_cast<size_t>(round) % std::size(kPrefixes)];
      TDirNodes nodes;
      BuildRandomTree(random, nodes);
      bool parentsFirst = false;
      const std::vector<uint32_t> want = ReferenceOrder(nodes, prefix, parentsFirst);
      std::vector<uint32_t> got;
      OrderDirs(nodes, prefix, got);
      ASSERT_EQ(want.size(), got.size());
      const auto [wantAt, gotAt] = std::mismatch(want.begin(), want.end(), got.begin());
      ASSERT_TRUE(wantAt == want.end()) << "at " << wantAt - want.begin() << ": want " << PathOf(nodes, prefix, *wantAt)
                                        << ", got " << PathOf(nodes, prefix, *gotAt);
      if (!parentsFirst) {
        ++repaired;
        continue;
      }
      TStringList today;
      for (uint32_t node = 1; node < nodes.Count(); ++node) today.Add(PathOf(nodes, prefix, node));
      today.Sort();
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(SortKey(today[i]), SortKey(PathOf(nodes, prefix, got[i]))) << i;
      }
    }
    // Marks that the first level ignores make some directories sort after
    // what is inside them in every locale with levels.
    if (std::string(locale).find('_') != std::string::npos) {
      EXPECT_GT(repaired, 0);
    }
  }
  ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
}

// Whatever the collation, every directory comes before everything inside it:
// under en_US.UTF-8 a name made of combining marks sorts after its own
// extension, yet the chain t/b/<U+0301>/<U+0313> comes out outer first.
TEST(DirOrderTest, CombiningMarksComeAfterTheirDirectory) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  ASSERT_NE(nullptr, std::setlocale(LC_ALL, "en_US.UTF-8"));
  TDirNodes nodes;
  const uint32_t b = nodes.Add(TDirNodes::kTop, "b");
  const uint32_t acute = nodes.Add(b, "\xcc\x81");
  const uint32_t psili = nodes.Add(acute, "\xcc\x93");
  EXPECT_LT(SortKey("/t/b/\xcc\x81/\xcc\x93"), SortKey("/t/b/\xcc\x81")) << "the collation no longer shows the fault";
  std::vector<uint32_t> order;
  OrderDirs(nodes, "/t", order);
  EXPECT_EQ((std::vector<uint32_t>{b, acute, psili}), order);
  ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
}
