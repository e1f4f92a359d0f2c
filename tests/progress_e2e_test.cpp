// The progress line on a terminal, on a tree slow enough to show it: the
// project's FUSE file system (bench/latency_fs.cpp), which waits in every
// call. The line appears, its counts only go up, it fits the terminal, and
// it is gone before anything else is written, so the screen ends as it would
// without it; standard error that is no terminal receives nothing.
#include <signal.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/latency_mount.h"
#include "tests/test_support.h"

namespace {

const std::string kErase = "\r\033[K";

// 10 x 10 x 20 directories; a leaf holds a file unless `allEmpty` or its
// name is "0".
std::vector<std::string> SlowTree(bool allEmpty) {
  std::vector<std::string> entries;
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 10; ++b) {
      for (int c = 0; c < 20; ++c) {
        const std::string leaf = "t/" + std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c) + "/";
        entries.push_back(allEmpty || c == 0 ? leaf : leaf + "keep");
      }
    }
  }
  return entries;
}

// One sweep of a fresh copy of the tree on its own mount, always at the same
// place, so that every run prints the same paths.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = WhyNoFuse();
    if (!why.empty()) GTEST_SKIP() << why;
    BuildTree(place_.Path(), {"mnt/"});
  }

  TRunResult Sweep(bool allEmpty, const TRunOptions& options) {
    const std::string source = place_ / ("source" + std::to_string(++runs_));
    BuildTree(source, SlowTree(allEmpty));
    // 2 ms in every call and at most eight calls at once, as a client of a
    // parallel file system allows, so that a listing of a few thousand
    // directories takes seconds.
    TLatencyMount mount(source, place_ / "mnt", place_.Path());
    const ::testing::AssertionResult mounted = mount.Mount({"--delay-us", "2000", "--threads", "8"});
    EXPECT_TRUE(mounted);
    if (!mounted) return {};
    return RunProgram(VoidnestBinary(), {"voidnest", place_ / "mnt/t"}, options);
  }
  std::string OutFile() const { return place_ / "out.txt"; }

  TTempDir place_;
  int runs_ = 0;
};

// The texts of the progress lines a terminal received, in order: each is
// "\r", the text and "\033[K".
std::vector<std::string> ProgressLines(const std::string& bytes) {
  std::vector<std::string> lines;
  static const std::regex kLine("\r([^\r\n\033]+)\033\\[K");
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), kLine), end; it != end; ++it) lines.push_back((*it)[1]);
  return lines;
}

// The screen at the end: the bytes with every progress line that another
// one or an erase took away taken out; a line left standing stays.
std::string FinalScreen(const std::string& bytes) {
  static const std::regex kDrawnOrErased("\r([^\r\n\033]*)\033\\[K");
  std::string screen;
  size_t at = 0;
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), kDrawnOrErased), end; it != end; ++it) {
    const auto begin = static_cast<size_t>(it->position());
    screen += bytes.substr(at, begin - at);
    at = begin + static_cast<size_t>(it->length());
    auto next = it;
    const bool takenAway = ++next != end && static_cast<size_t>(next->position()) == at;
    if (!takenAway) screen += (*it)[1].str();
  }
  return screen + bytes.substr(at);
}

// The numbers in `text`, in order.
std::vector<int64_t> Numbers(const std::string& text) {
  std::vector<int64_t> numbers;
  static const std::regex kNumber("[0-9]+");
  for (std::sregex_iterator it(text.begin(), text.end(), kNumber), end; it != end; ++it) {
    numbers.push_back(std::stoll(it->str()));
  }
  return numbers;
}

// The lines are listing lines, then walk lines (when `walkShown`), whole, and
// no count in them ever goes down.
void ExpectCountsOnlyUp(const std::vector<std::string>& lines, bool walkShown) {
  static const std::regex kListing("Listing: [0-9]+ director(y|ies) read, [0-9]+ found, [0-9]+ levels? deep");
  static const std::regex kWalk("Sweeping: [0-9]+ of 2110 directories tried, [0-9]+ removed, [0-9]+ failed");
  bool walking = false;
  std::vector<int64_t> before;
  size_t listing = 0;
  size_t walk = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const bool isWalk = std::regex_match(line, kWalk);
    EXPECT_TRUE(isWalk || std::regex_match(line, kListing));
    (isWalk ? walk : listing) += 1;
    if (isWalk && !walking) before.clear();
    EXPECT_FALSE(walking && !isWalk) << "a listing line after the walk's";
    walking = isWalk;
    const std::vector<int64_t> numbers = Numbers(line);
    for (size_t i = 0; i < std::min(numbers.size(), before.size()); ++i) EXPECT_LE(before[i], numbers[i]);
    before = numbers;
  }
  EXPECT_GT(listing, 0U) << "the listing showed no line";
  if (walkShown) {
    EXPECT_GT(walk, 0U) << "the walk showed no line";
  } else {
    EXPECT_EQ(0U, walk);
  }
}

// Standard output to a file, standard error a terminal: the listing's line,
// then the walk's, and an empty screen at the end; the file holds what it
// holds with standard error a pipe, which receives nothing.
TEST_F(ProgressTest, StandardOutputToAFile) {
  TRunOptions options;
  options.stdoutPath = OutFile();
  options.errOnTerminal = true;
  options.terminalColumns = 200;
  const TRunResult shown = Sweep(true, options);
  ASSERT_EQ(0, shown.exitCode) << shown.err;
  ExpectCountsOnlyUp(ProgressLines(shown.err), true);
  EXPECT_EQ("", FinalScreen(shown.err));
  EXPECT_TRUE(shown.err.ends_with(kErase));

  options.errOnTerminal = false;
  const TRunResult plain = Sweep(true, options);
  ASSERT_EQ(0, plain.exitCode) << plain.err;
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(plain.out, shown.out);
  EXPECT_TRUE(shown.out.ends_with("All directories: 2110\nEmpty directories: 2110\nRemoved directories: 2110\n"));
}

// Both on one terminal: the listing's line alone, gone before the first line
// of the walk, which is its own progress; the screen at the end is that of
// the sweep with standard error a pipe.
TEST_F(ProgressTest, BothOnOneTerminal) {
  TRunOptions options;
  options.onTerminal = true;
  options.errOnTerminal = true;
  options.terminalColumns = 200;
  const TRunResult shown = Sweep(false, options);
  ASSERT_EQ(0, shown.exitCode) << shown.err;
  EXPECT_EQ("", shown.err);
  ExpectCountsOnlyUp(ProgressLines(shown.out), false);
  EXPECT_EQ(std::string::npos, shown.out.find("\033[K", shown.out.find("Removing directory: ")))
      << "a progress line among the walk's";

  options.errOnTerminal = false;
  const TRunResult plain = Sweep(false, options);
  ASSERT_EQ(0, plain.exitCode) << plain.err;
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(plain.out, FinalScreen(shown.out));
  EXPECT_TRUE(plain.out.ends_with("Removed directories: 100\n")) << plain.out;
}

// A signal during the listing and one during the walk: the line is gone, and
// the screen is empty; on a narrow terminal every line fits it.
TEST_F(ProgressTest, AnInterruptLeavesNoProgressBehind) {
  const struct {
    const char* during;
    const char* shows;
  } kCases[] = {{"the listing", "\rListing: "}, {"the walk", "\rSweeping: "}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.during);
    TRunOptions options;
    options.stdoutPath = OutFile();
    options.errOnTerminal = true;
    options.terminalColumns = 40;
    bool sent = false;
    options.afterReadingTerminal = [&](pid_t pid, const std::string& bytes) {
      if (sent || bytes.find(c.shows) == std::string::npos) return;
      sent = true;
      EXPECT_EQ(0, ::kill(pid, SIGINT));
    };
    const TRunResult run = Sweep(true, options);
    ASSERT_TRUE(sent) << "the line never showed: " << run.err;
    EXPECT_EQ(128 + SIGINT, run.exitCode);
    EXPECT_EQ("", FinalScreen(run.err));
    EXPECT_TRUE(run.err.ends_with(kErase));
    for (const std::string& line : ProgressLines(run.err)) EXPECT_GE(39U, line.size()) << line;
    EXPECT_NE(std::string::npos, run.out.find("Sweep interrupted by SIGINT.\n")) << run.out;
  }
}

}  // namespace
