// The sweep run in this process through a fake of its calls on the tree
// (tests/fake_dir_calls.h): directories that cannot be read, names longer
// than Linux's own, entries listed twice, an unreadable top, on every walk
// and into every output; the walks on threads shown to overlap; and the
// calls in flight, the threads that make them and the gates of each part of
// a tree, as the kind of each file system calls for.
#include "app/sweep.h"

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <sstream>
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
constexpr uint64_t kTmpfs = 0x01021994;  // local, scaling with the processors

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
// With `cpu` not -1 the child keeps to that one processor.
TRunResult SweepThrough(TFakeDirCalls& fake, const std::string& top, const TWalkMode& mode, const TTempDir& place,
                        const std::function<void()>& afterwards = nullptr, int cpu = -1) {
  TRunOptions options;
  options.onTerminal = mode.output == okTerminal;
  if (mode.output == okFile) options.stdoutPath = place / "out";
  options.inChild = [&fake, &top, &afterwards, cpu] {
    std::signal(SIGPIPE, SIG_IGN);
    if (cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<size_t>(cpu), &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) return 125;
    }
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

// What the fake saw in the child, by name: the most reads and removals in
// flight at once (in all, and "reads0", "removals0", "reads1", ... per part of
// the tree), the threads that read and removed, the most threads of the process
// at a call, the reads of a thread after it removed, the calls that asked a
// file system's type.
using TSeen = std::map<std::string, unsigned long long>;

// Sweeps as SweepThrough does and gives what the fake saw, told on the
// child's standard error; `run` gets the sweep's outcome.
TSeen SweepSeen(TFakeDirCalls& fake, const std::string& top, const TWalkMode& mode, const TTempDir& place, int cpu,
                TRunResult& run) {
  using TCall = TFakeDirCalls;
  run = SweepThrough(
      fake, top, mode, place,
      [&fake] {
        std::fprintf(stderr, "reads %u\nremovals %u\nreaders %zu\nremovers %zu\nthreads %u\n",
                     fake.MostInFlight(TCall::fcRead), fake.MostInFlight(TCall::fcRemove), fake.Threads(TCall::fcRead),
                     fake.Threads(TCall::fcRemove), fake.MostThreads());
        std::fprintf(stderr, "readsAfterRemoving %llu\ntypes %llu\n",
                     static_cast<unsigned long long>(fake.ReadsAfterRemoving()),
                     static_cast<unsigned long long>(fake.Calls(TCall::fcType)));
        for (size_t part = 0; part < TFakeDirCalls::kParts; ++part) {
          std::fprintf(stderr, "reads%zu %u\nremovals%zu %u\n", part, fake.MostInFlightIn(TCall::fcRead, part), part,
                       fake.MostInFlightIn(TCall::fcRemove, part));
        }
      },
      cpu);
  TSeen seen;
  std::istringstream told(run.err);
  std::string name;
  unsigned long long value = 0;
  while (told >> name >> value) seen[name] = value;
  return seen;
}

// The calls in flight and the threads that make them follow the kind of file
// system, not the processors: a local one on one processor gets no thread
// beside the sweep's own; where every call is a round trip, reads and
// removals are in flight by the dozen on one processor, and on a terminal the
// removals go one at a time on one thread that reads nothing once it removes
// (others read ahead for it); where removals contend (btrfs), the listing
// reads on threads and one thread removes. The fake gathers the calls, so a
// sweep that makes them on that many threads shows them in flight together
// however the threads are scheduled, and one that makes them one at a time
// never does.
TEST(SweepThroughFakeTest, CallsInFlightFollowTheKindOfFileSystem) {
  int usable = 0;
  const int cpu = FirstUsableProcessor(&usable);
  ASSERT_GE(cpu, 0) << "sched_getaffinity failed";
  constexpr std::chrono::milliseconds kLong(100);
  constexpr std::chrono::milliseconds kShort(2);
  const struct {
    const char* name;
    TWalkMode mode;
    bool oneProcessor;
    uint32_t readsGathered;     // the reads gathered (0: none)
    uint32_t removalsGathered;  // the removals gathered, for kShort at most when 2 (0: none)
    std::function<void(TSeen& seen)> check;
  } kCases[] = {
      {"local, on one processor",
       {"", kTmpfs, okPipe},
       true,
       0,
       0,
       [](TSeen& seen) {
         EXPECT_EQ(1u, seen["readers"]);
         EXPECT_EQ(1u, seen["removers"]);
         // ThreadSanitizer's run-time starts a thread of its own in the child.
         if (SanitizerInBuild() != "ThreadSanitizer") {
           EXPECT_EQ(1u, seen["threads"]);
         }
       }},
      {"round trips, on one processor, into a pipe",
       {"", kFuse, okPipe},
       true,
       16,
       16,
       [](TSeen& seen) {
         EXPECT_GE(seen["reads"], 16u);
         EXPECT_GE(seen["removals"], 16u);
       }},
      {"round trips, on one processor, on a terminal",
       {"", kFuse, okTerminal},
       true,
       16,
       2,
       [](TSeen& seen) {
         EXPECT_GE(seen["reads"], 16u);
         EXPECT_EQ(1u, seen["removals"]);
         EXPECT_EQ(1u, seen["removers"]);
         EXPECT_EQ(0u, seen["readsAfterRemoving"]);
       }},
      {"removals that contend, on every processor",
       {"", kBtrfs, okPipe},
       false,
       2,
       2,
       [](TSeen& seen) {
         EXPECT_GE(seen["readers"], 2u);
         EXPECT_EQ(1u, seen["removals"]);
         EXPECT_EQ(1u, seen["removers"]);
       }},
      {"local, on every processor, on a terminal",
       {"", kTmpfs, okTerminal},
       false,
       0,
       2,
       [](TSeen& seen) {
         EXPECT_EQ(1u, seen["removals"]);
         EXPECT_EQ(1u, seen["removers"]);
         EXPECT_EQ(0u, seen["readsAfterRemoving"]);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.oneProcessor && usable < 2) {
      std::printf("SKIPPED: %s: one usable processor, the sweep keeps to one thread\n", c.name);
      continue;
    }
    TTempDir place;
    const std::string top = place / "t";
    BuildTree(place.Path(), Forest(6, 3, "t/"));
    TFakeDirCalls fake;
    fake.ShowType(c.mode.type);
    fake.WatchThreads();
    if (c.readsGathered > 0) fake.Gather(TFakeDirCalls::fcRead, c.readsGathered, kLong);
    if (c.removalsGathered > 0) {
      fake.Gather(TFakeDirCalls::fcRemove, c.removalsGathered, c.removalsGathered == 2 ? kShort : kLong);
    }
    TRunResult run;
    TSeen seen = SweepSeen(fake, top, c.mode, place, c.oneProcessor ? cpu : -1, run);
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_EQ(std::vector<std::string>{}, ListTree(top));
    c.check(seen);
  }
}

// A tree of two kinds of file system, swept on one processor: each part's
// reads and removals go as a top of its kind would have them, a local part's
// one at a time, a part of round trips' on threads, whichever kind the top
// is; and the mount point stays, as the kernel refuses to remove it.
TEST(SweepThroughFakeTest, EachPartOfATreeIsSweptAsItsKindCallsFor) {
  int usable = 0;
  const int cpu = FirstUsableProcessor(&usable);
  ASSERT_GE(cpu, 0) << "sched_getaffinity failed";
  const struct {
    const char* name;
    uint64_t top;
    uint64_t mounted;
    size_t onThreads;  // the part removed on threads (0: the top's)
  } kCases[] = {
      {"a local mount inside a top of round trips", kFuse, kTmpfs, 0},
      {"a mount of round trips inside a local top", kTmpfs, kFuse, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TTempDir place;
    const std::string top = place / "t";
    BuildTree(place.Path(), Forest(3, 3, "t/"));
    TFakeDirCalls fake;
    fake.ShowType(c.top);
    ASSERT_EQ(1u, fake.ShowMount(top + "/d0", c.mounted));
    fake.Gather(TFakeDirCalls::fcRead, 2, std::chrono::milliseconds(5));
    fake.Gather(TFakeDirCalls::fcRemove, 2, std::chrono::milliseconds(5));
    TRunResult run;
    TSeen seen = SweepSeen(fake, top, {"", c.top, okPipe}, place, cpu, run);
    EXPECT_EQ(1, run.exitCode) << run.out;
    EXPECT_EQ(std::vector<std::string>{"d0/"}, ListTree(top));
    for (const std::string call : {"reads", "removals"}) {
      SCOPED_TRACE(call);
      EXPECT_GE(seen[call + std::to_string(c.onThreads)], 2u);
      EXPECT_EQ(1u, seen[call + std::to_string(1 - c.onThreads)]);
    }
  }
}

// The kind of a file system is asked where the tree enters one: as often for
// a tree of 15 directories as for one of 585, with a mount inside or not.
TEST(SweepThroughFakeTest, TheKindIsAskedOncePerFileSystemEntered) {
  for (const bool mounted : {false, true}) {
    std::vector<unsigned long long> asked;
    for (const int fanout : {2, 8}) {
      SCOPED_TRACE(std::string(mounted ? "a mount inside, " : "") + "fan-out " + std::to_string(fanout));
      TTempDir place;
      const std::string top = place / "t";
      BuildTree(place.Path(), Forest(fanout, 3, "t/"));
      TFakeDirCalls fake;
      fake.ShowType(kTmpfs);
      if (mounted) fake.ShowMount(top + "/d0", kFuse);
      TRunResult run;
      TSeen seen = SweepSeen(fake, top, {"", kTmpfs, okPipe}, place, -1, run);
      EXPECT_EQ(mounted ? 1 : 0, run.exitCode) << run.out;
      asked.push_back(seen["types"]);
    }
    EXPECT_EQ(asked[0], asked[1]);
  }
}

}  // namespace
