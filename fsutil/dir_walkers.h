// The walkers of a tree for the workers of a pool, and the one owner of the
// descriptors that they and the tree share out (doc/design.md, "Descriptors").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fsutil/dir_tree.h"

// Worker w walks through walker w; worker 0, the calling thread, through the
// tree's own. Every budget of a chain is set here, and only here, while the
// walkers are there.
class TDirWalkers {
 public:
  // Up to `count` walkers of `tree`, the tree's own and one more for each
  // worker besides the calling thread, each keeping at most `walkerBudget`
  // descriptors open, while the tree's keeps `listingBudget`; none when fewer
  // than two could be set up (the tree's budget then stays as it was). `tree`
  // must outlive this.
  TDirWalkers(TDirTree& tree, uint32_t count, size_t walkerBudget, size_t listingBudget);
  // Release().
  ~TDirWalkers();
  TDirWalkers(const TDirWalkers&) = delete;
  TDirWalkers& operator=(const TDirWalkers&) = delete;

  size_t Count() const { return walkers_.size(); }
  // The walkers, by worker: the tree's first.
  std::span<TDirWalker* const> All() const { return walkers_; }
  // For the walk on threads: every chain, the listing's, is let go, and the
  // tree's budget is shared out among all the walkers.
  void HandOverTreeBudget();
  // Only the walkers of the first `kept` workers stay, with their chains.
  void Keep(size_t kept);
  // No walkers any more, and the tree's budget back as it was.
  void Release();

 private:
  TDirTree& tree_;
  // The budget of the tree's chain without walkers, and the shares planned.
  size_t treeBudget_;
  size_t walkerBudget_;
  size_t listingBudget_;
  std::vector<std::unique_ptr<TDirWalker>> owned_;
  std::vector<TDirWalker*> walkers_;
};
