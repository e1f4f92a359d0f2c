// Walkers for the workers, within the descriptors the plan gives them.
#include "fsutil/dir_walkers.h"

TDirWalkers::TDirWalkers(TDirTree& tree, uint32_t count, size_t walkerBudget, size_t listingBudget)
    : tree_(tree),
      treeBudget_(tree.Walker().DescriptorBudget()),
      walkerBudget_(walkerBudget),
      listingBudget_(listingBudget) {
  if (count < 2) return;
  walkers_.push_back(&tree.Walker());
  for (uint32_t walker = 1; walker < count; ++walker) {
    auto made = std::make_unique<TDirWalker>(tree, walkerBudget);
    // Without a descriptor of its own for the top a walker would fail where
    // the tree succeeds.
    if (made->IsOpen() != tree.IsOpen()) break;
    walkers_.push_back(made.get());
    owned_.push_back(std::move(made));
  }
  if (walkers_.size() < 2) {
    Release();
    return;
  }
  tree.Walker().LimitDescriptors(listingBudget_);
}

TDirWalkers::~TDirWalkers() { Release(); }

void TDirWalkers::HandOverTreeBudget() {
  const size_t share = walkerBudget_ + listingBudget_ / walkers_.size();
  for (TDirWalker* walker : walkers_) {
    walker->DropChain();
    walker->LimitDescriptors(share);
  }
}

void TDirWalkers::Keep(size_t kept) {
  if (kept >= walkers_.size()) return;
  walkers_.resize(kept);
  owned_.resize(kept > 0 ? kept - 1 : 0);
}

void TDirWalkers::Release() {
  walkers_.clear();
  owned_.clear();
  tree_.Walker().LimitDescriptors(treeBudget_);
}
