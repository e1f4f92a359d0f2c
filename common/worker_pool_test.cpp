// The pool: every job on every worker once, one job after another, and the
// first error kept whichever worker raised it.
#include "common/worker_pool.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(WorkerPoolTest, EveryJobRunsOnceOnEveryWorkerAndEndsBeforeTheNext) {
  for (const uint32_t workers : {1u, 2u, 7u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    TWorkerPool pool(workers);
    EXPECT_EQ(workers, pool.Count());
    std::vector<std::atomic<int32_t>> runs(workers);
    for (int32_t job = 1; job <= 200; ++job) {
      pool.RunOnAll([&](uint32_t worker) { runs.at(worker).fetch_add(1); });
      // RunOnAll returned: every worker started has run this job once, and none the next.
      ASSERT_GE(pool.Count(), 1u);
      for (uint32_t worker = 0; worker < workers; ++worker) {
        ASSERT_EQ(worker < pool.Count() ? job : 0, runs[worker].load()) << "worker " << worker;
      }
    }
    // Retired down to two workers, the pool runs its jobs on those; down to
    // one, on the calling thread alone.
    const uint32_t started = pool.Count();
    pool.Retire(2);
    EXPECT_EQ(std::min(started, 2u), pool.Count());
    pool.RunOnAll([&](uint32_t worker) { runs.at(worker).fetch_add(1); });
    pool.Retire(1);
    EXPECT_EQ(1u, pool.Count());
    pool.RunOnAll([&](uint32_t worker) { runs.at(worker).fetch_add(1); });
    EXPECT_EQ(202, runs[0].load());
    if (started > 1) {
      EXPECT_EQ(201, runs[1].load());
    }
    for (uint32_t worker = 2; worker < workers; ++worker) EXPECT_EQ(worker < started ? 200 : 0, runs[worker].load());
  }
}

TEST(WorkerPoolTest, TheFirstErrorIsThrownOnceAllHaveStopped) {
  TWorkerPool pool(4);
  TFirstError firstError;
  std::atomic<int32_t> ended{0};
  pool.RunOnAll([&](uint32_t worker) {
    try {
      if (worker == 0) throw std::runtime_error("worker 0");
      while (!firstError.Noted()) {
      }
      throw std::runtime_error("a later one");
    } catch (...) {
      firstError.Note(std::current_exception());
    }
    ended.fetch_add(1);
  });
  EXPECT_EQ(static_cast<int32_t>(pool.Count()), ended.load());
  try {
    firstError.ThrowIfNoted();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string("worker 0"), error.what());
  }
  TFirstError none;
  EXPECT_FALSE(none.Noted());
  EXPECT_NO_THROW(none.ThrowIfNoted());
}

}  // namespace
