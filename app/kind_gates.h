// Calls held, on each kind of file system, to as many at once as the plan
// gives that kind: the listing's reads on the pool (TSweepPlan::readsAtOnce)
// and the attempts of the walk on threads (TSweepPlan::attemptsAtOnce).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <vector>

#include "app/sweep_plan.h"
#include "fsutil/dir_mounts.h"
#include "fsutil/dir_nodes.h"
#include "fsutil/fs_kind.h"
#include "fsutil/tree_listing.h"

class TKindGates final : public TReadGates {
 public:
  // Gates for the kinds that `atOnce` (by kind) gives a count, 0 leaving a
  // kind free; the top's file system is of kind `topKind`.
  TKindGates(const std::array<uint32_t, kFsKinds>& atOnce, TFsKind topKind);
  TKindGates(const TKindGates&) = delete;
  TKindGates& operator=(const TKindGates&) = delete;

  // A call on a file system of kind `kind` let in, until it ends; one of a
  // kind not held holds nothing.
  class TPass {
   public:
    TPass(const TKindGates& gates, TFsKind kind);
    ~TPass();
    TPass(const TPass&) = delete;
    TPass& operator=(const TPass&) = delete;

   private:
    std::counting_semaphore<kCallsInFlight>* gate_;
  };

  // The listing's reads, on a file system of `type` (FileSystemType; 0 for
  // the top's).
  void Enter(uint64_t type) override;
  void Leave(uint64_t type) override;

 private:
  using TGate = std::counting_semaphore<kCallsInFlight>;
  TGate* GateOf(TFsKind kind) const { return gates_[static_cast<size_t>(kind)].get(); }
  TFsKind KindOf(uint64_t type) const { return type == 0 ? topKind_ : FsKindOfType(type); }

  TFsKind topKind_;
  std::array<std::unique_ptr<TGate>, kFsKinds> gates_;
};

// The kind of the file system each node of a tree lies in: that of the
// deepest mount entered on its way down whose type is known, or the top's.
class TNodeKinds {
 public:
  // Marks every node of `nodes` by `mounts`, those the listing entered.
  TNodeKinds(const TDirNodes& nodes, const TDirMounts& mounts, TFsKind topKind);

  TFsKind Of(uint32_t node) const { return static_cast<TFsKind>(kinds_[node]); }
  // The kind of the file system the removal of `dir` is asked of: that of
  // the directory it is removed from, so that a mount point's removal counts
  // with the file system around it.
  TFsKind OfRemoval(uint32_t dir) const { return Of(dir == TDirNodes::kTop ? dir : nodes_.Parent(dir)); }

 private:
  const TDirNodes& nodes_;
  std::vector<uint8_t> kinds_;
};
