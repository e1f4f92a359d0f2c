// Walkers for the workers, within the descriptors there are to spare.
#include "fsutil/dir_walkers.h"

#include <algorithm>

namespace {

// Each walker's chain of ancestors keeps at least this many descriptors
// open; fewer to spare leave fewer walkers.
constexpr size_t kLeastDescriptorsPerWalker = 8;

}  // namespace

TDirWalkers::TDirWalkers(TDirTree& tree, uint32_t count) : tree_(tree), treeBudget_(tree.DescriptorBudget()) {
  // How the spare descriptors are shared out: doc/design.md, "Descriptors".
  const size_t spare = SpareDescriptors();
  const size_t listingBudget = std::min(treeBudget_, spare / 4 * 3);
  size_t share = 0;
  for (; count > 1; --count) {
    const size_t reserved = listingBudget + 3 * size_t{count};
    share = (spare > reserved ? (spare - reserved) / 2 : 0) / count;
    if (share >= kLeastDescriptorsPerWalker) break;
  }
  if (count < 2) return;
  for (uint32_t walker = 0; walker < count; ++walker) {
    auto made = std::make_unique<TDirWalker>(tree, share);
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
  tree.LimitDescriptors(listingBudget);
}

TDirWalkers::~TDirWalkers() { Release(); }

void TDirWalkers::HandOverTreeBudget() {
  const size_t more = tree_.DescriptorBudget() / walkers_.size();
  tree_.LimitDescriptors(0);
  for (TDirWalker* walker : walkers_) {
    const size_t share = walker->DescriptorBudget() + more;
    walker->LimitDescriptors(0);
    walker->LimitDescriptors(share);
  }
}

void TDirWalkers::Release() {
  walkers_.clear();
  owned_.clear();
  tree_.LimitDescriptors(treeBudget_);
}
