// Walkers for the workers, within the descriptors the plan gives them.
#include "fsutil/dir_walkers.h"

TDirWalkers::TDirWalkers(TDirTree& tree, uint32_t count, size_t walkerBudget, size_t listingBudget)
    : tree_(tree), treeBudget_(tree.Walker().DescriptorBudget()) {
  if (count < 2) return;
  for (uint32_t walker = 0; walker < count; ++walker) {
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
  tree.Walker().LimitDescriptors(listingBudget);
}

TDirWalkers::~TDirWalkers() { Release(); }

void TDirWalkers::HandOverTreeBudget() {
  const size_t more = tree_.Walker().DescriptorBudget() / walkers_.size();
  tree_.Walker().LimitDescriptors(0);
  for (TDirWalker* walker : walkers_) {
    const size_t share = walker->DescriptorBudget() + more;
    walker->LimitDescriptors(0);
    walker->LimitDescriptors(share);
  }
}

void TDirWalkers::Keep(size_t kept) {
  if (kept >= walkers_.size()) return;
  walkers_.resize(kept);
  owned_.resize(kept);
}

void TDirWalkers::Release() {
  walkers_.clear();
  owned_.clear();
  tree_.Walker().LimitDescriptors(treeBudget_);
}
