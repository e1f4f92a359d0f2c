// The sweep's thread count: the processors at hand, capped.
#include "app/sweep_threads.h"

#include <algorithm>

#include "common/processors.h"

#ifndef VOIDNEST_MAX_THREADS
#define VOIDNEST_MAX_THREADS 0
#endif

namespace {

constexpr uint32_t kBuildLimit = VOIDNEST_MAX_THREADS;

}  // namespace

uint32_t SweepThreads() {
  uint32_t threads = std::min(UsableProcessors(), kUsefulSweepThreads);
  if (kBuildLimit > 0) threads = std::min(threads, kBuildLimit);
  return std::max(threads, 1u);
}
