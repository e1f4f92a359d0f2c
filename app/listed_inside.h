// The listed directories inside each directory of a tree, for the reads done
// ahead of the walk on a terminal.
#pragma once

#include <cstdint>
#include <vector>

#include "fsutil/dir_nodes.h"
#include "fsutil/dir_tree.h"
#include "fsutil/directory.h"

// The listed directories inside each directory, and how many of them still
// stand as the walk goes: what a read ahead leaves out and the walk adds.
class TListedInside {
 public:
  // Those of the directories of `nodes` among `candidates`.
  TListedInside(const TDirNodes& nodes, const std::vector<uint32_t>& candidates);

  // The entries of `dir` that `walker` can examine, up to one, those listed
  // aside; `kept` (when given) receives the descriptor read, still open.
  int32_t CountOthers(TDirWalker& walker, uint32_t dir, TDirFd* kept) const;
  // The listed directories inside `dir` that still stand.
  int32_t Standing(uint32_t dir) const { return static_cast<int32_t>(standing_[dir]); }
  // `dir` was removed.
  void Removed(uint32_t dir) {
    if (dir != TDirNodes::kTop) --standing_[nodes_.Parent(dir)];
  }

 private:
  const TDirNodes& nodes_;
  // Counted down by the walk; listed_ keeps what the reads ahead leave out.
  std::vector<uint32_t> standing_;
  std::vector<uint32_t> listed_;
  // Those of `dir` are inside_[end_[dir] - listed_[dir] .. end_[dir] - 1].
  std::vector<uint32_t> end_;
  std::vector<uint32_t> inside_;
};
