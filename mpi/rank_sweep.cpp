// Rank 0's side of a shared sweep and the other ranks' service.
#include "mpi/rank_sweep.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/interrupt.h"
#include "app/start_dir.h"
#include "app/sweep_plan.h"
#include "app/sweep_report.h"
#include "common/output.h"
#include "common/processors.h"
#include "common/text_routines.h"
#include "common/worker_pool.h"
#include "common/worker_threads.h"
#include "fsutil/dir_removal.h"
#include "fsutil/dir_tree.h"
#include "fsutil/dir_walkers.h"
#include "mpi/rank_errors.h"
#include "mpi/rank_link.h"

namespace {

// How a rank's look at the top came out.
enum TTopCheck : int32_t { tcSame = 0, tcRefused = 1, tcOther = 2 };

// Directories sent in one batch at most, and batches a rank holds at once:
// two, so that the next is there when one ends.
constexpr size_t kMostPerBatch = 256;
constexpr size_t kBatchesPerRank = 2;
// No batch starts more than this many positions below the next line due: a
// job killed outright leaves at most that many removals without a line.
constexpr size_t kRanksMostAhead = 16384;
// How long rank 0 waits for the batches out once the sweep stops: mpirun
// sends SIGKILL a second after SIGTERM (odls_base_sigkill_timeout).
constexpr auto kStopWait = std::chrono::milliseconds(200);
// How often rank 0 looks whether the ranks of its host holding batches live.
constexpr auto kLookForEndedEvery = std::chrono::milliseconds(50);
// How long the end may take to reach the others, in milliseconds.
constexpr int kEndWait = 500;

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Whether process `pid` of this host has ended: gone, or a zombie not reaped yet.
bool ProcessEnded(uint64_t pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// What rank 0 knows of another rank.
struct TRankPeer {
  int rank = 0;
  uint64_t pid = 0;
  bool sameHost = false;
  // The batches sent and not answered yet, as positions.
  std::deque<std::vector<uint32_t>> out;
};

bool endSent = false;
// The nodes every other rank holds, the first ones of rank 0's tree.
size_t nodesShared = 0;

// The nodes of `nodes` from nodesShared on, for the other ranks.
void ShareNodes(const TDirNodes& nodes, const std::vector<TRankPeer>& peers) {
  if (nodesShared >= nodes.Count()) return;
  TMessage message;
  message.PutU64(nodesShared);
  message.PutU64(nodes.Count());
  for (auto node = static_cast<uint32_t>(nodesShared); node < nodes.Count(); ++node) {
    message.PutU32(nodes.Parent(node));
    message.PutText(nodes.Name(node));
  }
  for (const TRankPeer& peer : peers) PostTo(peer.rank, rtNodes, message);
  nodesShared = nodes.Count();
}

// ---- Rank 0: the top --------------------------------------------------------

// Sends the top to every other rank and takes their answers: ends the process
// (after telling them) when one may not sweep it, else gives the roots of
// the processes they see.
std::vector<TDirIdentity> CheckTopOnEveryRank(TDirTree& tree, std::vector<TRankPeer>& peers) {
  TMessage top;
  top.PutU64(tree.TopIdentity().device);
  top.PutU64(tree.TopIdentity().inode);
  top.PutU64(FileSystemType(tree.Top()));
  const int ranks = RankCount();
  for (int rank = 1; rank < ranks; ++rank) SendTo(rank, rtTop, top);
  const std::string host = HostName();
  std::vector<TDirIdentity> roots;
  std::string refusal;
  for (int rank = 1; rank < ranks; ++rank) {
    int source = 0;
    TRankTag tag = rtCheck;
    std::string bytes;
    ReceiveFrom(rank, source, tag, bytes);
    TMessageReader reader(bytes);
    const auto check = static_cast<TTopCheck>(reader.U32());
    const std::string_view text = reader.Text();
    TRankPeer peer;
    peer.rank = rank;
    peer.pid = reader.U64();
    peer.sameHost = reader.Text() == host;
    for (uint64_t count = reader.U64(); count-- > 0;) roots.push_back({reader.U64(), reader.U64()});
    peers.push_back(std::move(peer));
    if (!refusal.empty() || check == tcSame) continue;
    refusal = check == tcRefused ? "Rank " + IntToText(rank) + ": " + std::string(text)
                                 : "Refusing to sweep " + DoubleQuoted(AppParams.StartDir) + " on rank " +
                                       IntToText(rank) + ": it is another directory there than on rank 0 " +
                                       "(another file system is mounted at that path).";
  }
  if (!refusal.empty()) ExitWithMessage(StdOut().Shown(refusal), 1);
  // Every rank's listing leaves out the roots of the processes of every rank.
  TMessage leftOut;
  std::vector<TDirIdentity> all = ProcessRootDirs();
  all.insert(all.end(), roots.begin(), roots.end());
  leftOut.PutU64(all.size());
  for (const TDirIdentity& root : all) {
    leftOut.PutU64(root.device);
    leftOut.PutU64(root.inode);
  }
  for (const TRankPeer& peer : peers) PostTo(peer.rank, rtLeftOut, leftOut);
  nodesShared = 1;
  return roots;
}

// ---- Rank 0: the listing ----------------------------------------------------

// The listing level by level, each level's directories read by the other
// ranks a chunk at a time and gathered here, added as CollectDirs adds them:
// level by level, under one parent in the directory's own order. Only for a
// tree that enters no mount: where one does, the mount rules (loops, twins,
// other file systems) are rank 0's listing's, and it lists the tree alone.
class TRankListing {
 public:
  TRankListing(TDirTree& tree, int32_t depth, std::vector<TRankPeer>& peers)
      : tree_(tree), levels_(std::max(depth, 1)), peers_(peers) {}

  // True once the tree's nodes hold the listing (cut short by a signal
  // too); false, with none added, where a mount was met.
  bool Run();

 private:
  // What one level's reading found, by chunk.
  struct TChunk {
    std::vector<uint32_t> dirs;
    std::string found;
    bool answered = false;
  };
  bool ReadLevel(std::vector<uint32_t>& toRead);
  void Dispatch(std::vector<TChunk>& chunks, size_t& next);
  void Take(std::vector<TChunk>& chunks, int source, std::string_view bytes);
  void AddLevel(const std::vector<TChunk>& chunks, std::vector<uint32_t>& toRead);

  TDirTree& tree_;
  int32_t levels_;
  std::vector<TRankPeer>& peers_;
  // The nodes found, as the tree is to hold them: node 0 the top.
  TDirNodes staged_;
  // Chunks out, by rank.
  std::map<int, size_t> out_;
  bool mount_ = false;
};

// Directories sent to be read at once: enough to keep a rank's pool busy
// where every call is a round trip.
constexpr size_t kDirsPerChunk = 64;

bool TRankListing::Run() {
  std::vector<uint32_t> toRead{TDirNodes::kTop};
  for (int32_t level = 1; level <= levels_ && !toRead.empty(); ++level) {
    ShareNodes(staged_, peers_);
    if (!ReadLevel(toRead)) break;
    if (mount_) return false;
  }
  TDirNodes& nodes = tree_.Nodes();
  size_t nameBytes = 0;
  for (uint32_t node = 1; node < staged_.Count(); ++node) nameBytes += staged_.Name(node).size() + 1;
  nodes.Reserve(staged_.Count() - 1, nameBytes);
  for (uint32_t node = 1; node < staged_.Count(); ++node) nodes.Add(staged_.Parent(node), staged_.Name(node));
  return true;
}

void TRankListing::Dispatch(std::vector<TChunk>& chunks, size_t& next) {
  for (const TRankPeer& peer : peers_) {
    for (size_t& out = out_[peer.rank]; out < kBatchesPerRank && next < chunks.size(); ++out, ++next) {
      TMessage message;
      message.PutU64(next);
      message.PutU64(chunks[next].dirs.size());
      for (const uint32_t dir : chunks[next].dirs) message.PutU32(dir);
      PostTo(peer.rank, rtListChunk, std::move(message));
    }
  }
}

// Takes the answer of rank `source` for one chunk; throws its fault.
void TRankListing::Take(std::vector<TChunk>& chunks, int source, std::string_view bytes) {
  TMessageReader reader(bytes);
  const uint64_t index = reader.U64();
  if (index >= chunks.size() || chunks[index].answered) throw EMpiError("a rank answered a chunk it was not sent");
  if (reader.U32() != 0) mount_ = true;
  const std::string_view fault = reader.Text();
  chunks[index].answered = true;
  chunks[index].found.assign(reader.Raw(reader.Remaining()));
  if (!fault.empty()) throw EVxError("ERankFault", "Rank " + IntToText(source) + ": " + std::string(fault));
}

bool TRankListing::ReadLevel(std::vector<uint32_t>& toRead) {
  std::vector<TChunk> chunks((toRead.size() + kDirsPerChunk - 1) / kDirsPerChunk);
  for (size_t at = 0; at < toRead.size(); ++at) chunks[at / kDirsPerChunk].dirs.push_back(toRead[at]);
  size_t next = 0;
  size_t answered = 0;
  while (answered < chunks.size()) {
    // A signal stops the listing at once, before anything is removed; what
    // is out is still taken, so that no rank holds an answer.
    if (!InterruptRequested() && !mount_) Dispatch(chunks, next);
    int source = 0;
    TRankTag tag = rtListed;
    std::string bytes;
    if (!ReceiveWaiting(kAnyRank, source, tag, bytes)) {
      if ((InterruptRequested() || mount_) && answered == next) break;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      continue;
    }
    if (tag != rtListed) continue;
    --out_[source];
    ++answered;
    Take(chunks, source, bytes);
  }
  if (mount_) return true;
  if (answered < chunks.size()) return false;
  AddLevel(chunks, toRead);
  return true;
}

void TRankListing::AddLevel(const std::vector<TChunk>& chunks, std::vector<uint32_t>& toRead) {
  std::vector<uint32_t> next;
  for (const TChunk& chunk : chunks) {
    TMessageReader reader(chunk.found);
    for (const uint32_t dir : chunk.dirs) {
      TMessageReader found(reader.Text());
      while (!found.AtEnd()) {
        const std::string_view name = found.Text();
        const bool none = found.U32() != 0;
        const uint32_t node = staged_.Add(dir, name);
        if (!none) next.push_back(node);
      }
    }
  }
  toRead = std::move(next);
}

// ---- Rank 0: the walk -------------------------------------------------------

// The walk's bookkeeping on rank 0, with ranks in place of threads: which
// positions may be attempted (every directory inside has ended), which are
// out on which rank, what each came to; the lines in the one-thread order.
class TRankWalk {
 public:
  TRankWalk(TDirTree& tree, const std::vector<uint32_t>& candidates, TSweepReport& report,
            std::vector<TRankPeer>& peers)
      : tree_(tree), candidates_(candidates), report_(report), peers_(peers),
        outcomes_(candidates.size(), roUnknown), pending_(candidates.size(), 0), emit_(candidates.size()) {}

  void Run();

 private:
  void SendNodes();
  void MarkReady();
  void Dispatch();
  bool Receive(bool wait);
  void Take(TRankPeer& peer, std::string_view bytes);
  void Ended(uint32_t position, TRemovalOutcome outcome);
  void AttemptTopHere();
  void WriteDue();
  void WriteKnown();
  size_t Out() const;
  void Stop(std::string fault);
  // Stops the walk when a rank of this host that holds a batch has ended:
  // under --enable-recovery mpirun lets the job go on without it.
  void LookForEndedRanks();

  TDirTree& tree_;
  const std::vector<uint32_t>& candidates_;
  TSweepReport& report_;
  std::vector<TRankPeer>& peers_;
  std::vector<uint8_t> outcomes_;
  // The listed directories inside each position's that have not ended.
  std::vector<uint32_t> pending_;
  std::vector<uint32_t> positionOf_;
  std::priority_queue<uint32_t> ready_;
  std::map<uint32_t, std::string> texts_;
  // Positions from emit_ on have their lines written.
  size_t emit_;
  bool stopping_ = false;
  std::string fault_;
  std::chrono::steady_clock::time_point lookedAt_ = std::chrono::steady_clock::now();
};

void TRankWalk::LookForEndedRanks() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lookedAt_ < kLookForEndedEvery) return;
  lookedAt_ = now;
  for (const TRankPeer& peer : peers_) {
    if (!peer.out.empty() && peer.sameHost && ProcessEnded(peer.pid)) {
      Stop("Rank " + IntToText(peer.rank) + " ended during the sweep.");
    }
  }
}

void TRankWalk::SendNodes() { ShareNodes(tree_.Nodes(), peers_); }

void TRankWalk::MarkReady() {
  const TDirNodes& nodes = tree_.Nodes();
  positionOf_.assign(nodes.Count(), UINT32_MAX);
  for (uint32_t position = 0; position < candidates_.size(); ++position) positionOf_[candidates_[position]] = position;
  for (const uint32_t dir : candidates_) {
    if (dir == TDirNodes::kTop) continue;
    const uint32_t parent = positionOf_[nodes.Parent(dir)];
    if (parent != UINT32_MAX) ++pending_[parent];
  }
  for (uint32_t position = 0; position < candidates_.size(); ++position) {
    if (pending_[position] == 0) ready_.push(position);
  }
}

size_t TRankWalk::Out() const {
  size_t out = 0;
  for (const TRankPeer& peer : peers_) out += peer.out.size();
  return out;
}

void TRankWalk::Dispatch() {
  const size_t share = std::max<size_t>(1, ready_.size() / (peers_.size() * kBatchesPerRank));
  const size_t perBatch = std::min(kMostPerBatch, share);
  for (TRankPeer& peer : peers_) {
    while (peer.out.size() < kBatchesPerRank && !ready_.empty() && candidates_[ready_.top()] != TDirNodes::kTop &&
           emit_ - ready_.top() <= kRanksMostAhead) {
      std::vector<uint32_t> batch;
      TMessage message;
      while (batch.size() < perBatch && !ready_.empty() && candidates_[ready_.top()] != TDirNodes::kTop) {
        batch.push_back(ready_.top());
        ready_.pop();
      }
      message.PutU64(batch.size());
      for (const uint32_t position : batch) message.PutU32(candidates_[position]);
      PostTo(peer.rank, rtBatch, std::move(message));
      peer.out.push_back(std::move(batch));
    }
  }
}

void TRankWalk::Ended(uint32_t position, TRemovalOutcome outcome) {
  outcomes_[position] = static_cast<uint8_t>(outcome);
  report_.Count(outcome);
  const uint32_t dir = candidates_[position];
  if (dir == TDirNodes::kTop) return;
  const uint32_t parent = positionOf_[tree_.Nodes().Parent(dir)];
  if (parent != UINT32_MAX && --pending_[parent] == 0) ready_.push(parent);
}

void TRankWalk::Take(TRankPeer& peer, std::string_view bytes) {
  if (peer.out.empty()) throw EMpiError("rank " + IntToText(peer.rank) + " answered a batch it was not sent");
  const std::vector<uint32_t> batch = std::move(peer.out.front());
  peer.out.pop_front();
  TMessageReader reader(bytes);
  const std::string_view outcomes = reader.Raw(batch.size());
  for (uint64_t texts = reader.U64(); texts-- > 0;) {
    const uint64_t index = reader.U64();
    const std::string_view text = reader.Text();
    if (index < batch.size()) texts_[batch[index]] = text;
  }
  const std::string_view signalName = reader.Text();
  const std::string_view fault = reader.Text();
  for (size_t index = 0; index < batch.size(); ++index) {
    if (outcomes[index] != roUnknown) Ended(batch[index], static_cast<TRemovalOutcome>(outcomes[index]));
  }
  if (!fault.empty()) {
    Stop("Rank " + IntToText(peer.rank) + ": " + std::string(fault));
  } else if (!signalName.empty() && !InterruptRequested()) {
    Stop("Rank " + IntToText(peer.rank) + " was stopped by " + std::string(signalName) + ".");
  }
}

bool TRankWalk::Receive(bool wait) {
  int source = 0;
  TRankTag tag = rtOutcomes;
  std::string bytes;
  if (!ReceiveWaiting(kAnyRank, source, tag, bytes)) {
    if (wait) std::this_thread::sleep_for(std::chrono::microseconds(20));
    return false;
  }
  for (TRankPeer& peer : peers_) {
    if (peer.rank == source && tag == rtOutcomes) Take(peer, bytes);
  }
  return true;
}

void TRankWalk::Stop(std::string fault) {
  stopping_ = true;
  if (fault_.empty()) fault_ = std::move(fault);
}

void TRankWalk::WriteDue() {
  while (emit_ > 0 && outcomes_[emit_ - 1] != roUnknown) {
    --emit_;
    const auto outcome = static_cast<TRemovalOutcome>(outcomes_[emit_]);
    if (outcome == roNotEmpty) continue;
    const auto text = texts_.find(static_cast<uint32_t>(emit_));
    static const std::string kNoText;
    report_.WriteLine(tree_.PathOf(candidates_[emit_]), outcome, text == texts_.end() ? kNoText : text->second);
    if (text != texts_.end()) texts_.erase(text);
  }
}

// Once the walk stopped: the lines of every attempt that ended, in order,
// past those that did not.
void TRankWalk::WriteKnown() {
  while (emit_ > 0) {
    WriteDue();
    for (; emit_ > 0 && outcomes_[emit_ - 1] == roUnknown; --emit_) {
    }
  }
}

// The top goes, if at all, from the directory rank 0 found it in.
void TRankWalk::AttemptTopHere() {
  const uint32_t position = ready_.top();
  ready_.pop();
  const TDirRemoval removal(orRemoveFirst);
  std::string errText;
  const TRemovalOutcome outcome = removal.Attempt(tree_.Walker(), TDirNodes::kTop, errText);
  if (!errText.empty()) texts_[position] = errText;
  Ended(position, outcome);
}

void TRankWalk::Run() {
  SendNodes();
  MarkReady();
  while (emit_ > 0 && !stopping_) {
    if (InterruptRequested()) break;
    if (Out() == 0 && !ready_.empty() && candidates_[ready_.top()] == TDirNodes::kTop) AttemptTopHere();
    Dispatch();
    while (Receive(true)) {
    }
    const size_t emitBefore = emit_;
    WriteDue();
    // mpirun may be told to end the job at any time (a rank has died): what
    // is written goes on to it at once, not in 64 KiB.
    if (emit_ != emitBefore) StdOut().Flush();
    LookForEndedRanks();
  }
  // The attempts in progress end and are told; a rank that does not answer
  // in time has ended or cannot be reached.
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (Out() > 0 && std::chrono::steady_clock::now() < deadline) Receive(true);
  WriteKnown();
  for (const TRankPeer& peer : peers_) {
    if (peer.sameHost && ProcessEnded(peer.pid)) {
      Stop("Rank " + IntToText(peer.rank) + " ended during the sweep.");
    } else if (!peer.out.empty()) {
      Stop("Rank " + IntToText(peer.rank) + " did not answer; it ended or cannot be reached.");
    }
  }
  if (!fault_.empty()) throw ERankLost(fault_);
}

// ---- The other ranks --------------------------------------------------------

// A rank other than 0: its own tree of the same top, its own walkers and
// pool, reading and attempting what rank 0 sends.
class TRankWorker {
 public:
  int Serve();

 private:
  void CheckTop(std::string_view bytes);
  void TakeLeftOut(std::string_view bytes);
  void TakeNodes(std::string_view bytes);
  void Read(std::string_view bytes);
  void Attempt(std::string_view bytes);
  // Runs `job(worker, walker)` on every worker of the pool, each through its
  // own walker; the first error as "ClassName: message", empty without one.
  std::string OnPool(const std::function<void(uint32_t worker, TDirWalker& walker)>& job);

  std::optional<TDirTree> tree_;
  std::optional<TDirWalkers> walkers_;
  std::optional<TWorkerPool> pool_;
  TEntryStatus topStatus_;
  bool linkCountsTell_ = false;
  bool walking_ = false;
};

int TRankWorker::Serve() {
  for (;;) {
    int source = 0;
    TRankTag tag = rtEnd;
    std::string bytes;
    ReceiveFrom(0, source, tag, bytes);
    switch (tag) {
      case rtTop:
        CheckTop(bytes);
        break;
      case rtLeftOut:
        TakeLeftOut(bytes);
        break;
      case rtNodes:
        TakeNodes(bytes);
        break;
      case rtListChunk:
        Read(bytes);
        break;
      case rtBatch:
        Attempt(bytes);
        break;
      default:
        return ExitCodeSoFar();
    }
  }
}

void TRankWorker::CheckTop(std::string_view bytes) {
  TMessageReader reader(bytes);
  const TDirIdentity zeros{reader.U64(), reader.U64()};
  const uint64_t type = reader.U64();
  pool_.reset();
  walkers_.reset();
  tree_.emplace(AppParams.StartDir, AppParams.RemoveStartDir ? tpHold : tpLeave);
  walking_ = false;
  const std::vector<TDirIdentity> roots = ProcessRootDirs();
  const std::string problem = StartDirProblem(tree_->Top(), tree_->TopError(), AppParams.StartDir, roots);
  TTopCheck check = problem.empty() ? tcSame : tcRefused;
  // Each client of a network file system numbers its mount's device itself:
  // there the inode and the type tell the directory.
  const TDirIdentity& own = tree_->TopIdentity();
  const bool sameDevice = own.device == zeros.device || FsCallsOfType(type) == fcRoundTrips;
  if (check == tcSame && (own.inode != zeros.inode || FileSystemType(tree_->Top()) != type || !sameDevice)) {
    check = tcOther;
  }
  TMessage answer;
  answer.PutU32(check);
  answer.PutText(problem);
  answer.PutU64(static_cast<uint64_t>(::getpid()));
  answer.PutText(HostName());
  answer.PutU64(roots.size());
  for (const TDirIdentity& root : roots) {
    answer.PutU64(root.device);
    answer.PutU64(root.inode);
  }
  SendTo(0, rtCheck, answer);
}

void TRankWorker::TakeLeftOut(std::string_view bytes) {
  TMessageReader reader(bytes);
  std::vector<TDirIdentity> leftOut = DirAndItsAncestors(tree_->Top());
  for (uint64_t count = reader.U64(); count-- > 0;) leftOut.push_back({reader.U64(), reader.U64()});
  tree_->LeaveOut(std::move(leftOut));
  linkCountsTell_ = StatDir(tree_->Top(), topStatus_) == 0 && KeepsDirectoryLinkCounts(tree_->Top());
  TSweepFacts facts{FsCallsOfType(FileSystemType(tree_->Top())), UsableProcessors(), SpareDescriptors(),
                    tree_->Walker().DescriptorBudget(), false};
  facts.addressSpaceThreads = FitThreadsToAddressSpace(kCallsInFlight);
  const TSweepPlan plan = PlanSweep(facts);
  walkers_.emplace(*tree_, plan.workers, plan.walkerBudget, plan.listingBudget);
  pool_.emplace(walkers_->Count() > 0 ? static_cast<uint32_t>(walkers_->Count()) : 1);
}

void TRankWorker::TakeNodes(std::string_view bytes) {
  TMessageReader reader(bytes);
  TDirNodes& nodes = tree_->Nodes();
  const uint64_t first = reader.U64();
  const uint64_t count = reader.U64();
  if (first != nodes.Count()) throw EMpiError("rank 0 sent directories out of turn");
  nodes.Reserve(count - first, bytes.size());
  for (uint64_t node = first; node < count; ++node) {
    const uint32_t parent = reader.U32();
    nodes.Add(parent, reader.Text());
  }
}

std::string TRankWorker::OnPool(const std::function<void(uint32_t worker, TDirWalker& walker)>& job) {
  TFirstError firstError;
  pool_->RunOnAll([&](uint32_t worker) {
    try {
      job(worker, walkers_->Count() > 0 ? *walkers_->All()[worker] : tree_->Walker());
    } catch (...) {
      firstError.Note(std::current_exception());
    }
  });
  try {
    firstError.ThrowIfNoted();
  } catch (const EVxError& error) {
    return error.ClassName() + ": " + error.what();
  } catch (const std::bad_alloc&) {
    return std::string(EOutOfMemory::kClassName) + ": " + EOutOfMemory::kMessage;
  }
  return {};
}

// The subdirectories of `dir`, read through `walker`, into `found`: each
// name and whether its link count shows no subdirectory. False when one
// enters a mount: the listing of rank 0 alone then lists the tree.
bool ReadSubdirs(const TDirTree& tree, TDirWalker& walker, uint32_t dir, bool linkCountsTell,
                 const TEntryStatus& topStatus, TMessage& found) {
  const TDirFd fd = walker.Open(dir);
  if (!fd.IsOpen()) return true;
  TDirReader entries(fd);
  TDirEntry entry{};
  TEntryStatus status;
  while (entries.Next(entry)) {
    if (entry.kind == ekOther) continue;
    const std::string_view name(entry.name, entry.nameLength);
    if (IsDotOrDotDot(name)) continue;
    const int error = StatEntry(fd, entry.name, status);
    if (error != 0) {
      // Vanished, or not to be examined: nothing to add, as in the listing.
      if (IsOutOfResources(error)) walker.ThrowOutOfResources(dir, error);
      continue;
    }
    if (!status.isDirectory) continue;
    if (status.device != topStatus.device || status.inode != entry.inode) return false;
    if (tree.LeftOut(status)) continue;
    found.PutText(name);
    found.PutU32(linkCountsTell && status.linkCount == 2 ? 1 : 0);
  }
  if (IsOutOfResources(entries.Error())) walker.ThrowOutOfResources(dir, entries.Error());
  return true;
}

void TRankWorker::Read(std::string_view bytes) {
  TMessageReader reader(bytes);
  const uint64_t chunk = reader.U64();
  std::vector<uint32_t> dirs(reader.U64());
  for (uint32_t& dir : dirs) dir = reader.U32();
  std::vector<TMessage> found(dirs.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> mount{false};
  const std::string fault = OnPool([&](uint32_t /*worker*/, TDirWalker& walker) {
    // Relaxed: a counter of directories taken, which orders nothing.
    for (size_t at; !mount.load(std::memory_order_relaxed) &&
                    (at = next.fetch_add(1, std::memory_order_relaxed)) < dirs.size();) {
      if (!ReadSubdirs(*tree_, walker, dirs[at], linkCountsTell_, topStatus_, found[at])) mount = true;
    }
  });
  TMessage answer;
  answer.PutU64(chunk);
  answer.PutU32(mount ? 1 : 0);
  answer.PutText(fault);
  for (const TMessage& one : found) answer.PutText(one.Bytes());
  SendTo(0, rtListed, answer);
}

void TRankWorker::Attempt(std::string_view bytes) {
  if (!walking_ && walkers_->Count() > 0) walkers_->HandOverTreeBudget();
  walking_ = true;
  TMessageReader reader(bytes);
  std::vector<uint32_t> dirs(reader.U64());
  for (uint32_t& dir : dirs) dir = reader.U32();
  std::string outcomes(dirs.size(), static_cast<char>(roUnknown));
  std::vector<std::string> texts(dirs.size());
  const TDirRemoval removal(orRemoveFirst);
  std::atomic<size_t> next{0};
  const std::string fault = OnPool([&](uint32_t /*worker*/, TDirWalker& walker) {
    // Relaxed: a counter of positions taken, which orders nothing.
    for (size_t at; !InterruptRequested() && (at = next.fetch_add(1, std::memory_order_relaxed)) < dirs.size();) {
      outcomes[at] = static_cast<char>(removal.Attempt(walker, dirs[at], texts[at]));
    }
  });
  TMessage answer;
  answer.PutRaw(outcomes.data(), outcomes.size());
  size_t withText = 0;
  for (size_t at = 0; at < dirs.size(); ++at) withText += size_t{outcomes[at] == roFailed && !texts[at].empty()};
  answer.PutU64(withText);
  for (size_t at = 0; at < dirs.size(); ++at) {
    if (outcomes[at] != roFailed || texts[at].empty()) continue;
    answer.PutU64(at);
    answer.PutText(texts[at]);
  }
  answer.PutText(ArrivedSignalName());
  answer.PutText(fault);
  SendTo(0, rtOutcomes, answer);
}

std::vector<TRankPeer> peers;

}  // namespace

TSweepHooks RankZeroHooks() {
  TSweepHooks hooks;
  hooks.topOpened = [](TDirTree& tree) { return CheckTopOnEveryRank(tree, peers); };
  hooks.list = [](TDirTree& tree, int32_t depth) {
    if (peers.empty()) return false;
    if (TRankListing(tree, depth, peers).Run()) return true;
    // A mount met: the other ranks start again from the top, which must
    // still be rank 0's, and are told the directories once listed.
    peers.clear();
    (void)CheckTopOnEveryRank(tree, peers);
    return false;
  };
  hooks.walk = [](TDirTree& tree, const std::vector<uint32_t>& candidates, TSweepReport& report) {
    // On a terminal every line's first half shows before its removal: the
    // walk stays here, in step with the lines.
    if (peers.empty() || report.Mode() == lmHalves) return false;
    TRankWalk(tree, candidates, report, peers).Run();
    return true;
  };
  return hooks;
}

bool EndOtherRanks() {
  if (endSent) return true;
  endSent = true;
  const int ranks = RankCount();
  for (int rank = 1; rank < ranks; ++rank) PostTo(rank, rtEnd, TMessage());
  return PostedLeft(kEndWait);
}

int ServeRankZero() { return TRankWorker().Serve(); }
