#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/tree_listing.h"
#include "tests/test_support.h"

namespace {

// Levels wide enough to be read at once, with files, links and FIFOs between.
std::vector<std::string> WideTree(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> entries;
  for (int top = 0; top < 3; ++top) {
    const std::string topName = "t" + std::to_string(top) + "/";
    entries.push_back(topName);
    for (int mid = 0; mid < 150; ++mid) {
      const std::string midName = topName + "m" + std::to_string(random() % 100000) + "_" + std::to_string(mid) + "/";
      entries.push_back(midName);
      for (uint32_t low = 0; low < random() % 4; ++low) entries.push_back(midName + "l" + std::to_string(low) + "/");
      switch (random() % 5) {
        case 0: entries.push_back(midName + "file"); break;
        case 1: entries.push_back(midName + "link->.."); break;
        case 2: entries.push_back(midName + "fifo|"); break;
        default: break;
      }
    }
  }
  return entries;
}

struct TListed {
  std::vector<uint32_t> parents;
  std::vector<std::string> names;
  bool operator==(const TListed&) const = default;
};

TListed Listed(const TDirTree& tree) {
  TListed listed;
  for (uint32_t node = 0; node < tree.Nodes().Count(); ++node) {
    listed.parents.push_back(tree.Nodes().Parent(node));
    listed.names.emplace_back(tree.Nodes().Name(node));
  }
  return listed;
}

// `count` walkers of `tree`, each keeping 8 descriptors, and a pool to read on them.
struct TReaders {
  TReaders(const TDirTree& tree, int count) : pool(static_cast<uint32_t>(count)) {
    for (int walker = 0; walker < count; ++walker) {
      owned.push_back(std::make_unique<TDirWalker>(tree, 8));
      walkers.push_back(owned.back().get());
    }
  }
  std::vector<std::unique_ptr<TDirWalker>> owned;
  std::vector<TDirWalker*> walkers;
  TWorkerPool pool;
};

// Read at once or one after another, the same nodes in the same order, also
// under a depth limit and when the callback stops the walk part way.
TEST(ListingAtOnceTest, SameNodesAsReadOneAfterAnother) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    TTempDir temp;
    BuildTree(temp.Path(), WideTree(seed));
    for (const int32_t depth : {1, 2, 500}) {
      for (const int32_t stopAt : {-1, 5, 300}) {
        // Every level read at once, down to the three at the top, or the wide ones only.
        const TLevelsAtOnce levels = (seed + static_cast<uint32_t>(depth)) % 2 == 0 ? laEvery : laWideOnly;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", depth " + std::to_string(depth) + ", stop at " +
                     std::to_string(stopAt) + (levels == laEvery ? ", every level" : ", wide levels"));
        std::vector<uint32_t> seenOne;
        std::vector<uint32_t> seenAtOnce;
        auto stopper = [stopAt](std::vector<uint32_t>& seen) {
          return [stopAt, &seen](int32_t count, uint32_t node) {
            seen.push_back(node);
            return count != stopAt;
          };
        };
        TDirTree one(temp.Path());
        CollectDirs(one, depth, stopper(seenOne));
        TDirTree atOnce(temp.Path());
        TReaders readers(atOnce, 5);
        CollectDirsReadingAtOnce(atOnce, depth, readers.pool, readers.walkers, levels, stopper(seenAtOnce));
        EXPECT_EQ(Listed(one), Listed(atOnce));
        EXPECT_EQ(seenOne, seenAtOnce);
        if (depth == 500 && stopAt < 0) {
          EXPECT_GT(one.Nodes().Count(), 600u);
        }
      }
    }
  }
}

// A level wider than what is read in one round: the rounds join up.
TEST(ListingAtOnceTest, LevelsWiderThanOneRound) {
  TTempDir temp(PathExists("/dev/shm") ? "/dev/shm" : "/tmp");
  std::vector<std::string> entries;
  for (int top = 0; top < 2; ++top) {
    for (int mid = 0; mid < 9000; ++mid) {
      const std::string name = "t" + std::to_string(top) + "/m" + std::to_string(mid) + "/";
      entries.push_back(mid % 7 == 0 ? name + "low/" : name);
    }
  }
  BuildTree(temp.Path(), entries);
  TDirTree one(temp.Path());
  CollectDirs(one, 500);
  EXPECT_EQ(1u + 2u + 18000u + 2572u, one.Nodes().Count());
  for (const TLevelsAtOnce levels : {laWideOnly, laEvery}) {
    SCOPED_TRACE(levels == laEvery ? "every level" : "wide levels");
    TDirTree atOnce(temp.Path());
    TReaders readers(atOnce, 3);
    CollectDirsReadingAtOnce(atOnce, 500, readers.pool, readers.walkers, levels);
    EXPECT_EQ(Listed(one), Listed(atOnce));
  }
}

// Directories left out (the roots of processes, where the sweep meets them)
// are neither listed nor entered, read at once or one after another.
TEST(ListingAtOnceTest, DirectoriesLeftOutAreNeitherListedNorEntered) {
  TTempDir temp;
  const std::vector<std::string> entries = WideTree(4);
  BuildTree(temp.Path(), entries);
  const std::vector<std::string> leftOut = {"t1/", entries[1]};  // a top and a middle one with what it holds
  std::vector<TDirIdentity> identities;
  for (const std::string& dir : leftOut) {
    struct stat st {};
    ASSERT_EQ(0, ::stat((temp / dir).c_str(), &st)) << dir;
    identities.push_back({st.st_dev, st.st_ino});
  }
  std::vector<std::string> want;
  for (const std::string& entry : ListTree(temp.Path())) {
    const bool below =
        std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& dir) { return entry.starts_with(dir); });
    if (entry.back() == '/' && !below) want.push_back(temp.Path() + "/" + entry.substr(0, entry.size() - 1));
  }
  TDirTree one(temp.Path());
  one.LeaveOut(identities);
  CollectDirs(one, 500);
  for (const TLevelsAtOnce levels : {laWideOnly, laEvery}) {
    SCOPED_TRACE(levels == laEvery ? "every level" : "wide levels");
    TDirTree atOnce(temp.Path());
    atOnce.LeaveOut(identities);
    TReaders readers(atOnce, 3);
    CollectDirsReadingAtOnce(atOnce, 500, readers.pool, readers.walkers, levels);
    EXPECT_EQ(Listed(one), Listed(atOnce));
  }
  std::vector<std::string> got;
  for (uint32_t node = 1; node < one.Nodes().Count(); ++node) got.emplace_back(one.PathOf(node));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, got);
  EXPECT_GT(got.size(), 300u);
}

}  // namespace
