// The queries of the process's descriptors.
#include "fsutil/directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
