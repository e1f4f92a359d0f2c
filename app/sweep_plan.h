// The one plan of a sweep: how many threads list the tree, remove its
// directories and read ahead of the walk, which walk, the order of the names
// and of each attempt, and the gates of each kind of file system. Made before
// the listing from what is known at the start (PlanSweep), finished once after
// it from what the listing found (FinishPlan); every step follows it and
// works nothing out again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fsutil/fs_kind.h"

// How the listing reads its levels: on the calling thread alone; those that
// hold many directories on the pool, where a read is quick and threads pay
// only for many of them; or every level on the pool, where each read waits
// for round trips, so that even two directories are two waits to overlap.
enum TListingWork : int32_t { lwOneThread = 0, lwWideLevels = 1, lwEveryLevel = 2 };

// The walks of a sweep: on the calling thread alone; on the pool, lines in
// the order of the walk on one thread; or on the calling thread with its
// reads done ahead on the pool (a terminal).
enum TSweepWalk : int32_t { swOneThread = 0, swOnThreads = 1, swReadingAhead = 2 };

// What the plan is made from.
struct TSweepFacts {
  // The kind of the top's file system.
  TFsKind kind = fkLocal;
  // The processors the process may run on.
  uint32_t processors = 1;
  // The descriptors the process may open now (SpareDescriptors), and the
  // budget the tree took for its chain (TakeDescriptorBudget).
  size_t spareDescriptors = 0;
  size_t treeBudget = 0;
  // Whether standard output is a terminal: every line then shows half
  // before its removal, so the walk keeps to one thread.
  bool terminal = false;
  // The threads a limit on the address space leaves room for
  // (FitThreadsToAddressSpace), the calling one included.
  uint32_t addressSpaceThreads = UINT32_MAX;
  // The kinds of the file systems mounted in the tree, besides the top's.
  TFsKindSet partKinds = 0;
};

// What the listing found that the plan is finished from.
struct TListingFound {
  // The workers with a walker each (1 where there are no walkers).
  uint32_t workersThere = 1;
  // The kinds of the file systems the listing entered, and whether
  // it entered any mount at all (a bind mount within one file system too).
  TFsKindSet kindsEntered = 0;
  bool mountsEntered = false;
  // The directories listed, the top included, and how many levels below the
  // top the deepest lies.
  size_t dirs = 1;
  uint32_t depth = 0;
  // The directories the candidates are removed from, counted up to
  // kCallsInFlight.
  uint32_t dirsRemovedFrom = 0;
};

struct TSweepPlan {
  // Made before the listing.

  // The workers of the pool, the calling thread included, each with a walker
  // of its own; 1: the sweep works on the calling thread alone.
  uint32_t workers = 1;
  // The descriptors of the tree's chain while the walkers are there, and of
  // each walker's (doc/design.md, "Descriptors").
  size_t listingBudget = 0;
  size_t walkerBudget = 0;
  // Which levels of the listing are read on all workers at once.
  TListingWork listing = lwOneThread;
  // Where the tree's file systems are of more than one kind: how many of the
  // listing's reads on the pool may run at once on the directories of each
  // kind (by TFsKind), as many as a top of that kind lists on; 0 where the
  // pool's workers are no more than that.
  std::array<uint32_t, kFsKinds> readsAtOnce{};

  // Finished after the listing.

  // Whether the candidates' names are ordered on the pool.
  bool orderOnPool = false;
  // Whether each attempt reads the directory before it asks for its removal
  // (on a terminal, where the first half of its line shows in between), or
  // asks first and reads only when the refusal proves nothing.
  bool readFirst = false;
  // The walk, and the workers it keeps (the others end before it).
  TSweepWalk walk = swOneThread;
  uint32_t walkWorkers = 1;
  // The descriptors of directories read ahead that the walk on a terminal
  // may hold open until it passed them: those of the walkers that do not walk.
  size_t heldDirs = 0;
  // Whether the walk writes the rest of a line held back before it waits for
  // a read (or reads itself): where every call is a round trip, the wait
  // could leave the line unended for long.
  bool endLinesBeforeWaits = false;
  // Where the walk is on threads and enters file systems of more than one
  // kind: how many attempts may run at once on the directories of each kind
  // (by TFsKind), as many as a top of that kind would walk on; 0 where the
  // walk's workers are no more than that.
  std::array<uint32_t, kFsKinds> attemptsAtOnce{};

  // Whether the directories of some kind are held to fewer attempts at once.
  bool GatesAttempts() const;
  // Whether the reads on the directories of some kind are held to fewer.
  bool GatesReads() const;
};

// The plan for the sweep `facts` tell of, up to the listing, sized for the
// kind among the tree's file systems that calls for the most threads. How the
// calls of each kind behave when several run at once: on a local one they
// scale with the processors (one thread each, up to kUsefulSweepThreads); on
// XFS not at all, a second thread only contends (kXfsSweepThreads); on
// btrfs, its trees under a few locks, reads still scale but removals on
// several threads only contend
// (kContendedListingThreads list while one thread removes); where every call
// is a round trip they wait, so many in flight hide the waits whatever the
// processors (kCallsInFlight). Never more
// than the build allows (VOIDNEST_MAX_THREADS; 0 there means no such limit)
// or the address space holds,
// and fewer while a walker's share of the spare descriptors would be below
// eight; none besides the calling thread when fewer than two remain.
TSweepPlan PlanSweep(const TSweepFacts& facts);
// Finishes `plan` for the walk from what the listing `found`. Where it
// entered a kind of file system that `facts` did not tell of, that kind is
// added to facts.partKinds and the workers and their shares are those
// PlanSweep gives for them all (the caller makes them, then finishes the
// plan again with the workers there are then); otherwise the workers are no
// more than found.workersThere. A tree deeper than kMostLevelsOnThreads is
// walked on one thread, and the walk on threads keeps no more workers than
// the directories it removes from can take.
void FinishPlan(TSweepPlan& plan, TSweepFacts& facts, const TListingFound& found);

// Measured on 15 processors against 8 and 12, on tmpfs and ext4: all 15
// were fastest; more were not measured.
inline constexpr uint32_t kUsefulSweepThreads = 16;
// Measured on an XFS loop image on tmpfs, 15 processors, alternating runs of
// fresh trees: one thread took 0.73 of the time of two on 111,111 directories
// (1.60 s against 2.18) and 0.75 on 256 directories of 256 (0.97 against 1.29).
inline constexpr uint32_t kXfsSweepThreads = 1;
// Measured on btrfs, 111,111 directories, against 1, 2 and 8: with four
// threads listing and one removing the sweep took 0.72 of the time on one.
inline constexpr uint32_t kContendedListingThreads = 4;
inline constexpr uint32_t kCallsInFlight = 64;
// Threads that read ahead of the walk on a terminal: the walk removes one
// directory at a time, so a few reads in flight keep up with it. On tmpfs
// (111,111 directories, 15 processors) four were faster than two and eight.
inline constexpr uint32_t kReadAheadThreads = 8;
inline constexpr uint32_t kLocalReadAheadThreads = 4;
// Below this many directories the pool's threads, where they have not started
// yet, would cost more than ordering on one thread.
inline constexpr size_t kLeastDirsOrderedOnPool = 8192;
// The walk on threads pays for trees this deep or shallower (doc/design.md,
// "Descriptors": a kept chain makes removals above it walk what it pins).
inline constexpr uint32_t kMostLevelsOnThreads = 64;
// Each walker's chain of ancestors keeps at least this many descriptors
// open; fewer to spare leave fewer walkers.
inline constexpr size_t kLeastDescriptorsPerWalker = 8;
