// A walker of a tree for another thread: the same nodes reached through
// descriptors of its own, within a budget of its own.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/dir_tree.h"
#include "fsutil/dir_walkers.h"
#include "fsutil/directory.h"
#include "fsutil/listing.h"
#include "tests/test_support.h"

namespace {

TEST(DirWalkerTest, ReachesTheNodesOfTheTreeWithDescriptorsOfItsOwn) {
  TTempDir temp;
  std::string chain;
  for (int depth = 0; depth < 40; ++depth) chain += "d/";
  BuildTree(temp.Path(), {chain, "a/keep", "b/"});
  TDirTree tree(temp.Path());
  CollectDirs(tree, 500);
  const TDirNodes& nodes = tree.Nodes();
  ASSERT_EQ(43u, nodes.Count());
  const auto deepest = static_cast<uint32_t>(nodes.Count() - 1);

  tree.LimitDescriptors(0);
  const size_t spareBefore = SpareDescriptors();
  {
    TDirWalker walker(tree, 5);
    EXPECT_TRUE(walker.IsOpen());
    EXPECT_EQ(&nodes, &walker.Nodes());
    EXPECT_EQ(5u, walker.DescriptorBudget());
    // Down to the deepest directory: no more than the budget stays open,
    // beside the descriptor of the top.
    EXPECT_EQ(0, walker.CountEntries(deepest, 1));
    EXPECT_GE(spareBefore - SpareDescriptors(), 2u);
    EXPECT_LE(spareBefore - SpareDescriptors(), 1u + 5u);
    EXPECT_EQ(0, walker.RemoveDir(deepest));
    EXPECT_TRUE(walker.DirGone(deepest));
    for (uint32_t node = 1; node < nodes.Count(); ++node) {
      if (nodes.Name(node) == "a") {
        EXPECT_EQ(1, walker.CountEntries(node, 5));
      }
    }
    walker.LimitDescriptors(0);
    EXPECT_EQ(1u, spareBefore - SpareDescriptors());
  }
  // The walker's descriptors went with it; the tree sees what it did.
  EXPECT_EQ(spareBefore, SpareDescriptors());
  EXPECT_TRUE(tree.DirGone(deepest));
}

// The walkers share out the descriptors to spare: the tree keeps at most
// three quarters for the listing, gets its whole budget back when they go,
// and hands it over to them for the walk.
TEST(DirWalkerTest, WalkersShareTheSpareDescriptorsWithTheTree) {
  TTempDir temp;
  BuildTree(temp.Path(), {"a/b/"});
  TDirTree tree(temp.Path());
  const size_t budget = tree.DescriptorBudget();
  {
    const TDirWalkers none(tree, 1);
    EXPECT_EQ(0u, none.Count());
    EXPECT_EQ(budget, tree.DescriptorBudget());
  }
  const size_t spare = SpareDescriptors();
  TDirWalkers walkers(tree, 4);
  ASSERT_EQ(4u, walkers.Count()) << "spare descriptors: " << spare;
  const size_t listingBudget = tree.DescriptorBudget();
  EXPECT_LE(listingBudget, spare / 4 * 3);
  size_t walkersBudget = 0;
  for (TDirWalker* walker : walkers.All()) {
    EXPECT_TRUE(walker->IsOpen());
    EXPECT_GE(walker->DescriptorBudget(), 8u);
    walkersBudget += walker->DescriptorBudget();
  }
  // Half of what the tree and the walkers' tops leave stays spare.
  EXPECT_LE(listingBudget + walkersBudget, spare - (spare - listingBudget) / 2);
  walkers.HandOverTreeBudget();
  EXPECT_EQ(0u, tree.DescriptorBudget());
  size_t handedOver = 0;
  for (TDirWalker* walker : walkers.All()) handedOver += walker->DescriptorBudget();
  EXPECT_EQ(walkersBudget + listingBudget / 4 * 4, handedOver);
  walkers.Release();
  EXPECT_EQ(0u, walkers.Count());
  EXPECT_EQ(budget, tree.DescriptorBudget());
}

TEST(DirWalkerTest, SpareDescriptorsCountsWhatIsOpen) {
  const size_t before = SpareDescriptors();
  std::vector<int> opened;
  opened.reserve(7);
  for (int i = 0; i < 7; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  for (const int fd : opened) ASSERT_GE(fd, 0);
  EXPECT_EQ(before - 7, SpareDescriptors());
  for (const int fd : opened) ::close(fd);
  EXPECT_EQ(before, SpareDescriptors());
}

}  // namespace
