// Threads for the workers of a sweep, started with small stacks, and started
// only as far as the system lets them: a refusal means fewer threads.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The stack each worker thread gets. The workers call no deeply recursive
// code; the default stack (the stack limit, often 8 MiB) would take the
// address space that a process under a limit needs for its data.
size_t WorkerStackSize();

// How many of `wanted` threads (the calling one included, at least 1) a limit
// on the address space (RLIMIT_AS) or on data (RLIMIT_DATA) leaves room for:
// their stacks and their work may take an eighth of what is free under each
// when asked, the rest stays for the data that one thread needs too. Under a
// limit on the address space it also caps the C library's allocator arenas,
// each of which reserves 64 MiB for a thread, to what fits. Without a limit:
// `wanted`, and nothing changes.
uint32_t FitThreadsToAddressSpace(uint32_t wanted);

// Threads started one by one and joined together, at the latest when the
// group goes away.
class TWorkerThreads {
 public:
  TWorkerThreads() = default;
  ~TWorkerThreads() { JoinAll(); }
  TWorkerThreads(const TWorkerThreads&) = delete;
  TWorkerThreads& operator=(const TWorkerThreads&) = delete;

  // Runs `work` on a new thread with a stack of WorkerStackSize(). False when
  // the system refuses the thread or its stack (too many threads, no room for
  // the stack) or memory runs out: then nothing was started. `work` must not throw.
  bool Start(std::function<void()> work) noexcept;
  // Waits for every thread started to end.
  void JoinAll() noexcept { JoinFrom(0); }
  // Waits for the threads started after the first `kept` ones to end.
  void JoinFrom(size_t kept) noexcept;
  size_t Count() const { return threads_.size(); }

 private:
  std::vector<pthread_t> threads_;
};
