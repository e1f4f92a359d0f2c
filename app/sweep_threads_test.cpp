#include "app/sweep_threads.h"

#include <sched.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/processors.h"
#include "fsutil/directory.h"

// Where the file system's calls scale, the count follows the affinity mask:
// on one processor the sweep keeps to one thread. Where they contend it stays
// at what pays, and where they are round trips it is the calls kept in
// flight, on one processor as on all.
TEST(SweepThreadsTest, FollowTheFileSystemAndTheProcessors) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  const uint32_t usable = UsableProcessors();
  EXPECT_EQ(static_cast<uint32_t>(CPU_COUNT(&saved)), usable);
  EXPECT_EQ(std::min(usable, kUsefulSweepThreads), SweepThreads(fcLocalScaling));
  EXPECT_EQ(std::min(usable, kLittleScalingSweepThreads), SweepThreads(fcLocalScalingLittle));
  EXPECT_EQ(std::min(usable, kContendedListingThreads), SweepThreads(fcLocalContended));
  EXPECT_EQ(kCallsInFlight, SweepThreads(fcRoundTrips));

  size_t first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  const uint32_t usableOnOne = UsableProcessors();
  const uint32_t scalingOnOne = SweepThreads(fcLocalScaling);
  const uint32_t littleOnOne = SweepThreads(fcLocalScalingLittle);
  const uint32_t contendedOnOne = SweepThreads(fcLocalContended);
  const uint32_t roundTripsOnOne = SweepThreads(fcRoundTrips);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof saved, &saved));
  EXPECT_EQ(1u, usableOnOne);
  EXPECT_EQ(1u, scalingOnOne);
  EXPECT_EQ(1u, littleOnOne);
  EXPECT_EQ(1u, contendedOnOne);
  EXPECT_EQ(kCallsInFlight, roundTripsOnOne);
}

// Only where calls contend do the removals keep to one thread.
TEST(SweepThreadsTest, RemovalsKeepToOneThreadWhereCallsContend) {
  EXPECT_TRUE(RemovesOnThreads(fcLocalScaling));
  EXPECT_TRUE(RemovesOnThreads(fcLocalScalingLittle));
  EXPECT_FALSE(RemovesOnThreads(fcLocalContended));
  EXPECT_TRUE(RemovesOnThreads(fcRoundTrips));
}

// The kinds of the file systems a test machine surely has.
TEST(SweepThreadsTest, LocalFileSystemsScale) {
  const struct {
    const char* path;
    TFsCalls want;
  } kCases[] = {{"/dev/shm", fcLocalScaling}, {"/proc", fcLocalScaling}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const TDirFd dir = TDirFd::OpenPath(c.path);
    if (!dir.IsOpen()) GTEST_SKIP() << c.path << " cannot be opened here";
    EXPECT_EQ(c.want, FileSystemCalls(dir));
  }
}
