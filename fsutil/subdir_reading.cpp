// The reading of a directory's subdirectories, each once: loops and twins left out.
#include "fsutil/subdir_reading.h"

#include <string>
#include <string_view>

#include "fsutil/dir_entries.h"

namespace {

// Whether the directory `status`, found in `parent`, would lead the listing
// back to where it has been: it is the top, `parent` or a directory between
// them. Only one that enters a mount (`entersMount`) can be.
bool LeadsBack(const TDirTree& tree, TDirWalker& walker, uint32_t parent, const TEntryStatus& status,
               bool entersMount) {
  if (!entersMount) return false;
  if (TDirIdentity{status.device, status.inode} == tree.TopIdentity()) return true;
  bool onTheWay = false;
  const int error = walker.IsOnTheWayTo(parent, {status.device, status.inode}, onTheWay);
  if (IsOutOfResources(error)) walker.ThrowOutOfResources(parent, error);
  // A way down that can no longer be retraced cannot show the mount to be
  // no loop: it is not entered.
  return error != 0 || onTheWay;
}

// The name of the directory found at `index` of `piece`.
std::string_view FoundName(const TSubdirsFound& piece, uint32_t index) {
  const uint32_t begin = index == 0 ? 0 : piece.found[index - 1].nameEnd;
  return std::string_view(piece.names).substr(begin, piece.found[index].nameEnd - begin);
}

}  // namespace

void ReadSubdirs(const TSubdirReading& reading, TDirWalker& walker, uint32_t parent, TSubdirsFound& piece,
                 TEntriesTaken& taken) {
  const TDirTree& tree = reading.tree;
  const TDirFd dir = walker.Open(parent);
  const uint64_t parentDevice = tree.Mounts().DeviceOf(tree.Nodes(), parent);
  const bool identify = reading.identify;
  // A name met twice (a file system may list an entry twice while it
  // changes, each time with its inode) is looked for among the names found
  // in this directory of the same inode number.
  taken.Begin();
  // An entry the directory itself calls a file is never a directory, so of
  // those only the first that can be examined is: then a directory whose
  // examinations never failed holds an entry that can be examined, as a
  // count of its entries would find (doc/design.md, "Reading entries").
  bool fileExamined = false;
  const auto examine = [&fileExamined](const TDirEntry& entry) {
    return (entry.kind != ekOther || !fileExamined) && !IsDotOrDotDot(std::string_view(entry.name, entry.nameLength));
  };
  const auto take = [&](const TDirEntry& entry, const TEntryStatus& status) {
    if (!status.isDirectory) {
      fileExamined = true;
      return true;
    }
    const std::string_view name(entry.name, entry.nameLength);
    // A mount point's entry names the directory it covers, a look the root mounted there.
    const bool entersMount = status.device != parentDevice || status.inode != entry.inode;
    if (tree.LeftOut(status) || LeadsBack(tree, walker, parent, status, entersMount)) return true;
    const auto sameName = [&piece, name](uint32_t index) { return FoundName(piece, index) == name; };
    if (taken.TakenBefore(status.inode, static_cast<uint32_t>(piece.found.size()), sameName)) return true;
    // Asked once per file system entered, never on a tree without mount points.
    const uint64_t fsType = status.device != parentDevice ? tree.Calls().FileSystemTypeOf(dir, entry.name) : 0;
    const bool noSubdirs = reading.linkCountsTell && status.linkCount == 2 && status.device == reading.topDevice;
    piece.names.append(name);
    piece.found.push_back({parent, static_cast<uint32_t>(piece.names.size()), noSubdirs, entersMount});
    if (reading.linkCountsTell && status.linkCount > 2) piece.subdirs += status.linkCount - 2;
    if (entersMount) piece.mounts.push_back({status.device, fsType});
    if (identify) piece.identities.push_back({status.device, status.inode});
    return true;
  };
  const int error = ReadDirEntries(tree.Calls(), dir, TDirReader::rbMany, examine, take);
  // A directory passed over for want of descriptors or memory would be taken
  // for empty; one that failed otherwise is noted, so that its removal is
  // never refused in silence (TDirRemoval::Attempt).
  if (IsOutOfResources(error)) walker.ThrowOutOfResources(parent, error);
  if (error != 0) piece.failures.emplace_back(parent, error);
}

bool TTwinDirs::MetBefore(const TSubdirsFound& piece, size_t index, std::string_view name,
                          const TSubdirsFound::TMountFound* entered) {
  if (entered != nullptr) ShareDeviceOf(*entered);
  if (!Any()) return false;
  if (piece.identities.size() == piece.found.size()) return MetAgain(piece.identities[index]);
  // Read before a device was shared: looked at again.
  TDirIdentity identity;
  return LookAgain(piece.found[index].parent, std::string(name), identity) && MetAgain(identity);
}

void TTwinDirs::ShareDeviceOf(const TSubdirsFound::TMountFound& entered) {
  const TDirMounts& mounts = tree_.Mounts();
  if (Shared(entered.device) || !mounts.AnyOnDevice(entered.device)) return;
  devices_.push_back(entered.device);
  // Only one part of the tree lay on the device so far: none of its
  // directories is met twice yet.
  const TDirNodes& nodes = tree_.Nodes();
  TDirIdentity identity;
  for (uint32_t node = TDirNodes::kTop + 1; node < nodes.Count(); ++node) {
    if (mounts.DeviceOf(nodes, node) != entered.device) continue;
    if (LookAgain(nodes.Parent(node), nodes.NameText(node), identity)) MetAgain(identity);
  }
}

bool TTwinDirs::LookAgain(uint32_t parent, const std::string& name, TDirIdentity& identity) {
  TDirWalker& walker = tree_.Walker();
  const TDirFd dir = walker.Open(parent);
  TEntryStatus status;
  const int error = dir.IsOpen() ? tree_.Calls().StatEntry(dir, name.c_str(), status) : dir.Error();
  if (IsOutOfResources(error)) walker.ThrowOutOfResources(parent, error);
  if (error != 0) return false;
  identity = {status.device, status.inode};
  return true;
}
