// The sweep's walk on one thread with the reads of its directories done
// ahead of it by other threads, for a terminal: the walk keeps its lines in
// step with its removals, while the reads go on beside it (their waits
// overlap where calls are round trips). Makes no call of the file system
// itself: the reads, the walk's turns, and letting go of what a read kept
// for its turn (the caller's directories held open, TWalkPassed) are the
// caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/no_count.h"
#include "common/worker_pool.h"

// How far the reads run ahead of the walk: none starts at a position more
// than this below the position the walk is at, so that what a read saw is
// seldom older than a few hundred turns of the walk.
inline constexpr size_t kReadMostAhead = 256;

// Reads `node` on worker `worker` (1 .. the pool's Count()-1; a worker runs on
// one thread at a time): a count of 0 or more. May throw; the node then
// counts as not read ahead.
using TReadAhead = std::function<int32_t(uint32_t worker, uint32_t node)>;
// The walk's turn at `position`, with what the read ahead told of its node: a
// count of 0 or more, or kNoCount when it was not read ahead, so that the
// walk reads it itself. False stops the walk. May throw.
using TWalkTurn = std::function<bool(size_t position, int32_t readAhead)>;
// Called on the walk's thread just before it waits for a read that has not
// ended. May throw.
using TBeforeWait = std::function<void()>;
// Called once for every position, after its turn, for what its read left to
// let go (a directory the read kept open for the turn): on a reader, or on
// the walk's thread once the reads ended for the positions a stopped walk
// did not take. Never throws.
using TWalkPassed = std::function<void(size_t position)>;

// Calls `turn` on the calling thread (worker 0) for every position of
// `order` from the last to the first, in turn, while every other worker of
// `pool` reads ahead the nodes of the positions, from the last to the first,
// each once: a turn waits for its position's read. When `turn` stops the walk
// or throws, the reads stop first. With no other worker none is read ahead.
// `beforeWait` (if any) runs whenever the walk is about to wait; `passed`
// (if any) runs on the readers for every position, after its turn.
void WalkReadingAhead(std::span<const uint32_t> order, TWorkerPool& pool, const TReadAhead& read, const TWalkTurn& turn,
                      const TBeforeWait& beforeWait = nullptr, const TWalkPassed& passed = nullptr);
