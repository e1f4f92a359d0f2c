// Reaching the nodes of a held tree, with the descriptors of the chain of
// ancestors of the directory reached last kept open: walks visit neighbours one
// after another, so most lookups open one directory or none.
#include "fsutil/dir_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/text_routines.h"
#include "fsutil/dir_entries.h"

TDirWalker::TDirWalker(const TDirTree& tree, size_t budget) : TDirWalker(tree, tree.Top().Duplicate(), budget) {}

TDirWalker::TDirWalker(const TDirTree& tree, TDirFd top, size_t budget)
    : tree_(tree), nodes_(tree.Nodes()), calls_(tree.Calls()), top_(std::move(top)), budget_(budget) {}

TDirTree::TDirTree(const std::string& dir, TTopParent topParent, TDirCalls& calls)
    : calls_(calls),
      budget_(TakeDescriptorBudget()),
      topPath_(dir),
      prefix_(dir.ends_with('/') ? dir.substr(0, dir.size() - 1) : dir),
      walker_(*this, OpenTop(topParent), budget_),
      paths_(nodes_, prefix_, topPath_) {}

TDirFd TDirTree::OpenTop(TTopParent topParent) {
  // An empty path names no directory (and must not become the root's).
  if (topPath_.empty()) {
    topError_ = ENOENT;
    return TDirFd::Unopened(ENOENT);
  }
  // The top's own name is its last component: a top typed as "dir//" still
  // ends in "/" after the one that the prefix lost.
  const std::string_view top(prefix_.data(), prefix_.find_last_not_of('/') + 1);
  std::string parentPath;
  if (top.empty()) {
    // The root directory has no parent: it is "." of itself, which the
    // kernel never removes.
    topName_.assign(1, '.');
    parentPath.assign(1, '/');
  } else {
    const size_t slash = top.rfind('/');
    topName_ = top.substr(slash == std::string::npos ? 0 : slash + 1);
    parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : std::string(top.substr(0, slash));
  }
  // The parent is only named, so that it need not be readable; the top is
  // opened as its entry, so the parent held is the one the top was found in.
  TDirFd parent = TDirFd::OpenPathOnly(parentPath);
  TDirFd opened = parent.IsOpen() ? parent.OpenNamed(topName_.c_str()) : TDirFd::Unopened(parent.Error());
  if (!opened.IsOpen()) {
    topError_ = opened.Error();
    return opened;
  }
  TEntryStatus status;
  // Without the top's identity its entry could not be recognised: the top
  // then cannot be removed, as without a parent held.
  if (StatDir(opened, status) != 0) return opened;
  topIdentity_ = {status.device, status.inode};
  if (topParent == tpHold) topParent_ = std::move(parent);
  return opened;
}

void TDirTree::LeaveOut(std::vector<TDirIdentity> dirs) {
  std::sort(dirs.begin(), dirs.end());
  leftOut_ = std::move(dirs);
}

int TDirTree::RemoveTop() const {
  if (!topParent_.IsOpen()) return EBADF;
  // The name may have been given to another directory since the top was
  // opened (or the parent's own name to another parent, which the
  // descriptor held does not follow): only the directory swept may go.
  TEntryStatus status;
  const int error = calls_.StatEntry(topParent_, topName_.c_str(), status);
  if (error != 0) return error;
  if (!status.isDirectory || TDirIdentity{status.device, status.inode} != topIdentity_) return ESTALE;
  return calls_.RemoveChildDir(topParent_, topName_.c_str());
}

void TDirTree::NoteListingFailure(uint32_t node, int error) { listingFailures_.emplace_back(node, error); }

void TDirTree::NoteNotRead(std::vector<bool> skipped, uint32_t firstNotRead) {
  skipped_ = std::move(skipped);
  firstNotRead_ = firstNotRead;
}

int TDirTree::ListingFailure(uint32_t node) const {
  if (node >= firstNotRead_) return kBeyondDepth;
  if (node < skipped_.size() && skipped_[node]) return kSkippedByLinkCount;
  const auto found = std::lower_bound(listingFailures_.begin(), listingFailures_.end(), std::make_pair(node, 0),
                                      [](const auto& one, const auto& other) { return one.first < other.first; });
  return found != listingFailures_.end() && found->first == node ? found->second : 0;
}

bool TDirTree::TopGone() const {
  // The top was named by the user, who may have named it through a link:
  // it is gone when the name no longer leads to a directory.
  if (!topParent_.IsOpen()) return false;
  TEntryStatus status;
  const int error = StatEntryFollowingLink(topParent_, topName_.c_str(), status);
  return error != 0 ? IsGoneError(error) : !status.isDirectory;
}

void TDirWalker::ThrowOutOfResources(uint32_t node, int error) const {
  // Rare: the path is built afresh rather than kept.
  TNodePaths paths(nodes_, tree_.Prefix(), tree_.TopPath());
  throw EOutOfResources("Cannot read the directory " + DoubleQuoted(paths.PathOf(node)) + ": " + std::strerror(error));
}

void TDirWalker::LimitDescriptors(size_t budget) {
  budget_ = budget;
  while (openAncestors_ > budget_ && DropShallowest(chain_.size())) {
  }
}

void TDirWalker::DropChain() {
  while (DropShallowest(chain_.size())) {
  }
}

void TDirWalker::SetChainTo(uint32_t node) {
  const uint32_t depth = WayBelowKnown(
      nodes_, node, chain_.size(), [this](uint32_t level) { return chain_[level].node; }, way_);
  while (chain_.size() > depth) {
    if (chain_.back().fd.IsOpen()) --openAncestors_;
    chain_.pop_back();
  }
  for (size_t i = way_.size(); i-- > 0;) chain_.push_back({way_[i], TDirFd()});
}

bool TDirWalker::DropShallowest(size_t keep) {
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i != keep && chain_[i].fd.IsOpen()) {
      chain_[i].fd.Close();
      --openAncestors_;
      return true;
    }
  }
  return false;
}

bool TDirWalker::OpenAncestor(size_t index) {
  const TDirFd& parent = index == 0 ? top_ : chain_[index - 1].fd;
  const size_t parentIndex = index == 0 ? chain_.size() : index - 1;
  for (;;) {
    TDirFd opened = calls_.OpenChild(parent, nodes_.NameText(chain_[index].node));
    const bool isOpen = opened.IsOpen();
    const int error = opened.Error();
    chain_[index].fd = std::move(opened);
    if (isOpen) {
      ++openAncestors_;
      while (openAncestors_ > budget_ && DropShallowest(index)) {
      }
      return true;
    }
    // Out of descriptors: give one of ours back and try again.
    if (!IsOutOfDescriptors(error) || !DropShallowest(parentIndex)) return false;
  }
}

const TDirFd& TDirWalker::AncestorFd(size_t index) {
  if (chain_[index].fd.IsOpen()) return chain_[index].fd;
  size_t first = index;
  while (first > 0 && !chain_[first - 1].fd.IsOpen()) --first;
  for (size_t i = first; i <= index; ++i) {
    if (!OpenAncestor(i)) return chain_[i].fd;
  }
  return chain_[index].fd;
}

const TDirFd& TDirWalker::Reach(uint32_t node) {
  if (node == TDirNodes::kTop || !top_.IsOpen()) return top_;
  SetChainTo(node);
  const TDirFd& fd = AncestorFd(chain_.size() - 1);
  if (!fd.IsOpen()) {
    // The one that failed is the first one left closed with an error.
    const auto failedAt =
        std::find_if(chain_.begin(), chain_.end(), [](const TAncestor& ancestor) { return ancestor.fd.Error() != 0; });
    const int error = fd.Error();
    const uint32_t failedNode = failedAt != chain_.end() ? failedAt->node : node;
    // A directory that cannot be opened now is not kept in the chain: a
    // later call tries again.
    while (!chain_.empty() && !chain_.back().fd.IsOpen()) chain_.pop_back();
    if (IsOutOfResources(error)) ThrowOutOfResources(failedNode, error);
    failed_ = TDirFd::Unopened(error);
    return failed_;
  }
  return fd;
}

template <class TOpen>
TDirFd TDirWalker::OpenMakingRoom(const TOpen& open, size_t keep) {
  for (;;) {
    TDirFd opened = open();
    // Out of descriptors: the limit may be lower, or more of it taken (by
    // descriptors the process inherited, say), than the budget assumed.
    // Give one of ours back and try again.
    if (opened.IsOpen() || !IsOutOfDescriptors(opened.Error()) || !DropShallowest(keep)) return opened;
  }
}

TDirFd TDirWalker::Open(uint32_t node) {
  TDirFd opened;
  if (node == TDirNodes::kTop) {
    if (!top_.IsOpen()) return TDirFd::Unopened(top_.Error());
    opened = OpenMakingRoom([this] { return top_.Reopen(); }, chain_.size());
  } else {
    const TDirFd& parent = Reach(nodes_.Parent(node));
    if (!parent.IsOpen()) return TDirFd::Unopened(parent.Error());
    // The parent is the deepest ancestor reached, or the top when there is none.
    const size_t parentIndex = nodes_.Parent(node) == TDirNodes::kTop ? chain_.size() : chain_.size() - 1;
    const char* name = nodes_.NameText(node);
    opened = OpenMakingRoom([&] { return calls_.OpenChild(parent, name); }, parentIndex);
  }
  if (!opened.IsOpen() && IsOutOfResources(opened.Error())) ThrowOutOfResources(node, opened.Error());
  return opened;
}

int32_t TDirWalker::CountEntries(uint32_t node, int32_t limit) { return CountEntriesOtherThan(node, limit, nullptr); }

int TDirWalker::RemoveDir(uint32_t node) {
  if (node == TDirNodes::kTop) return tree_.RemoveTop();
  const TDirFd& parent = Reach(nodes_.Parent(node));
  return parent.IsOpen() ? calls_.RemoveChildDir(parent, nodes_.NameText(node)) : parent.Error();
}

int TDirWalker::ListingFailure(uint32_t node) const { return tree_.ListingFailure(node); }

bool TDirWalker::EntriesExaminable(uint32_t node) {
  if (node == TDirNodes::kTop) return false;  // named by the user, maybe through a link: read it
  const TDirFd& parent = Reach(nodes_.Parent(node));
  return parent.IsOpen() && MayReadAndSearch(parent, nodes_.NameText(node));
}

int TDirWalker::IsOnTheWayTo(uint32_t node, const TDirIdentity& identity, bool& onTheWay) {
  onTheWay = false;
  if (node == TDirNodes::kTop) return 0;
  const TDirFd& reached = Reach(node);
  if (!reached.IsOpen()) return reached.Error();
  // The chain now leads from the top's child down to `node`.
  for (size_t index = 0; index < chain_.size() && !onTheWay; ++index) {
    const TDirFd& fd = AncestorFd(index);
    TEntryStatus status;
    const int error = fd.IsOpen() ? StatDir(fd, status) : fd.Error();
    if (error != 0) return error;
    onTheWay = TDirIdentity{status.device, status.inode} == identity;
  }
  return 0;
}

bool TDirWalker::DirGone(uint32_t node) {
  if (node == TDirNodes::kTop) return tree_.TopGone();
  TEntryStatus status;
  const TDirFd& parent = Reach(nodes_.Parent(node));
  if (!parent.IsOpen()) return IsGoneError(parent.Error());
  const int error = calls_.StatEntry(parent, nodes_.NameText(node), status);
  if (error != 0) return IsGoneError(error);
  // A link in the directory's place is not followed, so it is not known to be
  // gone: it may lead to a directory.
  return !status.isDirectory && !status.isSymbolicLink;
}

int32_t TDirWalker::CountEntriesOtherThan(uint32_t node, int32_t limit,
                                          const std::function<bool(std::string_view name)>& passOver, TDirFd* kept) {
  TDirFd dir = Open(node);
  int32_t count = 0;
  // A count that stops early needs only the first entries, unless some are passed over.
  const TDirReader::TBatch batch = limit <= 4 && !passOver ? TDirReader::rbFew : TDirReader::rbMany;
  // Only entries that can be examined count; a directory whose reading failed
  // holds no more than those counted before (ReadDirEntries).
  const int error = ReadDirEntries(
      calls_, dir, batch,
      [&passOver](const TDirEntry& entry) {
        const std::string_view name(entry.name, entry.nameLength);
        return !IsDotOrDotDot(name) && !(passOver && passOver(name));
      },
      [&count, limit](const TDirEntry&, const TEntryStatus&) { return ++count < limit; });
  if (IsOutOfResources(error)) ThrowOutOfResources(node, error);
  if (kept != nullptr) *kept = std::move(dir);
  return count;
}
