// Reaching the nodes of a held tree, with the descriptors of the chain of
// ancestors of the directory reached last kept open: walks visit neighbours one
// after another, so most lookups open one directory or none.
#include "fsutil/dir_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/text_routines.h"

namespace {

// Nothing has the name, or a directory on the way is no directory. A link met
// on the way (ELOOP) proves nothing: what it leads to may be a directory.
bool IsGoneError(int error) { return error == ENOENT || error == ENOTDIR; }

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills `way` with `node` and its ancestors, deepest first, up to the deepest
// directory that a path from the top already known holds (`knownAt(level)` is
// its directory at depth level + 1, for the `knownCount` levels it has), and
// returns how many levels of that known path lead to `node`.
template <typename TKnownAt>
uint32_t WayBelowKnown(const TDirNodes& nodes, uint32_t node, size_t knownCount, const TKnownAt& knownAt,
                       std::vector<uint32_t>& way) {
  way.clear();
  uint32_t depth = nodes.Depth(node);
  while (depth > knownCount || (depth > 0 && knownAt(depth - 1) != node)) {
    way.push_back(node);
    node = nodes.Parent(node);
    --depth;
  }
  return depth;
}

}  // namespace

TDirTreeShared::TDirTreeShared(const std::string& dir) : topPath_(dir), prefix_(dir) {
  if (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
}

TDirWalker::TDirWalker(const TDirTreeShared& tree, size_t budget)
    : tree_(tree), ownTop_(tree.top_.Duplicate()), top_(&ownTop_), budget_(budget) {}

TDirWalker::TDirWalker(const TDirTreeShared& tree, size_t budget, TOwnersWalker /*owners*/)
    : tree_(tree), top_(&tree.top_), budget_(budget) {}

// The budget is taken (and the descriptor limit raised) before the top is opened.
TDirTree::TDirTree(const std::string& dir, TTopParent topParent)
    : TDirTreeShared(dir), TDirWalker(*this, TakeDescriptorBudget(), TOwnersWalker{}) {
  OpenTop(topParent);
}

void TDirTreeShared::OpenTop(TTopParent topParent) {
  // An empty path names no directory (and must not become the root's).
  if (topPath_.empty()) {
    topError_ = ENOENT;
    top_ = TDirFd::Unopened(ENOENT);
    return;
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
  top_ = parent.IsOpen() ? parent.OpenNamed(topName_.c_str()) : TDirFd::Unopened(parent.Error());
  if (!top_.IsOpen()) {
    topError_ = top_.Error();
    return;
  }
  TEntryStatus status;
  // Without the top's identity its entry could not be recognised: the top
  // then cannot be removed, as without a parent held.
  if (StatDir(top_, status) != 0) return;
  topIdentity_ = {status.device, status.inode};
  if (topParent == tpHold) topParent_ = std::move(parent);
}

void TDirTreeShared::LeaveOut(std::vector<TDirIdentity> dirs) {
  std::sort(dirs.begin(), dirs.end());
  leftOut_ = std::move(dirs);
}

void TDirWalker::ThrowOutOfResources(uint32_t node, int error) {
  throw EOutOfResources("Cannot read the directory " + DoubleQuoted(PathOf(node)) + ": " + std::strerror(error));
}

void TDirWalker::LimitDescriptors(size_t budget) {
  budget_ = budget;
  while (openAncestors_ > budget_ && DropShallowest(chain_.size())) {
  }
}

std::string_view TDirWalker::PathOf(uint32_t node) {
  if (node == TDirNodes::kTop) return tree_.topPath_;
  // Keep the part of the last path that leads to an ancestor of `node`, and
  // append the names from there down.
  const uint32_t depth = WayBelowKnown(
      tree_.nodes_, node, pathNodes_.size(), [this](uint32_t level) { return pathNodes_[level]; }, way_);
  pathNodes_.resize(depth);
  pathEnds_.resize(depth);
  if (depth == 0) {
    path_.assign(tree_.prefix_);
  } else {
    path_.resize(pathEnds_.back());
  }
  for (size_t i = way_.size(); i-- > 0;) {
    path_ += '/';
    path_ += tree_.nodes_.Name(way_[i]);
    pathNodes_.push_back(way_[i]);
    pathEnds_.push_back(path_.size());
  }
  return path_;
}

void TDirWalker::SetChainTo(uint32_t node) {
  const uint32_t depth = WayBelowKnown(
      tree_.nodes_, node, chain_.size(), [this](uint32_t level) { return chain_[level].node; }, way_);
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
  const TDirFd& parent = index == 0 ? *top_ : chain_[index - 1].fd;
  const size_t parentIndex = index == 0 ? chain_.size() : index - 1;
  for (;;) {
    TDirFd opened = parent.OpenChild(tree_.nodes_.NameText(chain_[index].node));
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
  if (node == TDirNodes::kTop || !top_->IsOpen()) return *top_;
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

TDirFd TDirWalker::OpenMakingRoom(const std::function<TDirFd()>& open, size_t keep) {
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
    if (!top_->IsOpen()) return TDirFd::Unopened(top_->Error());
    opened = OpenMakingRoom([this] { return top_->Reopen(); }, chain_.size());
  } else {
    const TDirFd& parent = Reach(tree_.nodes_.Parent(node));
    if (!parent.IsOpen()) return TDirFd::Unopened(parent.Error());
    // The parent is the deepest ancestor reached, or the top when there is none.
    const size_t parentIndex = tree_.nodes_.Parent(node) == TDirNodes::kTop ? chain_.size() : chain_.size() - 1;
    const char* name = tree_.nodes_.NameText(node);
    opened = OpenMakingRoom([&] { return parent.OpenChild(name); }, parentIndex);
  }
  if (!opened.IsOpen() && IsOutOfResources(opened.Error())) ThrowOutOfResources(node, opened.Error());
  return opened;
}

int32_t TDirWalker::CountEntries(uint32_t node, int32_t limit) { return CountEntriesOtherThan(node, limit, nullptr); }

int TDirWalker::RemoveDir(uint32_t node) {
  if (node == TDirNodes::kTop) {
    if (!tree_.topParent_.IsOpen()) return EBADF;
    // The name may have been given to another directory since the top was
    // opened (or the parent's own name to another parent, which the
    // descriptor held does not follow): only the directory swept may go.
    TEntryStatus status;
    const int error = StatEntry(tree_.topParent_, tree_.topName_.c_str(), status);
    if (error != 0) return error;
    if (!status.isDirectory || TDirIdentity{status.device, status.inode} != tree_.topIdentity_) return ESTALE;
    return RemoveChildDir(tree_.topParent_, tree_.topName_.c_str());
  }
  const TDirFd& parent = Reach(tree_.nodes_.Parent(node));
  return parent.IsOpen() ? RemoveChildDir(parent, tree_.nodes_.NameText(node)) : parent.Error();
}

bool TDirWalker::EntriesExaminable(uint32_t node) {
  if (node == TDirNodes::kTop) return false;  // named by the user, maybe through a link: read it
  const TDirFd& parent = Reach(tree_.nodes_.Parent(node));
  return parent.IsOpen() && MayReadAndSearch(parent, tree_.nodes_.NameText(node));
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
  TEntryStatus status;
  if (node == TDirNodes::kTop) {
    // The top was named by the user, who may have named it through a link:
    // it is gone when the name no longer leads to a directory.
    if (!tree_.topParent_.IsOpen()) return false;
    const int error = StatEntryFollowingLink(tree_.topParent_, tree_.topName_.c_str(), status);
    return error != 0 ? IsGoneError(error) : !status.isDirectory;
  }
  const TDirFd& parent = Reach(tree_.nodes_.Parent(node));
  if (!parent.IsOpen()) return IsGoneError(parent.Error());
  const int error = StatEntry(parent, tree_.nodes_.NameText(node), status);
  if (error != 0) return IsGoneError(error);
  // A link in the directory's place is not followed, so it is not known to be
  // gone: it may lead to a directory.
  return !status.isDirectory && !status.isSymbolicLink;
}

int32_t TDirWalker::CountEntriesOtherThan(uint32_t node, int32_t limit,
                                          const std::function<bool(std::string_view name)>& passOver) {
  const TDirFd dir = Open(node);
  if (!dir.IsOpen()) return 0;
  int32_t count = 0;
  // A count that stops early needs only the first entries, unless some are passed over.
  TDirReader reader(dir, limit <= 4 && !passOver ? TDirReader::rbFew : TDirReader::rbMany);
  TDirEntry entry{};
  while (count < limit && reader.Next(entry)) {
    if (IsDotOrDotDot(entry.name) || (passOver && passOver(std::string_view(entry.name, entry.nameLength)))) continue;
    // Only entries that can be examined count: without search permission on
    // the directory none can, and the directory holds nothing for the sweep.
    TEntryStatus status;
    const int error = StatEntry(dir, entry.name, status);
    if (error == 0) {
      ++count;
    } else if (error == EACCES) {
      break;
    }
  }
  return count;
}
