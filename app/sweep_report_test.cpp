// Tests of the sweep's lines as a terminal receives them.
#include "app/sweep_report.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/output.h"

namespace {

// The message of a failed removal may name a directory: on a terminal it is
// shown as the path on the line before it is, not obeyed.
TEST(SweepReportTest, AFailedRemovalsMessageIsShownOnATerminalAsItsPathIs) {
  int terminal = -1;
  int side = -1;
  // Raw mode: the bytes arrive as written, without "\n" becoming "\r\n".
  struct termios raw {};
  ::cfmakeraw(&raw);
  ASSERT_EQ(0, ::openpty(&terminal, &side, nullptr, &raw, nullptr));
  {
    TOutput out(side);
    ASSERT_TRUE(out.IsTerminal());
    TSweepReport report(out);
    report.WriteLine("/t/a\x1b[2J", roFailed, "EOutOfResources: Cannot read the directory \"/t/a\x1b[2J\": gone\r");
  }
  ASSERT_EQ(0, ::close(side));
  std::string seen;
  char chunk[4096];
  // The master side reads EIO once the other side is closed and drained.
  for (ssize_t got = 0; (got = ::read(terminal, chunk, sizeof chunk)) > 0;)
    seen.append(chunk, static_cast<size_t>(got));
  ::close(terminal);
  EXPECT_EQ(
      "Removing directory: \"/t/a?[2J\" ... FAILED\n"
      "EOutOfResources: Cannot read the directory \"/t/a?[2J\": gone?\n",
      seen);
}

}  // namespace
