#include "app/dirs_held.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// Up to `most` descriptors are held at once; the walk passing one makes room
// for another, and a read that left its slot empty gives it back at once.
TEST(DirsHeldTest, HoldsUpToTheMostAndGivesBackWhatIsNotHeld) {
  const TTempDir place;
  TDirsHeld held(8, 2);
  {
    const TDirsHeld::TSlot first(held, 1);
    ASSERT_NE(nullptr, first.Get());
    *first.Get() = TDirFd::OpenPath(place.Path());
    ASSERT_TRUE(first.Get()->IsOpen());
  }
  {
    // Left empty, as by a read that failed: given back when it goes.
    const TDirsHeld::TSlot empty(held, 2);
    ASSERT_NE(nullptr, empty.Get());
  }
  {
    const TDirsHeld::TSlot second(held, 3);
    ASSERT_NE(nullptr, second.Get());
    *second.Get() = TDirFd::OpenPath(place.Path());
  }
  {
    const TDirsHeld::TSlot third(held, 4);
    EXPECT_EQ(nullptr, third.Get()) << "a third held beside two";
  }
  held.LetGo(1);
  // Passing a directory whose read held nothing frees nothing more.
  held.LetGo(5);
  const TDirsHeld::TSlot again(held, 6);
  ASSERT_NE(nullptr, again.Get());
  *again.Get() = TDirFd::OpenPath(place.Path());
  const TDirsHeld::TSlot beyond(held, 7);
  EXPECT_EQ(nullptr, beyond.Get());
}

TEST(DirsHeldTest, NoneHeldWhereNoneMayBe) {
  TDirsHeld held(4, 0);
  const TDirsHeld::TSlot slot(held, 1);
  EXPECT_EQ(nullptr, slot.Get());
  held.LetGo(1);
}

}  // namespace
