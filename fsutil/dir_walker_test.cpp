// A tree held again for another thread: the same nodes reached through
// descriptors of its own, within a budget of its own.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/dir_tree.h"
#include "fsutil/directory.h"
#include "fsutil/listing.h"
#include "tests/test_support.h"

namespace {

TEST(DirTreeHoldersTest, ReachesTheNodesOfTheTreeWithDescriptorsOfItsOwn) {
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
    TDirTree held(tree, 5);
    EXPECT_TRUE(held.IsOpen());
    EXPECT_EQ(&nodes, &held.Nodes());
    EXPECT_EQ(5u, held.DescriptorBudget());
    // Down to the deepest directory: no more than the budget stays open,
    // beside the descriptor of the top.
    EXPECT_EQ(0, held.CountEntries(deepest, 1));
    EXPECT_GE(spareBefore - SpareDescriptors(), 2u);
    EXPECT_LE(spareBefore - SpareDescriptors(), 1u + 5u);
    EXPECT_EQ(0, held.RemoveDir(deepest));
    EXPECT_TRUE(held.DirGone(deepest));
    for (uint32_t node = 1; node < nodes.Count(); ++node) {
      if (nodes.Name(node) == "a") {
        EXPECT_EQ(1, held.CountEntries(node, 5));
      }
    }
    held.LimitDescriptors(0);
    EXPECT_EQ(1u, spareBefore - SpareDescriptors());
  }
  // The holder's descriptors went with it; the tree sees what it did.
  EXPECT_EQ(spareBefore, SpareDescriptors());
  EXPECT_TRUE(tree.DirGone(deepest));
}

TEST(DirTreeHoldersTest, SpareDescriptorsCountsWhatIsOpen) {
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
