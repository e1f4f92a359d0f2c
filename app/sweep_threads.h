// How many threads a sweep works with.
#pragma once

#include <cstdint>

#include "fsutil/directory.h"

// The threads for a sweep of a tree on a file system whose calls behave as
// `calls` says. Where they scale with the processors: one per processor the
// process may run on, but no more than kUsefulSweepThreads. Where they
// contend, one per processor up to kContendedListingThreads: reading the
// tree still scales there, removing does not (see RemovesOnThreads);
// kLittleScalingSweepThreads where a few pay. Where every
// call is a round trip: kCallsInFlight, whatever
// the processors, since the threads spend their time waiting. In every case no
// more than the build allows (VOIDNEST_MAX_THREADS; 0 there means no such
// limit). At least 1; 1 means the sweep walks on the calling thread alone.
uint32_t SweepThreads(TFsCalls calls);

// Whether the removals of a sweep gain from its threads. Where calls contend
// (btrfs) removals on several threads queue on the same locks and are slower
// than on one: the threads list the tree, one thread removes.
bool RemovesOnThreads(TFsCalls calls);

// Measured on 15 processors against 8 and 12, on tmpfs and ext4: all 15
// were fastest; more were not measured.
inline constexpr uint32_t kUsefulSweepThreads = 16;
inline constexpr uint32_t kLittleScalingSweepThreads = 2;
// Measured on btrfs, 111,111 directories, against 1, 2 and 8: with four
// threads listing and one removing the sweep took 0.72 of the time on one.
inline constexpr uint32_t kContendedListingThreads = 4;
inline constexpr uint32_t kCallsInFlight = 64;
