// The reading of one directory of a held tree for its subdirectories, each
// directory once: a mount that leads back to where the listing has been is
// left out (a loop), a name a directory lists twice is taken once, and a
// directory met a second time through another mount on the same device is
// left out with what it holds (TTwinDirs). The level scheduler
// (fsutil/tree_listing.h) and voidnest-mpi's ranks read through ReadSubdirs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fsutil/dir_entries.h"
#include "fsutil/dir_tree.h"

// What the listing found in the directories it read, in the order found:
// each subdirectory's parent and name (its end in `names`), and more.
struct TSubdirsFound {
  struct TFound {
    uint32_t parent;
    uint32_t nameEnd;  // in names, past the name
    bool noSubdirs;    // its link count shows no subdirectory
    bool entersMount;
  };
  // What a directory found that enters a mount tells of it.
  struct TMountFound {
    uint64_t device;
    uint64_t fsType;  // where the device changes: the mount's file system
  };
  std::vector<TFound> found;
  std::string names;
  // One for each directory found that enters a mount, in the order found:
  // seldom any, so TFound stays small for the many.
  std::vector<TMountFound> mounts;
  // One for each directory found, where identities are asked for.
  std::vector<TDirIdentity> identities;
  // (directory, errno value) for each directory that could not be read in full.
  std::vector<std::pair<uint32_t, int>> failures;
  // The subdirectories the link counts of the directories found tell of.
  uint64_t subdirs = 0;
};
// How ReadSubdirs reads the directories of `tree`: whether link counts of 2
// on `topDevice` show no subdirectory, whether each identity is kept.
struct TSubdirReading {
  const TDirTree& tree;
  bool linkCountsTell;
  uint64_t topDevice;
  bool identify;
};
// Reads the subdirectories of `parent` through `walker` (the tree's) into
// `found`, each name once, with ReadDirEntries' policy, leaving out those
// the tree leaves out and those that lead back; notes in found.failures the
// failure that kept it from reading them all. Throws EOutOfResources.
// `taken` is the reading thread's own, for any number of directories.
void ReadSubdirs(const TSubdirReading& reading, TDirWalker& walker, uint32_t parent, TSubdirsFound& found,
                 TEntriesTaken& taken);

// One directory can be met at two places where two parts of the tree lie on
// one device: the top's, or a mount's, entered again through a bind mount.
// On such a device the directories listed are known by identity, and the
// second meeting of one is left out with what it holds. A tree without such
// a mount shares no device and keeps nothing here.
class TTwinDirs {
 public:
  explicit TTwinDirs(TDirTree& tree) : tree_(tree) {}

  // Whether some device is shared: only then are identities compared, and
  // kept by the reading (TSubdirReading::identify).
  bool Any() const { return !devices_.empty(); }
  // Whether the directory `name`, found `index`-th in `piece` (entering the
  // mount `entered`, if any), was met before on a device that two parts of
  // the tree share; it is met now. Called in the order the directories are
  // added to the tree's nodes, the mounts entered recorded up to `piece`.
  bool MetBefore(const TSubdirsFound& piece, size_t index, std::string_view name,
                 const TSubdirsFound::TMountFound* entered);

 private:
  bool Shared(uint64_t device) const { return std::find(devices_.begin(), devices_.end(), device) != devices_.end(); }
  // Whether `identity`, on a shared device, was met before; it is met now.
  bool MetAgain(const TDirIdentity& identity) { return Shared(identity.device) && !met_.insert(identity).second; }
  // Where `entered` is the first mount that enters a device another part of
  // the tree lies on, knows the directories listed on it so far by identity.
  void ShareDeviceOf(const TSubdirsFound::TMountFound& entered);
  // The identity of `name` in `parent`, looked at again through the tree's
  // walker: false when it cannot be examined.
  bool LookAgain(uint32_t parent, const std::string& name, TDirIdentity& identity);

  TDirTree& tree_;
  std::vector<uint64_t> devices_;
  std::set<TDirIdentity> met_;
};
