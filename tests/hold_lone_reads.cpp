// Preloaded into the program by a test: while one thread alone has read the
// directories below VOIDNEST_HOLD_READS_BELOW, each of its reads there waits
// until another thread reads there too, or until every other thread of the
// process has slept in kSleepingLooks looks in a row (or there is none), so
// that a listing on threads shows several threads reading however the machine
// schedules them. Every other call, and every read once two threads have
// read, passes through untouched.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// Looks a millisecond apart in which every other thread slept, in a row,
// that end a hold: a runnable thread shows R, however loaded the machine.
constexpr int kSleepingLooks = 20;

// The first thread that read below the directory, and whether another has
// since; sequentially consistent, as the hold reads one the other threads write.
std::atomic<pid_t> firstReader{0};
std::atomic<bool> readOnTwo{false};

// Whether the directory open as `fd` is `top` or lies below it.
bool IsBelow(int fd, const char* top) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path);
  if (length < 0) return false;
  const size_t topLength = strlen(top);
  const auto pathLength = static_cast<size_t>(length);
  return pathLength >= topLength && memcmp(path, top, topLength) == 0 &&
         (pathLength == topLength || path[topLength] == '/');
}

// The state of the process's thread `tid` as /proc shows it (R running or
// runnable, S sleeping, D waiting for a device, t stopped by a tracer), or
// '?' for one that has ended.
char StateOf(const char* tid) {
  char file[64];
  snprintf(file, sizeof file, "/proc/self/task/%s/stat", tid);
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '?';
  char line[512];
  const ssize_t length = read(fd, line, sizeof line - 1);
  close(fd);
  if (length <= 0) return '?';
  line[length] = '\0';
  // The state follows the name in parentheses, which may hold any byte.
  const char* nameEnd = strrchr(line, ')');
  return nameEnd != nullptr && nameEnd[1] == ' ' ? nameEnd[2] : '?';
}

// Whether every other thread of the process sleeps; `others` counts them.
// Where the threads cannot be listed, the hold cannot tell and ends.
bool OthersSleep(int& others) {
  others = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return true;
  const pid_t self = gettid();
  bool sleeping = true;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.' || atoi(task->d_name) == self) continue;
    const char state = StateOf(task->d_name);
    if (state == '?' || state == 'Z' || state == 'X') continue;  // ended: it reads nothing more
    ++others;
    if (state != 'S') sleeping = false;
  }
  closedir(tasks);
  return sleeping;
}

// Holds the calling thread while it alone has read below the directory. With
// no other thread it goes on at once: only it could start one.
void HoldWhileReadingAlone() {
  const pid_t self = gettid();
  pid_t first = 0;
  if (!firstReader.compare_exchange_strong(first, self) && first != self) {
    readOnTwo.store(true);
    return;
  }
  for (int sleepingLooks = 0; !readOnTwo.load() && sleepingLooks < kSleepingLooks;) {
    int others = 0;
    sleepingLooks = OthersSleep(others) ? sleepingLooks + 1 : 0;
    if (others == 0) return;
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
}

}  // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t length) noexcept {
  using TGetDents = ssize_t (*)(int, void*, size_t);
  static const auto realGetDents = reinterpret_cast<TGetDents>(dlsym(RTLD_NEXT, "getdents64"));
  const char* top = getenv("VOIDNEST_HOLD_READS_BELOW");
  if (top != nullptr && !readOnTwo.load()) {
    // The look at the threads leaves errno as the caller had it.
    const int callerErrno = errno;
    if (IsBelow(fd, top)) HoldWhileReadingAlone();
    errno = callerErrno;
  }
  return realGetDents(fd, buffer, length);
}
