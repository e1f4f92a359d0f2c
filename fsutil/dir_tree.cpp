// Resolution of paths below a held directory, with a small cache of the
// descriptors along the last path: walks visit neighbours one after another,
// so most lookups open one directory or none.
#include "fsutil/dir_tree.h"

#include <cerrno>

namespace {

// Nothing has the name, or a component of the path is no directory. A link
// met on the way (ELOOP) proves nothing: what it leads to may be a directory.
bool IsGoneError(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

TDirTree::TDirTree(const std::string& dir) : budget_(DescriptorBudget()) {
  topPath_ = dir;
  prefix_ = dir;
  if (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
  root_ = TDirFd::OpenPath(dir);
}

void TDirTree::JoinPath(std::string_view dirPath, std::string_view name, std::string& path) {
  path.assign(dirPath);
  path += '/';
  path += name;
}

bool TDirTree::IsTop(std::string_view path) const {
  return path == prefix_ || (path.size() == prefix_.size() + 1 && path.back() == '/' && path.starts_with(prefix_));
}

bool TDirTree::Split(std::string_view path, std::vector<std::string_view>& names) const {
  names.clear();
  if (IsTop(path)) return true;
  if (path.size() <= prefix_.size() + 1 || !path.starts_with(prefix_) || path[prefix_.size()] != '/') return false;
  std::string_view rest = path.substr(prefix_.size() + 1);
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty()) return false;
    names.push_back(name);
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool TDirTree::DropShallowest(size_t keep) {
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i != keep && chain_[i].fd.IsOpen()) {
      chain_[i].fd.Close();
      --openLinks_;
      return true;
    }
  }
  return false;
}

bool TDirTree::OpenLink(size_t index) {
  const TDirFd& parent = index == 0 ? root_ : chain_[index - 1].fd;
  const size_t parentIndex = index == 0 ? chain_.size() : index - 1;
  for (;;) {
    TDirFd opened = parent.OpenChild(chain_[index].name.c_str());
    if (opened.IsOpen()) {
      chain_[index].fd = std::move(opened);
      ++openLinks_;
      while (openLinks_ > budget_ && DropShallowest(index)) {
      }
      return true;
    }
    // Out of descriptors: give one of ours back and try again.
    if ((errno == EMFILE || errno == ENFILE) && DropShallowest(parentIndex)) continue;
    return false;
  }
}

const TDirFd* TDirTree::LinkFd(size_t index) {
  if (chain_[index].fd.IsOpen()) return &chain_[index].fd;
  size_t first = index;
  while (first > 0 && !chain_[first - 1].fd.IsOpen()) --first;
  for (size_t i = first; i <= index; ++i) {
    if (!OpenLink(i)) return nullptr;
  }
  return &chain_[index].fd;
}

const TDirFd* TDirTree::ReachNames(const std::vector<std::string_view>& names, size_t count) {
  if (!root_.IsOpen()) {
    errno = EBADF;
    return nullptr;
  }
  size_t common = 0;
  while (common < count && common < chain_.size() && chain_[common].name == names[common]) ++common;
  while (chain_.size() > common) {
    if (chain_.back().fd.IsOpen()) --openLinks_;
    chain_.pop_back();
  }
  for (size_t i = common; i < count; ++i) {
    chain_.push_back({std::string(names[i]), TDirFd()});
    if (LinkFd(i) == nullptr) {
      const int error = errno;
      chain_.pop_back();
      errno = error;
      return nullptr;
    }
  }
  return count == 0 ? &root_ : LinkFd(count - 1);
}

const TDirFd* TDirTree::Reach(std::string_view path) {
  if (!Split(path, names_)) {
    errno = ENOENT;
    return nullptr;
  }
  return ReachNames(names_, names_.size());
}

TDirFd TDirTree::Open(std::string_view path) {
  if (!Split(path, names_)) {
    errno = ENOENT;
    return TDirFd();
  }
  if (names_.empty()) {
    if (!root_.IsOpen()) return TDirFd();
    return OpenMakingRoom([this] { return root_.Reopen(); }, chain_.size());
  }
  const TDirFd* parent = ReachNames(names_, names_.size() - 1);
  if (parent == nullptr) return TDirFd();
  nameBuffer_.assign(names_.back());
  // The parent is the last link reached, or the top when there is none.
  const size_t parentIndex = names_.size() >= 2 ? names_.size() - 2 : chain_.size();
  return OpenMakingRoom([&] { return parent->OpenChild(nameBuffer_.c_str()); }, parentIndex);
}

TDirFd TDirTree::OpenMakingRoom(const std::function<TDirFd()>& open, size_t keep) {
  for (;;) {
    TDirFd opened = open();
    // Out of descriptors: the limit may be lower, or more of it taken (by
    // descriptors the process inherited, say), than the budget assumed.
    // Give one of ours back and try again.
    if (opened.IsOpen() || (errno != EMFILE && errno != ENFILE)) return opened;
    const int error = errno;
    if (!DropShallowest(keep)) {
      errno = error;
      return opened;
    }
  }
}

int32_t TDirTree::CountEntries(std::string_view path, int32_t limit) {
  const TDirFd dir = Open(path);
  if (!dir.IsOpen()) return 0;
  int32_t count = 0;
  // A count that stops early needs only the first entries.
  TDirReader reader(dir, limit <= 4 ? TDirReader::rbFew : TDirReader::rbMany);
  TDirEntry entry{};
  while (count < limit && reader.Next(entry)) {
    if (entry.name[0] == '.' && (entry.nameLength == 1 || (entry.nameLength == 2 && entry.name[1] == '.'))) continue;
    // Only entries that can be examined count: without search permission on
    // the directory none can, and the directory holds nothing for the sweep.
    TEntryStatus status;
    if (StatEntry(dir, entry.name, status)) {
      ++count;
    } else if (errno == EACCES) {
      break;
    }
  }
  return count;
}

TDirFd TDirTree::OpenTopParent(std::string& name) {
  // The top's own name is its last component: a top typed as "dir//" still
  // ends in "/" after the one that the prefix lost.
  const std::string_view top(prefix_.data(), prefix_.find_last_not_of('/') + 1);
  if (top.empty()) {
    errno = EBUSY;  // the root directory has no parent to remove it from
    return TDirFd();
  }
  const size_t slash = top.rfind('/');
  name = top.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : std::string(top.substr(0, slash));
  return OpenMakingRoom([&] { return TDirFd::OpenPath(parentPath); }, chain_.size());
}

int TDirTree::RemoveDir(std::string_view path) {
  if (!Split(path, names_)) return ENOENT;
  if (names_.empty()) {
    std::string name;
    const TDirFd parent = OpenTopParent(name);
    return parent.IsOpen() ? RemoveChildDir(parent, name.c_str()) : errno;
  }
  const TDirFd* parent = ReachNames(names_, names_.size() - 1);
  if (parent == nullptr) return errno;
  nameBuffer_.assign(names_.back());
  return RemoveChildDir(*parent, nameBuffer_.c_str());
}

bool TDirTree::DirGone(std::string_view path) {
  if (!Split(path, names_)) return false;
  TEntryStatus status;
  if (names_.empty()) {
    // The top was named by the user, who may have named it through a link:
    // it is gone when the name no longer leads to a directory.
    std::string name;
    const TDirFd parent = OpenTopParent(name);
    if (!parent.IsOpen()) return IsGoneError(errno);
    if (!StatEntryFollowingLink(parent, name.c_str(), status)) return IsGoneError(errno);
    return !status.isDirectory;
  }
  const TDirFd* parent = ReachNames(names_, names_.size() - 1);
  if (parent == nullptr) return IsGoneError(errno);
  nameBuffer_.assign(names_.back());
  if (!StatEntry(*parent, nameBuffer_.c_str(), status)) return IsGoneError(errno);
  // A link in the directory's place is not followed, so it is not known to be
  // gone: it may lead to a directory.
  return !status.isDirectory && !status.isSymbolicLink;
}
