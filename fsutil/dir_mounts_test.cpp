// Tests of TDirMounts: the device of a node follows the deepest mount above it.
#include "fsutil/dir_mounts.h"

#include <gtest/gtest.h>

namespace {

TEST(DirMountsTest, ADeviceFollowsTheDeepestMountOnTheWayDown) {
  // top (device 1): a, b; a: a/m (mount, device 2); b: b/n (mount, device
  // 1 again, a bind); a/m: a/m/x; a/m/x: a/m/x/k (mount, device 3).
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
  mounts.Add(m, 2);
  mounts.Add(n, 1);
  mounts.Add(k, 3);
  const struct {
    uint32_t node;
    uint64_t device;
  } kCases[] = {{TDirNodes::kTop, 1}, {a, 1}, {b, 1}, {m, 2}, {n, 1}, {x, 2}, {k, 3}, {y, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(c.device, mounts.DeviceOf(nodes, c.node));
  }
  ASSERT_EQ(3u, mounts.All().size());
  EXPECT_EQ(k, mounts.All()[2].node);
  mounts.Reset(7);
  EXPECT_TRUE(mounts.Empty());
  EXPECT_EQ(7u, mounts.DeviceOf(nodes, y));
}

}  // namespace
