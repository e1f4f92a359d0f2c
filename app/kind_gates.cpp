// Counting semaphores by kind of file system, and each node's kind.
#include "app/kind_gates.h"

#include <span>

TKindGates::TKindGates(const std::array<uint32_t, kFsKinds>& atOnce, TFsKind topKind) : topKind_(topKind) {
  // The plan's counts never exceed kCallsInFlight, the most a gate lets through.
  for (size_t kind = 0; kind < kFsKinds; ++kind) {
    if (atOnce[kind] > 0) gates_[kind] = std::make_unique<TGate>(atOnce[kind]);
  }
}

TKindGates::TPass::TPass(const TKindGates& gates, TFsKind kind) : gate_(gates.GateOf(kind)) {
  if (gate_ != nullptr) gate_->acquire();
}

TKindGates::TPass::~TPass() {
  if (gate_ != nullptr) gate_->release();
}

void TKindGates::Enter(uint64_t type) {
  if (TGate* gate = GateOf(KindOf(type))) gate->acquire();
}

void TKindGates::Leave(uint64_t type) {
  if (TGate* gate = GateOf(KindOf(type))) gate->release();
}

TNodeKinds::TNodeKinds(const TDirNodes& nodes, const TDirMounts& mounts, TFsKind topKind)
    : nodes_(nodes), kinds_(nodes.Count()) {
  kinds_[TDirNodes::kTop] = static_cast<uint8_t>(topKind);
  // The listing adds every node after its parent, so one pass in node order
  // gives them all.
  const std::span<const TDirMount> entered = mounts.All();
  size_t next = 0;
  for (uint32_t node = 1; node < nodes.Count(); ++node) {
    kinds_[node] = kinds_[nodes.Parent(node)];
    for (; next < entered.size() && entered[next].node < node; ++next) {
    }
    // A type of 0: a bind mount within the file system above it.
    if (next < entered.size() && entered[next].node == node && entered[next].type != 0) {
      kinds_[node] = static_cast<uint8_t>(FsKindOfType(entered[next].type));
    }
  }
}
