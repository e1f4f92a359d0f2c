// One small pool of workers per sweep, started once and given one job after
// another (the listing's rounds, the walk), and the first-error capture that
// every parallel step shares.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "common/worker_threads.h"

// The first error of the workers of one step: kept once, thrown again by the
// step once every worker has stopped.
class TFirstError {
 public:
  // Keeps `error` unless one was kept before; from any thread.
  void Note(std::exception_ptr error) noexcept;
  // Whether an error was noted: a hint for the other workers to stop early.
  bool Noted() const { return noted_.load(std::memory_order_relaxed); }
  // Throws the error kept, if any; only once every worker of the step has stopped.
  void ThrowIfNoted();

 private:
  // Set by the first error, whose thread alone then stores it in error_; that
  // is read only after the workers were waited for, which orders the two.
  std::atomic<bool> noted_{false};
  std::exception_ptr error_;
};

// A job of the pool: called once on every worker, with the worker's number.
// Must not throw: a worker catches its errors into a TFirstError.
using TPoolJob = std::function<void(uint32_t worker)>;

// Threads alive slow every system call of the others (the descriptor table is
// then shared), so the threads start with the first job and end on Retire():
// the pool holds only the threads the step at hand uses.
class TWorkerPool {
 public:
  // Up to `workers` workers: the calling thread, worker 0, and threads with
  // small stacks for the others, as many as the system lets start.
  explicit TWorkerPool(uint32_t workers) : count_(workers > 0 ? workers : 1) {}
  // Ends the threads, which are idle between jobs.
  ~TWorkerPool() { Retire(1); }
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // The workers a job runs on, at least one: until the first job the most
  // there may be, then the ones started.
  uint32_t Count() const { return count_; }
  // Runs `job` on every worker at once (worker 0 on the calling thread) and
  // returns when all have returned. Only the thread that made the pool calls it.
  void RunOnAll(const TPoolJob& job);
  // Ends the threads of the workers from `kept` on (at least the calling
  // thread stays): later jobs run on the first `kept` workers at most.
  void Retire(uint32_t kept);

 private:
  // Starts the threads of the first job.
  void StartThreads();
  // A thread's life: wait for a job, run it, tell it is done, until the end.
  void Serve(uint32_t worker) noexcept;

  uint32_t count_;
  bool started_ = false;
  std::mutex mutex_;
  // Wakes the threads for a job, or for the end.
  std::condition_variable wake_;
  // Wakes the calling thread when the last thread has run the job.
  std::condition_variable done_;
  // Guarded by mutex_: the job, its number (the threads wait for a new one),
  // the threads still running it, and the workers from which on threads end.
  const TPoolJob* job_ = nullptr;
  uint64_t jobNumber_ = 0;
  uint32_t running_ = 0;
  uint32_t endFrom_ = UINT32_MAX;
  // Last, so that it is joined before the members the threads use go.
  TWorkerThreads threads_;
};
