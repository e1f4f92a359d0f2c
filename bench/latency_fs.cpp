// A FUSE file system for the benchmark and the tests: it mirrors a directory
// and waits a set time in every call, as a file system whose every call is a
// round trip does, serving the calls on many threads at once. It counts the
// calls in flight and keeps their peak.
//
//   voidnest_latency_fs [--delay-us N] [--threads N] [--cache-s S] [--peak-file FILE]
//                       [--long-names] SOURCE MOUNTPOINT
//
//   --delay-us N    wait N microseconds in every call (default 1000)
//   --threads N     serve at most N calls at once (default 256)
//   --cache-s S     the kernel may keep names and attributes S seconds (default 1)
//   --peak-file F   write the peaks to F when unmounted and on SIGUSR1, which
//                   also starts them again from zero: lines "requests N" (calls
//                   of any kind), "listing N" (opening and reading a directory;
//                   the kernel closes it in the background, after the caller
//                   has gone on) and "removals N" (rmdir)
//   --long-names    an entry of the source whose name begins with "long." (and
//                   does not end in "x") shows under that name followed by "x"
//                   up to 1,024 bytes, the longest name FUSE allows
//
// Runs in the foreground until SIGTERM, SIGINT or SIGHUP ends it, which
// unmounts it; taken away by fusermount3 -u instead, it may hang as it ends
// (libfuse reports the aborted reads of its threads with perror while it
// cancels them). Built only where libfuse3 is found.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// What a call is, for the peaks kept per kind.
enum TCallKind : int32_t { ckOther = 0, ckListing = 1, ckRemoval = 2 };

struct TSettings {
  std::chrono::microseconds delay{1000};
  unsigned threads = 256;
  double cacheSeconds = 1.0;
  std::string peakFile;
  bool longNames = false;
  std::string source;
  std::string mountPoint;
};

TSettings settings;
int sourceFd = -1;

// Calls in flight now and their peak since the last report, per kind and in all.
struct TInFlight {
  std::atomic<int32_t> now{0};
  std::atomic<int32_t> peak{0};
  void Enter() {
    const int32_t inFlight = now.fetch_add(1) + 1;
    int32_t seen = peak.load();
    while (inFlight > seen && !peak.compare_exchange_weak(seen, inFlight)) {
    }
  }
  void Leave() { now.fetch_sub(1); }
};
TInFlight allCalls;
TInFlight listingCalls;
TInFlight removalCalls;

// One call: counted in flight from its start to its end, and made to wait.
class TCall {
 public:
  explicit TCall(TCallKind kind) : kind_(kind) {
    allCalls.Enter();
    TInFlight* counted = Counted();
    if (counted != nullptr) counted->Enter();
    std::this_thread::sleep_for(settings.delay);
  }
  ~TCall() {
    TInFlight* counted = Counted();
    if (counted != nullptr) counted->Leave();
    allCalls.Leave();
  }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;

 private:
  // The calls in flight of this call's kind, if they are counted apart.
  TInFlight* Counted() const {
    if (kind_ == ckListing) return &listingCalls;
    return kind_ == ckRemoval ? &removalCalls : nullptr;
  }
  TCallKind kind_;
};

void WritePeaks() {
  if (settings.peakFile.empty()) return;
  const std::string temporary = settings.peakFile + ".new";
  FILE* file = std::fopen(temporary.c_str(), "we");
  if (file == nullptr) {
    std::perror(temporary.c_str());
    return;
  }
  std::fprintf(file, "requests %d\nlisting %d\nremovals %d\n", allCalls.peak.exchange(0), listingCalls.peak.exchange(0),
               removalCalls.peak.exchange(0));
  if (std::fclose(file) != 0 || std::rename(temporary.c_str(), settings.peakFile.c_str()) != 0) {
    std::perror(settings.peakFile.c_str());
  }
}

// The name of `path` (which begins with "/") relative to the source directory.
// The length of the names --long-names shows.
constexpr size_t kLongNameLength = 1024;

// The name under which the source's entry `name` shows.
std::string Shown(const char* name) {
  std::string shown = name;
  if (settings.longNames && shown.starts_with("long.") && shown.size() < kLongNameLength) {
    shown.resize(kLongNameLength, 'x');
  }
  return shown;
}

// The path in the source of the mount's `path`, relative to it; valid until
// the same thread asks for two more.
const char* Relative(const char* path) {
  if (!settings.longNames) return path[1] == '\0' ? "." : path + 1;
  // Two at a time: a rename asks for both of its paths.
  thread_local std::string paths[2];
  thread_local int next = 0;
  std::string& source = paths[next];
  next = 1 - next;
  source.clear();
  for (std::string_view rest(path + 1); !rest.empty();) {
    const size_t slash = std::min(rest.find('/'), rest.size());
    std::string_view name = rest.substr(0, slash);
    if (name.size() == kLongNameLength && name.starts_with("long."))
      name = name.substr(0, name.find_last_not_of('x') + 1);
    if (!source.empty()) source += '/';
    source += name;
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  return source.empty() ? "." : source.c_str();
}

int Result(int result) { return result == 0 ? 0 : -errno; }

int GetAttr(const char* path, struct stat* status, fuse_file_info* /*file*/) {
  const TCall call(ckOther);
  return Result(::fstatat(sourceFd, Relative(path), status, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  const TCall call(ckOther);
  const ssize_t length = ::readlinkat(sourceFd, Relative(path), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t device) {
  const TCall call(ckOther);
  return Result(::mknodat(sourceFd, Relative(path), mode, device));
}

int MakeDir(const char* path, mode_t mode) {
  const TCall call(ckOther);
  return Result(::mkdirat(sourceFd, Relative(path), mode));
}

int Unlink(const char* path) {
  const TCall call(ckOther);
  return Result(::unlinkat(sourceFd, Relative(path), 0));
}

int RemoveDir(const char* path) {
  const TCall call(ckRemoval);
  return Result(::unlinkat(sourceFd, Relative(path), AT_REMOVEDIR));
}

int SymLink(const char* target, const char* path) {
  const TCall call(ckOther);
  return Result(::symlinkat(target, sourceFd, Relative(path)));
}

int Rename(const char* from, const char* to, unsigned int flags) {
  const TCall call(ckOther);
  if (flags != 0) return -EINVAL;
  return Result(::renameat(sourceFd, Relative(from), sourceFd, Relative(to)));
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* /*file*/) {
  const TCall call(ckOther);
  return Result(::fchmodat(sourceFd, Relative(path), mode, 0));
}

int ChangeOwner(const char* path, uid_t user, gid_t group, fuse_file_info* /*file*/) {
  const TCall call(ckOther);
  return Result(::fchownat(sourceFd, Relative(path), user, group, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* file) {
  const TCall call(ckOther);
  if (file != nullptr) return Result(::ftruncate(static_cast<int>(file->fh), size));
  const int fd = ::openat(sourceFd, Relative(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int result = Result(::ftruncate(fd, size));
  ::close(fd);
  return result;
}

int SetTimes(const char* path, const struct timespec times[2], fuse_file_info* /*file*/) {
  const TCall call(ckOther);
  return Result(::utimensat(sourceFd, Relative(path), times, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, fuse_file_info* file) {
  const TCall call(ckOther);
  const int fd = ::openat(sourceFd, Relative(path), file->flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  const TCall call(ckOther);
  const int fd = ::openat(sourceFd, Relative(path), file->flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const TCall call(ckOther);
  const ssize_t got = ::pread(static_cast<int>(file->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char* /*path*/, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const TCall call(ckOther);
  const ssize_t put = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

int StatFs(const char* /*path*/, struct statvfs* status) {
  const TCall call(ckOther);
  return Result(::fstatvfs(sourceFd, status));
}

int Release(const char* /*path*/, fuse_file_info* file) {
  const TCall call(ckOther);
  ::close(static_cast<int>(file->fh));
  return 0;
}

int OpenDir(const char* path, fuse_file_info* file) {
  const TCall call(ckListing);
  const int fd = ::openat(sourceFd, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  file->fh = reinterpret_cast<uintptr_t>(dir);
  return 0;
}

// The whole directory at once (offsets of 0), which libfuse keeps and hands
// out in as many replies as the kernel asks for.
int ReadDir(const char* /*path*/, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* file,
            fuse_readdir_flags /*flags*/) {
  const TCall call(ckListing);
  // libfuse hands the handle back as an integer.
  DIR* dir = reinterpret_cast<DIR*>(file->fh);  // NOLINT(performance-no-int-to-ptr)
  ::rewinddir(dir);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat status {};
    status.st_ino = entry->d_ino;
    status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, Shown(entry->d_name).c_str(), &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return -errno;
}

int ReleaseDir(const char* /*path*/, fuse_file_info* file) {
  const TCall call(ckOther);
  ::closedir(reinterpret_cast<DIR*>(file->fh));  // NOLINT(performance-no-int-to-ptr)
  return 0;
}

int Access(const char* path, int mode) {
  const TCall call(ckOther);
  return Result(::faccessat(sourceFd, Relative(path), mode, AT_SYMLINK_NOFOLLOW));
}

void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  config->entry_timeout = settings.cacheSeconds;
  config->attr_timeout = settings.cacheSeconds;
  config->negative_timeout = 0;
  config->use_ino = 1;
  config->readdir_ino = 1;
  return nullptr;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: voidnest_latency_fs [--delay-us N] [--threads N] [--cache-s S] [--peak-file FILE] "
               "[--long-names] "
               "SOURCE MOUNTPOINT\n");
  std::exit(2);
}

void ReadArguments(int argc, char** argv) {
  std::vector<std::string> places;
  for (int at = 1; at < argc; ++at) {
    const std::string word = argv[at];
    const bool hasValue = at + 1 < argc;
    if (word == "--delay-us" && hasValue) {
      settings.delay = std::chrono::microseconds(std::strtoll(argv[++at], nullptr, 10));
    } else if (word == "--threads" && hasValue) {
      settings.threads = static_cast<unsigned>(std::strtoul(argv[++at], nullptr, 10));
    } else if (word == "--cache-s" && hasValue) {
      settings.cacheSeconds = std::strtod(argv[++at], nullptr);
    } else if (word == "--peak-file" && hasValue) {
      settings.peakFile = argv[++at];
    } else if (word == "--long-names") {
      settings.longNames = true;
    } else if (word.starts_with("--")) {
      Usage();
    } else {
      places.push_back(word);
    }
  }
  if (places.size() != 2 || settings.threads == 0) Usage();
  settings.source = places[0];
  settings.mountPoint = places[1];
}

// Mounts the file system and serves it until a signal ends it; the exit status.
int Serve(fuse_args& args, const fuse_operations& operations) {
  fuse* fs = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (fs == nullptr) return 1;
  if (fuse_mount(fs, settings.mountPoint.c_str()) != 0) {
    fuse_destroy(fs);
    return 1;
  }
  fuse_session* session = fuse_get_session(fs);
  if (fuse_set_signal_handlers(session) != 0) {
    fuse_unmount(fs);
    fuse_destroy(fs);
    return 1;
  }
  // SIGUSR1 is taken by a thread of its own; the serving threads, started
  // later, inherit the mask that keeps it from them.
  sigset_t report;
  sigemptyset(&report);
  sigaddset(&report, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &report, nullptr);
  std::thread([report] {
    for (;;) {
      int signal = 0;
      if (sigwait(&report, &signal) == 0) WritePeaks();
    }
  }).detach();

  fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(loop, settings.threads);
  fuse_loop_cfg_set_idle_threads(loop, settings.threads);
  fuse_loop_cfg_set_clone_fd(loop, 1);
  const int result = fuse_loop_mt(fs, loop);
  fuse_loop_cfg_destroy(loop);
  WritePeaks();
  fuse_remove_signal_handlers(session);
  fuse_unmount(fs);
  fuse_destroy(fs);
  // Ended by a signal, the loop tells its number: the usual end.
  return result < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  ReadArguments(argc, argv);
  sourceFd = ::open(settings.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sourceFd < 0) {
    std::perror(settings.source.c_str());
    return 1;
  }
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.mknod = MakeNode;
  operations.mkdir = MakeDir;
  operations.unlink = Unlink;
  operations.rmdir = RemoveDir;
  operations.symlink = SymLink;
  operations.rename = Rename;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.truncate = Truncate;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.release = Release;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  operations.access = Access;
  operations.create = Create;
  operations.utimens = SetTimes;
  operations.init = Init;

  // The kernel checks permissions from the mirrored modes; other users may
  // enter when root serves it.
  std::string mountOptions = "default_permissions,fsname=latency_fs,subtype=latency";
  if (::geteuid() == 0) mountOptions += ",allow_other";
  std::vector<char*> words = {argv[0], const_cast<char*>("-o"), mountOptions.data()};
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(words.size()), words.data());
  const int status = Serve(args, operations);
  // fuse_new may have copied the arguments.
  fuse_opt_free_args(&args);
  return status;
}
