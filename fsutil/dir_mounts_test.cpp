// Tests of TDirMounts: the device of a node follows the deepest mount above
// it, its file system's type the deepest one whose type is known; a device
// is the tree's where the top or a mount lies on it.
#include "fsutil/dir_mounts.h"

#include <gtest/gtest.h>

namespace {

TEST(DirMountsTest, ADeviceFollowsTheDeepestMountOnTheWayDown) {
  // top (device 1): a, b; a: a/m (mount, device 2, type 0x6969); b: b/n
  // (mount, device 1 again, a bind); a/m: a/m/x; a/m/x: a/m/x/k (mount,
  // device 3, its type not read).
  TDirNodes nodes;
  const uint32_t a = nodes.Add(TDirNodes::kTop, "a");
  const uint32_t b = nodes.Add(TDirNodes::kTop, "b");
  const uint32_t m = nodes.Add(a, "m");
  const uint32_t n = nodes.Add(b, "n");
  const uint32_t x = nodes.Add(m, "x");
  const uint32_t k = nodes.Add(x, "k");
  const uint32_t y = nodes.Add(k, "y");
  TDirMounts mounts;
  mounts.Reset(1);
  EXPECT_TRUE(mounts.Empty());
  EXPECT_EQ(1u, mounts.DeviceOf(nodes, y));
  EXPECT_EQ(0u, mounts.TypeOf(nodes, y));
  mounts.Add(m, 2, 0x6969);
  mounts.Add(n, 1);
  mounts.Add(k, 3);
  const struct {
    uint32_t node;
    uint64_t device;
    uint64_t type;
  } kCases[] = {{TDirNodes::kTop, 1, 0}, {a, 1, 0},      {b, 1, 0},     {m, 2, 0x6969}, {n, 1, 0},
                {x, 2, 0x6969},          {k, 3, 0x6969}, {y, 3, 0x6969}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(c.device, mounts.DeviceOf(nodes, c.node));
    EXPECT_EQ(c.type, mounts.TypeOf(nodes, c.node));
  }
  ASSERT_EQ(3u, mounts.All().size());
  EXPECT_EQ(k, mounts.All()[2].node);
  for (const uint64_t device : {1u, 2u, 3u}) EXPECT_TRUE(mounts.AnyOnDevice(device)) << device;
  EXPECT_FALSE(mounts.AnyOnDevice(4));
  mounts.Reset(7);
  EXPECT_TRUE(mounts.Empty());
  EXPECT_EQ(7u, mounts.DeviceOf(nodes, y));
  EXPECT_TRUE(mounts.AnyOnDevice(7));
  EXPECT_FALSE(mounts.AnyOnDevice(1));
}

}  // namespace
