// The mounts a listed tree enters, and the device of any node.
#include "fsutil/dir_mounts.h"

#include <algorithm>

// Lookups climb the parent links from a node and binary-search the recorded mounts at each step,
// so the first hit is the deepest; this relies on Add receiving nodes in rising order, since
// nothing here sorts them.
void TDirMounts::Reset(uint64_t topDevice) {
  topDevice_ = topDevice;
  mounts_.clear();
}

void TDirMounts::Add(uint32_t node, uint64_t device, uint64_t type) { mounts_.push_back({node, device, type}); }

const TDirMount* TDirMounts::DeepestMount(const TDirNodes& nodes, uint32_t node, bool typedOnly) const {
  if (mounts_.empty()) return nullptr;
  const auto byNode = [](const TDirMount& mount, uint32_t wanted) { return mount.node < wanted; };
  // The top itself is never looked up: reaching it yields null, which DeviceOf turns into
  // topDevice_ and TypeOf into 0.
  for (; node != TDirNodes::kTop; node = nodes.Parent(node)) {
    const auto at = std::lower_bound(mounts_.begin(), mounts_.end(), node, byNode);
    // With typedOnly, a mount of type 0 is passed over and the climb goes on: an untyped mount
    // inside one of type 0x6969 reports 0x6969, but keeps its own device.
    if (at != mounts_.end() && at->node == node && (!typedOnly || at->type != 0)) return &*at;
  }
  return nullptr;
}

uint64_t TDirMounts::DeviceOf(const TDirNodes& nodes, uint32_t node) const {
  const TDirMount* mount = DeepestMount(nodes, node, false);
  return mount != nullptr ? mount->device : topDevice_;
}

uint64_t TDirMounts::TypeOf(const TDirNodes& nodes, uint32_t node) const {
  const TDirMount* mount = DeepestMount(nodes, node, true);
  return mount != nullptr ? mount->type : 0;
}

bool TDirMounts::AnyOnDevice(uint64_t device) const {
  return device == topDevice_ || std::any_of(mounts_.begin(), mounts_.end(),
                                             [device](const TDirMount& mount) { return mount.device == device; });
}
