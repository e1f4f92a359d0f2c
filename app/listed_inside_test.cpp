#include "app/listed_inside.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/dir_order.h"
#include "fsutil/tree_listing.h"
#include "tests/test_support.h"

namespace {

// A read ahead counts what a directory holds besides the listed directories
// inside it; those still standing when the walk comes are added back, so a
// directory whose listed ones were all removed is empty, and one that still
// holds one is not.
TEST(ListedInsideTest, LeavesOutTheListedDirectoriesAndAddsBackThoseStanding) {
  const TTempDir place;
  BuildTree(place.Path(), {"t/files/x/", "t/files/y/", "t/files/f.txt", "t/dirs/z/", "t/dirs/w/", "t/empty/"});
  TDirTree tree(place / "t");
  CollectDirs(tree, 10);
  std::vector<uint32_t> candidates;
  OrderDirs(tree.Nodes(), tree.Prefix(), candidates);
  std::map<std::string, uint32_t> node;
  for (const uint32_t dir : candidates) node[std::string(tree.PathOf(dir)).substr(place.Path().size() + 3)] = dir;
  ASSERT_EQ(7u, node.size());
  TListedInside inside(tree.Nodes(), candidates);
  TDirWalker& walker = tree.Walker();
  EXPECT_EQ(1, inside.CountOthers(walker, node["files"], nullptr));
  EXPECT_EQ(2, inside.Standing(node["files"]));
  EXPECT_EQ(0, inside.CountOthers(walker, node["dirs"], nullptr));
  EXPECT_EQ(2, inside.Standing(node["dirs"]));
  EXPECT_EQ(0, inside.CountOthers(walker, node["empty"], nullptr));
  EXPECT_EQ(0, inside.Standing(node["empty"]));
  inside.Removed(node["dirs/z"]);
  EXPECT_EQ(1, inside.Standing(node["dirs"]));
  inside.Removed(node["dirs/w"]);
  EXPECT_EQ(0, inside.Standing(node["dirs"]));
  // The descriptor read is handed over, still open.
  TDirFd kept;
  EXPECT_EQ(0, inside.CountOthers(walker, node["dirs"], &kept));
  EXPECT_TRUE(kept.IsOpen());
}

// A directory that is no candidate is counted like any other entry.
TEST(ListedInsideTest, ADirectoryNotAmongTheCandidatesCounts) {
  const TTempDir place;
  BuildTree(place.Path(), {"t/a/b/"});
  TDirTree tree(place / "t");
  CollectDirs(tree, 10);
  ASSERT_EQ(3u, tree.Nodes().Count());
  const uint32_t a = tree.Nodes().Parent(2);
  const TListedInside inside(tree.Nodes(), {a});
  EXPECT_EQ(1, inside.CountOthers(tree.Walker(), a, nullptr));
  EXPECT_EQ(0, inside.Standing(a));
}

}  // namespace
