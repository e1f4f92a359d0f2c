#include "app/kind_gates.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kFuse = 0x65735546;
constexpr uint64_t kBtrfs = 0x9123683E;

// Each node lies on the file system of the deepest mount above it whose type
// is known (a bind mount within one file system keeps the kind around it),
// and a mount point's removal counts with the file system around it.
TEST(KindGatesTest, NodesTakeTheKindOfTheirMount) {
  TDirNodes nodes;
  const uint32_t a = nodes.Add(TDirNodes::kTop, "a");
  const uint32_t fuse = nodes.Add(a, "fuse");
  const uint32_t inFuse = nodes.Add(fuse, "in");
  const uint32_t bound = nodes.Add(TDirNodes::kTop, "bound");
  const uint32_t inBound = nodes.Add(bound, "in");
  const uint32_t btrfs = nodes.Add(inFuse, "btrfs");
  TDirMounts mounts;
  mounts.Reset(1);
  mounts.Add(fuse, 2, kFuse);
  mounts.Add(bound, 1, 0);
  mounts.Add(btrfs, 3, kBtrfs);
  const TNodeKinds kinds(nodes, mounts, fkXfs);
  const struct {
    uint32_t node;
    TFsKind kind;
    TFsKind removal;
  } kCases[] = {{TDirNodes::kTop, fkXfs, fkXfs},      {a, fkXfs, fkXfs},     {fuse, fkRoundTrips, fkXfs},
                {inFuse, fkRoundTrips, fkRoundTrips}, {bound, fkXfs, fkXfs}, {inBound, fkXfs, fkXfs},
                {btrfs, fkBtrfs, fkRoundTrips}};
  for (const auto& c : kCases) {
    EXPECT_EQ(c.kind, kinds.Of(c.node)) << nodes.Name(c.node);
    EXPECT_EQ(c.removal, kinds.OfRemoval(c.node)) << nodes.Name(c.node);
  }
}

// Calls on `threads` threads, each passing the gate of `kind` (or entering
// `type` where `type` is given) `rounds` times: the most inside at once.
int MostAtOnce(TKindGates& gates, TFsKind kind, uint64_t type, int threads) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  const auto call = [&] {
    const int now = ++inside;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::yield();
    --inside;
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        if (type == 0) {
          const TKindGates::TPass pass(gates, kind);
          call();
        } else {
          gates.Enter(type == 1 ? 0 : type);
          call();
          gates.Leave(type == 1 ? 0 : type);
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return most.load();
}

// A kind given a count lets no more than that many in at once, whether its
// calls come as attempts or as reads (the top's file system named by 0).
TEST(KindGatesTest, AKindHeldLetsInNoMoreThanItsCount) {
  TKindGates gates({0, 2, 1, 0}, fkBtrfs);
  EXPECT_LE(MostAtOnce(gates, fkBtrfs, 0, 6), 1);
  EXPECT_LE(MostAtOnce(gates, fkXfs, 0, 6), 2);
  EXPECT_LE(MostAtOnce(gates, fkBtrfs, kBtrfs, 6), 1);
  // Type 0 is the top's, btrfs here.
  EXPECT_LE(MostAtOnce(gates, fkBtrfs, 1, 6), 1);
}

// A kind given no count holds nothing: every thread is inside at once.
TEST(KindGatesTest, AKindNotHeldLetsEveryCallIn) {
  TKindGates gates({0, 0, 1, 0}, fkLocal);
  constexpr int kThreads = 4;
  std::latch allInside(kThreads);
  std::vector<std::thread> workers;
  workers.reserve(kThreads);
  for (int thread = 0; thread < kThreads; ++thread) {
    workers.emplace_back([&gates, &allInside, thread] {
      if (thread % 2 == 0) {
        const TKindGates::TPass pass(gates, fkRoundTrips);
        allInside.arrive_and_wait();
      } else {
        gates.Enter(0);
        allInside.arrive_and_wait();
        gates.Leave(0);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace
