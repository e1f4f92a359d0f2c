// The walkers of a tree for the workers: made within the descriptors given,
// the tree's budget handed over to them for the walk and given back after.
#include "fsutil/dir_walkers.h"

#include <gtest/gtest.h>

#include "fsutil/directory.h"
#include "tests/test_support.h"

namespace {

TEST(DirWalkersTest, WalkersTakeTheirSharesAndTheTreesBudget) {
  TTempDir temp;
  BuildTree(temp.Path(), {"a/b/"});
  TDirTree tree(temp.Path());
  const size_t budget = tree.Walker().DescriptorBudget();
  ASSERT_GE(budget, 40u);
  {
    // Fewer than two are none, and the tree keeps its budget.
    const TDirWalkers none(tree, 1, 8, 20);
    EXPECT_EQ(0u, none.Count());
    EXPECT_EQ(budget, tree.Walker().DescriptorBudget());
  }
  const size_t spare = SpareDescriptors();
  TDirWalkers walkers(tree, 4, 9, 20);
  ASSERT_EQ(4u, walkers.Count()) << "spare descriptors: " << spare;
  // Each walker holds a descriptor of the top of its own.
  EXPECT_EQ(spare - 4, SpareDescriptors());
  EXPECT_EQ(20u, tree.Walker().DescriptorBudget());
  for (TDirWalker* walker : walkers.All()) {
    EXPECT_TRUE(walker->IsOpen());
    EXPECT_NE(tree.Top().Get(), walker->Top().Get());
    EXPECT_EQ(9u, walker->DescriptorBudget());
  }
  walkers.HandOverTreeBudget();
  EXPECT_EQ(0u, tree.Walker().DescriptorBudget());
  for (TDirWalker* walker : walkers.All()) EXPECT_EQ(9u + 20u / 4, walker->DescriptorBudget());
  walkers.Keep(2);
  EXPECT_EQ(2u, walkers.Count());
  EXPECT_EQ(spare - 2, SpareDescriptors());
  walkers.Release();
  EXPECT_EQ(0u, walkers.Count());
  EXPECT_EQ(spare, SpareDescriptors());
  EXPECT_EQ(budget, tree.Walker().DescriptorBudget());
}

}  // namespace
