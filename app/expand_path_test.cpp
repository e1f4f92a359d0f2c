// Tests of ExpandPath: the folding of a directory argument against a given
// working directory and HOME (the process's are read by ExpandStartDir,
// start_dir_test.cpp).
#include "app/expand_path.h"

#include <string>

#include <gtest/gtest.h>

TEST(ExpandPathTest, FoldsAgainstWorkingDirectoryAndHome) {
  const struct {
    const char* path;
    const char* workDir;
    const char* home;
    const char* want;
  } kCases[] = {// Relative arguments and the working directory.
                {".", "/home/u", "", "/home/u"},
                {"a/./b/../c", "/home/u", "", "/home/u/a/c"},
                {"sub/", "/home/u", "", "/home/u/sub/"},
                {"sub", "/home/u", "", "/home/u/sub"},
                {"..", "/home/u", "", "/home"},
                {"../", "/home/u", "", "/home/"},
                {"../..", "/home/u", "", "/"},
                {"../../..", "/home/u", "", "/"},
                {"./a", "/home/u", "", "/home/u/a"},
                {"a/.", "/home/u", "", "/home/u/a"},
                {"a/./././b", "/home/u", "", "/home/u/a/b"},
                {"a/b/../../c", "/home/u", "", "/home/u/c"},
                {"", "/home/u", "", "/home/u/"},
                {"", "/", "", "/"},
                {"a", "/", "", "/a"},
                {".", "/", "", "/"},
                {"..", "/", "", "/"},
                {"-d", "/home/u", "", "/home/u/-d"},
                // A working directory that could not be read counts as empty text.
                {"a", "", "", "/a"},
                // Absolute arguments.
                {"/", "/home/u", "", "/"},
                {"/data/t", "/home/u", "", "/data/t"},
                {"/data/t/", "/home/u", "", "/data/t/"},
                {"/data/./t/../s/.", "/home/u", "", "/data/s"},
                {"/..", "/home/u", "", "/"},
                {"/a/..", "/home/u", "", "/"},
                {"/a/..b", "/home/u", "", "/a/..b"},
                {"/a/.b/c.", "/home/u", "", "/a/.b/c."},
                // A backslash is part of a name: never a separator, never a typed "/".
                {"a\\b", "/home/u", "", "/home/u/a\\b"},
                {"sub\\", "/home/u", "", "/home/u/sub\\"},
                {"\\data\\t", "/home/u", "", "/home/u/\\data\\t"},
                {".\\", "/home/u", "", "/home/u/.\\"},
                {"x\\..\\..\\victim", "/tmp/in", "", "/tmp/in/x\\..\\..\\victim"},
                {"/tmp/in/x\\..\\..\\victim", "/home/u", "", "/tmp/in/x\\..\\..\\victim"},
                {"a/..\\b", "/home/u", "", "/home/u/a/..\\b"},
                {"a\\/../b", "/home/u", "", "/home/u/b"},
                // HOME set, ending in "/", empty or unset (both given as empty text).
                {"~", "/home/u", "/home/h", "/home/h"},
                {"~/", "/home/u", "/home/h", "/home/h/"},
                {"~/x", "/home/u", "/home/h", "/home/h/x"},
                {"~\\x", "/home/u", "/home/h", "/home/u/~\\x"},
                {"~/x/../y", "/home/u", "/home/h", "/home/h/y"},
                {"~", "/home/u", "/home/h/", "/home/h"},
                {"~/x", "/home/u", "/home/h/", "/home/h/x"},
                {"~/x", "/home/u", "/", "/x"},
                {"~", "/home/u", "", "/home/u"},
                {"~/x", "/home/u", "", "/x"},
                {"~x", "/home/u", "/home/h", "/home/u/~x"},
                {"a/~", "/home/u", "/home/h", "/home/u/a/~"},
                {"~", "/home/u", "rel", "/home/u/rel"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\" in \"" + c.workDir + "\" with HOME \"" + c.home + "\"");
    EXPECT_EQ(c.want, ExpandPath(c.path, c.workDir, c.home));
  }
}
