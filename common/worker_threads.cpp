// Worker threads with small stacks.
#include "common/worker_threads.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "common/sanitizers.h"

namespace {

#if defined(VOIDNEST_UNDER_ASAN) || defined(VOIDNEST_UNDER_TSAN)
// The sanitizers put redzones around every frame and run their own code on the stack.
constexpr size_t kStackSize = size_t{4} << 20;
#else
// Far more than the deepest call chain of a worker (system calls, an error's
// message, the unwinding of an exception) needs.
constexpr size_t kStackSize = size_t{256} << 10;
#endif

// What a worker needs beside its stack: buffers for reading directories, a
// chain of descriptors, the pieces of a level it read.
constexpr size_t kWorkRoom = size_t{256} << 10;
// The room each allocator arena reserves (64 MiB), with as much again that it
// maps for a moment to align it, and as much once more to leave free.
constexpr size_t kRoomPerArena = size_t{192} << 20;

// What the process takes now of what the limit `resource` bounds, from
// /proc/self/statm: its whole address space (the first number) for RLIMIT_AS,
// its data and stacks (the sixth) for RLIMIT_DATA; false when it cannot be read.
bool MemoryTaken(int resource, size_t& taken) {
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return false;
  unsigned long long pages[6] = {};
  const bool read = std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2], &pages[3],
                                &pages[4], &pages[5]) == 6;
  // Reading /proc cannot lose data; the result of fclose tells nothing here.
  (void)std::fclose(statm);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (!read || pageSize <= 0) return false;
  taken = static_cast<size_t>(pages[resource == RLIMIT_AS ? 0 : 5]) * static_cast<size_t>(pageSize);
  return true;
}

// The room left under the limit `resource` (RLIMIT_AS or RLIMIT_DATA);
// false when there is no such limit.
bool RoomUnder(int resource, size_t& room) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  size_t taken = 0;
  // Not knowing what is taken, take the limit as nearly reached.
  if (!MemoryTaken(resource, taken)) taken = static_cast<size_t>(limit.rlim_cur);
  room = static_cast<size_t>(limit.rlim_cur) > taken ? static_cast<size_t>(limit.rlim_cur) - taken : 0;
  return true;
}

void* RunWork(void* argument) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return nullptr;
}

}  // namespace

size_t WorkerStackSize() {
  // The least a thread may have is the system's to say (it grows with the
  // processor's signal frame).
  const long least = ::sysconf(_SC_THREAD_STACK_MIN);
  return std::max(kStackSize, least > 0 ? static_cast<size_t>(least) : size_t{0});
}

uint32_t FitThreadsToAddressSpace(uint32_t wanted) {
  wanted = std::max(wanted, 1u);
  size_t addressRoom = 0;
  size_t dataRoom = 0;
  const bool addressLimited = RoomUnder(RLIMIT_AS, addressRoom);
  // The stacks of threads are data too, and a limit on data (RLIMIT_DATA)
  // counts them, but not the address space an arena only reserves.
  const bool dataLimited = RoomUnder(RLIMIT_DATA, dataRoom);
  if (!addressLimited && !dataLimited) return wanted;
  if (addressLimited) {
    // An arena that cannot be mapped leaves its thread to map a page for
    // every allocation, which soon fails: the threads share the arenas that fit.
    const size_t arenas = std::max<size_t>(addressRoom / kRoomPerArena, 1);
    // Refused, the arenas stay as the library would make them.
    (void)::mallopt(M_ARENA_MAX, static_cast<int>(std::min<size_t>(arenas, wanted)));
  }
  const size_t room = std::min(addressLimited ? addressRoom : SIZE_MAX, dataLimited ? dataRoom : SIZE_MAX);
  const size_t perThread = WorkerStackSize() + static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + kWorkRoom;
  return static_cast<uint32_t>(std::min<size_t>(wanted, 1 + room / 8 / perThread));
}

bool TWorkerThreads::Start(std::function<void()> work) noexcept {
  try {
    threads_.reserve(threads_.size() + 1);
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread{};
    const bool started = ::pthread_attr_setstacksize(&attributes, WorkerStackSize()) == 0 &&
                         ::pthread_create(&thread, &attributes, RunWork, owned.get()) == 0;
    // Destroying attributes that were initialised cannot fail.
    (void)::pthread_attr_destroy(&attributes);
    if (!started) return false;
    // The thread owns the work now.
    (void)owned.release();
    threads_.push_back(thread);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void TWorkerThreads::JoinFrom(size_t kept) noexcept {
  for (size_t at = kept; at < threads_.size(); ++at) {
    // Joining a thread that this group started and has not joined cannot fail.
    (void)::pthread_join(threads_[at], nullptr);
  }
  if (kept < threads_.size()) threads_.resize(kept);
}
