// The pool and the walkers of the plan, made again where finishing it changed them.
#include "app/sweep_workers.h"

TSweepWorkers::TSweepWorkers(TDirTree& tree, const TSweepFacts& facts) : tree_(tree), plan_(PlanSweep(facts)) {
  Staff();
}

void TSweepWorkers::FinishPlan(TSweepFacts& facts, TListingFound found) {
  found.workersThere = There();
  ::FinishPlan(plan_, facts, found);
  if (plan_.workers == There()) return;
  // A kind of file system that the mount table did not show: the workers of
  // the plan for it too.
  Staff();
  found.workersThere = There();
  ::FinishPlan(plan_, facts, found);
}

void TSweepWorkers::Staff() {
  pool_.reset();
  walkers_.reset();
  walkers_.emplace(tree_, plan_.workers, plan_.walkerBudget, plan_.listingBudget);
  pool_.emplace(There());
}
