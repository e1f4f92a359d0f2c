// The walkers of a tree for the workers: made within the descriptors given,
// the tree's budget handed over to them for the walk and given back after.
#include "fsutil/dir_walkers.h"

#include <gtest/gtest.h>

#include "fsutil/directory.h"
#include "fsutil/tree_listing.h"
#include "tests/test_support.h"

namespace {

TEST(DirWalkersTest, WalkersTakeTheirSharesAndTheTreesBudget) {
  TTempDir temp;
  BuildTree(temp.Path(), {"a/b/c/d/"});
  TDirTree tree(temp.Path());
  CollectDirs(tree, 10);
  ASSERT_EQ(5u, tree.Nodes().Count());
  const uint32_t deepest = 4;
  const size_t budget = tree.Walker().DescriptorBudget();
  ASSERT_GE(budget, 40u);
  {
    // Fewer than two are none, and the tree keeps its budget.
    const TDirWalkers none(tree, 1, 8, 20);
    EXPECT_EQ(0u, none.Count());
    EXPECT_EQ(budget, tree.Walker().DescriptorBudget());
  }
  // The chain the listing kept is let go, and with it its descriptors.
  const size_t kept = SpareDescriptors();
  tree.Walker().DropChain();
  const size_t spare = SpareDescriptors();
  EXPECT_LT(kept, spare);
  EXPECT_EQ(budget, tree.Walker().DescriptorBudget());
  TDirWalkers walkers(tree, 4, 9, 20);
  ASSERT_EQ(4u, walkers.Count()) << "spare descriptors: " << spare;
  // Worker 0 walks through the tree's own walker; each other one holds a
  // descriptor of the top of its own.
  EXPECT_EQ(&tree.Walker(), walkers.All()[0]);
  EXPECT_EQ(spare - 3, SpareDescriptors());
  EXPECT_EQ(20u, tree.Walker().DescriptorBudget());
  for (size_t worker = 1; worker < walkers.Count(); ++worker) {
    const TDirWalker& walker = *walkers.All()[worker];
    EXPECT_TRUE(walker.IsOpen());
    EXPECT_NE(tree.Top().Get(), walker.Top().Get());
    EXPECT_EQ(9u, walker.DescriptorBudget());
  }
  // Chains kept by the listing: each walker holds the way to the deepest.
  for (TDirWalker* walker : walkers.All()) EXPECT_EQ(0, walker->CountEntries(deepest, 1));
  EXPECT_LT(SpareDescriptors(), spare - 3);
  walkers.HandOverTreeBudget();
  // Every chain let go, and the tree's budget shared out evenly: no walker
  // below its own share, none above another, all within what was planned
  // for the listing and a share for each worker.
  EXPECT_EQ(spare - 3, SpareDescriptors());
  size_t shares = 0;
  for (TDirWalker* walker : walkers.All()) {
    EXPECT_GE(walker->DescriptorBudget(), 9u);
    EXPECT_EQ(walkers.All()[0]->DescriptorBudget(), walker->DescriptorBudget());
    shares += walker->DescriptorBudget();
  }
  EXPECT_LE(shares, 20u + 4 * 9u);
  EXPECT_GT(shares, 4 * 9u);
  walkers.Keep(2);
  EXPECT_EQ(2u, walkers.Count());
  EXPECT_EQ(spare - 1, SpareDescriptors());
  walkers.Release();
  EXPECT_EQ(0u, walkers.Count());
  EXPECT_EQ(spare, SpareDescriptors());
  EXPECT_EQ(budget, tree.Walker().DescriptorBudget());
}

}  // namespace
