// The queries of the process's descriptors, and the set of entries taken from a directory.
#include "fsutil/directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/dir_entries.h"

namespace {

// Only differences are compared, so the process's descriptor limit and what it already holds open
// do not matter.
TEST(DirectoryTest, SpareDescriptorsCountsWhatIsOpen) {
  const size_t before = SpareDescriptors();
  std::vector<int> opened;
  opened.reserve(7);
  for (int i = 0; i < 7; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // A failed open takes no descriptor, so the drop below would be less than 7.
  for (const int fd : opened) ASSERT_GE(fd, 0);
  EXPECT_EQ(before - 7, SpareDescriptors());
  for (const int fd : opened) ::close(fd);
  // Closing must raise the count again.
  EXPECT_EQ(before, SpareDescriptors());
}

// A wide directory costs as many comparisons as entries listed twice, however
// its inode numbers fall: one after another as tmpfs gives them, all in one
// bit of a 64-bit filter, or scattered.
TEST(EntriesTakenTest, NamesAreComparedOnlyWhereTheInodeNumbersMatch) {
  constexpr uint32_t kWide = 100000;
  const struct {
    const char* what;
    uint64_t (*inode)(uint32_t);
  } cases[] = {
      {"one after another", [](uint32_t i) { return uint64_t{1000} + i; }},
      {"every 64th", [](uint32_t i) { return uint64_t{64} * i; }},
      {"scattered", [](uint32_t i) { return (uint64_t{i} * uint64_t{0x2545F4914F6CDD1D}) ^ uint64_t { 0xABCD }; }},
  };
  for (const auto& kind : cases) {
    SCOPED_TRACE(kind.what);
    TEntriesTaken taken;
    std::vector<std::string> names;
    taken.Begin();
    for (uint32_t i = 0; i < kWide; ++i) {
      std::string name = std::to_string(i);
      ASSERT_FALSE(taken.TakenBefore(kind.inode(i), i, [&](uint32_t index) { return names[index] == name; }));
      names.push_back(std::move(name));
    }
    EXPECT_EQ(0U, taken.Comparisons());
    // Listed again, every one is found, each at the cost of one comparison.
    for (uint32_t i = 0; i < kWide; ++i) {
      ASSERT_TRUE(
          taken.TakenBefore(kind.inode(i), kWide + i, [&](uint32_t index) { return names[index] == names[i]; }));
    }
    EXPECT_EQ(kWide, taken.Comparisons());
  }
}

// The same inode number under another name (two mounts whose roots share it)
// is taken; the next directory starts with nothing taken.
TEST(EntriesTakenTest, OnlyTheSameNameOfTheSameInodeIsTakenBefore) {
  TEntriesTaken taken;
  const std::vector<std::string> names{"a", "b", "a"};
  const auto named = [&](const std::string& name) {
    return [&names, name](uint32_t index) { return names.at(index) == name; };
  };
  taken.Begin();
  EXPECT_FALSE(taken.TakenBefore(1, 0, named("a")));
  EXPECT_FALSE(taken.TakenBefore(1, 1, named("b")));
  EXPECT_TRUE(taken.TakenBefore(1, 2, named("a")));
  EXPECT_FALSE(taken.TakenBefore(2, 2, named("a")));
  taken.Begin();
  EXPECT_FALSE(taken.TakenBefore(1, 0, named("a")));
  EXPECT_TRUE(taken.TakenBefore(1, 1, named("a")));
}

}  // namespace
