// The sweep on a real terminal, traced: each line's first half goes out before
// its removal is tried and the rest after it, one write per directory. That
// the thread that removes leaves the reading to the others, and removes one
// directory at a time, the sweep through the fake of its calls shows
// (app/sweep_test.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// The text between the first pair of quotes of a traced call, as strace shows it.
std::string_view QuotedArgument(std::string_view line) {
  const size_t begin = line.find('"') + 1;
  size_t end = begin;
  while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? size_t{2} : size_t{1};
  return line.substr(begin, end - begin);
}

// The calls of one thread, as `strace -ff` wrote them.
struct TThreadTrace {
  std::vector<std::string> lines;
  bool removes = false;
};

std::vector<TThreadTrace> ReadTraces(const std::string& dir) {
  std::vector<TThreadTrace> threads;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.path().filename().string().starts_with("trace.")) continue;
    TThreadTrace thread;
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) {
      if (line.starts_with("unlinkat(") && line.find("AT_REMOVEDIR") != std::string::npos) thread.removes = true;
      thread.lines.push_back(line);
    }
    threads.push_back(std::move(thread));
  }
  return threads;
}

// On a terminal on the tmpfs: the thread that removes writes the first half of
// a line ("Removing directory: "PATH"") just before the removal of PATH and the
// rest (" ... OK\n") with the first half of the next line, once per directory.
TEST(TerminalTest, OneWritePerDirectoryAroundItsRemoval) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing (Debian package strace)";
  TTempDir place(PathExists("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::vector<std::string> tree = Forest(5, 3);
  BuildTree(place / "tree", tree);
  ASSERT_EQ(0, ::mkdir((place / "traces").c_str(), 0755));
  TRunOptions run;
  run.onTerminal = true;
  // LeakSanitizer cannot work under ptrace, in a build with it.
  run.env = {{"LC_ALL", "C"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  run.prefix = {"strace", "-ff", "-qq", "-s", "4096", "-e", "trace=write,unlinkat", "-o", place / "traces/trace"};
  const TRunResult result = RunProgram(VoidnestBinary(), {"voidnest", place / "tree/t"}, run);
  ASSERT_EQ(0, result.exitCode) << result.err;

  const std::vector<TThreadTrace> threads = ReadTraces(place / "traces");
  const auto removes = [](const TThreadTrace& thread) { return thread.removes; };
  ASSERT_EQ(1, std::count_if(threads.begin(), threads.end(), removes));
  const TThreadTrace& remover = *std::find_if(threads.begin(), threads.end(), removes);
  const std::string firstHalf = "Removing directory: \\\"" + place.Path() + "/tree/t/";
  std::string lastWrite;
  int writesSinceRemoval = 0;
  int removals = 0;
  for (const std::string& line : remover.lines) {
    if (HasFailure()) break;  // the first line that goes wrong tells enough
    SCOPED_TRACE(line);
    if (line.starts_with("write(1,")) {
      lastWrite = QuotedArgument(line);
      ++writesSinceRemoval;
    } else if (line.starts_with("unlinkat(")) {
      ++removals;
      EXPECT_EQ(1, writesSinceRemoval);
      writesSinceRemoval = 0;
      EXPECT_TRUE(lastWrite.starts_with(removals == 1 ? firstHalf : " ... OK\\n" + firstHalf));
      EXPECT_TRUE(lastWrite.ends_with("/" + std::string(QuotedArgument(line)) + "\\\""));
    }
  }
  EXPECT_EQ(static_cast<int>(tree.size()) - 1, removals);
}

}  // namespace
