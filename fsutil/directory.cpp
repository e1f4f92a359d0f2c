// The directory system calls of the tree walk.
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
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kReadBufferSize = size_t{32} * 1024;
constexpr int kChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kPathFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kNameOnlyFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// openat(), repeated while a signal interrupts it; the errno value of a failure
// is read by the caller at once.
int OpenRetrying(int dirFd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dirFd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Copies what the walk needs out of a struct stat.
void FillStatus(const struct stat& st, TEntryStatus& status) {
  status.isDirectory = S_ISDIR(st.st_mode);
  status.isSymbolicLink = S_ISLNK(st.st_mode);
  status.linkCount = st.st_nlink;
  status.device = st.st_dev;
  status.inode = st.st_ino;
}

// The whole of a small file of /proc; empty when it cannot be read.
std::string ReadProcFile(const char* path) {
  std::string text;
  const int fd = OpenRetrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end, or an error: what was read is all there is
    text.append(chunk, static_cast<size_t>(got));
  }
  // Only read from: a failed close loses nothing.
  (void)::close(fd);
  return text;
}

// A path of the mount table, its blanks, tabs, line feeds and backslashes
// written there as octal escapes ("\040"), as it is.
std::string UnescapedMountPath(std::string_view field) {
  std::string path;
  for (size_t at = 0; at < field.size(); ++at) {
    const bool octal = field[at] == '\\' && at + 3 < field.size() && field[at + 1] >= '0' && field[at + 1] <= '3';
    if (octal) {
      path += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 + (field[at + 3] - '0'));
      at += 3;
    } else {
      path += field[at];
    }
  }
  return path;
}

}  // namespace

TDirFd TDirFd::FromCall(int fd) {
  TDirFd result;
  if (fd >= 0) {
    result.fd_ = fd;
  } else {
    result.error_ = errno;
  }
  return result;
}

TDirFd TDirFd::Unopened(int error) {
  TDirFd result;
  result.error_ = error;
  return result;
}

TDirFd& TDirFd::operator=(TDirFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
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

TDirFd TDirFd::OpenPath(const std::string& path) { return OpenPathWith(path, kPathFlags); }

TDirFd TDirFd::OpenPathOnly(const std::string& path) { return OpenPathWith(path, kNameOnlyFlags); }

TDirFd TDirFd::OpenPathWith(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return FromCall(OpenRetrying(AT_FDCWD, path.c_str(), flags));
  // The kernel refuses whole paths of PATH_MAX bytes or more: walk them in
  // pieces that end at a "/", each opened relative to the previous one. A
  // piece without a "/" in reach is handed over whole: the kernel judges it.
  TDirFd current = FromCall(OpenRetrying(AT_FDCWD, path[0] == '/' ? "/" : ".", kPathFlags));
  size_t begin = path[0] == '/' ? 1 : 0;
  while (current.IsOpen() && begin < path.size()) {
    if (path[begin] == '/') {  // "a//b" names what "a/b" does
      ++begin;
      continue;
    }
    size_t end = std::min(path.size(), begin + PATH_MAX / 2);
    if (end < path.size()) {
      const size_t slash = path.rfind('/', end);
      end = slash != std::string::npos && slash > begin ? slash : std::min(path.size(), path.find('/', begin));
    }
    const std::string piece = path.substr(begin, end - begin);
    current = FromCall(OpenRetrying(current.Get(), piece.c_str(), end < path.size() ? kPathFlags : flags));
    begin = end + 1;
  }
  return current;
}

TDirFd TDirFd::OpenChild(const char* name) const {
  TDirFd child = FromCall(OpenRetrying(fd_, name, kChildFlags));
  if (child.error_ == ENOTDIR) {
    // With O_DIRECTORY the kernel reports a symbolic link as ENOTDIR, like a
    // file; callers must tell the two apart, since a link may lead to a directory.
    struct stat st {};
    if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) child.error_ = ELOOP;
  }
  return child;
}

TDirFd TDirFd::OpenNamed(const char* name) const { return FromCall(OpenRetrying(fd_, name, kPathFlags)); }

TDirFd TDirFd::Reopen() const { return FromCall(OpenRetrying(fd_, ".", kPathFlags)); }

TDirFd TDirFd::ParentOnly() const { return FromCall(OpenRetrying(fd_, "..", kNameOnlyFlags)); }

TDirFd TDirFd::Duplicate() const {
  if (fd_ < 0) return Unopened(error_);
  return FromCall(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

// struct dirent64 holds only 255 bytes of name; a longer one does not fit
// it, and the kernel refuses a read whose buffer cannot hold the next record
// (EINVAL).
static_assert(offsetof(struct dirent64, d_name) == 19, "the record's header as kLongestEntryRecord counts it");

TDirReader::TDirReader(const TDirFd& dir, TBatch batch, TDirCalls& calls)
    : dir_(dir), calls_(calls), bufferSize_(batch == rbFew ? sizeof few_ : kReadBufferSize) {
  if (batch == rbFew) {
    buffer_ = few_;
  } else {
    many_.reset(new char[bufferSize_]);
    buffer_ = many_.get();
  }
}

TDirReader::~TDirReader() = default;

[[gnu::noinline]] bool TDirReader::Refill() {
  while (position_ >= filled_) {
    if (finished_) return false;
    size_t got = 0;
    // An error (EINVAL for a record too long for the buffer, EIO, ENOTCONN)
    // is never the end: the caller is told.
    const int error = calls_.ReadEntries(dir_, buffer_, bufferSize_, got);
    if (error != 0 || got == 0) {
      error_ = error;
      finished_ = true;
      return false;
    }
    position_ = 0;
    filled_ = got;
  }
  return true;
}

bool TDirReader::Next(TDirEntry& entry) {
  // Most entries come from the batch at hand: the call for the next one
  // stays out of their way.
  if (position_ >= filled_ && !Refill()) return false;
  const auto* record = reinterpret_cast<const struct dirent64*>(buffer_ + position_);
  position_ += record->d_reclen;
  entry.name = record->d_name;
  entry.nameLength = std::strlen(record->d_name);
  entry.inode = record->d_ino;
  switch (record->d_type) {
    case DT_DIR: entry.kind = ekDirectory; break;
    case DT_UNKNOWN: entry.kind = ekUnknown; break;
    default: entry.kind = ekOther;
  }
  return true;
}

int StatEntry(const TDirFd& parent, const char* name, TEntryStatus& status) {
  struct stat st {};
  if (::fstatat(parent.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  FillStatus(st, status);
  return 0;
}

int StatEntryFollowingLink(const TDirFd& parent, const char* name, TEntryStatus& status) {
  struct stat st {};
  if (::fstatat(parent.Get(), name, &st, 0) != 0) return errno;
  FillStatus(st, status);
  return 0;
}

int StatDir(const TDirFd& dir, TEntryStatus& status) {
  struct stat st {};
  if (::fstat(dir.Get(), &st) != 0) return errno;
  FillStatus(st, status);
  return 0;
}

int RemoveChildDir(const TDirFd& parent, const char* name) {
  return ::unlinkat(parent.Get(), name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool KeepsDirectoryLinkCounts(uint64_t type) {
  switch (type) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC: return true;
    default:
      // btrfs, overlay, network and FUSE file systems may report anything.
      return false;
  }
}

uint64_t FileSystemType(const TDirFd& dir) {
  struct statfs info {};
  if (::fstatfs(dir.Get(), &info) != 0) return 0;
  // f_type is a signed word on some architectures; the numbers are 32 bits.
  return static_cast<uint64_t>(info.f_type) & 0xFFFFFFFFu;
}

uint64_t FileSystemTypeOfChild(const TDirFd& parent, const char* name) {
  const int fd = OpenRetrying(parent.Get(), name, kNameOnlyFlags | O_NOFOLLOW);
  if (fd < 0) return 0;
  struct statfs info {};
  const bool told = ::fstatfs(fd, &info) == 0;
  // A descriptor that only names a directory holds nothing that a failed close could lose.
  (void)::close(fd);
  return told ? static_cast<uint64_t>(info.f_type) & 0xFFFFFFFFu : 0;
}

int ReadDirRecords(const TDirFd& dir, char* buffer, size_t size, size_t& filled) {
  for (;;) {
    // getdents64 tells the end (0) and an error (-1) apart by its result alone.
    const ssize_t got = ::getdents64(dir.Get(), buffer, size);
    if (got >= 0) {
      filled = static_cast<size_t>(got);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

TDirFd TDirCalls::FakeOpenChild(const TDirFd& parent, const char* name) { return parent.OpenChild(name); }
int TDirCalls::FakeReadEntries(const TDirFd& dir, char* buffer, size_t size, size_t& filled) {
  return ReadDirRecords(dir, buffer, size, filled);
}
int TDirCalls::FakeStatEntry(const TDirFd& parent, const char* name, TEntryStatus& status) {
  return ::StatEntry(parent, name, status);
}
int TDirCalls::FakeRemoveChildDir(const TDirFd& parent, const char* name) { return ::RemoveChildDir(parent, name); }
uint64_t TDirCalls::FakeFileSystemType(const TDirFd& dir) { return ::FileSystemType(dir); }
uint64_t TDirCalls::FakeFileSystemTypeOf(const TDirFd& parent, const char* name) {
  return FileSystemTypeOfChild(parent, name);
}
std::vector<uint64_t> TDirCalls::FakeFileSystemTypesBelow(const TDirFd& dir) { return ::FileSystemTypesBelow(dir); }

TDirCalls& RealDirCalls() {
  struct TKernelDirCalls final : TDirCalls {
    TKernelDirCalls() : TDirCalls(TKernel{}) {}
  };
  static TKernelDirCalls calls;
  return calls;
}

size_t TakeDescriptorBudget() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  // The soft limit is often far below the hard one (1024 against a million):
  // a deep tree walks with far fewer reopened directories when it is raised.
  constexpr rlim_t kWanted = rlim_t{1} << 16;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWanted && limit.rlim_max > limit.rlim_cur) {
    struct rlimit raised = limit;
    raised.rlim_cur = std::min(limit.rlim_max, kWanted);
    // Refused, the limit simply stays where it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kWanted / 2;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur) / 2, 4, kWanted / 2);
}

size_t SpareDescriptors() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const size_t most = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
  const TDirFd fds = TDirFd::OpenPath("/proc/self/fd");
  if (!fds.IsOpen()) return most / 2;
  // The descriptor that reads the list is in it, and is counted: it stays
  // open as long as the caller's count matters no more than an instant.
  size_t open = 0;
  TDirReader reader(fds);
  TDirEntry entry{};
  while (reader.Next(entry)) {
    if (entry.name[0] != '.') ++open;
  }
  return most > open ? most - open : 0;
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

bool MayReadAndSearch(const TDirFd& parent, const char* name) {
  // A refusal or a failure of the check itself both mean "not known": false.
  return ::faccessat(parent.Get(), name, R_OK | X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

bool IsOutOfResources(int error) { return IsOutOfDescriptors(error) || error == ENOMEM; }

std::vector<TDirIdentity> ProcessRootDirs() {
  std::vector<TDirIdentity> roots;
  struct stat st {};
  if (::stat("/", &st) == 0) roots.push_back({st.st_dev, st.st_ino});
  const TDirFd proc = TDirFd::OpenPath("/proc");
  struct statfs info {};
  // Only the proc file system tells the truth about processes; a directory
  // that merely bears its name is passed over.
  if (proc.IsOpen() && ::fstatfs(proc.Get(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC) {
    TDirReader reader(proc);
    TDirEntry entry{};
    std::string link;
    while (reader.Next(entry)) {
      if (entry.name[0] < '1' || entry.name[0] > '9') continue;  // processes only
      link.assign(entry.name, entry.nameLength);
      link += "/root";
      // A process that ended meanwhile, or whose root this one may not see
      // (EACCES), has nothing to add.
      if (::fstatat(proc.Get(), link.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        roots.push_back({st.st_dev, st.st_ino});
      }
    }
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

int IsRootDir(const TDirFd& dir, std::span<const TDirIdentity> otherRoots, bool& isRoot) {
  struct stat dirStat {};
  struct stat rootStat {};
  if (::fstat(dir.Get(), &dirStat) != 0 || ::stat("/", &rootStat) != 0) return errno;
  const TDirIdentity identity{dirStat.st_dev, dirStat.st_ino};
  isRoot = identity == TDirIdentity{rootStat.st_dev, rootStat.st_ino} ||
           std::find(otherRoots.begin(), otherRoots.end(), identity) != otherRoots.end();
  return 0;
}

std::vector<TDirIdentity> DirAndItsAncestors(const TDirFd& dir) {
  std::vector<TDirIdentity> identities;
  struct stat st {};
  if (::fstat(dir.Get(), &st) != 0) return identities;
  identities.push_back({st.st_dev, st.st_ino});
  // ".." of "/" is "/" itself (so is it of a chroot's top): the way up ends
  // where a directory is its own parent.
  TDirFd current = dir.ParentOnly();
  while (current.IsOpen() && ::fstat(current.Get(), &st) == 0) {
    const TDirIdentity identity{st.st_dev, st.st_ino};
    if (identity == identities.back()) break;
    identities.push_back(identity);
    current = current.ParentOnly();
  }
  return identities;
}

std::vector<uint64_t> FileSystemTypesBelow(const TDirFd& dir) {
  std::vector<uint64_t> types;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir.Get());
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target || target[0] != '/') return types;
  std::string below(target, static_cast<size_t>(length));
  if (below.back() != '/') below += '/';
  const std::string table = ReadProcFile("/proc/self/mountinfo");
  // Each line: ID, parent ID, major:minor, root, mount point, ...
  for (size_t begin = 0; begin < table.size();) {
    const size_t end = std::min(table.find('\n', begin), table.size());
    std::string_view line(table.data() + begin, end - begin);
    begin = end + 1;
    for (int field = 0; field < 4 && !line.empty(); ++field)
      line.remove_prefix(std::min(line.find(' ') + 1, line.size()));
    const std::string mountPoint = UnescapedMountPath(line.substr(0, line.find(' ')));
    if (mountPoint.size() <= below.size() || !mountPoint.starts_with(below)) continue;
    // Below `dir`, so reached from it by a relative path.
    const int fd = OpenRetrying(dir.Get(), mountPoint.c_str() + below.size(), kNameOnlyFlags);
    if (fd < 0) continue;  // covered by another mount, or gone: nothing to tell
    struct statfs info {};
    if (::fstatfs(fd, &info) == 0) types.push_back(static_cast<uint64_t>(info.f_type) & 0xFFFFFFFFu);
    // A descriptor that only names a directory holds nothing that a failed close could lose.
    (void)::close(fd);
  }
  return types;
}

int MaySearchDir(const TDirFd& dir) {
  // Looking up any name below a directory, "." included, takes search
  // permission on it, so this fails exactly where no entry could be examined.
  struct stat st {};
  return ::fstatat(dir.Get(), ".", &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}
