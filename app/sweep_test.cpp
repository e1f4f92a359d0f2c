// The sweep run in this process through a fake of its calls on the tree
// (tests/fake_dir_calls.h): directories that cannot be read, names longer
// than Linux's own, entries listed twice, an unreadable top, on every walk
// and into every output; and the walks on threads shown to overlap.
#include "app/sweep.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_params.h"
#include "app/exits.h"
#include "common/errors.h"
#include "tests/fake_dir_calls.h"
#include "tests/test_support.h"

namespace {

constexpr uint64_t kBtrfs = 0x9123683E;  // removals contend: the walk on one thread
constexpr uint64_t kFuse = 0x65735546;   // round trips: the walk on threads

enum TOutputKind : int32_t { okFile = 0, okPipe = 1, okTerminal = 2 };

// A walk and an output: the file system the fake shows (0: the real one's)
// and where the lines go.
struct TWalkMode {
  const char* name;
  uint64_t type;
  TOutputKind output;
};

const TWalkMode kModes[] = {
    {"one thread into a file", kBtrfs, okFile},         {"one thread into a pipe", kBtrfs, okPipe},
    {"on threads into a file", kFuse, okFile},          {"on threads into a pipe", kFuse, okPipe},
    {"reading ahead on a terminal", kFuse, okTerminal}, {"reading ahead on a terminal, local", 0, okTerminal},
};

// Runs the sweep of `top` in a child of this process with its calls made
// through `fake`, its standard output as `mode` says; `afterwards` runs in
// the child once the sweep ended (the fake's counts are the child's).
TRunResult SweepThrough(TFakeDirCalls& fake, const std::string& top, const TWalkMode& mode, const TTempDir& place,
                        const std::function<void()>& afterwards = nullptr) {
  TRunOptions options;
  options.onTerminal = mode.output == okTerminal;
  if (mode.output == okFile) options.stdoutPath = place / "out";
  options.inChild = [&fake, &top, &afterwards] {
    std::signal(SIGPIPE, SIG_IGN);
    PrepareAppParams();
    AppParams.StartDir = top;
    try {
      RunSweep(fake);
    } catch (const EVxError& error) {
      ReportUnexpectedError(error.ClassName(), error.what());
    } catch (const std::bad_alloc&) {
      ReportUnexpectedError(EOutOfMemory::kClassName, EOutOfMemory::kMessage);
    }
    if (afterwards) afterwards();
    return FinishProcess();
  };
  TRunResult result = RunProgram("", {}, options);
  if (mode.output == okFile) result.out = ReadFile(place / "out");
  return result;
}

// `text` with every "$T" replaced by `top`.
std::string WithTop(std::string text, const std::string& top) {
  for (size_t at = text.find("$T"); at != std::string::npos; at = text.find("$T", at + top.size())) {
    text.replace(at, 2, top);
  }
  return text;
}

// A directory that cannot be read, and every lie, give the same lines, the
// same counts and the same exit status on every walk and into every output:
// a directory whose content could not be read in full is tried, and its
// removal fails, never passed over in silence.
TEST(SweepThroughFakeTest, FaultsAndLiesGiveTheSameOutcomeOnEveryWalk) {
  const std::string kLongName(1024, 'n');
  const struct {
    const char* name;
    std::vector<std::string> tree;
    std::function<void(TFakeDirCalls& fake, const std::string& top)> faults;
    const char* want;
    int exitCode;
    std::vector<std::string> left;
  } kCases[] = {
      {"a dead mount (every call ENOTCONN) inside a directory",
       {"D/M/f", "e1/"},
       [](TFakeDirCalls& fake, const std::string&) {
         fake.FailOpen("M", ENOTCONN);
         fake.FailStat("M", ENOTCONN);
       },
       "Removing directory: \"$T/e1\" ... OK\nRemoving directory: \"$T/D\" ... FAILED\n\n"
       "All directories: 2\nEmpty directories: 2\nRemoved directories: 1\nErrors: 1\n",
       1,
       {"D/", "D/M/", "D/M/f"}},
      {"a directory whose open fails (EIO)",
       {"bad/x/", "bad/f", "e1/"},
       [](TFakeDirCalls& fake, const std::string&) { fake.FailOpen("bad", EIO); },
       "Removing directory: \"$T/e1\" ... OK\nRemoving directory: \"$T/bad\" ... FAILED\n\n"
       "All directories: 2\nEmpty directories: 2\nRemoved directories: 1\nErrors: 1\n",
       1,
       {"bad/", "bad/f", "bad/x/"}},
      {"a directory whose read fails (EIO)",
       {"rd/f", "e1/"},
       [](TFakeDirCalls& fake, const std::string& top) { fake.FailRead(top + "/rd", EIO); },
       "Removing directory: \"$T/rd\" ... FAILED\nRemoving directory: \"$T/e1\" ... OK\n\n"
       "All directories: 2\nEmpty directories: 2\nRemoved directories: 1\nErrors: 1\n",
       1,
       {"rd/", "rd/f"}},
      {"a directory whose one entry cannot be examined (EIO)",
       {"s/f", "e1/"},
       [](TFakeDirCalls& fake, const std::string&) { fake.FailStat("f", EIO); },
       "Removing directory: \"$T/s\" ... FAILED\nRemoving directory: \"$T/e1\" ... OK\n\n"
       "All directories: 2\nEmpty directories: 2\nRemoved directories: 1\nErrors: 1\n",
       1,
       {"s/", "s/f"}},
      {"a directory that holds only a file of a 1,024-byte name",
       {"onlylongfile/", "e1/"},
       [&kLongName](TFakeDirCalls& fake, const std::string& top) { fake.ListFile(top + "/onlylongfile", kLongName); },
       "Removing directory: \"$T/e1\" ... OK\n\nAll directories: 2\nEmpty directories: 1\nRemoved directories: 1\n",
       0,
       {"onlylongfile/"}},
      {"a directory listed twice",
       {"twice/inner/", "e1/"},
       [](TFakeDirCalls& fake, const std::string& top) { fake.ListTwice(top, "twice"); },
       "Removing directory: \"$T/twice/inner\" ... OK\nRemoving directory: \"$T/twice\" ... OK\n"
       "Removing directory: \"$T/e1\" ... OK\n\nAll directories: 3\nEmpty directories: 3\nRemoved directories: 3\n",
       0,
       {}},
      {"a top whose read fails (EIO)",
       {"a/", "b/", "c/"},
       [](TFakeDirCalls& fake, const std::string& top) { fake.FailRead(top, EIO); },
       "Cannot read the directory \"$T\": Input/output error.\n",
       1,
       {"a/", "b/", "c/"}},
  };
  for (const auto& c : kCases) {
    for (const TWalkMode& mode : kModes) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      TTempDir place;
      const std::string top = place / "t";
      BuildTree(top, c.tree);
      TFakeDirCalls fake;
      fake.ShowType(mode.type);
      c.faults(fake, top);
      const TRunResult run = SweepThrough(fake, top, mode, place);
      EXPECT_EQ(WithTop(c.want, top), run.out);
      EXPECT_EQ("", run.err);
      EXPECT_EQ(c.exitCode, run.exitCode);
      EXPECT_EQ(c.left, ListTree(top));
    }
  }
}

// Each walk on threads has its calls in flight at once: the walk on threads
// its removals, the walk reading ahead its reads beside its removals. The
// fake holds each removal back until another call is in flight (for a
// moment at most), so a walk that ran all on one worker shows none.
TEST(SweepThroughFakeTest, WalksOnThreadsOverlapTheirCalls) {
  const struct {
    const char* name;
    TWalkMode mode;
    uint32_t removals;  // the most removals in flight at least
    bool beside;        // whether reads and removals overlap
  } kCases[] = {
      {"removals overlap on threads", {"", kFuse, okPipe}, 2, false},
      {"reads overlap the removals, round trips", {"", kFuse, okTerminal}, 1, true},
      {"reads overlap the removals, local", {"", 0, okTerminal}, 1, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TTempDir place;
    const std::string top = place / "t";
    BuildTree(place.Path(), Forest(5, 3, "t/"));
    TFakeDirCalls fake;
    fake.ShowType(c.mode.type);
    fake.GatherRemovals(std::chrono::milliseconds(50));
    fake.Delay(TFakeDirCalls::fcRead, std::chrono::microseconds(500));
    // The child's counts, on its standard error.
    const TRunResult run = SweepThrough(fake, top, c.mode, place, [&fake] {
      std::fprintf(stderr, "%u %llu", fake.MostInFlight(TFakeDirCalls::fcRemove),
                   static_cast<unsigned long long>(fake.RemovalsBesideReads()));
    });
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_EQ(std::vector<std::string>{}, ListTree(top));
    unsigned mostRemovals = 0;
    unsigned long long beside = 0;
    ASSERT_EQ(2, std::sscanf(run.err.c_str(), "%u %llu", &mostRemovals, &beside)) << run.err;
    EXPECT_GE(mostRemovals, c.removals);
    if (c.beside) {
      EXPECT_GT(beside, 0u);
    }
  }
}

}  // namespace
