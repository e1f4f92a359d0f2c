#include "app/sweep_step.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/output.h"
#include "fsutil/tree_listing.h"
#include "tests/test_support.h"

namespace {

// The whole step of each directory, into a file and onto a terminal: an
// empty one is removed and counted, with its line; one that holds a file
// stays, with no line. On a terminal the directory is read before its
// removal is asked for, and what a read ahead counted is taken instead.
TEST(SweepStepTest, RemovesTheEmptyOnesAndWritesTheirLines) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "into a file");
    const TTempDir place;
    BuildTree(place.Path(), {"t/empty/", "t/full/f.txt", "t/told/"});
    TDirTree tree(place / "t");
    CollectDirs(tree, 10);
    ASSERT_EQ(4u, tree.Nodes().Count());
    int reading = -1;
    int writing = -1;
    struct termios raw {};
    ::cfmakeraw(&raw);
    if (terminal) {
      ASSERT_EQ(0, ::openpty(&reading, &writing, nullptr, &raw, nullptr));
      ASSERT_EQ(0, ::fcntl(reading, F_SETFL, O_NONBLOCK));
    } else {
      writing = ::open((place / "out").c_str(), O_WRONLY | O_CREAT, 0600);
      reading = ::open((place / "out").c_str(), O_RDONLY);
    }
    TSweepCounts counts;
    const int devNull = ::open("/dev/null", O_WRONLY);
    {
      TOutput out(writing);
      ASSERT_EQ(terminal, out.IsTerminal());
      TSweepReport report(out);
      TSweepProgress progress(devNull, false);
      TSweepPlan plan;
      plan.readFirst = terminal;
      TSweepStep step(tree, plan, report, progress);
      for (uint32_t dir = 1; dir < tree.Nodes().Count(); ++dir) {
        const std::string name(tree.Nodes().Name(dir));
        // A count made ahead of the step stands for the directory's own.
        const int32_t entries = name == "told" && terminal ? 1 : kNoCount;
        const TRemovalOutcome want = name == "empty" || (name == "told" && !terminal) ? roRemoved : roNotEmpty;
        EXPECT_EQ(want, step.Take(tree.Walker(), dir, entries)) << name;
      }
      step.FinishLine();
      out.Flush();
      counts = report.Counts();
    }
    ::close(writing);
    ::close(devNull);
    EXPECT_EQ(terminal ? 1 : 2, counts.removed);
    std::string seen;
    char chunk[4096];
    for (ssize_t got = 0; (got = ::read(reading, chunk, sizeof chunk)) > 0;)
      seen.append(chunk, static_cast<size_t>(got));
    ::close(reading);
    EXPECT_NE(std::string::npos, seen.find(place / "t/empty")) << seen;
    EXPECT_EQ(std::string::npos, seen.find(place / "t/full")) << seen;
    EXPECT_EQ(!terminal, seen.find(place / "t/told") != std::string::npos) << seen;
    EXPECT_EQ(!terminal, PathExists(place / "t/told") == false);
    EXPECT_FALSE(PathExists(place / "t/empty"));
  }
}

}  // namespace
