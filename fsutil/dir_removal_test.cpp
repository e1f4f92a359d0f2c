// The removal decision: the same outcome whichever order it takes, and the
// hook called only for a directory that holds nothing, while it still stands.
#include "fsutil/dir_removal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/tree_listing.h"
#include "tests/test_support.h"

namespace {

TEST(DirRemovalTest, OutcomesInEitherOrder) {
  const struct {
    const char* dir;
    TRemovalOutcome want;
  } kCases[] = {{"empty", roRemoved}, {"file", roNotEmpty}, {"sub", roNotEmpty}, {"link", roNotEmpty}};
  for (const TRemovalOrder order : {orReadFirst, orRemoveFirst}) {
    TTempDir temp;
    BuildTree(temp.Path(), {"empty/", "file/f", "sub/inner/", "link/l->.."});
    TDirTree tree(temp.Path());
    CollectDirs(tree, 1);
    const TDirRemoval removal(order);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.dir) + (order == orReadFirst ? ", read first" : ", remove first"));
      uint32_t node = 0;
      for (uint32_t at = 1; at < tree.Nodes().Count(); ++at) {
        if (tree.Nodes().Name(at) == c.dir) node = at;
      }
      ASSERT_NE(0u, node);
      const std::string path = temp / c.dir;
      std::vector<bool> standingAtHook;
      std::string errText = "left over";
      const TRemovalOutcome got =
          removal.Attempt(tree.Walker(), node, errText, [&] { standingAtHook.push_back(PathExists(path)); });
      EXPECT_EQ(c.want, got);
      EXPECT_EQ(c.want == roRemoved, !PathExists(path));
      if (c.want == roNotEmpty) {
        EXPECT_TRUE(standingAtHook.empty());
      }
      // Read first, the hook always comes before the removal; removing first,
      // an empty directory is gone at the first try, without it.
      if (c.want == roRemoved) {
        EXPECT_EQ(order == orReadFirst ? std::vector<bool>{true} : std::vector<bool>{}, standingAtHook);
        EXPECT_EQ(order == orReadFirst ? "" : "left over", errText);
      }
    }
  }
}

}  // namespace
