#include "app/sweep_threads.h"

#include <sched.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/processors.h"

// The count follows the affinity mask: on one processor the sweep keeps to one thread.
TEST(SweepThreadsTest, FollowsTheProcessorsTheProcessMayRunOn) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  const uint32_t usable = UsableProcessors();
  EXPECT_EQ(static_cast<uint32_t>(CPU_COUNT(&saved)), usable);
  EXPECT_GE(SweepThreads(), 1u);
  EXPECT_LE(SweepThreads(), std::min(usable, kUsefulSweepThreads));

  size_t first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  const uint32_t onOne = SweepThreads();
  const uint32_t usableOnOne = UsableProcessors();
  ASSERT_EQ(0, sched_setaffinity(0, sizeof saved, &saved));
  EXPECT_EQ(1u, usableOnOne);
  EXPECT_EQ(1u, onOne);
}
