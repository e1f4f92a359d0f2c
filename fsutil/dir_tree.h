// A directory tree held by a descriptor of its top, its directories as nodes,
// and the walkers that reach them from that descriptor one name at a time,
// never through a symbolic link (doc/design.md, "Descriptors").
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fsutil/dir_mounts.h"
#include "fsutil/dir_nodes.h"
#include "fsutil/directory.h"

// Whether a tree holds a descriptor of the directory that holds its top, the
// only way its top can be removed.
enum TTopParent : int32_t { tpLeave = 0, tpHold = 1 };

class TDirTree;

// Reaches the nodes of a tree by descriptor for one thread at a time, through
// a chain of ancestors that keeps a budget of descriptors open.
class TDirWalker {
 public:
  // A walker of `tree` for another thread: a descriptor of the top of its own
  // (a duplicate of the tree's) and a chain that keeps at most `budget`
  // descriptors open. It reads the tree's nodes, to which nothing may be
  // added while it walks; `tree` must outlive it.
  TDirWalker(const TDirTree& tree, size_t budget);
  // A walker of `tree` that walks from `top`, a descriptor of the tree's top
  // that it keeps: the tree's own.
  TDirWalker(const TDirTree& tree, TDirFd top, size_t budget);
  TDirWalker(const TDirWalker&) = delete;
  TDirWalker& operator=(const TDirWalker&) = delete;

  bool IsOpen() const { return top_.IsOpen(); }
  // The descriptor of the top this walker walks from.
  const TDirFd& Top() const { return top_; }
  // The nodes walked, those of the tree.
  const TDirNodes& Nodes() const { return nodes_; }
  // The calls it makes on the tree, the tree's.
  TDirCalls& Calls() const { return calls_; }

  // How many descriptors of directories below the top the walker keeps open
  // at most, and a new such limit: the ones beyond it are closed at once.
  size_t DescriptorBudget() const { return budget_; }
  void LimitDescriptors(size_t budget);
  // Closes every descriptor of the chain; the budget stays.
  void DropChain();

  // The operations below that reach a directory throw EOutOfResources, naming
  // it, when it could not be opened for want of descriptors or memory: a
  // directory passed over for that reason would be taken as empty.

  // Throws EOutOfResources for the directory `node`, which could not be read
  // (opened, or its entries read or examined) for `error`.
  [[noreturn]] void ThrowOutOfResources(uint32_t node, int error) const;

  // A fresh descriptor of the directory `node`, owned by the caller and
  // positioned at its first entry: what is read is read from this one.
  // Unopened (with the error) when it cannot be reached without following a link.
  TDirFd Open(uint32_t node);
  // The entries directly inside `node` ("." and ".." aside) that can be
  // examined, counted up to `limit`: the count stops there, since callers
  // mostly ask "none or some".
  int32_t CountEntries(uint32_t node, int32_t limit);
  // CountEntries leaving out the entries whose names `passOver` (when given)
  // accepts, asked before an entry is examined, so that those cost no call;
  // `kept` (when given) receives the descriptor it read, still open.
  int32_t CountEntriesOtherThan(uint32_t node, int32_t limit,
                                const std::function<bool(std::string_view name)>& passOver, TDirFd* kept = nullptr);
  // Asks the kernel to remove the empty directory `node`: 0 or the errno value;
  // the top as TDirTree::RemoveTop does.
  int RemoveDir(uint32_t node);
  // Whether every entry of the directory `node` can be listed and examined:
  // the process may read and search it.
  bool EntriesExaminable(uint32_t node);
  // TDirTree::ListingFailure of `node`.
  int ListingFailure(uint32_t node) const;
  // Whether `identity` is that of `node` or of one of the directories above
  // it below the top, each as opened on the way down: 0, or the errno value
  // of a directory on the way that could not be opened or examined.
  int IsOnTheWayTo(uint32_t node, const TDirIdentity& identity, bool& onTheWay);
  // Whether no directory stands at `node` any more: nothing has its name, a
  // directory on the way is missing or is no directory, or the entry there is
  // neither a directory nor a symbolic link. A link on the way or in its
  // place, and any other failure of the check (no permission, say), mean it
  // may still be there: false. The top as TDirTree::TopGone checks it.
  bool DirGone(uint32_t node);

 private:
  // One directory of the chain of ancestors: the descriptors of the
  // directories above the one reached last, deepest last.
  struct TAncestor {
    uint32_t node;
    TDirFd fd;
  };
  // A descriptor of the directory `node` itself, owned by the walker and valid
  // until the next call, for operations on the entries inside it; unopened
  // (with the error) when it cannot be opened without following a link.
  const TDirFd& Reach(uint32_t node);
  // Makes chain_ hold the ancestors of `node` and `node` itself (nothing for the top).
  void SetChainTo(uint32_t node);
  // The descriptor of chain_[index], reopened from the nearest open one above when closed.
  const TDirFd& AncestorFd(size_t index);
  // Opens chain_[index] below its parent; false (the error kept in its fd) on failure.
  bool OpenAncestor(size_t index);
  // Closes the shallowest open descriptor of the chain other than chain_[keep].
  bool DropShallowest(size_t keep);
  // open(), retried after closing a descriptor of the chain (never chain_[keep])
  // while it fails for want of descriptors.
  template <class TOpen>
  TDirFd OpenMakingRoom(const TOpen& open, size_t keep);

  const TDirTree& tree_;
  const TDirNodes& nodes_;
  TDirCalls& calls_;
  TDirFd top_;
  // Only a budget of the chain's descriptors stays open; a closed one is
  // reopened from the nearest open ancestor.
  std::vector<TAncestor> chain_;
  size_t openAncestors_ = 0;
  size_t budget_;
  // What Reach() hands out when the chain cannot be opened.
  TDirFd failed_;
  // The nodes between a node and the part of a chain it shares, deepest first.
  std::vector<uint32_t> way_;
};

// A directory tree, owned by the thread that lists it: the top as named and
// opened, the directory holding it, the directories left out, the nodes, the
// walker of the owner's thread and the paths for its lines.
class TDirTree {
 public:
  // Opens `dir`, following a symbolic link in the path given: the directory
  // that holds it first, then `dir` as an entry of that one, so that the two
  // belong together; with tpHold the first stays open for the top's removal.
  // The printable path of a node below the top is `dir` without one trailing
  // "/", then "/" and the names on the way down. Every walker of the tree
  // makes its calls on it through `calls`, which must outlive the tree.
  explicit TDirTree(const std::string& dir, TTopParent topParent = tpLeave, TDirCalls& calls = RealDirCalls());
  TDirTree(const TDirTree&) = delete;
  TDirTree& operator=(const TDirTree&) = delete;

  const TDirFd& Top() const { return walker_.Top(); }
  bool IsOpen() const { return walker_.IsOpen(); }
  // Why the top could not be opened: the errno value; 0 when it is open.
  int TopError() const { return topError_; }
  // The directories known so far; the listing adds to them, on the owner's thread.
  TDirNodes& Nodes() { return nodes_; }
  const TDirNodes& Nodes() const { return nodes_; }
  // The mounts the listing entered below the top; it records them, on the owner's thread.
  TDirMounts& Mounts() { return mounts_; }
  const TDirMounts& Mounts() const { return mounts_; }
  // `dir` without one trailing "/": what every printable path below the top begins with.
  const std::string& Prefix() const { return prefix_; }
  // `dir` exactly as given: the printable path of the top.
  const std::string& TopPath() const { return topPath_; }
  // The top's device and inode, as it was opened.
  const TDirIdentity& TopIdentity() const { return topIdentity_; }

  // Directories that the listing neither lists nor enters wherever they are
  // met below the top, sorted; and whether `status` is one of them.
  void LeaveOut(std::vector<TDirIdentity> dirs);
  bool LeftOut(const TEntryStatus& status) const {
    // Asked of every directory listed, and there are seldom more than a few.
    const TDirIdentity identity{status.device, status.inode};
    if (leftOut_.size() <= 8) return std::find(leftOut_.begin(), leftOut_.end(), identity) != leftOut_.end();
    return std::binary_search(leftOut_.begin(), leftOut_.end(), identity);
  }

  // Asks the kernel to remove the top, empty, through the descriptor of its
  // parent held since it was opened (EBADF without one), and only while the
  // entry of its name there is the very directory opened as the top (ESTALE
  // when it is not): 0 or the errno value.
  int RemoveTop() const;
  // Whether the top's name in the parent held no longer leads to a directory,
  // following a link, as it was named; never without a parent held.
  bool TopGone() const;

  // The calls made on the tree.
  TDirCalls& Calls() const { return calls_; }

  // What the listing met: `node` (noted in node order) could not be read in
  // full for `error`; it did not read the nodes `skipped` marks (their link
  // counts show no subdirectory) nor those from `firstNotRead` on (beyond the depth).
  void NoteListingFailure(uint32_t node, int error);
  void NoteNotRead(std::vector<bool> skipped, uint32_t firstNotRead);
  // Whether the listing did not read `node`, since its link count shows no subdirectory.
  static constexpr int kSkippedByLinkCount = -1;
  // Whether the listing did not read `node`, which lies beyond its depth.
  static constexpr int kBeyondDepth = -2;
  // What the listing's read of `node` came to: 0 where it read it in full,
  // the errno value of the failure that kept it from that, or one of the two
  // above; kBeyondDepth for every node where no listing ran to its end.
  int ListingFailure(uint32_t node) const;

  // The walker of the owner's thread, which walks from the tree's descriptor of the top.
  TDirWalker& Walker() { return walker_; }
  // The printable path of `node`; for the top, `dir` exactly as given. Built
  // from the path built last: valid until the next call.
  std::string_view PathOf(uint32_t node) { return paths_.PathOf(node); }

 private:
  // Opens the top below the directory holding it (for the root directory, the
  // root itself, the top being "." of it), keeping that one with tpHold.
  TDirFd OpenTop(TTopParent topParent);

  TDirCalls& calls_;
  // Taken (and the descriptor limit raised) before the top is opened: what
  // the tree's walker keeps open without walkers (TDirWalkers shares it out).
  size_t budget_;
  std::string topPath_;
  std::string prefix_;
  int topError_ = 0;
  TDirIdentity topIdentity_;
  // The directory holding the top (held with tpHold only), and the top's name in it.
  TDirFd topParent_;
  std::string topName_;
  std::vector<TDirIdentity> leftOut_;
  // (node, errno value) for each node the listing failed to read, by node.
  std::vector<std::pair<uint32_t, int>> listingFailures_;
  std::vector<bool> skipped_;
  uint32_t firstNotRead_ = 0;
  TDirNodes nodes_;
  TDirMounts mounts_;
  TDirWalker walker_;
  TNodePaths paths_;
};
