#include "fsutil/dir_order.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/string_list.h"
#include "tests/dir_order_reference.h"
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
// A tree of names made of hostile pieces, five levels deep; the top holds
// `topChildren` of them, or 4 to 9 for 0.
void BuildRandomTree(std::mt19937& random, TDirNodes& nodes, size_t topChildren = 0) {
  auto pick = [&random](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
  std::vector<std::string> names;
  size_t levelBegin = 0;
  for (uint32_t depth = 0; depth < 5; ++depth) {
    const size_t levelEnd = nodes.Count();
    for (size_t parent = levelBegin; parent < levelEnd; ++parent) {
      const size_t top = topChildren > 0 ? topChildren : 4 + pick(6);
      const size_t children = depth == 0 ? top : pick(parent % 3 == 0 ? 6 : 3);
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

// The order worked out on a pool is the one of one thread, node for node,
// ties included, appended after what the list held, on trees whose
// directories are shared out to the workers in many takes.
TEST(DirOrderTest, OnPoolAsOnOneThread) {
  TWorkerPool pool(4);
  for (const char* locale : {"C", "en_US.UTF-8", "sv_SE.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(LocaleAvailable(locale));
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, locale));
    std::mt19937 random(20261226);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      TDirNodes nodes;
      BuildRandomTree(random, nodes, 200);
      ASSERT_GT(nodes.Count(), 1000u);
      std::vector<uint32_t> want = {TDirNodes::kTop};
      OrderDirs(nodes, "/t", want);
      std::vector<uint32_t> got = {TDirNodes::kTop};
      OrderDirsOnPool(nodes, "/t", pool, got);
      ASSERT_EQ(want, got);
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

// The reference the fuzz target holds the order against lets the nodes whose
// paths compare equal change places, and nothing else: under en_US.UTF-8, b
// and B tie at every level, and each chain of combining marks inside them
// sorts before its directory, so taking B's chain first gives another order.
TEST(DirOrderReferenceTest, OnlyNodesOfEqualPathsMayChangePlaces) {
  ASSERT_TRUE(LocaleAvailable("en_US.UTF-8"));
  ASSERT_NE(nullptr, std::setlocale(LC_ALL, "en_US.UTF-8"));
  const std::vector<std::string> kPaths = {"b/\xcc\x81/\xcc\x93", "B/\xcc\x81/\xcc\x93", "c"};
  TDirNodes nodes;
  BuildDirNodes(kPaths, SIZE_MAX, nodes);
  TDirNodes swapped;
  BuildDirNodes({kPaths[1], kPaths[0], kPaths[2]}, SIZE_MAX, swapped);
  bool parentsFirst = true;
  const std::vector<uint32_t> want = ReferenceOrder(nodes, "/t", parentsFirst);
  EXPECT_FALSE(parentsFirst) << "the collation no longer moves the chains";
  // The other tree's reference order, in this tree's nodes.
  std::vector<uint32_t> tiesSwapped;
  for (const uint32_t node : ReferenceOrder(swapped, "/t", parentsFirst)) {
    for (uint32_t same = 1; same < nodes.Count(); ++same) {
      if (PathOf(nodes, "/t", same) == PathOf(swapped, "/t", node)) tiesSwapped.push_back(same);
    }
  }
  ASSERT_EQ(want.size(), tiesSwapped.size());
  EXPECT_NE(want, tiesSwapped) << "the ties no longer change the order";
  EXPECT_EQ("", DifferenceFromReferenceOrder(nodes, "/t", want));
  EXPECT_EQ("", DifferenceFromReferenceOrder(nodes, "/t", tiesSwapped));

  std::vector<uint32_t> cFirst = want;
  std::rotate(cFirst.begin(), cFirst.end() - 1, cFirst.end());
  ASSERT_EQ(PathOf(nodes, "/t", cFirst.front()), "/t/c");
  std::vector<uint32_t> twice = want;
  twice.push_back(want.front());
  const std::vector<uint32_t> lastMissing(want.begin(), want.end() - 1);
  EXPECT_EQ("at 0: \"/t/c\" where the reference could have \"/t/b\"",
            DifferenceFromReferenceOrder(nodes, "/t", cFirst));
  EXPECT_EQ("the order ends before \"/t/c\"", DifferenceFromReferenceOrder(nodes, "/t", lastMissing));
  EXPECT_EQ("after every node the order holds \"/t/b\"", DifferenceFromReferenceOrder(nodes, "/t", twice));
  ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
}
