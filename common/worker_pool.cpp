// The pool of a sweep's workers.
#include "common/worker_pool.h"

#include <algorithm>

void TFirstError::Note(std::exception_ptr error) noexcept {
  if (!noted_.exchange(true)) error_ = std::move(error);
}

void TFirstError::ThrowIfNoted() {
  if (error_) std::rethrow_exception(error_);
}

void TWorkerPool::StartThreads() {
  started_ = true;
  const uint32_t wanted = count_;
  count_ = 1;
  // When the system will not start another thread (or has no room for its
  // stack), the workers started do the work, more slowly.
  while (count_ < wanted && threads_.Start([this, worker = count_] { Serve(worker); })) ++count_;
}

void TWorkerPool::Retire(uint32_t kept) {
  kept = std::max(kept, 1u);
  count_ = std::min(count_, kept);
  // A pool not started yet starts no more threads than are kept.
  if (!started_ || threads_.Count() < kept) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    endFrom_ = kept;
  }
  wake_.notify_all();
  threads_.JoinFrom(kept - 1);
}

void TWorkerPool::RunOnAll(const TPoolJob& job) {
  if (!started_) StartThreads();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    ++jobNumber_;
    running_ = count_ - 1;
  }
  wake_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
}

void TWorkerPool::Serve(uint32_t worker) noexcept {
  uint64_t jobsSeen = 0;
  for (;;) {
    const TPoolJob* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this, worker, jobsSeen] { return worker >= endFrom_ || jobNumber_ != jobsSeen; });
      if (worker >= endFrom_) return;
      jobsSeen = jobNumber_;
      job = job_;
    }
    (*job)(worker);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_one();
  }
}
