// The kind of a file system, as its type (FileSystemType) names it: what
// the sweep needs to know of it to decide how many calls to run at once.
#pragma once

#include <cstddef>
#include <cstdint>

// A local file system not named below (tmpfs, ext4, and any type not known);
// XFS; btrfs, which serialises its changes under a few locks; or one whose
// every call is a round trip (network and FUSE file systems, and those whose
// locks travel between nodes).
enum TFsKind : int32_t { fkLocal = 0, fkXfs = 1, fkBtrfs = 2, fkRoundTrips = 3 };
inline constexpr size_t kFsKinds = 4;
// A set of kinds, one bit (1 << kind) each.
using TFsKindSet = uint32_t;
inline constexpr TFsKindSet FsKindBit(TFsKind kind) { return TFsKindSet{1} << kind; }

// The kind of a file system of type `type`; fkLocal for a type not known (or
// 0, not read).
TFsKind FsKindOfType(uint64_t type);
