// The empty-directory sweep.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fsutil/directory.h"

class TDirTree;
class TDirWalkers;
class TSweepReport;
class TWorkerPool;

// What a sweep shared with other processes adds to its steps. `topOpened`:
// the top once opened and judged safe, before anything is listed (it may end
// the process as RefuseUnsafeStartDir does); it gives more directories to
// leave out wherever met (the roots of the others' processes). `list`: the
// listing down to `depth` in place of the sweep's own where it returns true,
// the nodes as CollectDirs adds them; false before it added any. `walk`: the
// walk of the candidates (node numbers, walked from the last) in place of the
// sweep's own where it returns true; it counts and writes through `report`.
// Both may work on the sweep's pool (the walk with the sweep's walkers).
struct TSweepHooks {
  std::function<std::vector<TDirIdentity>(TDirTree& tree)> topOpened;
  std::function<bool(TDirTree& tree, int32_t depth, TWorkerPool& pool)> list;
  std::function<bool(TDirTree& tree, const std::vector<uint32_t>& candidates, TSweepReport& report, TWorkerPool& pool,
                     TDirWalkers& walkers)>
      walk;
};

// Lists the subdirectories of AppParams.StartDir down to AppParams.MaxDepth,
// walks them deepest first and removes each one that holds nothing when the
// walk reaches it (and the start directory itself when RemoveStartDir is set).
// Prints a progress line per attempt and the summary, also when an error
// interrupts the walk (and throws that error on); makes the exit code 1 when
// a removal failed. Ends the process itself (never returning) when the start
// directory must not be swept (RefuseUnsafeStartDir, exit code 1) and when a
// signal interrupted the sweep (EndInterrupted, after the summary).
// `hooks` (when given) add to the steps as TSweepHooks says.
void RunSweep(const TSweepHooks& hooks = {});
// RunSweep with every call on the tree made through `calls` (a fake, in tests).
void RunSweep(TDirCalls& calls, const TSweepHooks& hooks = {});
