#include "app/sweep_workers.h"

#include <gtest/gtest.h>

#include "fsutil/directory.h"
#include "tests/test_support.h"

namespace {

// The workers follow the plan: a walker and a worker for each before the
// listing; a kind of file system the listing entered that the facts did not
// tell of makes them again, for the plan of every kind; finishing the plan
// with nothing new keeps them.
TEST(SweepWorkersTest, MadeForThePlanAndMadeAgainForAKindTheListingFound) {
  const TTempDir place;
  TDirTree tree(place.Path());
  ASSERT_TRUE(tree.IsOpen());
  TSweepFacts facts{fkLocal, 3, SpareDescriptors(), tree.Walker().DescriptorBudget(), false};
  TSweepWorkers workers(tree, facts);
  ASSERT_EQ(3u, workers.Plan().workers);
  EXPECT_EQ(3u, workers.Walkers().Count());
  EXPECT_EQ(3u, workers.Pool().Count());
  EXPECT_EQ(&tree.Walker(), workers.Walkers().All()[0]);

  TListingFound found;
  found.depth = 2;
  found.dirs = 100;
  found.dirsRemovedFrom = kCallsInFlight;
  TSweepFacts same = facts;
  workers.FinishPlan(same, found);
  EXPECT_EQ(3u, workers.Walkers().Count());
  EXPECT_EQ(swOnThreads, workers.Plan().walk);

  found.kindsEntered = FsKindBit(fkRoundTrips);
  found.mountsEntered = true;
  workers.FinishPlan(facts, found);
  EXPECT_EQ(FsKindBit(fkRoundTrips), facts.partKinds);
  EXPECT_EQ(kCallsInFlight, workers.Plan().workers);
  EXPECT_EQ(kCallsInFlight, workers.Walkers().Count());
  EXPECT_EQ(kCallsInFlight, workers.Pool().Count());
  EXPECT_EQ(kCallsInFlight, workers.Plan().walkWorkers);
  EXPECT_EQ(3u, workers.Plan().attemptsAtOnce[fkLocal]);
}

}  // namespace
