// The workers of a sweep as its plan gives them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/sweep_plan.h"
#include "common/worker_pool.h"
#include "fsutil/dir_tree.h"
#include "fsutil/dir_walkers.h"

// The workers of a sweep as its plan gives them: a walker for each and the
// pool they run on, whose threads end before the walkers go.
class TSweepWorkers {
 public:
  // Those of PlanSweep(facts), for `tree`, which must outlive this.
  TSweepWorkers(TDirTree& tree, const TSweepFacts& facts);

  // The plan finished from what the listing `found`, with the workers it gives.
  void FinishPlan(TSweepFacts& facts, TListingFound found);
  const TSweepPlan& Plan() const { return plan_; }
  TDirWalkers& Walkers() { return *walkers_; }
  TWorkerPool& Pool() { return *pool_; }

 private:
  // Ends the workers there are and makes those of the plan; the system may
  // not let every walker be made.
  void Staff();
  // The workers with a walker each, or 1.
  uint32_t There() const { return std::max<uint32_t>(static_cast<uint32_t>(walkers_->Count()), 1); }

  TDirTree& tree_;
  TSweepPlan plan_;
  std::optional<TDirWalkers> walkers_;
  std::optional<TWorkerPool> pool_;
};
