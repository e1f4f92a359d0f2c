// The walkers of a tree for the workers of a pool, and the descriptors that
// they and the tree share out (doc/design.md, "Descriptors").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fsutil/dir_tree.h"

class TDirWalkers {
 public:
  // Up to `count` walkers of `tree`, one for each worker, each keeping at most
  // `walkerBudget` descriptors open, while the tree keeps `listingBudget`;
  // none when fewer than two could be set up (the tree's budget then stays
  // as it was). `tree` must outlive this.
  TDirWalkers(TDirTree& tree, uint32_t count, size_t walkerBudget, size_t listingBudget);
  // Release().
  ~TDirWalkers();
  TDirWalkers(const TDirWalkers&) = delete;
  TDirWalkers& operator=(const TDirWalkers&) = delete;

  size_t Count() const { return walkers_.size(); }
  // The walkers, by worker.
  std::span<TDirWalker* const> All() const { return walkers_; }
  // For the walk on threads: the tree lets its chain go and its budget goes
  // to the walkers, which let the listing's chains go too.
  void HandOverTreeBudget();
  // Only the walkers of the first `kept` workers stay, with their chains.
  void Keep(size_t kept);
  // No walkers any more, and the tree's budget back as it was.
  void Release();

 private:
  TDirTree& tree_;
  size_t treeBudget_;
  std::vector<std::unique_ptr<TDirWalker>> owned_;
  std::vector<TDirWalker*> walkers_;
};
