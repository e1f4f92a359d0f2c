// Where a listed tree crosses into another mount: the nodes at which the
// device changes or the entry in the parent names another directory than the
// one found there (a bind mount from the same file system), with the device
// below each. A tree without mount points records nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fsutil/dir_nodes.h"

// A node at which the tree enters a mount, and the device of that mount.
struct TDirMount {
  uint32_t node;
  uint64_t device;
};

// The mounts a tree enters below its top, in the order of their nodes.
class TDirMounts {
 public:
  // Forgets every mount entered; the top is on `topDevice`.
  void Reset(uint64_t topDevice);
  // Records that `node`, added after every node recorded so far, is the root
  // of a mount on `device`.
  void Add(uint32_t node, uint64_t device);

  bool Empty() const { return mounts_.empty(); }
  uint64_t TopDevice() const { return topDevice_; }
  // Every mount entered, ordered by node.
  std::span<const TDirMount> All() const { return mounts_; }
  // The device `node` of `nodes` lies on: that of the deepest mount entered
  // on its way down from the top, or the top's.
  uint64_t DeviceOf(const TDirNodes& nodes, uint32_t node) const;

 private:
  uint64_t topDevice_ = 0;
  std::vector<TDirMount> mounts_;
};
