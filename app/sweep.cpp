// The sweep: collect, walk backwards, remove what is empty, summarise.
#include "app/sweep.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/parallel_walk.h"
#include "app/start_dir.h"
#include "app/sweep_plan.h"
#include "app/sweep_progress.h"
#include "app/sweep_report.h"
#include "app/walk_reading_ahead.h"
#include "common/output.h"
#include "common/processors.h"
#include "common/worker_pool.h"
#include "common/worker_threads.h"
#include "fsutil/dir_mounts.h"
#include "fsutil/dir_order.h"
#include "fsutil/dir_removal.h"
#include "fsutil/dir_tree.h"
#include "fsutil/dir_walkers.h"
#include "fsutil/listing.h"

namespace {

// The step of one directory, the same in every walk: its attempt through the
// walker of the thread at hand, then its line, whose path is built once. On a
// terminal the directory is read first and the first half of its line shows
// just before its removal is tried; elsewhere the removal is tried first
// (doc/design.md, "The removal decision").
class TSweepStep {
 public:
  TSweepStep(TDirTree& tree, const TSweepPlan& plan, TSweepReport& report, TSweepProgress& progress)
      : tree_(tree),
        report_(report),
        progress_(progress),
        removal_(plan.readFirst ? orReadFirst : orRemoveFirst),
        startLine_([this] { report_.StartLine(tree_.PathOf(dir_)); }) {}
  TSweepStep(const TSweepStep&) = delete;
  TSweepStep& operator=(const TSweepStep&) = delete;

  // The attempt of `dir`, told `entries` when a read ahead counted them. From
  // any thread where lines are written whole: the attempt then writes nothing.
  TRemovalOutcome Attempt(TDirWalker& walker, uint32_t dir, std::string& errText, int32_t entries = kEntriesUnknown) {
    if (report_.Mode() == lmWhole) return removal_.Attempt(walker, dir, errText, nullptr, entries);
    dir_ = dir;
    return removal_.Attempt(walker, dir, errText, startLine_, entries);
  }
  // The line of the attempt of `dir`, which came to roRemoved or roFailed; on
  // the thread that writes.
  void WriteLine(uint32_t dir, TRemovalOutcome outcome, const std::string& errText) {
    report_.WriteLine(report_.LineStarted() ? std::string_view() : tree_.PathOf(dir), outcome, errText);
  }
  // Whether the progress line shows the walk's attempts.
  bool WalkShown() const { return progress_.WalkShown(); }
  // `outcome`, that of an attempt on `worker`, told to the progress line.
  TRemovalOutcome Tried(uint32_t worker, TRemovalOutcome outcome) {
    progress_.Attempted(worker, outcome);
    return outcome;
  }
  // Writes the rest of a line held back, before the walk waits or once it ended.
  void FinishLine() { report_.FinishLine(); }
  // The whole step on the thread that writes: the attempt, its count, its line.
  TRemovalOutcome Take(TDirWalker& walker, uint32_t dir, int32_t entries = kEntriesUnknown) {
    const TRemovalOutcome outcome = Tried(0, Attempt(walker, dir, errText_, entries));
    report_.Count(outcome);
    if (outcome != roNotEmpty) WriteLine(dir, outcome, errText_);
    return outcome;
  }

 private:
  TDirTree& tree_;
  TSweepReport& report_;
  TSweepProgress& progress_;
  const TDirRemoval removal_;
  // The directory whose first half startLine_ writes.
  uint32_t dir_ = TDirNodes::kTop;
  const TBeforeRemoval startLine_;
  std::string errText_;
};

// The walk on one thread, from the last candidate to the first; with
// `endLinesBeforeReads`, a line held back is written before each read.
void WalkOnOneThread(TSweepStep& step, TDirWalker& walker, const std::vector<uint32_t>& candidates,
                     bool endLinesBeforeReads) {
  for (size_t position = candidates.size(); position-- > 0;) {
    if (InterruptRequested()) break;
    if (endLinesBeforeReads) step.FinishLine();
    step.Take(walker, candidates[position]);
  }
  step.FinishLine();
}

// A gate that lets so many through at once; the plan's counts never exceed it.
using TKindGate = std::counting_semaphore<kCallsInFlight>;

// The listing's reads on the pool held, on each kind of file system, to as
// many at once as the plan gives that kind.
class TKindReadGates final : public TReadGates {
 public:
  TKindReadGates(const TSweepPlan& plan, TFsCalls topCalls) : topCalls_(topCalls) {
    for (size_t kind = 0; kind < kFsCallsKinds; ++kind) {
      if (plan.readsAtOnce[kind] > 0) gates_[kind] = std::make_unique<TKindGate>(plan.readsAtOnce[kind]);
    }
  }
  void Enter(uint64_t type) override {
    if (TKindGate* gate = GateOf(type)) gate->acquire();
  }
  void Leave(uint64_t type) override {
    if (TKindGate* gate = GateOf(type)) gate->release();
  }

 private:
  TKindGate* GateOf(uint64_t type) const {
    return gates_[static_cast<size_t>(type == 0 ? topCalls_ : FsCallsOfType(type))].get();
  }

  TFsCalls topCalls_;
  std::array<std::unique_ptr<TKindGate>, kFsCallsKinds> gates_;
};

// The attempts of the walk on threads held, on the directories of each kind
// of file system, to as many at once as the plan gives that kind; nothing is
// held where the plan gives no kind fewer than the walk's workers.
class TPartGates {
 public:
  TPartGates(const TDirTree& tree, const TSweepPlan& plan, TFsCalls topCalls) : nodes_(tree.Nodes()) {
    if (!plan.GatesAttempts()) return;
    for (size_t kind = 0; kind < kFsCallsKinds; ++kind) {
      if (plan.attemptsAtOnce[kind] > 0) gates_[kind] = std::make_unique<TKindGate>(plan.attemptsAtOnce[kind]);
    }
    MarkKinds(tree.Nodes(), tree.Mounts(), topCalls);
  }

  // An attempt let in, until it ends; one that nothing held holds nothing.
  class TPass {
   public:
    explicit TPass(TKindGate* gate) : gate_(gate) {
      if (gate_ != nullptr) gate_->acquire();
    }
    ~TPass() {
      if (gate_ != nullptr) gate_->release();
    }
    TPass(const TPass&) = delete;
    TPass& operator=(const TPass&) = delete;

   private:
    TKindGate* gate_;
  };

  // Whether some kind's attempts are held back.
  bool Holds() const { return !kinds_.empty(); }
  // Where Holds(): the gate of the attempt of `dir`, or null where nothing
  // holds it. The kind is that of the directory `dir` is removed from: a mount
  // point's removal is asked of the file system around it.
  TKindGate* GateOf(uint32_t dir) const {
    return gates_[kinds_[dir == TDirNodes::kTop ? dir : nodes_.Parent(dir)]].get();
  }

 private:
  // The kind of every node: that of the mount it lies in. The listing adds
  // every node after its parent, so one pass in node order gives them.
  void MarkKinds(const TDirNodes& nodes, const TDirMounts& mounts, TFsCalls topCalls) {
    kinds_.resize(nodes.Count());
    kinds_[TDirNodes::kTop] = static_cast<uint8_t>(topCalls);
    const std::span<const TDirMount> entered = mounts.All();
    size_t next = 0;
    for (uint32_t node = 1; node < nodes.Count(); ++node) {
      kinds_[node] = kinds_[nodes.Parent(node)];
      for (; next < entered.size() && entered[next].node < node; ++next) {
      }
      // A type of 0: a bind mount within the file system above it.
      if (next < entered.size() && entered[next].node == node && entered[next].type != 0) {
        kinds_[node] = static_cast<uint8_t>(FsCallsOfType(entered[next].type));
      }
    }
  }

  const TDirNodes& nodes_;
  std::array<std::unique_ptr<TKindGate>, kFsCallsKinds> gates_;
  // The kind of the file system each node lies in; empty where nothing is held.
  std::vector<uint8_t> kinds_;
};

// The walk on the workers of `pool`, worker w through walkers[w], for output
// that is not a terminal. The lines and the counts are those of the walk on
// one thread; every outcome known is counted, whether or not its line could
// be written. False when memory ran out before an attempt had removed
// anything or failed: nothing shows, and one thread may walk instead.
bool WalkOnThreads(TSweepStep& step, const TDirNodes& nodes, TWorkerPool& pool, std::span<TDirWalker* const> walkers,
                   TPartGates& gates, const std::vector<uint32_t>& candidates, TSweepReport& report) {
  const TWalkPlan plan{candidates, nodes.Parents()};
  TWalkTally tally;
  const auto countTally = [&report, &tally] {
    report.Count(roRemoved, tally.removed);
    report.Count(roFailed, tally.failed);
  };
  // Only a walk that the progress line shows pays for telling it.
  const TWalkAttempt attemptAlone = !step.WalkShown()
                                        ? TWalkAttempt([&](uint32_t worker, uint32_t dir, std::string& errText) {
                                            return step.Attempt(*walkers[worker], dir, errText);
                                          })
                                        : TWalkAttempt([&](uint32_t worker, uint32_t dir, std::string& errText) {
                                            return step.Tried(worker, step.Attempt(*walkers[worker], dir, errText));
                                          });
  // Only a tree that holds some kind back pays for the gates' looks.
  const TWalkAttempt attempt = !gates.Holds() ? TWalkAttempt(attemptAlone)
                                              : TWalkAttempt([&](uint32_t worker, uint32_t dir, std::string& errText) {
                                                  const TPartGates::TPass pass(gates.GateOf(dir));
                                                  return attemptAlone(worker, dir, errText);
                                                });
  try {
    WalkInParallel(
        plan, pool, attempt,
        // Only the thread that writes builds paths, so the tree's one path
        // builder serves.
        [&](uint32_t dir, TRemovalOutcome outcome, const std::string& errText) {
          step.WriteLine(dir, outcome, errText);
        },
        InterruptRequested, tally);
  } catch (const std::bad_alloc&) {
    if (tally.removed == 0 && tally.failed == 0) return false;
    countTally();
    throw;
  } catch (...) {
    countTally();
    throw;
  }
  countTally();
  return true;
}

// The listed directories inside each directory, and how many of them still
// stand as the walk goes: what a read ahead leaves out and the walk adds.
class TListedInside {
 public:
  TListedInside(const TDirNodes& nodes, const std::vector<uint32_t>& candidates)
      : nodes_(nodes), standing_(nodes.Count(), 0), end_(nodes.Count(), 0) {
    for (const uint32_t dir : candidates) {
      if (dir != TDirNodes::kTop) ++standing_[nodes.Parent(dir)];
    }
    uint32_t total = 0;
    for (uint32_t dir = 0; dir < nodes.Count(); ++dir) end_[dir] = total += standing_[dir];
    inside_.resize(total);
    std::vector<uint32_t> filled(end_);
    for (const uint32_t dir : candidates) {
      if (dir != TDirNodes::kTop) inside_[--filled[nodes.Parent(dir)]] = dir;
    }
    listed_ = standing_;
  }

  // The entries of `dir` that `walker` can examine, up to one, those listed
  // aside; `kept` (when given) receives the descriptor read, still open.
  int32_t CountOthers(TDirWalker& walker, uint32_t dir, TDirFd* kept) const {
    if (listed_[dir] == 0) return walker.CountEntriesOtherThan(dir, 1, nullptr, kept);
    std::unordered_set<std::string_view> listed;
    for (uint32_t at = end_[dir] - listed_[dir]; at < end_[dir]; ++at) listed.insert(nodes_.Name(inside_[at]));
    return walker.CountEntriesOtherThan(
        dir, 1, [&listed](std::string_view name) { return listed.contains(name); }, kept);
  }
  // The listed directories inside `dir` that still stand.
  int32_t Standing(uint32_t dir) const { return static_cast<int32_t>(standing_[dir]); }
  // `dir` was removed.
  void Removed(uint32_t dir) {
    if (dir != TDirNodes::kTop) --standing_[nodes_.Parent(dir)];
  }

 private:
  const TDirNodes& nodes_;
  // Counted down by the walk; listed_ keeps what the reads ahead leave out.
  std::vector<uint32_t> standing_;
  std::vector<uint32_t> listed_;
  // Those of `dir` are inside_[end_[dir] - listed_[dir] .. end_[dir] - 1].
  std::vector<uint32_t> end_;
  std::vector<uint32_t> inside_;
};

// The descriptors of directories read ahead, held open until the walk has
// passed them, up to `most` at a time: a directory removed then outlives its
// removal until a reader closes it, so that the walking thread does not
// free it (on ext4 that frees its block, with discard a wait for the disk).
class TDirsHeld {
 public:
  TDirsHeld(size_t nodes, size_t most) : held_(most > 0 ? nodes : 0), most_(static_cast<int64_t>(most)) {}

  // Where the read of one directory may leave its descriptor, while it
  // reads: Get() is nullptr when as many are held as may be. A slot the read
  // left empty, however it ended, is given back.
  class TSlot {
   public:
    TSlot(TDirsHeld& held, uint32_t dir) : held_(held), slot_(held.Reserve(dir)) {}
    ~TSlot() {
      if (slot_ != nullptr && !slot_->IsOpen()) held_.count_.fetch_sub(1, std::memory_order_relaxed);
    }
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;
    TDirFd* Get() const { return slot_; }

   private:
    TDirsHeld& held_;
    TDirFd* slot_;
  };

  // Closes what the read of `dir` left, the walk being past it.
  void LetGo(uint32_t dir) {
    if (held_.empty() || !held_[dir].IsOpen()) return;
    held_[dir].Close();
    count_.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  // The place of the descriptor of `dir`, or nullptr when as many are held as
  // may be.
  TDirFd* Reserve(uint32_t dir) {
    if (count_.fetch_add(1, std::memory_order_relaxed) >= most_) {
      count_.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    return &held_[dir];
  }

  std::vector<TDirFd> held_;
  const int64_t most_;
  // Relaxed: a count, which orders nothing; the slots are handed on by the
  // walk's own ordering (a read before its step, a step before its pass).
  std::atomic<int64_t> count_{0};
};

// The walk of WalkOnOneThread on a terminal, with the reads of the
// directories done ahead by the other workers of `pool`, reader r through
// walkers[r + 1]. Lines and removals stay in step, the first half of each
// line showing before its removal is tried.
void WalkCandidatesReadingAhead(TSweepStep& step, TDirTree& tree, TWorkerPool& pool,
                                std::span<TDirWalker* const> walkers, const std::vector<uint32_t>& candidates,
                                bool endLinesBeforeWaits, size_t heldMost) {
  TListedInside inside(tree.Nodes(), candidates);
  TDirsHeld held(tree.Nodes().Count(), heldMost);
  const std::vector<bool> everyPosition(candidates.size(), true);
  WalkReadingAhead(
      candidates, everyPosition, pool,
      [&](uint32_t reader, uint32_t node) {
        const TDirsHeld::TSlot slot(held, node);
        return inside.CountOthers(*walkers[reader + 1], node, slot.Get());
      },
      [&](size_t position, int32_t found) {
        if (InterruptRequested()) return false;
        const uint32_t dir = candidates[position];
        if (found == kNotReadAhead && endLinesBeforeWaits) step.FinishLine();
        const int32_t entries = found == kNotReadAhead ? kEntriesUnknown : found + inside.Standing(dir);
        if (step.Take(tree.Walker(), dir, entries) == roRemoved) inside.Removed(dir);
        return true;
      },
      endLinesBeforeWaits ? TBeforeWait([&step] { step.FinishLine(); }) : TBeforeWait(),
      [&](size_t position) { held.LetGo(candidates[position]); });
  step.FinishLine();
}

// The directories that the candidates, every node but the top (and the top
// where `withTop`), are removed from, counted up to `most`.
uint32_t DirsRemovedFrom(const TDirNodes& nodes, bool withTop, uint32_t most) {
  std::vector<uint32_t> seen;
  if (withTop) seen.push_back(TDirNodes::kNoParent);
  for (uint32_t dir = 1; dir < nodes.Count() && seen.size() < most; ++dir) {
    const uint32_t parent = nodes.Parent(dir);
    if (std::find(seen.begin(), seen.end(), parent) == seen.end()) seen.push_back(parent);
  }
  return static_cast<uint32_t>(std::min<size_t>(seen.size(), most));
}

// The walk of the plan, with the pool and the walkers cut down to the
// workers it uses.
void WalkSweep(TDirTree& tree, const TSweepPlan& plan, TFsCalls topCalls, TWorkerPool& pool, TDirWalkers& walkers,
               const std::vector<uint32_t>& candidates, TSweepReport& report, TSweepProgress& progress) {
  TSweepStep step(tree, plan, report, progress);
  progress.BeginWalk(candidates.size());
  // Threads alive would slow every call of the ones that work.
  pool.Retire(plan.walkWorkers);
  switch (plan.walk) {
    case swOnThreads: {
      // The listing's chains are let go (see kMostLevelsOnThreads), and the
      // tree's budget goes to the walkers: the tree only builds the paths now.
      walkers.HandOverTreeBudget();
      TPartGates gates(tree, plan, topCalls);
      if (WalkOnThreads(step, tree.Nodes(), pool, walkers.All(), gates, candidates, report)) break;
      // Without memory for the walk on threads, it walks on one, from the start.
      progress.BeginWalk(candidates.size());
      pool.Retire(1);
      walkers.Release();
      WalkOnOneThread(step, tree.Walker(), candidates, plan.endLinesBeforeWaits);
      break;
    }
    case swReadingAhead:
      walkers.Keep(plan.walkWorkers);
      WalkCandidatesReadingAhead(step, tree, pool, walkers.All(), candidates, plan.endLinesBeforeWaits, plan.heldDirs);
      break;
    case swOneThread:
      walkers.Release();
      WalkOnOneThread(step, tree.Walker(), candidates, plan.endLinesBeforeWaits);
      break;
  }
}

// The workers of a sweep as its plan gives them: a walker for each and the
// pool they run on, whose threads end before the walkers go.
class TSweepWorkers {
 public:
  TSweepWorkers(TDirTree& tree, const TSweepFacts& facts) : tree_(tree), plan_(PlanSweep(facts)) { Staff(); }

  // The plan finished from what the listing `found`, with the workers it gives.
  void FinishPlan(TSweepFacts& facts, TListingFound found) {
    found.workersThere = There();
    ::FinishPlan(plan_, facts, found);
    if (plan_.workers == There()) return;
    // A kind of file system that the mount table did not show: the workers
    // of the plan for it too.
    Staff();
    found.workersThere = There();
    ::FinishPlan(plan_, facts, found);
  }
  const TSweepPlan& Plan() const { return plan_; }
  TDirWalkers& Walkers() { return *walkers_; }
  TWorkerPool& Pool() { return *pool_; }

 private:
  // Ends the workers there are and makes those of the plan; the system may
  // not let every walker be made.
  void Staff() {
    pool_.reset();
    walkers_.reset();
    walkers_.emplace(tree_, plan_.workers, plan_.walkerBudget, plan_.listingBudget);
    pool_.emplace(There());
  }
  // The workers with a walker each, or 1.
  uint32_t There() const { return std::max<uint32_t>(static_cast<uint32_t>(walkers_->Count()), 1); }

  TDirTree& tree_;
  TSweepPlan plan_;
  std::optional<TDirWalkers> walkers_;
  std::optional<TWorkerPool> pool_;
};

// The kinds of calls of the file systems mounted below `top`, from the mount
// table: no call per directory.
TFsCallsSet CallsBelow(const TDirFd& top) {
  TFsCallsSet kinds = 0;
  for (const uint64_t type : FileSystemTypesBelow(top)) kinds |= FsCallsBit(FsCallsOfType(type));
  return kinds;
}

// The kinds of calls of the file systems the listing entered.
TFsCallsSet CallsEntered(const TDirMounts& mounts) {
  TFsCallsSet kinds = 0;
  for (const TDirMount& mount : mounts.All()) {
    if (mount.type != 0) kinds |= FsCallsBit(FsCallsOfType(mount.type));
  }
  return kinds;
}

// A top whose entries could not all be read is refused as an unreadable one
// is, before anything is removed: what it holds is not known.
void RefuseUnreadTop(const TDirTree& tree, TWorkerPool& pool) {
  const int failure = tree.ListingFailure(TDirNodes::kTop);
  if (failure <= 0) return;
  pool.Retire(1);
  RefuseUnreadStartDir(failure, AppParams.StartDir);
}

// What the listing of `tree` leaves out wherever met: `roots`, the start
// directory and those above it (met again inside the tree through a bind
// mount, they would lead the listing round in a loop), and what the hooks add.
std::vector<TDirIdentity> LeftOutOf(TDirTree& tree, const std::vector<TDirIdentity>& roots, const TSweepHooks& hooks) {
  std::vector<TDirIdentity> leftOut = DirAndItsAncestors(tree.Top());
  leftOut.insert(leftOut.end(), roots.begin(), roots.end());
  if (hooks.topOpened) {
    const std::vector<TDirIdentity> elsewhere = hooks.topOpened(tree);
    leftOut.insert(leftOut.end(), elsewhere.begin(), elsewhere.end());
  }
  return leftOut;
}

// What the listing found in `tree`, for the plan.
TListingFound FoundIn(const TDirTree& tree) {
  const TDirNodes& nodes = tree.Nodes();
  TListingFound found;
  found.callsEntered = CallsEntered(tree.Mounts());
  found.mountsEntered = !tree.Mounts().Empty();
  found.dirs = nodes.Count();
  found.depth = nodes.Depth(static_cast<uint32_t>(nodes.Count() - 1));
  found.dirsRemovedFrom = DirsRemovedFrom(nodes, AppParams.RemoveStartDir, kCallsInFlight);
  return found;
}

// The listing of `tree` as `plan` gives it, or the hooks' own.
void ListTree(TDirTree& tree, const TSweepPlan& plan, TFsCalls topCalls, TSweepWorkers& workers,
              const TSweepHooks& hooks, TSweepProgress& progress) {
  if (hooks.list && hooks.list(tree, AppParams.MaxDepth, workers.Pool())) return;
  std::optional<TKindReadGates> readGates;
  if (plan.GatesReads()) readGates.emplace(plan, topCalls);
  const std::span<TDirWalker* const> walkers =
      plan.listing == lwOneThread ? std::span<TDirWalker* const>() : workers.Walkers().All();
  CollectDirsReadingAtOnce(tree, AppParams.MaxDepth, workers.Pool(), walkers,
                           plan.listing == lwEveryLevel ? laEvery : laWideOnly, ContinueUnlessInterrupted,
                           readGates ? &*readGates : nullptr, progress.BeginListing());
}

// The sweep up to its summary: list, order, walk, its calls on the tree made
// through `calls`, its steps added to by `hooks`.
void SweepTree(TSweepReport& report, TSweepProgress& progress, TDirCalls& calls, const TSweepHooks& hooks) {
  // The top is removed, if at all, in the directory it was found in.
  TDirTree tree(AppParams.StartDir, AppParams.RemoveStartDir ? tpHold : tpLeave, calls);
  // The roots of the system, of this process and of the others (a
  // container's, a chroot's) are never swept, as the start directory or
  // inside the tree, however they are reached.
  std::vector<TDirIdentity> roots = ProcessRootDirs();
  RefuseUnsafeStartDir(tree.Top(), tree.TopError(), AppParams.StartDir, roots);
  tree.LeaveOut(LeftOutOf(tree, roots, hooks));
  TSweepFacts facts{FsCallsOfType(calls.FileSystemType(tree.Top())), UsableProcessors(), SpareDescriptors(),
                    tree.Walker().DescriptorBudget(), StdOut().IsTerminal()};
  // Under a limit on the address space, the threads beside one thread's data.
  facts.addressSpaceThreads = FitThreadsToAddressSpace(kCallsInFlight);
  facts.partCalls = CallsBelow(tree.Top());
  // One pool for the listing and the walk; its threads start with its first job.
  TSweepWorkers workers(tree, facts);
  ListTree(tree, workers.Plan(), facts.calls, workers, hooks, progress);
  RefuseUnreadTop(tree, workers.Pool());
  workers.FinishPlan(facts, FoundIn(tree));
  const TDirNodes& nodes = tree.Nodes();
  // Every directory before the ones inside it; the start directory, when it
  // is to go too, before them all.
  std::vector<uint32_t> candidates;
  if (AppParams.RemoveStartDir) candidates.push_back(TDirNodes::kTop);
  // The names of a large tree are ordered on the pool: under a locale with
  // levels the keys of 111,111 names took a sixth of a sweep on tmpfs.
  if (workers.Plan().orderOnPool) {
    OrderDirsOnPool(nodes, tree.Prefix(), workers.Pool(), candidates);
  } else {
    OrderDirs(nodes, tree.Prefix(), candidates);
  }
  report.CountListed(candidates.size());
  if (hooks.walk && hooks.walk(tree, candidates, report, workers.Pool(), workers.Walkers())) return;
  WalkSweep(tree, workers.Plan(), facts.calls, workers.Pool(), workers.Walkers(), candidates, report, progress);
}

}  // namespace

void RunSweep(const TSweepHooks& hooks) { RunSweep(RealDirCalls(), hooks); }

void RunSweep(TDirCalls& calls, const TSweepHooks& hooks) {
  TSweepReport report(StdOut());
  // For a person at a terminal; standard output's own lines show the walk there.
  TSweepProgress progress(STDERR_FILENO, !StdOut().IsTerminal());
  try {
    SweepTree(report, progress, calls, hooks);
  } catch (...) {
    progress.End();
    report.WriteSummary();
    throw;
  }
  // Gone before the interruption's line and the summary.
  progress.End();
  const std::string_view signalName = ArrivedSignalName();
  if (!signalName.empty()) report.WriteInterruption(signalName);
  report.WriteSummary();
  SetExitCode(report.ExitCode());
  if (!signalName.empty()) EndInterrupted();
}
