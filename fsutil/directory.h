// The directory system calls of the tree walk: a descriptor owner, an entry
// reader, and "descriptor plus one name" operations. Two path-based looks
// live elsewhere and say so: DirExists (common/) and getcwd() for the
// working directory (ExpandStartDir's, app/start_dir.cpp). Nothing here
// follows a symbolic link except OpenPath and StatEntryFollowingLink, which
// serve a directory the user named.
//
// Errors travel one way: an operation returns the errno value of the failed
// call (0 for success) and gives its results by out-parameter, and a
// descriptor that could not be opened carries it; a query that cannot tell says false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Owns one directory descriptor and closes it when destroyed or reassigned.
// An unopened one holds the error that kept it from opening (0 for one that
// was never asked to open).
class TDirFd {
 public:
  TDirFd() = default;
  ~TDirFd() { Close(); }
  TDirFd(TDirFd&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }
  TDirFd& operator=(TDirFd&& other) noexcept;
  TDirFd(const TDirFd&) = delete;
  TDirFd& operator=(const TDirFd&) = delete;

  // Opens the directory at `path`, following symbolic links in it as the
  // kernel does; paths longer than PATH_MAX are opened piece by piece.
  // Unopened (with the error) when it is not a directory or cannot be opened.
  static TDirFd OpenPath(const std::string& path);
  // A descriptor that only names the directory at `path` (O_PATH), following
  // symbolic links as OpenPath does: enough to examine and remove entries
  // of it and to open them, without read permission on it.
  static TDirFd OpenPathOnly(const std::string& path);
  // Opens the entry `name` of this directory as a directory for reading,
  // following a symbolic link: for a directory the user named.
  TDirFd OpenNamed(const char* name) const;
  // Opens the subdirectory `name` of this directory without following a
  // symbolic link. Unopened otherwise, with ELOOP for a link, ENOTDIR for
  // another kind of entry, ENOENT when nothing has that name.
  TDirFd OpenChild(const char* name) const;
  // A second descriptor of the same directory, positioned at its start.
  TDirFd Reopen() const;
  // A descriptor that only names (O_PATH) the directory above this one, its "..".
  TDirFd ParentOnly() const;
  // A second descriptor of the same open file description (dup): it shares
  // the reading position, and unlike Reopen needs no search permission.
  // Unopened with this one's error when this one is unopened.
  TDirFd Duplicate() const;
  // An unopened descriptor that passes on `error`, the errno value of a call
  // that kept the directory out of reach.
  static TDirFd Unopened(int error);

  bool IsOpen() const { return fd_ >= 0; }
  // 0 when open; otherwise the errno value of the failed open.
  int Error() const { return error_; }
  int Get() const { return fd_; }
  void Close() noexcept;

 private:
  // The outcome of an openat(): the descriptor, or the errno value it left.
  static TDirFd FromCall(int fd);
  // OpenPath with the open flags `flags` for the directory at the end.
  static TDirFd OpenPathWith(const std::string& path, int flags);

  int fd_ = -1;
  int error_ = 0;
};

// What the directory entry itself says about an entry's kind.
enum TEntryKind : int32_t { ekUnknown = 0, ekDirectory = 1, ekOther = 2 };

struct TDirEntry {
  const char* name;  // NUL-terminated; valid until the next call of Next()
  size_t nameLength;
  TEntryKind kind;  // ekUnknown where the file system does not say
  // The inode the directory entry names: on a mount point that of the
  // directory covered, not of the root mounted there, which a look gives.
  uint64_t inode;
};

// Whether `name` is "." or "..", the two entries every directory holds.
inline bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

class TDirCalls;
// The calls of the kernel itself: what every walk uses outside the tests.
TDirCalls& RealDirCalls();

// The longest name any file system gives a directory entry, in bytes: FUSE
// allows 1,024 (ntfs-3g and rclone mounts give such names), Linux's own 255.
inline constexpr size_t kLongestEntryName = 1024;
// The bytes of a getdents64 record of such a name: its header of 19 bytes,
// the name and its NUL, rounded up to 8.
inline constexpr size_t kLongestEntryRecord = (19 + kLongestEntryName + 1 + 7) / 8 * 8;

// Reads the entries of an open directory in the order the kernel delivers
// them, "." and ".." included, through `calls`. Reading starts where the
// descriptor stands: at the beginning for a freshly opened one.
class TDirReader {
 public:
  // How much the kernel is asked for at a time: plenty, for reading whole
  // directories, or the least that still holds an entry of the longest name,
  // for a caller that only wants the first few (the kernel then prepares no more).
  enum TBatch : int32_t { rbMany = 0, rbFew = 1 };
  explicit TDirReader(const TDirFd& dir, TBatch batch = rbMany, TDirCalls& calls = RealDirCalls());
  ~TDirReader();
  TDirReader(const TDirReader&) = delete;
  TDirReader& operator=(const TDirReader&) = delete;
  // The next entry; false at the end or when reading failed (see Error()).
  bool Next(TDirEntry& entry);
  // 0, or the errno value of the read that failed.
  int Error() const { return error_; }

 private:
  // Reads the next batch when the one at hand is used up; false at the end
  // or when reading failed.
  bool Refill();

  const TDirFd& dir_;
  TDirCalls& calls_;
  // rbFew reads into few_, which needs no allocation; rbMany into many_.
  std::unique_ptr<char[]> many_;
  alignas(8) char few_[kLongestEntryRecord];
  char* buffer_;
  size_t bufferSize_;
  size_t position_ = 0;
  size_t filled_ = 0;
  bool finished_ = false;
  int error_ = 0;
};

// The metadata of an entry, examined without following a symbolic link.
struct TEntryStatus {
  bool isDirectory = false;
  bool isSymbolicLink = false;
  uint64_t linkCount = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// A directory's identity: its device and inode.
struct TDirIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const TDirIdentity&) const = default;
  friend bool operator<(const TDirIdentity& one, const TDirIdentity& other) {
    return one.device != other.device ? one.device < other.device : one.inode < other.inode;
  }
};

// The calls a walk makes on the tree, behind one interface so that tests can
// put a fake in their place: reach a directory, read its entries, examine an
// entry, remove one, tell the file system's type. Each returns what the
// function of the same name below does; every one may be called from many
// threads at once.
class TDirCalls {
 public:
  // The subdirectory `name` of `parent`, as TDirFd::OpenChild opens it.
  virtual TDirFd OpenChild(const TDirFd& parent, const char* name) = 0;
  // The next entries of `dir` into `buffer` (getdents64 records): 0 with
  // `filled` the bytes given (0 at the end), or the errno value.
  virtual int ReadEntries(const TDirFd& dir, char* buffer, size_t size, size_t& filled) = 0;
  virtual int StatEntry(const TDirFd& parent, const char* name, TEntryStatus& status) = 0;
  virtual int RemoveChildDir(const TDirFd& parent, const char* name) = 0;
  virtual uint64_t FileSystemType(const TDirFd& dir) = 0;
  // FileSystemTypeOfChild.
  virtual uint64_t FileSystemTypeOf(const TDirFd& parent, const char* name) = 0;

 protected:
  ~TDirCalls() = default;
};

// fstatat(parent, name, AT_SYMLINK_NOFOLLOW): 0, or the errno value.
int StatEntry(const TDirFd& parent, const char* name, TEntryStatus& status);
// The same, following a symbolic link: for a directory the user named.
int StatEntryFollowingLink(const TDirFd& parent, const char* name, TEntryStatus& status);
// fstat of the open directory itself: 0, or the errno value.
int StatDir(const TDirFd& dir, TEntryStatus& status);
// unlinkat(parent, name, AT_REMOVEDIR): 0, or the errno value.
int RemoveChildDir(const TDirFd& parent, const char* name);
// Whether a file system of type `type` (FileSystemType) keeps the classic link
// count of directories (2 plus the number of subdirectories), so that a count
// of 2 proves a directory holds no subdirectory.
bool KeepsDirectoryLinkCounts(uint64_t type);
// The type of the file system holding `dir`: the magic number fstatfs() tells
// (as <linux/magic.h> names them), 0 when it cannot be read.
uint64_t FileSystemType(const TDirFd& dir);
// The same of the directory `name` in `parent`, looked at through a descriptor
// that only names it (O_PATH), so nothing is read there.
uint64_t FileSystemTypeOfChild(const TDirFd& parent, const char* name);
// How many directory descriptors a walk may keep open at once: half of the
// process's descriptor limit, after raising its soft limit towards the hard
// one (up to 65,536), as far as the system lets it.
size_t TakeDescriptorBudget();
// How many more descriptors the process may open now: its soft limit less
// the descriptors /proc/self/fd lists; half the limit when that cannot be read.
size_t SpareDescriptors();
// Whether the process may examine every entry of every directory whatever the
// permissions say (it holds CAP_DAC_READ_SEARCH or CAP_DAC_OVERRIDE, as root
// normally does): then an entry that exists can always be examined.
bool ExaminesEveryEntry();
// Whether the process may read the entry `name` of `parent` as a directory
// and search it (faccessat with R_OK | X_OK for the effective ids, not
// following a symbolic link): then every entry it holds can be listed and examined.
bool MayReadAndSearch(const TDirFd& parent, const char* name);
// Whether `error` says the process ran out of descriptors (its own limit or
// the system's), so that closing one of its own may let a retry succeed.
bool IsOutOfDescriptors(int error);
// Whether `error` says the process or the system ran out of descriptors or
// memory: not that the directory cannot be reached, only that it was not now.
bool IsOutOfResources(int error);
// The root directories of this process ("/") and of every process that /proc
// lists, as far as they may be examined (each /proc/PID/root followed), sorted
// and each once. A process whose root this one may not examine (another
// user's, for an unprivileged process) is passed over, and so is all of /proc
// where none of the proc file system is mounted there.
std::vector<TDirIdentity> ProcessRootDirs();
// Whether `dir` is the root directory ("/", inside a chroot its top) or one of
// `otherRoots`, into `isRoot`: 0, or the errno value (`isRoot` untouched).
int IsRootDir(const TDirFd& dir, std::span<const TDirIdentity> otherRoots, bool& isRoot);
// The identities of `dir` and of every directory above it up to "/" (this
// process's root), as ".." leads from it, `dir` first: as far as each ".." can
// be opened and examined.
std::vector<TDirIdentity> DirAndItsAncestors(const TDirFd& dir);
// The types (as FileSystemType tells them) of the file systems mounted below
// `dir`, as this process's mount table (/proc/self/mountinfo) lists them: one
// read of the table and one look at each mount below `dir`, none at the
// directories themselves; empty when the table or the path of `dir` cannot
// be read.
std::vector<uint64_t> FileSystemTypesBelow(const TDirFd& dir);
// Whether the entries of `dir` may be examined (search permission): 0 when
// they may, or the errno value of the look that failed.
int MaySearchDir(const TDirFd& dir);
