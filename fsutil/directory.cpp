// Every system call of the program that touches a directory.
#include "fsutil/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

namespace {

constexpr size_t kReadBufferSize = 32 * 1024;
constexpr int kChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kPathFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int OpenRetrying(int dirFd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dirFd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void FillStatus(const struct stat& st, TEntryStatus& status) {
  status.isDirectory = S_ISDIR(st.st_mode);
  status.isSymbolicLink = S_ISLNK(st.st_mode);
  status.linkCount = st.st_nlink;
  status.device = st.st_dev;
}

}  // namespace

TDirFd& TDirFd::operator=(TDirFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TDirFd::Close() noexcept {
  if (fd_ >= 0) {
    // close() of a directory descriptor cannot lose data; its result tells nothing useful.
    (void)::close(fd_);
    fd_ = -1;
  }
}

TDirFd TDirFd::OpenPath(const std::string& path) {
  if (path.size() < PATH_MAX) return TDirFd(OpenRetrying(AT_FDCWD, path.c_str(), kPathFlags));
  // The kernel refuses whole paths of PATH_MAX bytes or more: walk them in
  // pieces that end at a "/", each opened relative to the previous one.
  TDirFd current(OpenRetrying(AT_FDCWD, path[0] == '/' ? "/" : ".", kPathFlags));
  size_t begin = path[0] == '/' ? 1 : 0;
  while (current.IsOpen() && begin < path.size()) {
    size_t end = std::min(path.size(), begin + PATH_MAX / 2);
    if (end < path.size()) {
      const size_t slash = path.rfind('/', end);
      if (slash == std::string::npos || slash <= begin) {
        errno = ENAMETOOLONG;
        return TDirFd();
      }
      end = slash;
    }
    const std::string piece = path.substr(begin, end - begin);
    current = TDirFd(OpenRetrying(current.Get(), piece.c_str(), kPathFlags));
    begin = end + 1;
  }
  return current;
}

TDirFd TDirFd::OpenChild(const char* name) const {
  const int fd = OpenRetrying(fd_, name, kChildFlags);
  if (fd < 0 && errno == ENOTDIR) {
    // With O_DIRECTORY the kernel reports a symbolic link as ENOTDIR, like a
    // file; callers must tell the two apart, since a link may lead to a directory.
    struct stat st {};
    if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
    } else {
      errno = ENOTDIR;
    }
  }
  return TDirFd(fd);
}

TDirFd TDirFd::Reopen() const { return TDirFd(OpenRetrying(fd_, ".", kPathFlags)); }

// struct dirent64 has room for the longest name, so one always fits.
TDirReader::TDirReader(const TDirFd& dir, TBatch batch)
    : fd_(dir.Get()), bufferSize_(batch == rbFew ? sizeof(struct dirent64) : kReadBufferSize) {
  buffer_.reset(new char[bufferSize_]);
}

TDirReader::~TDirReader() = default;

bool TDirReader::Next(TDirEntry& entry) {
  while (position_ >= filled_) {
    if (finished_) return false;
    // errno is reset so that the end of the directory and an error can be told apart.
    errno = 0;
    const ssize_t got = ::getdents64(fd_, buffer_.get(), bufferSize_);
    if (got < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      finished_ = true;
      return false;
    }
    if (got == 0) {
      finished_ = true;
      return false;
    }
    position_ = 0;
    filled_ = static_cast<size_t>(got);
  }
  const auto* record = reinterpret_cast<const struct dirent64*>(buffer_.get() + position_);
  position_ += record->d_reclen;
  entry.name = record->d_name;
  entry.nameLength = std::strlen(record->d_name);
  switch (record->d_type) {
    case DT_DIR:
      entry.kind = ekDirectory;
      break;
    case DT_UNKNOWN:
      entry.kind = ekUnknown;
      break;
    default:
      entry.kind = ekOther;
  }
  return true;
}

bool StatEntry(const TDirFd& parent, const char* name, TEntryStatus& status) {
  struct stat st {};
  if (::fstatat(parent.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  FillStatus(st, status);
  return true;
}

bool StatEntryFollowingLink(const TDirFd& parent, const char* name, TEntryStatus& status) {
  struct stat st {};
  if (::fstatat(parent.Get(), name, &st, 0) != 0) return false;
  FillStatus(st, status);
  return true;
}

bool StatDir(const TDirFd& dir, TEntryStatus& status) {
  struct stat st {};
  if (::fstat(dir.Get(), &st) != 0) return false;
  FillStatus(st, status);
  return true;
}

int RemoveChildDir(const TDirFd& parent, const char* name) {
  return ::unlinkat(parent.Get(), name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool KeepsDirectoryLinkCounts(const TDirFd& dir) {
  struct statfs info {};
  if (::fstatfs(dir.Get(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
      return true;
    default:
      // btrfs, overlay, network and FUSE file systems may report anything.
      return false;
  }
}

size_t DescriptorBudget() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur) / 2, 4, 1024);
}

bool ExaminesEveryEntry() {
  // The effective capability set as the kernel reports it for this process.
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return false;
  unsigned long long effective = 0;
  bool found = false;
  char line[256];
  while (!found && std::fgets(line, sizeof line, status) != nullptr) {
    found = std::sscanf(line, "CapEff: %llx", &effective) == 1;
  }
  // Reading /proc cannot lose data; the result of fclose tells nothing here.
  (void)std::fclose(status);
  constexpr unsigned long long kDacOverride = 1ull << 1;
  constexpr unsigned long long kDacReadSearch = 1ull << 2;
  return found && (effective & (kDacOverride | kDacReadSearch)) != 0;
}

bool IsRootDir(const TDirFd& dir, bool& isRoot) {
  struct stat dirStat {};
  struct stat rootStat {};
  if (::fstat(dir.Get(), &dirStat) != 0 || ::stat("/", &rootStat) != 0) return false;
  isRoot = dirStat.st_dev == rootStat.st_dev && dirStat.st_ino == rootStat.st_ino;
  return true;
}

bool MaySearchDir(const TDirFd& dir) {
  // Looking up any name below a directory, "." included, takes search
  // permission on it, so this fails exactly where no entry could be examined.
  struct stat st {};
  return ::fstatat(dir.Get(), ".", &st, AT_SYMLINK_NOFOLLOW) == 0;
}
