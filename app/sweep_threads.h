// How many threads a sweep works with.
#pragma once

#include <cstdint>

// The threads for a sweep whose output is not a terminal: one per processor
// the process may run on, but no more than kUsefulSweepThreads, beyond which
// removals contend in the kernel and gain nothing, and no more than the
// build allows (VOIDNEST_MAX_THREADS; 0 there means no such limit).
// At least 1; 1 means the sweep walks on the calling thread alone.
uint32_t SweepThreads();

inline constexpr uint32_t kUsefulSweepThreads = 8;
