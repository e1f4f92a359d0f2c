#include "fsutil/dir_tree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/dir_order.h"
#include "fsutil/directory.h"
#include "fsutil/tree_listing.h"
#include "tests/test_support.h"

namespace {

// Lowers the process's descriptor limit for one test, the hard one too, so
// that the walk cannot raise it again (root may restore it afterwards).
class TDescriptorLimit {
 public:
  explicit TDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    lowered.rlim_max = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~TDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Makes a chain of `depth` directories with `nameLength`-byte names below
// `root` without ever handing the kernel a long path; returns the chain's
// printable path.
std::string MakeChain(const std::string& root, int depth, size_t nameLength) {
  TDirFd current = TDirFd::OpenPath(root);
  std::string path = root;
  for (int level = 0; level < depth; ++level) {
    std::string name = std::to_string(level);
    name.resize(nameLength, 'n');
    if (::mkdirat(current.Get(), name.c_str(), 0755) != 0) return {};
    current = current.OpenChild(name.c_str());
    path += "/" + name;
  }
  return path;
}

// The node of `tree` whose printable path is `path`; fails the test when none is.
uint32_t NodeAt(TDirTree& tree, const std::string& path) {
  for (uint32_t node = 0; node < tree.Nodes().Count(); ++node) {
    if (tree.PathOf(node) == path) return node;
  }
  ADD_FAILURE() << "no node " << path;
  return TDirNodes::kTop;
}

// The tree's directories in the sweep's order, the top left out.
std::vector<uint32_t> Ordered(const TDirTree& tree) {
  std::vector<uint32_t> order;
  OrderDirs(tree.Nodes(), tree.Prefix(), order);
  return order;
}

// A walker of a tree for another thread: the same nodes reached through
// descriptors of its own, within a budget of its own.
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

  tree.Walker().LimitDescriptors(0);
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
  EXPECT_TRUE(tree.Walker().DirGone(deepest));
}

}  // namespace

TEST(DirTreeTest, CountEntriesCountsEveryKindAndStopsAtTheLimit) {
  TTempDir temp;
  BuildTree(temp.Path(), {"empty/", "hidden/.x", "link/l->nowhere", "fifo/p|", "many/a", "many/b", "many/c/", "gone/"});
  TDirTree tree(temp.Path());
  ASSERT_TRUE(tree.IsOpen());
  CollectDirs(tree, 1);
  const uint32_t gone = NodeAt(tree, temp.Path() + "/gone");
  ASSERT_EQ(0, ::rmdir((temp.Path() + "/gone").c_str()));
  const struct {
    const char* dir;
    int32_t limit;
    int32_t want;
  } kCases[] = {{"/empty", 5, 0}, {"/hidden", 5, 1}, {"/link", 5, 1},
                {"/fifo", 5, 1},  {"/many", 5, 3},   {"/many", 1, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(c.want, tree.Walker().CountEntries(NodeAt(tree, temp.Path() + c.dir), c.limit));
  }
  EXPECT_EQ(1, tree.Walker().CountEntries(TDirNodes::kTop, 1));
  EXPECT_EQ(0, tree.Walker().CountEntries(gone, 5));
}

TEST(DirTreeTest, ReadingFewEntriesAtATimeStillDeliversEveryEntry) {
  TTempDir temp;
  // Names of the longest kind, so that a small batch holds one entry at most.
  std::vector<std::string> entries;
  for (char c = 'a'; c <= 'e'; ++c) entries.push_back("long/" + std::string(255, c));
  for (int i = 0; i < 300; ++i) entries.push_back("short/f" + std::to_string(i));
  BuildTree(temp.Path(), entries);
  TDirTree tree(temp.Path());
  ASSERT_TRUE(tree.IsOpen());
  CollectDirs(tree, 1);
  const uint32_t longDir = NodeAt(tree, temp.Path() + "/long");
  EXPECT_EQ(1, tree.Walker().CountEntries(longDir, 1));
  EXPECT_EQ(4, tree.Walker().CountEntries(longDir, 4));
  EXPECT_EQ(5, tree.Walker().CountEntries(longDir, 9));
  for (const char* dir : {"/long", "/short"}) {
    SCOPED_TRACE(dir);
    std::vector<std::string> names[2];
    for (const auto batch : {TDirReader::rbMany, TDirReader::rbFew}) {
      const TDirFd fd = TDirFd::OpenPath(temp.Path() + dir);
      ASSERT_TRUE(fd.IsOpen());
      TDirReader reader(fd, batch);
      TDirEntry entry{};
      while (reader.Next(entry)) names[batch].emplace_back(entry.name, entry.nameLength);
      EXPECT_EQ(0, reader.Error());
    }
    EXPECT_EQ(names[TDirReader::rbMany], names[TDirReader::rbFew]);
    EXPECT_EQ(std::string(dir) == "/long" ? 7u : 302u, names[TDirReader::rbFew].size());
  }
}

TEST(DirTreeTest, RemoveAndCheckGoneNeverLeaveTheTree) {
  TTempDir temp;
  BuildTree(temp.Path(), {"t/a/a/", "t/b/", "t/c/sub/", "t/d/sub/", "outside/a/", "outside/b/"});
  const std::string t = temp.Path() + "/t";
  TDirTree tree(t);
  ASSERT_TRUE(tree.IsOpen());
  CollectDirs(tree, 5);
  const uint32_t a = NodeAt(tree, t + "/a");
  const uint32_t aa = NodeAt(tree, t + "/a/a");
  const uint32_t b = NodeAt(tree, t + "/b");
  const uint32_t c = NodeAt(tree, t + "/c");
  const uint32_t cSub = NodeAt(tree, t + "/c/sub");
  const uint32_t dSub = NodeAt(tree, t + "/d/sub");
  // t/a is swapped for a link to outside: neither it nor what it leads to may go.
  ASSERT_EQ(0, ::rename((t + "/a").c_str(), (temp.Path() + "/moved").c_str()));
  ASSERT_EQ(0, ::symlink("../outside", (t + "/a").c_str()));
  EXPECT_NE(0, tree.Walker().RemoveDir(a));
  EXPECT_NE(0, tree.Walker().RemoveDir(aa));
  // A link stands there: not followed, so the directory is not known to be gone.
  EXPECT_FALSE(tree.Walker().DirGone(a));
  EXPECT_FALSE(tree.Walker().DirGone(aa));
  EXPECT_TRUE(PathExists(temp.Path() + "/outside/a"));
  EXPECT_TRUE(PathExists(temp.Path() + "/moved"));
  EXPECT_EQ(0, tree.Walker().RemoveDir(b));
  EXPECT_TRUE(tree.Walker().DirGone(b));
  EXPECT_FALSE(PathExists(t + "/b"));
  EXPECT_FALSE(tree.Walker().DirGone(TDirNodes::kTop));
  // A file in a directory's place, or a missing parent, means the directory is gone.
  RemoveTree(t + "/c");
  BuildTree(t, {"c"});
  RemoveTree(t + "/d");
  EXPECT_TRUE(tree.Walker().DirGone(c));
  EXPECT_TRUE(tree.Walker().DirGone(cSub));
  EXPECT_TRUE(tree.Walker().DirGone(dSub));
}

TEST(DirTreeTest, TheTopItselfIsRemovedThroughItsParent) {
  TTempDir temp;
  BuildTree(temp.Path(), {"top/", "real/", "via->real"});
  for (const std::string& spelling : {std::string("/top/"), std::string("/top"), std::string("/top//")}) {
    BuildTree(temp.Path(), {"top/"});
    TDirTree tree(temp.Path() + spelling, tpHold);
    ASSERT_TRUE(tree.IsOpen());
    EXPECT_EQ(temp.Path() + spelling, tree.PathOf(TDirNodes::kTop));
    EXPECT_EQ(0, tree.Walker().RemoveDir(TDirNodes::kTop));
    EXPECT_TRUE(tree.Walker().DirGone(TDirNodes::kTop));
  }
  // Named through a link, the top is still there afterwards: the link cannot be removed as a directory.
  TDirTree linked(temp.Path() + "/via", tpHold);
  ASSERT_TRUE(linked.IsOpen());
  EXPECT_NE(0, linked.Walker().RemoveDir(TDirNodes::kTop));
  EXPECT_FALSE(linked.Walker().DirGone(TDirNodes::kTop));
  EXPECT_TRUE(PathExists(temp.Path() + "/real"));
  // Without its parent held the top is never removed.
  BuildTree(temp.Path(), {"top/"});
  TDirTree unheld(temp.Path() + "/top");
  ASSERT_TRUE(unheld.IsOpen());
  EXPECT_EQ(EBADF, unheld.Walker().RemoveDir(TDirNodes::kTop));
  EXPECT_FALSE(unheld.Walker().DirGone(TDirNodes::kTop));
  EXPECT_TRUE(PathExists(temp.Path() + "/top"));
}

// What happens to the names between the opening of the top and its removal:
// only the directory opened goes, and only from the directory it was found in.
TEST(DirTreeTest, TheTopIsRemovedOnlyWhileItsNameIsStillIt) {
  const struct {
    const char* title;
    const char* change;  // shell commands run in the temporary directory
    int want;            // RemoveDir's result
    bool wantGone;       // DirGone's
    std::vector<std::string> wantLeft;
  } kCases[] = {
      {"the parent's name given to a link elsewhere",
       "mv p p.away && ln -s q p",
       0,
       true,
       {"p", "p.away/", "q/", "q/top/"}},
      {"the top's name given to another empty directory",
       "mv p/top p/old && mkdir p/top",
       ESTALE,
       false,
       {"p/", "p/old/", "p/top/", "q/", "q/top/"}},
      {"the top's name given to a link to an empty directory",
       "mv p/top p/old && ln -s ../q/top p/top",
       ESTALE,
       false,
       {"p/", "p/old/", "p/top", "q/", "q/top/"}},
      {"the top moved away", "mv p/top p/old", ENOENT, true, {"p/", "p/old/", "q/", "q/top/"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    TTempDir temp;
    BuildTree(temp.Path(), {"p/top/", "q/top/"});
    TDirTree tree(temp.Path() + "/p/top", tpHold);
    ASSERT_TRUE(tree.IsOpen());
    ASSERT_EQ(0, std::system(("cd '" + temp.Path() + "' && " + c.change).c_str()));
    EXPECT_EQ(c.want, tree.Walker().RemoveDir(TDirNodes::kTop));
    EXPECT_EQ(c.wantGone, tree.Walker().DirGone(TDirNodes::kTop));
    EXPECT_EQ(c.wantLeft, ListTree(temp.Path()));
  }
}

TEST(DirTreeTest, PathsLongerThanPathMaxAndDeeperThanTheDescriptorLimit) {
  ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
  TTempDir temp;
  const int depth = 400;
  const std::string deepest = MakeChain(temp.Path(), depth, 30);
  ASSERT_FALSE(deepest.empty());
  ASSERT_GT(deepest.size(), 3u * 4096);
  TDescriptorLimit limit(40);
  ASSERT_TRUE(limit.Ok());
  TDirTree tree(temp.Path());
  CollectDirs(tree, depth + 10);
  const std::vector<uint32_t> order = Ordered(tree);
  ASSERT_EQ(static_cast<size_t>(depth), order.size());
  EXPECT_EQ(deepest, tree.PathOf(order.back()));
  for (size_t i = order.size(); i-- > 0;) {
    ASSERT_EQ(0, tree.Walker().CountEntries(order[i], 1)) << i;
    ASSERT_EQ(0, tree.Walker().RemoveDir(order[i])) << i;
    ASSERT_TRUE(tree.Walker().DirGone(order[i])) << i;
  }
  EXPECT_EQ(std::vector<std::string>{}, ListTree(temp.Path()));
  // A long path the user names is opened piece by piece, doubled slashes and all.
  const std::string again = MakeChain(temp.Path(), 300, 30);
  EXPECT_TRUE(TDirFd::OpenPath(again).IsOpen());
  std::string doubled = again;
  doubled.insert(doubled.find('/', temp.Path().size() + 1000), "/");
  EXPECT_TRUE(TDirFd::OpenPath(doubled).IsOpen());
  EXPECT_EQ(ENOENT, TDirFd::OpenPath(again + "/missing").Error());
}

TEST(DirTreeTest, DescriptorsTakenBeforeTheWalkAreWorkedAround) {
  ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
  TTempDir temp;
  const int depth = 60;
  const std::string deepest = MakeChain(temp.Path(), depth, 8);
  ASSERT_FALSE(deepest.empty());
  BuildTree(temp.Path(), {"side/a/", "side/b/"});
  TDescriptorLimit limit(32);
  ASSERT_TRUE(limit.Ok());
  // Descriptors the process already holds (inherited ones, say) leave only
  // three for the walk: the top, a parent and the directory read below it.
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  ASSERT_GE(taken.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ::close(taken.back());
    taken.pop_back();
  }
  TDirTree tree(temp.Path());
  ASSERT_TRUE(tree.IsOpen());
  CollectDirs(tree, depth + 10);
  const std::vector<uint32_t> order = Ordered(tree);
  EXPECT_EQ(static_cast<size_t>(depth) + 3, order.size());
  for (size_t i = order.size(); i-- > 0;) {
    EXPECT_EQ(0, tree.Walker().CountEntries(order[i], 1)) << tree.PathOf(order[i]);
    EXPECT_EQ(0, tree.Walker().RemoveDir(order[i])) << tree.PathOf(order[i]);
  }
  for (int fd : taken) ::close(fd);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(temp.Path()));
}
