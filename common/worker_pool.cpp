// The pool of a sweep's workers.
#include "common/worker_pool.h"

void TFirstError::Note(std::exception_ptr error) noexcept {
  if (!noted_.exchange(true)) error_ = std::move(error);
}

void TFirstError::ThrowIfNoted() {
  if (error_) std::rethrow_exception(error_);
}

TWorkerPool::TWorkerPool(uint32_t workers) {
  // When the system will not start another thread (or has no room for its
  // stack), the workers started do the work, more slowly.
  while (count_ < workers && threads_.Start([this, worker = count_] { Serve(worker); })) ++count_;
}

TWorkerPool::~TWorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  threads_.JoinAll();
}

void TWorkerPool::RunOnAll(const TPoolJob& job) {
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
      wake_.wait(lock, [this, jobsSeen] { return ending_ || jobNumber_ != jobsSeen; });
      if (ending_) return;
      jobsSeen = jobNumber_;
      job = job_;
    }
    (*job)(worker);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_one();
  }
}
