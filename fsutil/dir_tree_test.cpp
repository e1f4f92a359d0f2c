#include "fsutil/dir_tree.h"

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/listing.h"
#include "tests/test_support.h"

namespace {

// Lowers the process's descriptor limit for one test.
class TDescriptorLimit {
 public:
  explicit TDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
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

}  // namespace

TEST(DirTreeTest, CountEntriesCountsEveryKindAndStopsAtTheLimit) {
  TTempDir temp;
  BuildTree(temp.Path(), {"empty/", "hidden/.x", "link/l->nowhere", "fifo/p|", "many/a", "many/b", "many/c/"});
  TDirTree tree(temp.Path());
  ASSERT_TRUE(tree.IsOpen());
  const struct {
    const char* dir;
    int32_t limit;
    int32_t want;
  } kCases[] = {{"/empty", 5, 0}, {"/hidden", 5, 1}, {"/link", 5, 1}, {"/fifo", 5, 1},
                {"/many", 5, 3},  {"/many", 1, 1},   {"/missing", 5, 0}, {"", 1, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(c.want, tree.CountEntries(temp.Path() + c.dir, c.limit));
  }
  EXPECT_EQ(0, tree.CountEntries("/elsewhere/many", 5));  // not below the top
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
  EXPECT_EQ(1, tree.CountEntries(temp.Path() + "/long", 1));
  EXPECT_EQ(4, tree.CountEntries(temp.Path() + "/long", 4));
  EXPECT_EQ(5, tree.CountEntries(temp.Path() + "/long", 9));
  for (const char* dir : {"/long", "/short"}) {
    SCOPED_TRACE(dir);
    std::vector<std::string> names[2];
    for (const auto batch : {TDirReader::rbMany, TDirReader::rbFew}) {
      const TDirFd fd = TDirFd::OpenPath(temp.Path() + dir);
      ASSERT_TRUE(fd.IsOpen());
      TDirReader reader(fd, batch);
      TDirEntry entry{};
      while (reader.Next(entry)) names[batch].emplace_back(entry.name, entry.nameLength);
      EXPECT_FALSE(reader.Failed());
    }
    EXPECT_EQ(names[TDirReader::rbMany], names[TDirReader::rbFew]);
    EXPECT_EQ(std::string(dir) == "/long" ? 7u : 302u, names[TDirReader::rbFew].size());
  }
}

TEST(DirTreeTest, RemoveAndCheckGoneNeverLeaveTheTree) {
  TTempDir temp;
  BuildTree(temp.Path(), {"t/a/", "t/b/", "outside/a/", "outside/b/"});
  const std::string t = temp.Path() + "/t";
  TDirTree tree(t);
  ASSERT_TRUE(tree.IsOpen());
  // t/a is swapped for a link to outside: neither it nor what it leads to may go.
  ASSERT_EQ(0, ::rename((t + "/a").c_str(), (temp.Path() + "/moved").c_str()));
  ASSERT_EQ(0, ::symlink("../outside", (t + "/a").c_str()));
  EXPECT_NE(0, tree.RemoveDir(t + "/a"));
  EXPECT_NE(0, tree.RemoveDir(t + "/a/a"));
  // A link stands there: not followed, so the directory is not known to be gone.
  EXPECT_FALSE(tree.DirGone(t + "/a"));
  EXPECT_FALSE(tree.DirGone(t + "/a/a"));
  EXPECT_TRUE(PathExists(temp.Path() + "/outside/a"));
  EXPECT_TRUE(PathExists(temp.Path() + "/moved"));
  EXPECT_EQ(0, tree.RemoveDir(t + "/b"));
  EXPECT_TRUE(tree.DirGone(t + "/b"));
  EXPECT_FALSE(PathExists(t + "/b"));
  EXPECT_FALSE(tree.DirGone(t));
  // A file in a directory's place, or a missing parent, means the directory is gone.
  BuildTree(t, {"file"});
  EXPECT_TRUE(tree.DirGone(t + "/file"));
  EXPECT_TRUE(tree.DirGone(t + "/file/sub"));
  EXPECT_TRUE(tree.DirGone(t + "/none/sub"));
}

TEST(DirTreeTest, TheTopItselfIsRemovedThroughItsParent) {
  TTempDir temp;
  BuildTree(temp.Path(), {"top/", "real/", "via->real"});
  for (const std::string& spelling : {std::string("/top/"), std::string("/top"), std::string("/top//")}) {
    BuildTree(temp.Path(), {"top/"});
    TDirTree tree(temp.Path() + spelling);
    ASSERT_TRUE(tree.IsOpen());
    EXPECT_EQ(0, tree.RemoveDir(temp.Path() + spelling));
    EXPECT_TRUE(tree.DirGone(temp.Path() + spelling));
  }
  // Named through a link, the top is still there afterwards: the link cannot be removed as a directory.
  TDirTree linked(temp.Path() + "/via");
  ASSERT_TRUE(linked.IsOpen());
  EXPECT_NE(0, linked.RemoveDir(temp.Path() + "/via"));
  EXPECT_FALSE(linked.DirGone(temp.Path() + "/via"));
  EXPECT_TRUE(PathExists(temp.Path() + "/real"));
  TDirTree root("/");
  EXPECT_NE(0, root.RemoveDir("/"));
  EXPECT_FALSE(root.DirGone("/"));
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
  TStringList list;
  CollectDirs(temp.Path(), list, depth + 10);
  ASSERT_EQ(static_cast<size_t>(depth), list.Count());
  EXPECT_EQ(deepest, list[list.Count() - 1]);
  TDirTree tree(temp.Path());
  for (size_t i = list.Count(); i-- > 0;) {
    ASSERT_EQ(0, tree.CountEntries(list[i], 1)) << i;
    ASSERT_EQ(0, tree.RemoveDir(list[i])) << i;
    ASSERT_TRUE(tree.DirGone(list[i])) << i;
  }
  EXPECT_EQ(std::vector<std::string>{}, ListTree(temp.Path()));
  // A long path the user names is opened piece by piece.
  const std::string again = MakeChain(temp.Path(), 300, 30);
  EXPECT_TRUE(TDirFd::OpenPath(again).IsOpen());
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
  TStringList list;
  TDirTree tree(temp.Path());
  ASSERT_TRUE(tree.IsOpen());
  CollectDirs(tree, list, depth + 10);
  EXPECT_EQ(static_cast<size_t>(depth) + 3, list.Count());
  for (size_t i = list.Count(); i-- > 0;) {
    EXPECT_EQ(0, tree.CountEntries(list[i], 1)) << list[i];
    EXPECT_EQ(0, tree.RemoveDir(list[i])) << list[i];
    EXPECT_TRUE(tree.DirGone(list[i])) << list[i];
  }
  for (int fd : taken) ::close(fd);
  EXPECT_EQ(std::vector<std::string>{}, ListTree(temp.Path()));
}
