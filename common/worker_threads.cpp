// Worker threads with small stacks.
#include "common/worker_threads.h"

#include <unistd.h>

#include <algorithm>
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
