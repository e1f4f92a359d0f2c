// The sweep's thread count: by the file system's calls and the processors at hand, capped.
#include "app/sweep_threads.h"

#include <algorithm>

#include "common/processors.h"

#ifndef VOIDNEST_MAX_THREADS
#define VOIDNEST_MAX_THREADS 0
#endif

namespace {

constexpr uint32_t kBuildLimit = VOIDNEST_MAX_THREADS;

}  // namespace

uint32_t SweepThreads(TFsCalls calls) {
  // Stays 1 for a value that matches no case below.
  uint32_t threads = 1;
  switch (calls) {
    case fcLocalScaling: threads = std::min(UsableProcessors(), kUsefulSweepThreads); break;
    case fcLocalScalingLittle: threads = std::min(UsableProcessors(), kLittleScalingSweepThreads); break;
    case fcLocalContended: threads = std::min(UsableProcessors(), kContendedListingThreads); break;
    case fcRoundTrips: threads = kCallsInFlight; break;
  }
  // Without the test for 0, a build with no limit would bring the minimum to 0, and the last line
  // would turn that into one thread. A limit of 8 cuts the 64 of fcRoundTrips to 8.
  if (kBuildLimit > 0) threads = std::min(threads, kBuildLimit);
  return std::max(threads, 1u);
}

bool RemovesOnThreads(TFsCalls calls) { return calls != fcLocalContended; }
