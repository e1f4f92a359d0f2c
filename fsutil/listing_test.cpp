#include "fsutil/listing.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "tests/test_support.h"

namespace {

// The prefix goes in front as it is, so the names bring their own leading "/".
std::vector<std::string> Prefixed(const std::string& prefix, std::vector<std::string> names) {
  for (auto& name : names) name = prefix + name;
  return names;
}

// Compares raw bytes whatever the locale, for results whose order the file system decides.
std::vector<std::string> SortedBytewise(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// A new fixture object is made for each test, so no test sees another's tree. The locale is set
// again each time because it is process-wide.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C")); }
  TTempDir temp_;
  const std::string& root() const { return temp_.Path(); }
};

}  // namespace

// Depths below 1 act like 1: the directories directly inside the top are listed even for -1. Depth
// 2 adds "/a/b" but not "/a/b/c", which takes 3. The file "a/f.txt" must not show up at any depth.
TEST_F(ListingTest, CollectDirsDepthLimits) {
  BuildTree(root(), {"a/b/c/", "a/f.txt", "d/", ".cache/x/"});
  const struct {
    int32_t depth;
    std::vector<std::string> want;
  } kCases[] = {
      {-1, {"/.cache", "/a", "/d"}},
      {0, {"/.cache", "/a", "/d"}},
      {1, {"/.cache", "/a", "/d"}},
      {2, {"/.cache", "/.cache/x", "/a", "/a/b", "/d"}},
      {500, {"/.cache", "/.cache/x", "/a", "/a/b", "/a/b/c", "/d"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.depth);
    TStringList list;
    CollectDirs(root(), list, c.depth);
    EXPECT_EQ(Prefixed(root(), c.want), Items(list));
  }
}

// One trailing "/" serves as the separator and a second one is kept: "a/" gives "a/x", while "a//"
// gives "a//x".
TEST_F(ListingTest, DirSpellingsShapeThePaths) {
  BuildTree(root(), {"a/x/"});
  const std::string a = root() + "/a";
  const struct {
    std::string dir;
    std::string want;
  } kCases[] = {{a, a + "/x"}, {a + "/", a + "/x"}, {a + "//", a + "//x"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    TStringList list;
    CollectDirs(c.dir, list, 5);
    EXPECT_EQ(std::vector<std::string>{c.want}, Items(list));
  }
  // A relative directory yields relative paths; the root yields "/name".
  char* saved = ::getcwd(nullptr, 0);
  // A relative name is resolved against the working directory, so the test steps into the tree and
  // returns to the saved directory afterwards.
  ASSERT_EQ(0, ::chdir(root().c_str()));
  TStringList relative;
  CollectDirs("a", relative, 5);
  EXPECT_EQ(std::vector<std::string>{"a/x"}, Items(relative));
  ASSERT_EQ(0, ::chdir(saved));
  ::free(saved);
}

// The root directory yields "/name", never "//name". It is listed in a child
// process that sees a fresh tmpfs as its root, in a mount namespace of its own.
TEST_F(ListingTest, TheRootYieldsOneSlash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs in a private mount namespace";
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  // Unsharing the namespace and changing the root cannot simply be undone, so a child does both
  // and sends its listing back through the pipe.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    // The existing mounts are made private before the tmpfs is mounted, otherwise the new mount
    // could propagate out of the namespace. The child leaves through _exit, so no destructor of
    // the fixture runs there and the temporary directory stays the parent's to remove.
    const std::string m = root();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", m.c_str(), "tmpfs", 0, "size=64k") != 0 || ::mkdir((m + "/x").c_str(), 0755) != 0 ||
        ::mkdir((m + "/y").c_str(), 0755) != 0 || ::mkdir((m + "/y/z").c_str(), 0755) != 0 ||
        ::chroot(m.c_str()) != 0 || ::chdir("/") != 0) {
      ::_exit(99);
    }
    TStringList top;
    CollectDirs("/", top, 5);
    std::string text;
    for (const auto& item : Items(top)) text += item + "\n";
    ::_exit(::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 98);
  }
  ::close(pipeFds[1]);
  // The parent has closed its own write end, so read returns 0 once the child is gone. Reading
  // comes before waiting, so a child blocked on a full pipe could not hang the test.
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 99 stands for a failed set-up and 98 for a short write; the first gets its own
  // message ahead of the general check.
  ASSERT_NE(99, WEXITSTATUS(status)) << "cannot mount a tmpfs as the root of a private mount namespace";
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("/x\n/y\n/y/z\n", got);
}

// The link "dirlink" leads to a directory that holds "deep", so following it would add
// "/dirlink/deep" to the result.
TEST_F(ListingTest, LinksAndSpecialFilesAreFilesAndNeverEntered) {
  BuildTree(root(), {"outside/deep/", "t/real/", "t/dirlink->../outside", "t/filelink->real/f", "t/real/f",
                     "t/dangling->nowhere", "t/fifo|", "t/back\\slash/inner/"});
  const std::string t = root() + "/t";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = t + "/sock";
  // The path must be strictly shorter than the array: copy writes no terminator, and the zero left
  // by the initialization has to remain behind it.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));

  TStringList dirs;
  CollectDirs(t, dirs, 500);
  EXPECT_EQ(Prefixed(t, {"/back\\slash", "/back\\slash/inner", "/real"}), Items(dirs));

  TStringList files;
  // A link is listed under its own name whatever it points to, so a dangling link and a link to a
  // directory both count as files.
  ListFiles("*", t, files);
  EXPECT_EQ(Prefixed(t, {"/dangling", "/dirlink", "/fifo", "/filelink", "/sock"}), SortedBytewise(Items(files)));
  ::close(sock);
}

TEST_F(ListingTest, ListDirsAndListFilesKeepTheDirectorysOrderAndAppend) {
  BuildTree(root(), {"s1/", "s2/", ".hidden/", "f1", ".f2"});
  TStringList list;
  list.Add("already");
  ListDirs(root(), list);
  ListFiles("*", root(), list);
  const auto items = Items(list);
  // The items are indexed below, so a wrong count has to end the test here. Slots 1 to 3 belong to
  // ListDirs and 4 to 5 to ListFiles, since both append.
  ASSERT_EQ(6u, items.size());
  EXPECT_EQ("already", items[0]);
  EXPECT_EQ(Prefixed(root(), {"/.hidden", "/s1", "/s2"}), SortedBytewise({items[1], items[2], items[3]}));
  EXPECT_EQ(Prefixed(root(), {"/.f2", "/f1"}), SortedBytewise({items[4], items[5]}));
}

TEST_F(ListingTest, CollectDirsSortsEarlierEntriesWithTheNewOnes) {
  BuildTree(root(), {"B/", "a/"});
  TStringList list;
  list.Add(root() + "/Zz");
  list.Add(root() + "/0");
  CollectDirs(root(), list, 1);
  // The order ignores case: by bytes "/B" would come before "/a".
  EXPECT_EQ(Prefixed(root(), {"/0", "/a", "/B", "/Zz"}), Items(list));
  TStringList empty;
  empty.Add("b");
  empty.Add("a");
  CollectDirs(root() + "/a", empty, 3);  // nothing inside: the list is still sorted
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Items(empty));
}

TEST_F(ListingTest, CollectFilesGroupsByDirectoryInSortedOrder) {
  BuildTree(root(), {"f0", "b/f2", "A/f1", "A/deeper/f3", "A/deeper/g"});
  TStringList list;
  list.Add("kept in front");
  // Depth 0 takes the files of the top alone. Unlike CollectDirs, this call leaves earlier entries
  // in place and unsorted.
  CollectFiles("*", root(), list, 0);
  EXPECT_EQ((std::vector<std::string>{"kept in front", root() + "/f0"}), Items(list));
  TStringList all;
  CollectFiles("*", root() + "/", all, 1);
  EXPECT_EQ(Prefixed(root(), {"/f0", "/A/f1", "/b/f2"}), Items(all));
  TStringList masked;
  // The mask applies to file names only, so "A" and "deeper" are still entered although "f?" does
  // not match them, while "g" is dropped.
  CollectFiles("f?", root(), masked, 5);
  EXPECT_EQ(Prefixed(root(), {"/f0", "/A/f1", "/A/deeper/f3", "/b/f2"}), Items(masked));
}

TEST_F(ListingTest, CallbacksStopEarly) {
  BuildTree(root(), {"a/x/", "b/y/", "c/", "f1", "a/g"});
  {
    TStringList list;
    list.Add("z-before");
    int calls = 0;
    // The count covers the whole list: one earlier entry plus the first path found makes 2.
    CollectDirs(root(), list, 5, [&](int32_t count, std::string_view path) {
      ++calls;
      EXPECT_EQ(2, count);
      EXPECT_TRUE(path.starts_with(root() + "/")) << path;
      return false;
    });
    EXPECT_EQ(1, calls);
    ASSERT_EQ(2u, list.Count());
    EXPECT_EQ("z-before", list[1]);  // sorted: the new path sorts before "z-before"
  }
  {
    TStringList list;
    list.Add("kept");
    // This callback reports directories, which are gathered before any file is added, so stopping
    // there loses even "f1" of the top.
    CollectFiles("*", root(), list, 5, [](int32_t, std::string_view) { return false; });
    EXPECT_EQ(std::vector<std::string>{"kept"}, Items(list));
  }
  {
    TStringList list;
    std::vector<int32_t> seen;
    CollectFiles("*", root(), list, 1, nullptr,
                 [&](int32_t dirCount, int32_t fileCount, int32_t position, std::string_view) {
                   seen = {dirCount, fileCount, position};
                   return false;
                 });
    // The file that was being reported when the callback stopped the run stays in the list.
    EXPECT_EQ(1u, list.Count());
    EXPECT_EQ((std::vector<int32_t>{4, 1, 1}), seen);  // the top and a, b, c; first file of the top
  }
  {
    // The entry callback sees every delivered entry, "." and ".." included;
    // stopping at the first leaves nothing collected from that directory.
    TStringList list;
    std::vector<int32_t> seen;
    ListDirs(root(), list, [&](int32_t delivered) {
      seen.push_back(delivered);
      return true;
    });
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6}), seen);  // ., .., a, b, c, f1
    EXPECT_EQ(3u, list.Count());
    TStringList stopped;
    ListDirs(root(), stopped, [](int32_t) { return false; });
    EXPECT_EQ(0u, stopped.Count());
  }
}

TEST_F(ListingTest, MissingOrNonDirectoryYieldsNothing) {
  BuildTree(root(), {"file"});
  for (const std::string& dir : {root() + "/missing", root() + "/file", std::string()}) {
    SCOPED_TRACE(dir);
    // The three calls share one list, so a single count at the end covers them.
    TStringList list;
    CollectDirs(dir, list, 5);
    ListFiles("*", dir, list);
    CollectFiles("*", dir, list, 5);
    EXPECT_EQ(0u, list.Count());
  }
}

// A directory that could not be opened for want of descriptors would be
// taken for empty: the single-directory operations say so, as the
// collectors do (which raise the soft limit first), and append nothing.
TEST_F(ListingTest, NoDescriptorLeftIsAnErrorNotAnEmptyDirectory) {
  BuildTree(root(), {"a/", "f"});
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  // Descriptors are handed out lowest first: the next one opened is the probe's.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(0, ::close(probe));
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &lowered));
  TStringList list;
  const std::function<void()> kOperations[] = {
      [&] { ListDirs(root(), list); },
      [&] { ListFiles("*", root(), list); },
      [&] { ListFiles("f", root(), list); },
  };
  for (size_t at = 0; at < std::size(kOperations); ++at) {
    SCOPED_TRACE(at);
    EXPECT_THROW(kOperations[at](), EOutOfResources);
  }
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_EQ(0u, list.Count());
}

// There is no fixture here, so the test picks its own locale. UTF-8 is needed for "?" to take the
// two bytes c3 a9 as one character. In "*a*b" against "xaybzb" the second "*" must run past the
// first "b" and take "ybz".
TEST(MaskMatchesTest, Wildcards) {
  ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8"));
  const struct {
    const char* mask;
    const char* name;
    bool want;
  } kCases[] = {
      {"*", "", true},           {"*", ".hidden", true},   {"?", "", false},         {"?", "a", true},
      {"?", "ab", false},        {"a*c", "abbbc", true},   {"a*c", "abcd", false},   {"*.txt", "x.txt", true},
      {"*.txt", "x.TXT", false}, {"?.txt", ".txt", false}, {"*a*b", "xaybzb", true}, {"f?", "\xc3\xa9", false},
      {"?", "\xc3\xa9", true},  // one whole character of the locale
      {"exact", "exact", true},  {"exact", "exac", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + c.name);
    EXPECT_EQ(c.want, MaskMatches(c.mask, c.name));
  }
  std::setlocale(LC_ALL, "C");
}
