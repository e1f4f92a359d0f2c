// How many threads a sweep works with.
#pragma once

#include <cstdint>

#include "fsutil/directory.h"

// The threads for a sweep of a tree on a file system whose calls behave as
// `calls` says. Where they scale with the processors: one per processor the
// process may run on, but no more than kUsefulSweepThreads. Where they
// contend: kContendedSweepThreads, since more only queue on the file
// system's locks; kLittleScalingSweepThreads where a few pay. Where every
// call is a round trip: kCallsInFlight, whatever
// the processors, since the threads spend their time waiting. In every case no
// more than the build allows (VOIDNEST_MAX_THREADS; 0 there means no such
// limit). At least 1; 1 means the sweep walks on the calling thread alone.
uint32_t SweepThreads(TFsCalls calls);

// Measured on 15 processors against 8 and 12, on tmpfs and ext4: all 15
// were fastest; more were not measured.
inline constexpr uint32_t kUsefulSweepThreads = 16;
inline constexpr uint32_t kLittleScalingSweepThreads = 2;
inline constexpr uint32_t kContendedSweepThreads = 1;
inline constexpr uint32_t kCallsInFlight = 64;
