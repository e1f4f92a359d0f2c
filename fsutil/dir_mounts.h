// Where a listed tree crosses into another mount: the nodes at which the
// device changes or the entry in the parent names another directory than the
// one found there (a bind mount from the same file system), with the device
// below each. A tree without mount points records nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fsutil/dir_nodes.h"

// A node at which the tree enters a mount, the device of that mount, and
// the type of its file system (FileSystemType), 0 where the device is the one
// above it (a bind mount within one file system) or the type could not be read.
struct TDirMount {
  uint32_t node;
  uint64_t device;
  uint64_t type = 0;
};

// The mounts a tree enters below its top, in the order of their nodes.
class TDirMounts {
 public:
  // Forgets every mount entered; the top is on `topDevice`.
  void Reset(uint64_t topDevice);
  // Records that `node`, added after every node recorded so far, is the root
  // of a mount on `device`, of a file system of `type`.
  void Add(uint32_t node, uint64_t device, uint64_t type = 0);

  bool Empty() const { return mounts_.empty(); }
  uint64_t TopDevice() const { return topDevice_; }
  // Every mount entered, ordered by node.
  std::span<const TDirMount> All() const { return mounts_; }
  // The device `node` of `nodes` lies on: that of the deepest mount entered
  // on its way down from the top, or the top's.
  uint64_t DeviceOf(const TDirNodes& nodes, uint32_t node) const;
  // The type of the file system `node` lies on: that of the deepest mount
  // entered on its way down whose type is known, or 0 for the top's.
  uint64_t TypeOf(const TDirNodes& nodes, uint32_t node) const;
  // Whether some part of the tree lies on `device`: the top, or a mount entered.
  bool AnyOnDevice(uint64_t device) const;

 private:
  // The deepest mount entered on the way down from the top to `node`, among
  // those with a known type where `typedOnly`; null where there is none.
  const TDirMount* DeepestMount(const TDirNodes& nodes, uint32_t node, bool typedOnly) const;

  uint64_t topDevice_ = 0;
  std::vector<TDirMount> mounts_;
};
