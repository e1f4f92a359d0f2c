// The sweep's walk on a pool of threads: a directory's attempt waits only for
// the attempts of the directories inside it, and the lines come out in the
// order of the walk on one thread. Makes no call of the file system: the
// attempts and the lines are the caller's, and it shares only the removal's
// outcome and the nodes' mark of no parent with fsutil/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/worker_pool.h"
#include "fsutil/dir_nodes.h"
#include "fsutil/removal_outcome.h"

// The outcomes known when a walk ended: every attempt counted, whether or not
// its line could be written.
struct TWalkTally {
  int32_t removed = 0;
  int32_t failed = 0;
};

// The directories to walk: `order` lists nodes by position, and the walk on
// one thread goes from the last position to the first; `parents[node]` is
// the directory holding `node`, or kWalkNoParent. Every directory that holds
// a listed node and is held by a listed node is listed too, each node at most
// once, and every listed node is below parents.size().
struct TWalkDirs {
  std::span<const uint32_t> order;
  std::span<const uint32_t> parents;
};
// The mark of a tree's nodes, so that TDirNodes::Parents() are a walk's parents as they are.
inline constexpr uint32_t kWalkNoParent = TDirNodes::kNoParent;

// Tries directory `node` on worker `worker` (0 .. the pool's Count()-1; a
// worker runs on one thread at a time) and tells its outcome. A roFailed attempt may leave a
// message in `errText`, which holds the empty text when it is called. May throw.
using TWalkAttempt = std::function<TRemovalOutcome(uint32_t worker, uint32_t node, std::string& errText)>;
// Writes the line of `node`, whose outcome is roRemoved or roFailed. Called by
// one thread at a time, in the order of the walk. May throw.
using TWalkWriteLine = std::function<void(uint32_t node, TRemovalOutcome outcome, const std::string& errText)>;
// Whether the walk is to stop: asked before every attempt, from any thread.
using TWalkStopRequested = std::function<bool()>;

// How far the attempts may run ahead of the lines: no attempt starts at a
// position more than this below the one whose line is written next; 512 per
// worker within that, but never fewer than kWalkFirstAlone. On tmpfs
// (111,111 directories, 15 processors) 1024 left the workers waiting for a
// writer held up, a few thousand times a sweep, and the walk took 1.3 times
// as long as with 8192.
inline constexpr size_t kWalkMostAhead = 8192;
// Until the first line is written, the first this many positions go one at
// a time, each after the lines of those above it.
inline constexpr size_t kWalkFirstAlone = 1024;
// The workers whose positions are removed from one directory at a time, at
// most: its removals hold its lock in the kernel one after another, so the
// workers go to other directories within reach of the lines first.
inline constexpr uint32_t kWalkMostInOneParent = 1;

// Walks `dirs` on the workers of `pool`: each listed node attempted once, after
// the nodes inside it, and its line written in its turn. Once `stopRequested`
// says so or an attempt or a write threw, no attempt starts; the lines of the
// attempts that ended are written (unless a write failed), `tally` counts every
// outcome known, and the first error is thrown again. Throws std::bad_alloc,
// before any attempt, when its five bytes per node (and five per segment of
// positions) do not fit; `tally` stays zero.
void WalkInParallel(const TWalkDirs& dirs, TWorkerPool& pool, const TWalkAttempt& attempt,
                    const TWalkWriteLine& writeLine, const TWalkStopRequested& stopRequested, TWalkTally& tally);
