// How many processors the process may run on, as the affinity mask says.
#include "common/processors.h"

#include <sched.h>

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

// The processors counted follow the affinity mask, as taskset sets it.
TEST(ProcessorsTest, UsableProcessorsFollowTheAffinityMask) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  EXPECT_EQ(static_cast<uint32_t>(CPU_COUNT(&saved)), UsableProcessors());
  size_t first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  const uint32_t usableOnOne = UsableProcessors();
  ASSERT_EQ(0, sched_setaffinity(0, sizeof saved, &saved));
  EXPECT_EQ(1u, usableOnOne);
}
