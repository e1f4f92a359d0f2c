// Helper of bench/run.sh: builds the benchmark trees and times one run of a
// program.
//
//   bench_tool fanout DIR FANOUT DEPTH [FILE_EVERY]
//       DIR gets one directory, the root of a tree in which every directory
//       down to DEPTH levels below that root has FANOUT subdirectories
//       (1 + FANOUT + ... + FANOUT^DEPTH directories). With FILE_EVERY > 0,
//       leaf number 0, FILE_EVERY, 2*FILE_EVERY, ... holds one empty file.
//   bench_tool flat DIR COUNT FILES
//       DIR gets COUNT directories, each holding FILES empty files.
//   bench_tool wide DIR PARENTS CHILDREN
//       DIR gets PARENTS directories, each holding CHILDREN empty
//       directories: two wide levels, as in a cache or a mail store.
//   bench_tool chain DIR LENGTH NAME_LENGTH
//       DIR gets one chain of LENGTH nested directories whose names are
//       NAME_LENGTH bytes long.
//   bench_tool floor DIR THREADS [own-tables]
//       Removes the tree of empty directories DIR holds (DIR itself kept)
//       as fast as the kernel lets THREADS threads, and prints "SECONDS": the
//       time of the removals alone. The tree is listed first, untimed; then
//       each level, deepest first, is shared out by parents, each parent's
//       children removed by one thread through a descriptor of the parent, so
//       that no two threads wait for one parent's lock. No order, no line, no
//       check: what no sweep can beat on that file system and machine.
//       With own-tables every thread first takes a descriptor table of its
//       own (unshare CLONE_FILES), which no other thread's opens and closes
//       then touch: what threads that share one table pay for sharing it.
//   bench_tool time OUTPUT PROGRAM [ARG...]
//       Runs PROGRAM with standard input /dev/null and standard output
//       truncated into OUTPUT, and prints "SECONDS STATUS": the wall time from
//       just before the start to just after the end, and the exit code (or
//       "signal-N").
//
// The tree commands create DIR (it must not exist yet) and print
// "dirs=N remain=M path-bytes=B": N directories below DIR, of which M hold a
// file somewhere below them, so a sweep of DIR (DIR itself kept) must leave
// exactly M; B is the length of all their paths (DIR/...) together.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_tool: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: bench_tool fanout DIR FANOUT DEPTH [FILE_EVERY]\n"
               "       bench_tool flat DIR COUNT FILES\n"
               "       bench_tool wide DIR PARENTS CHILDREN\n"
               "       bench_tool chain DIR LENGTH NAME_LENGTH\n"
               "       bench_tool floor DIR THREADS [own-tables]\n"
               "       bench_tool time OUTPUT PROGRAM [ARG...]\n");
  std::exit(2);
}

uint64_t Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') Usage();
  return value;
}

// Makes the directory `name` inside `parent` and returns a descriptor of it.
int MakeDir(int parent, const char* name) {
  if (::mkdirat(parent, name, 0755) != 0) Fail(std::string("mkdir ") + name);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(std::string("open ") + name);
  return fd;
}

void MakeFile(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail(std::string("create ") + name);
  ::close(fd);
}

int MakeTop(const char* dir) {
  if (::mkdir(dir, 0755) != 0) Fail(std::string("mkdir ") + dir);
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(std::string("open ") + dir);
  return fd;
}

struct TCounts {
  uint64_t dirs = 0;
  uint64_t remain = 0;
  uint64_t pathBytes = 0;
};

struct TFanout {
  uint64_t fanout;
  uint64_t depth;
  uint64_t fileEvery;
  uint64_t leaves = 0;
  TCounts counts;

  // Fills the directory `fd` at `level`, whose path is `pathLength` bytes
  // long; true when a file ended up below it.
  bool Fill(int fd, uint64_t level, uint64_t pathLength) {
    bool holdsFile = false;
    if (level == depth) {
      if (fileEvery > 0 && leaves % fileEvery == 0) {
        MakeFile(fd, "keep.txt");
        holdsFile = true;
      }
      ++leaves;
      return holdsFile;
    }
    char name[32];
    for (uint64_t i = 0; i < fanout; ++i) {
      const int length = std::snprintf(name, sizeof name, "dir%llu", static_cast<unsigned long long>(i));
      const int child = MakeDir(fd, name);
      ++counts.dirs;
      counts.pathBytes += pathLength + 1 + static_cast<uint64_t>(length);
      if (Fill(child, level + 1, pathLength + 1 + static_cast<uint64_t>(length))) {
        ++counts.remain;
        holdsFile = true;
      }
      ::close(child);
    }
    return holdsFile;
  }
};

TCounts MakeFanout(const char* dir, uint64_t fanout, uint64_t depth, uint64_t fileEvery) {
  const int top = MakeTop(dir);
  TFanout tree{fanout, depth, fileEvery, 0, {}};
  const int root = MakeDir(top, "root");
  ++tree.counts.dirs;
  const uint64_t rootLength = std::strlen(dir) + 5;
  tree.counts.pathBytes += rootLength;
  if (tree.Fill(root, 0, rootLength)) ++tree.counts.remain;
  ::close(root);
  ::close(top);
  return tree.counts;
}

TCounts MakeFlat(const char* dir, uint64_t count, uint64_t files) {
  const int top = MakeTop(dir);
  TCounts counts;
  char name[32];
  for (uint64_t i = 0; i < count; ++i) {
    const int length = std::snprintf(name, sizeof name, "dir%06llu", static_cast<unsigned long long>(i));
    const int child = MakeDir(top, name);
    counts.pathBytes += std::strlen(dir) + 1 + static_cast<uint64_t>(length);
    for (uint64_t f = 0; f < files; ++f) {
      std::snprintf(name, sizeof name, "file%03llu.dat", static_cast<unsigned long long>(f));
      MakeFile(child, name);
    }
    ::close(child);
    ++counts.dirs;
    if (files > 0) ++counts.remain;
  }
  ::close(top);
  return counts;
}

TCounts MakeWide(const char* dir, uint64_t parents, uint64_t children) {
  const int top = MakeTop(dir);
  TCounts counts;
  char name[32];
  for (uint64_t i = 0; i < parents; ++i) {
    const int length = std::snprintf(name, sizeof name, "dir%06llu", static_cast<unsigned long long>(i));
    const int parent = MakeDir(top, name);
    const uint64_t parentLength = std::strlen(dir) + 1 + static_cast<uint64_t>(length);
    counts.pathBytes += parentLength;
    for (uint64_t c = 0; c < children; ++c) {
      const int childLength = std::snprintf(name, sizeof name, "sub%06llu", static_cast<unsigned long long>(c));
      ::close(MakeDir(parent, name));
      counts.pathBytes += parentLength + 1 + static_cast<uint64_t>(childLength);
    }
    ::close(parent);
    counts.dirs += 1 + children;
  }
  ::close(top);
  return counts;
}

TCounts MakeChain(const char* dir, uint64_t length, uint64_t nameLength) {
  if (nameLength < 1 || nameLength > 255) Usage();
  int fd = MakeTop(dir);
  TCounts counts;
  uint64_t pathLength = std::strlen(dir);
  for (uint64_t i = 0; i < length; ++i) {
    // "d" and the position, zero-padded to the wanted length.
    std::string name = std::to_string(i);
    if (name.size() + 1 > nameLength) Usage();
    name.insert(0, nameLength - name.size(), '0');
    name[0] = 'd';
    const int child = MakeDir(fd, name.c_str());
    ::close(fd);
    fd = child;
    ++counts.dirs;
    pathLength += 1 + nameLength;
    counts.pathBytes += pathLength;
  }
  ::close(fd);
  return counts;
}

double Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int Time(const char* output, char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const double start = Now();
  const int error = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ);
  if (error != 0) {
    errno = error;
    Fail(std::string("start ") + argv[0]);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Fail("wait");
  }
  const double seconds = Now() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (WIFEXITED(status)) {
    std::printf("%.6f %d\n", seconds, WEXITSTATUS(status));
  } else {
    std::printf("%.6f signal-%d\n", seconds, WTERMSIG(status));
  }
  return 0;
}

// A directory of the tree to empty and the names of its subdirectories.
struct TParent {
  std::string path;
  std::vector<std::string> children;
};

// The tree below `dir`, a level of parents at a time from the top down.
std::vector<std::vector<TParent>> ListLevels(const std::string& dir) {
  std::vector<std::vector<TParent>> levels;
  std::vector<std::string> paths{dir};
  while (!paths.empty()) {
    std::vector<TParent> level;
    std::vector<std::string> below;
    for (const std::string& path : paths) {
      TParent parent{path, {}};
      DIR* stream = ::opendir(path.c_str());
      if (stream == nullptr) Fail("opendir " + path);
      while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (entry->d_type != DT_DIR || name == "." || name == "..") continue;
        parent.children.push_back(name);
        below.push_back(path + "/" + name);
      }
      ::closedir(stream);
      level.push_back(std::move(parent));
    }
    levels.push_back(std::move(level));
    paths.swap(below);
  }
  return levels;
}

// Removes the children of each parent of `level`, the parents shared out among `threads` threads.
void EmptyLevel(const std::vector<TParent>& level, uint64_t threads, bool ownTables) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    if (ownTables && ::unshare(CLONE_FILES) != 0) Fail("unshare CLONE_FILES");
    for (size_t at = next++; at < level.size(); at = next++) {
      if (level[at].children.empty()) continue;
      const int fd = ::open(level[at].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) Fail("open " + level[at].path);
      for (const std::string& child : level[at].children) {
        if (::unlinkat(fd, child.c_str(), AT_REMOVEDIR) != 0) Fail("rmdir " + level[at].path + "/" + child);
      }
      ::close(fd);
    }
  };
  std::vector<std::thread> others;
  for (uint64_t thread = 1; thread < threads; ++thread) others.emplace_back(work);
  work();
  for (std::thread& thread : others) thread.join();
}

int Floor(const char* dir, uint64_t threads, bool ownTables) {
  const std::vector<std::vector<TParent>> levels = ListLevels(dir);
  const double start = Now();
  for (size_t level = levels.size(); level-- > 0;) EmptyLevel(levels[level], threads == 0 ? 1 : threads, ownTables);
  std::printf("%.6f\n", Now() - start);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) Usage();
  const std::string command = argv[1];
  if (command == "time") {
    if (argc < 4) Usage();
    return Time(argv[2], argv + 3);
  }
  if (command == "floor" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "own-tables"))) {
    return Floor(argv[2], Number(argv[3]), argc == 5);
  }
  TCounts counts;
  if (command == "fanout" && (argc == 5 || argc == 6)) {
    counts = MakeFanout(argv[2], Number(argv[3]), Number(argv[4]), argc == 6 ? Number(argv[5]) : 0);
  } else if (command == "flat" && argc == 5) {
    counts = MakeFlat(argv[2], Number(argv[3]), Number(argv[4]));
  } else if (command == "wide" && argc == 5) {
    counts = MakeWide(argv[2], Number(argv[3]), Number(argv[4]));
  } else if (command == "chain" && argc == 5) {
    counts = MakeChain(argv[2], Number(argv[3]), Number(argv[4]));
  } else {
    Usage();
  }
  std::printf("dirs=%llu remain=%llu path-bytes=%llu\n", static_cast<unsigned long long>(counts.dirs),
              static_cast<unsigned long long>(counts.remain), static_cast<unsigned long long>(counts.pathBytes));
  return 0;
}
