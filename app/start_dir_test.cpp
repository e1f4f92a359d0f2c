#include "app/start_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fsutil/directory.h"
#include "tests/test_support.h"

namespace {

// Sets or unsets HOME for one test and puts the old value back afterwards.
class TScopedHome {
 public:
  // The old value is copied before HOME changes, because setenv() and unsetenv() may invalidate
  // the pointer getenv() returned. An empty optional unsets HOME, while an empty string sets it to
  // nothing: two different cases for the code under test.
  explicit TScopedHome(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      ::setenv("HOME", value->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~TScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  TScopedHome(const TScopedHome&) = delete;
  TScopedHome& operator=(const TScopedHome&) = delete;

 private:
  // Empty when HOME was not set at all, so the destructor unsets it again instead of leaving an
  // empty value.
  std::optional<std::string> old_;
};

}  // namespace

// Each row gives the argument, the context and the expected path. For example, "~/b/" with home
// "/h/u/" gives "/h/u/b/": the doubled slash collapses and the trailing one stays.
TEST(StartDirTest, ArgumentsThatNameADirectory) {
  const struct {
    const char* argument;
    bool workDirKnown;
    const char* homeDir;
    const char* want;
  } kCases[] = {
      {"tmp", true, "", "/w/tmp"},
      // Absolute, or "~" with a home directory: the working directory is not needed.
      {"/abs/x", false, "", "/abs/x"},
      {"~", false, "/h/u", "/h/u"},
      {"~/b/", false, "/h/u/", "/h/u/b/"},
      {"~/", true, "/", "/"},
      // Not the home directory: a name.
      {"~x", true, "", "/w/~x"},
      // A backslash is part of a name.
      {"~\\b", true, "/h/u", "/w/~\\b"},
      {"\\abs", true, "", "/w/\\abs"},
      {"x\\..\\..\\victim", true, "", "/w/x\\..\\..\\victim"},
      // A relative HOME takes the working directory.
      {"~/b", true, "rel", "/w/rel/b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argument);
    TPathContext context;
    context.workDirKnown = c.workDirKnown;
    // An unknown working directory goes with an empty string, the same pairing ExpandStartDir
    // produces.
    context.workDir = c.workDirKnown ? "/w" : "";
    context.homeDir = c.homeDir;
    std::string startDir = "untouched";
    ASSERT_TRUE(ExpandStartDirWith(c.argument, context, startDir));
    EXPECT_EQ(c.want, startDir);
  }
}

// Each row must be refused for its context. "~/b" with home "rel" fails because a relative home
// still needs a working directory, and here that is unknown.
TEST(StartDirTest, ArgumentsThatNameNoDirectory) {
  const struct {
    const char* argument;
    bool workDirKnown;
    const char* homeDir;
  } kCases[] = {
      // An empty path names nothing, whatever the context.
      {"", true, "/h"},
      {"", false, "/h"},
      // No home directory: "~/build" must not become "/build".
      {"~", true, ""},
      {"~/", true, ""},
      {"~/build", true, ""},
      // Relative, and the working directory unknown.
      {"tmp", false, "/h"},
      {".", false, "/h"},
      {"..", false, "/h"},
      {"a\\b", false, "/h"},
      {"\\abs", false, "/h"},
      {"~\\b", false, "/h"},
      {"~/b", false, "rel"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argument);
    TPathContext context;
    context.workDirKnown = c.workDirKnown;
    context.workDir = c.workDirKnown ? "/w" : "";
    context.homeDir = c.homeDir;
    // A marker value that no expansion yields: finding it afterwards proves that a refusal leaves
    // the output alone.
    std::string startDir = "untouched";
    EXPECT_FALSE(ExpandStartDirWith(c.argument, context, startDir));
    EXPECT_EQ("untouched", startDir);
  }
}

TEST(StartDirTest, HomeComesFromThePasswordDatabaseWithoutHome) {
  const struct passwd* entry = ::getpwuid(::getuid());
  // A relative home directory would make the result depend on where the tests run, so the test is
  // skipped then.
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') {
    GTEST_SKIP() << "the user running the tests has no absolute home directory in the password database";
  }
  // Copied because getpwuid() may reuse its static storage, and ExpandStartDir calls it again
  // below.
  const std::string home = entry->pw_dir;
  const std::optional<std::string> kHomes[] = {std::nullopt, std::string()};
  for (const auto& value : kHomes) {
    SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
    const TScopedHome scoped(value);
    std::string startDir;
    ASSERT_TRUE(ExpandStartDir("~/sub", startDir));
    // A home of "/" is left out of the expected text, since joining it would give "//sub" where
    // "/sub" is right.
    EXPECT_EQ((home == "/" ? "" : home) + "/sub", startDir);
  }
  // A HOME that is set and not empty wins over the password database.
  const TScopedHome scoped(std::string("/elsewhere"));
  std::string startDir;
  ASSERT_TRUE(ExpandStartDir("~/sub", startDir));
  EXPECT_EQ("/elsewhere/sub", startDir);
}

TEST(StartDirTest, ProblemsOfTheStartDirectory) {
  TTempDir temp;
  BuildTree(temp.Path(), {"sub/"});
  // Never created, so opening it fails and the row expects the errno text.
  const std::string missing = temp / "missing";
  struct TCase {
    std::string shown;
    std::string opened;
    std::string want;
  };
  // The "/x/.." row climbs two levels from the temporary directory, so it reaches the root only if
  // that directory lies at most two levels deep, as "/tmp/name" does; ".." at the root stays
  // there.
  const TCase kCases[] = {
      // Judged by the directory opened, not by the text shown.
      {"/", "/",
       "Refusing to sweep \"/\": it is the root directory, and the system needs the empty "
       "directories below it."},
      {"/x/..", temp.Path() + "/../..",
       "Refusing to sweep \"/x/..\": it is the root directory, and the "
       "system needs the empty directories below it."},
      {temp.Path(), temp.Path(), ""},
      {temp / "sub", temp / "sub", ""},
      {missing, missing, "Cannot read the directory \"" + missing + "\": No such file or directory."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.opened);
    const TDirFd dir = TDirFd::OpenPath(c.opened);
    // Read straight after the open, before another call can change it. For a directory that did
    // open the value is stale, but StartDirProblem ignores it then.
    const int openError = errno;
    EXPECT_EQ(c.want, StartDirProblem(dir, openError, c.shown, {}));
  }
  // The root of another process, however it is named, is refused as "/" is;
  // its neighbours are not.
  struct stat st {};
  ASSERT_EQ(0, ::stat((temp / "sub").c_str(), &st));
  // The device and inode of "sub" play the root of another process, so the match is made by
  // identity and the shown "/proc/7/root" is only text.
  const TDirIdentity otherRoots[] = {{st.st_dev, st.st_ino}};
  EXPECT_EQ(
      "Refusing to sweep \"/proc/7/root\": it is the root directory, and the system needs the empty "
      "directories below it.",
      StartDirProblem(TDirFd::OpenPath(temp / "sub"), 0, "/proc/7/root", otherRoots));
  // The parent of a listed root is still accepted: only the listed directory itself matches.
  EXPECT_EQ("", StartDirProblem(TDirFd::OpenPath(temp.Path()), 0, temp.Path(), otherRoots));
}

TEST(StartDirTest, RelativeArgumentsTakeTheProcessWorkingDirectory) {
  TTempDir temp;
  BuildTree(temp.Path(), {"gone/"});
  char* saved = ::getcwd(nullptr, 0);
  ASSERT_NE(nullptr, saved);
  const std::string savedDir = saved;
  std::free(saved);
  ASSERT_EQ(0, ::chdir(temp.Path().c_str()));
  char* current = ::getcwd(nullptr, 0);  // the real path, should /tmp be a link
  ASSERT_NE(nullptr, current);
  const std::string workDir = current;
  std::free(current);
  std::string startDir;
  EXPECT_TRUE(ExpandStartDir("a/../sub/", startDir));
  EXPECT_EQ(workDir + "/sub/", startDir);
  // A working directory removed meanwhile cannot be read: a relative
  // argument has nothing to stand on, an absolute one still names itself.
  ASSERT_EQ(0, ::chdir("gone"));
  ASSERT_EQ(0, ::rmdir((temp / "gone").c_str()));
  startDir = "untouched";
  EXPECT_FALSE(ExpandStartDir("sub", startDir));
  EXPECT_EQ("untouched", startDir);
  EXPECT_TRUE(ExpandStartDir(temp.Path(), startDir));
  EXPECT_EQ(temp.Path(), startDir);
  EXPECT_EQ(0, ::chdir(savedDir.c_str()));
}
