// Collection of the subdirectories of a held tree down to a depth limit, as
// the tree's nodes, level by level: what the sweep uses (the path interface
// for other callers is fsutil/listing.h). A wide level may be read at once by
// the workers of a pool, each directory through ReadSubdirs
// (fsutil/subdir_reading.h); the nodes come out as one thread adds them.
//
// No failure to read is reported, except that every call throws
// EOutOfResources when a directory could not be read for want of descriptors
// or memory (it would be taken for empty), as ReadDirEntries' one policy
// says; the other failures are noted (TDirTree::ListingFailure), and each
// name is taken once per directory. Every directory below the top is reached
// by descriptor without following a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/worker_pool.h"
#include "fsutil/dir_tree.h"

// Called after a directory node was collected: (directories collected so far,
// the node just added). False stops the walk.
using TDirNodeCallback = std::function<bool(int32_t count, uint32_t node)>;

// Adds the subdirectories of the tree's top down to `depth` levels (the
// direct ones always) to tree.Nodes(), which holds only the top before the
// call: level by level, under one parent in the directory's own order.
void CollectDirs(TDirTree& tree, int32_t depth, const TDirNodeCallback& onDir = nullptr);
// Which levels CollectDirsReadingAtOnce reads at once: none (the calling
// thread reads them all); those that hold many directories, where a read is
// quick and threads pay only for many of them; or every level, where each
// read waits for round trips, so that even two directories are two waits to
// overlap.
enum TLevelsAtOnce : int32_t { laNone = 0, laWideOnly = 1, laEvery = 2 };
// Holds the reads done at once on each file system of a tree: Enter before a
// worker reads a directory on a file system of `type` (FileSystemType; 0 for
// the top's), Leave once it has read it.
class TReadGates {
 public:
  virtual void Enter(uint64_t type) = 0;
  virtual void Leave(uint64_t type) = 0;

 protected:
  ~TReadGates() = default;
};
// Told what the listing reads while it reads, for a progress report.
class TListingSeen {
 public:
  // The directories `level` levels below the top are looked for from now on
  // (1: the top's own); on the calling thread.
  virtual void LevelBegun(uint32_t level) = 0;
  // Worker `worker` (0 on the calling thread) read a directory and found
  // `found` subdirectories in it that it keeps; from that worker's thread.
  virtual void DirRead(uint32_t worker, size_t found) = 0;

 protected:
  ~TListingSeen() = default;
};
// CollectDirs with the directories of the levels `levels` says read at once
// by the workers of `pool` that have a walker, worker w through walkers[w] (a
// walker of `tree` that nothing else uses meanwhile; walkers[0] may be the
// tree's own, which the calling thread, worker 0, reads through anyway). The
// nodes come out exactly as CollectDirs adds them; `onDir` is called on the
// calling thread. With no walker nothing is read at once. With `gates`, each
// read on the pool passes them; `seen`, when given, is told of every read.
void CollectDirsReadingAtOnce(TDirTree& tree, int32_t depth, TWorkerPool& pool, std::span<TDirWalker* const> walkers,
                              TLevelsAtOnce levels, const TDirNodeCallback& onDir = nullptr,
                              TReadGates* gates = nullptr, TListingSeen* seen = nullptr);
