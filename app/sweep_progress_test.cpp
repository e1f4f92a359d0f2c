// Tests of the progress line as a terminal receives it, on a clock the test
// moves: when it shows, how often, what it says, how it goes; and that
// anything but a terminal receives nothing.
#include "app/sweep_progress.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;

int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }

// A pseudo-terminal of `columns` columns in raw mode (bytes arrive as
// written); the test writes to `side` and reads what arrived from `master`.
struct TTerminal {
  int master = -1;
  int side = -1;
  explicit TTerminal(unsigned short columns = 100) {
    struct termios raw {};
    ::cfmakeraw(&raw);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    EXPECT_EQ(0, ::openpty(&master, &side, nullptr, &raw, &size));
    EXPECT_EQ(0, ::fcntl(master, F_SETFL, O_NONBLOCK));
  }
  ~TTerminal() {
    ::close(side);
    ::close(master);
  }
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;
  // What arrived since the last call.
  std::string Take() const {
    std::string seen;
    char chunk[4096];
    for (ssize_t got = 0; (got = ::read(master, chunk, sizeof chunk)) > 0;)
      seen.append(chunk, static_cast<size_t>(got));
    return seen;
  }
};

// `times` directories read on worker 0, each holding one, the clock moving
// `step` before each.
void ListFor(TListingSeen& seen, int times, int64_t step) {
  for (int i = 0; i < times; ++i) {
    fakeNow += step;
    seen.DirRead(0, 1);
  }
}

// The listing's line comes only once it took half a second, is rewritten at
// most every 100 ms with the counts as they are, fits the terminal's width,
// and is erased at the end.
TEST(SweepProgressTest, TheListingsLineShowsLateAndSeldomAndGoes) {
  const struct {
    unsigned short columns;
    const char* firstLine;
  } kCases[] = {{100, "\rListing: 256 directories read, 256 found, 3 levels deep\033[K"},
                {20, "\rListing: 256 direct\033[K"},
                {1, "\r\033[K"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.columns);
    TTerminal terminal(c.columns);
    fakeNow = 1000 * kMs;
    {
      TSweepProgress progress(terminal.side, true, FakeClock);
      TListingSeen& seen = *progress.BeginListing();
      seen.LevelBegun(3);
      // 2 ms a directory: 249 of them take 498 ms, the 250th reaches 500 ms.
      ListFor(seen, 249, 2 * kMs);
      EXPECT_EQ("", terminal.Take());
      ListFor(seen, 1, 2 * kMs);
      // The clock is read every so many directories: the line is late by a few at most.
      ListFor(seen, 8, 2 * kMs);
      const std::string first = terminal.Take();
      EXPECT_EQ(c.firstLine, first);
      // 98 ms later no new line is due; at 100 ms one is.
      ListFor(seen, 40, 2 * kMs);
      EXPECT_EQ("", terminal.Take());
      ListFor(seen, 20, 2 * kMs);
      EXPECT_NE("", terminal.Take());
    }
    EXPECT_EQ("\r\033[K", terminal.Take());
  }
}

// The walk's line counts every worker's attempts; it is shown only where the
// walk is not standard output's, and where it is not, the listing's line goes
// as the walk begins.
TEST(SweepProgressTest, TheWalksLineCountsEveryWorker) {
  TTerminal terminal;
  fakeNow = 5000 * kMs;
  {
    TSweepProgress progress(terminal.side, true, FakeClock);
    ASSERT_NE(nullptr, progress.BeginListing());
    progress.BeginWalk(20);
    fakeNow += 600 * kMs;
    progress.Attempted(1, roRemoved);
    progress.Attempted(2, roFailed);
    progress.Attempted(1, roNotEmpty);
    // The 16th attempt of a worker reads the clock.
    for (int i = 0; i < 16; ++i) progress.Attempted(0, roRemoved);
    EXPECT_EQ("\rSweeping: 19 of 20 directories tried, 17 removed, 1 failed\033[K", terminal.Take());
  }
  EXPECT_EQ("\r\033[K", terminal.Take());

  fakeNow = 9000 * kMs;
  {
    TSweepProgress progress(terminal.side, false, FakeClock);
    TListingSeen& seen = *progress.BeginListing();
    ListFor(seen, 40, 20 * kMs);
    EXPECT_NE("", terminal.Take());
    progress.BeginWalk(1);
    EXPECT_EQ("\r\033[K", terminal.Take());
    fakeNow += 600 * kMs;
    for (int i = 0; i < 100; ++i) progress.Attempted(0, roRemoved);
  }
  EXPECT_EQ("", terminal.Take());
}

// Into a pipe or a file not a byte is written, whatever the clock says.
TEST(SweepProgressTest, NothingButATerminalReceivesAByte) {
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe2(pipeEnds, O_NONBLOCK));
  fakeNow = 0;
  {
    TSweepProgress progress(pipeEnds[1], true, FakeClock);
    // Nothing is told of the listing.
    EXPECT_EQ(nullptr, progress.BeginListing());
    progress.BeginWalk(100);
    for (int i = 0; i < 100; ++i) {
      fakeNow += 50 * kMs;
      progress.Attempted(0, roFailed);
    }
  }
  char byte = 0;
  EXPECT_EQ(-1, ::read(pipeEnds[0], &byte, 1));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
