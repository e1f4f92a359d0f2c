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
#include <utility>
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
#include "fsutil/subdir_reading.h"
#include "mpi/rank_errors.h"
#include "mpi/rank_link.h"

namespace {

// How a rank's look at the top came out.
enum TTopCheck : int32_t { tcSame = 0, tcRefused = 1, tcOther = 2 };

// Directories sent in one batch at most, and batches a rank holds at once:
// two, so that the next is there when one ends.
constexpr size_t kMostPerBatch = 1024;
// Neighbouring directories a worker of a rank takes at a time at most.
constexpr size_t kMostPerRun = 32;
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

// The error a rank sent as "ClassName: message", as rank 0 reports it: of
// the same class, the message after "Rank N: ".
EVxError RankFault(int rank, std::string_view fault) {
  const size_t colon = fault.find(": ");
  const std::string_view className = colon == std::string_view::npos ? "ERankLost" : fault.substr(0, colon);
  const std::string_view message = colon == std::string_view::npos ? fault : fault.substr(colon + 2);
  return EVxError(std::string(className), "Rank " + IntToText(rank) + ": " + std::string(message));
}
// The nodes every other rank holds, the first ones of rank 0's tree.
size_t nodesShared = 0;
// The roots of the processes of every rank, which every listing leaves out.
std::vector<TDirIdentity> rootsOfAllRanks;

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

// What the listing of `tree` did not read in full, for the removal decisions
// of the other ranks (TDirTree::ListingFailure): the first node beyond the
// depth, whether each node before it was skipped by its link count, and the
// failures.
void ShareNotes(const TDirTree& tree, const std::vector<TRankPeer>& peers) {
  const TDirNodes& nodes = tree.Nodes();
  auto firstNotRead = static_cast<uint32_t>(nodes.Count());
  std::string skipped;
  std::vector<std::pair<uint32_t, int>> failures;
  for (uint32_t node = 0; node < nodes.Count(); ++node) {
    const int failure = tree.ListingFailure(node);
    // Every node from the first beyond the depth on is.
    if (failure == TDirTree::kBeyondDepth) {
      firstNotRead = node;
      break;
    }
    skipped.push_back(failure == TDirTree::kSkippedByLinkCount ? '\1' : '\0');
    if (failure > 0) failures.emplace_back(node, failure);
  }
  TMessage message;
  message.PutU32(firstNotRead);
  message.PutText(skipped);
  message.PutU64(failures.size());
  for (const auto& [node, error] : failures) {
    message.PutU32(node);
    message.PutU32(static_cast<uint32_t>(error));
  }
  for (const TRankPeer& peer : peers) PostTo(peer.rank, rtNotes, message);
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
  top.PutU64(static_cast<uint64_t>(::getpid()));
  top.PutText(HostName());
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
  std::vector<TDirIdentity>& all = rootsOfAllRanks;
  all = ProcessRootDirs();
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

// ---- Every rank: reading and attempting -------------------------------------

// What the listing found in one directory, for rank 0: the errno value of
// the failure that kept it from reading it in full (0 without one), then
// each subdirectory's name and whether its link count shows no subdirectory.
TMessage FoundMessage(const TSubdirsFound& found) {
  TMessage message;
  message.PutU32(found.failures.empty() ? 0 : static_cast<uint32_t>(found.failures.front().second));
  uint32_t nameBegin = 0;
  for (const TSubdirsFound::TFound& one : found.found) {
    message.PutText(std::string_view(found.names).substr(nameBegin, one.nameEnd - nameBegin));
    message.PutU32(one.noSubdirs ? 1 : 0);
    nameBegin = one.nameEnd;
  }
  return message;
}

// What one rank reads and attempts with: its tree, its walkers, its pool.
// Rank 0's are the sweep's own; each other rank makes its own.
class TRankHands {
 public:
  TRankHands(TDirTree& tree, TDirWalkers& walkers, TWorkerPool& pool) : tree_(tree), walkers_(walkers), pool_(pool) {
    linkCountsTell_ =
        StatDir(tree.Top(), topStatus_) == 0 && KeepsDirectoryLinkCounts(tree.Calls().FileSystemType(tree.Top()));
  }

  // Makes the tree ready to be listed here: no mount entered yet.
  void BeginListing() { tree_.Mounts().Reset(topStatus_.device); }
  // The answer to a chunk of a level to read (rtListChunk).
  TMessage Read(std::string_view bytes);
  // The answer to a batch to attempt (rtBatch).
  TMessage Attempt(std::string_view bytes);

 private:
  // Runs `job(walker)` on every worker of the pool, each through its own
  // walker; the first error as "ClassName: message", empty without one.
  std::string OnPool(const std::function<void(TDirWalker& walker)>& job);
  // Runs `step(walker, index)` for the indexes 0..count-1 on the pool, each
  // worker taking runs of neighbours (siblings share their chain of
  // ancestors), until a step returns false; the first error as OnPool's.
  std::string OnShares(size_t count, const std::function<bool(TDirWalker& walker, size_t index)>& step);

  TDirTree& tree_;
  TDirWalkers& walkers_;
  TWorkerPool& pool_;
  TEntryStatus topStatus_;
  bool linkCountsTell_ = false;
  bool walking_ = false;
};

std::string TRankHands::OnPool(const std::function<void(TDirWalker& walker)>& job) {
  TFirstError firstError;
  pool_.RunOnAll([&](uint32_t worker) {
    // Without walkers (fewer than two could be made) the tree's own walks
    // alone; a pool larger than the walkers leaves the rest idle.
    if ((walkers_.Count() == 0 && worker > 0) || (walkers_.Count() > 0 && worker >= walkers_.Count())) return;
    try {
      job(walkers_.Count() > 0 ? *walkers_.All()[worker] : tree_.Walker());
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

std::string TRankHands::OnShares(size_t count, const std::function<bool(TDirWalker& walker, size_t index)>& step) {
  const size_t workers = std::max<size_t>(1, std::min<size_t>(pool_.Count(), std::max<size_t>(walkers_.Count(), 1)));
  const size_t run = std::max<size_t>(1, std::min<size_t>(kMostPerRun, count / workers));
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  return OnPool([&](TDirWalker& walker) {
    // Relaxed: counters and a flag that order nothing but the taking.
    while (!stop.load(std::memory_order_relaxed)) {
      const size_t first = next.fetch_add(run, std::memory_order_relaxed);
      if (first >= count) return;
      for (size_t at = first; at < std::min(count, first + run); ++at) {
        if (!step(walker, at)) {
          stop = true;
          return;
        }
      }
    }
  });
}

TMessage TRankHands::Read(std::string_view bytes) {
  TMessageReader reader(bytes);
  const uint64_t chunk = reader.U64();
  std::vector<uint32_t> dirs(reader.U64());
  for (uint32_t& dir : dirs) dir = reader.U32();
  std::vector<TSubdirsFound> found(dirs.size());
  std::atomic<bool> mount{false};
  const TSubdirReading reading{tree_, linkCountsTell_, topStatus_.device, false};
  const std::string fault = OnShares(dirs.size(), [&](TDirWalker& walker, size_t at) {
    // Each worker's own table of the names taken, kept from one directory to the next.
    thread_local TEntriesTaken taken;
    ReadSubdirs(reading, walker, dirs[at], found[at], taken);
    // A mount met: the listing of rank 0 alone then lists the tree.
    if (found[at].mounts.empty()) return true;
    mount = true;
    return false;
  });
  TMessage answer;
  answer.PutU64(chunk);
  answer.PutU32(mount ? 1 : 0);
  answer.PutText(fault);
  for (const TSubdirsFound& one : found) answer.PutText(FoundMessage(one).Bytes());
  return answer;
}

TMessage TRankHands::Attempt(std::string_view bytes) {
  // The listing's chains are let go; the tree only builds paths now.
  if (!walking_ && walkers_.Count() > 0) walkers_.HandOverTreeBudget();
  walking_ = true;
  TMessageReader reader(bytes);
  std::vector<uint32_t> dirs(reader.U64());
  for (uint32_t& dir : dirs) dir = reader.U32();
  std::string outcomes(dirs.size(), static_cast<char>(roUnknown));
  std::vector<std::string> texts(dirs.size());
  const TDirRemoval removal(orRemoveFirst);
  const std::string fault = OnShares(dirs.size(), [&](TDirWalker& walker, size_t at) {
    if (InterruptRequested()) return false;
    outcomes[at] = static_cast<char>(removal.Attempt(walker, dirs[at], texts[at]));
    return true;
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
  return answer;
}

// ---- Rank 0: the listing ----------------------------------------------------

// The listing level by level, each level's directories read by the other
// ranks a chunk at a time and gathered here, added as CollectDirs adds them:
// level by level, under one parent in the directory's own order. Only for a
// tree that enters no mount: where one does, the mount rules (loops, twins,
// other file systems) are rank 0's listing's, and it lists the tree alone.
class TRankListing {
 public:
  // Reads on `pool` too, through a tree of its own of the same top.
  TRankListing(TDirTree& tree, int32_t depth, std::vector<TRankPeer>& peers, TWorkerPool& pool)
      : tree_(tree), levels_(std::max(depth, 1)), peers_(peers), pool_(pool) {}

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
  // Tells the tree what the listing did not read, as CollectDirs does;
  // `firstNotRead` when it ran to its end, else 0.
  void NoteWhatWasRead(uint32_t firstNotRead);
  void Dispatch(std::vector<TChunk>& chunks, size_t& next);
  void Take(std::vector<TChunk>& chunks, int source, std::string_view bytes);
  void AddLevel(const std::vector<TChunk>& chunks, std::vector<uint32_t>& toRead);

  TDirTree& tree_;
  int32_t levels_;
  std::vector<TRankPeer>& peers_;
  // Opens the tree that rank 0 reads through, with walkers for the pool:
  // false when its top is not the sweep's (renamed meanwhile).
  bool OpenStaging();

  TWorkerPool& pool_;
  // The nodes found, as the tree is to hold them (node 0 the top), kept
  // apart until the listing ended in a tree of the same top, so that a mount
  // met leaves the sweep's tree as it was; rank 0 reads through this one.
  std::optional<TDirTree> staging_;
  std::optional<TDirWalkers> walkers_;
  std::optional<TRankHands> hands_;
  // Chunks out, by rank.
  std::map<int, size_t> out_;
  bool mount_ = false;
  // What the listing did not read in full: by node, whether its link count
  // spared it the read; (node, errno value) for each read that failed.
  std::vector<bool> skipped_{false};
  std::vector<std::pair<uint32_t, int>> failures_;
};

// Directories sent to be read at once: enough to keep a rank's pool busy
// where every call is a round trip.
constexpr size_t kDirsPerChunk = 512;

bool TRankListing::OpenStaging() {
  staging_.emplace(tree_.TopPath(), tpLeave);
  if (!staging_->IsOpen() || !(staging_->TopIdentity() == tree_.TopIdentity())) return false;
  std::vector<TDirIdentity> leftOut = DirAndItsAncestors(staging_->Top());
  leftOut.insert(leftOut.end(), rootsOfAllRanks.begin(), rootsOfAllRanks.end());
  staging_->LeaveOut(std::move(leftOut));
  TSweepFacts facts{FsKindOfType(FileSystemType(staging_->Top())), UsableProcessors(), SpareDescriptors(),
                    staging_->Walker().DescriptorBudget(), false};
  const TSweepPlan plan = PlanSweep(facts);
  walkers_.emplace(*staging_, std::min(plan.workers, pool_.Count()), plan.walkerBudget, plan.listingBudget);
  hands_.emplace(*staging_, *walkers_, pool_);
  hands_->BeginListing();
  return true;
}

bool TRankListing::Run() {
  if (!OpenStaging()) return false;
  TDirNodes& staged = staging_->Nodes();
  std::vector<uint32_t> toRead{TDirNodes::kTop};
  // As CollectDirs: the last level listed is not read, nor, where the
  // directories to read ran out first, any.
  uint32_t firstNotRead = 0;
  for (int32_t level = 1; level <= levels_ && !toRead.empty(); ++level) {
    ShareNodes(staged, peers_);
    const auto levelBegin = static_cast<uint32_t>(staged.Count());
    if (!ReadLevel(toRead)) {
      firstNotRead = 0;
      break;
    }
    if (mount_) return false;
    firstNotRead = level == levels_ ? levelBegin : static_cast<uint32_t>(staged.Count());
  }
  TDirNodes& nodes = tree_.Nodes();
  size_t nameBytes = 0;
  for (uint32_t node = 1; node < staged.Count(); ++node) nameBytes += staged.Name(node).size() + 1;
  nodes.Reserve(staged.Count() - 1, nameBytes);
  for (uint32_t node = 1; node < staged.Count(); ++node) nodes.Add(staged.Parent(node), staged.Name(node));
  NoteWhatWasRead(firstNotRead);
  return true;
}

void TRankListing::NoteWhatWasRead(uint32_t firstNotRead) {
  for (const auto& [dir, error] : failures_) tree_.NoteListingFailure(dir, error);
  // Cut short by a signal, the listing read nothing in full.
  if (firstNotRead != 0) tree_.NoteNotRead(std::move(skipped_), firstNotRead);
}

// The request to read chunk `index`.
TMessage ChunkMessage(const std::vector<uint32_t>& dirs, size_t index) {
  TMessage message;
  message.PutU64(index);
  message.PutU64(dirs.size());
  for (const uint32_t dir : dirs) message.PutU32(dir);
  return message;
}

void TRankListing::Dispatch(std::vector<TChunk>& chunks, size_t& next) {
  for (const TRankPeer& peer : peers_) {
    for (size_t& out = out_[peer.rank]; out < kBatchesPerRank && next < chunks.size(); ++out, ++next) {
      PostTo(peer.rank, rtListChunk, ChunkMessage(chunks[next].dirs, next));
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
  if (!fault.empty()) throw RankFault(source, fault);
}

bool TRankListing::ReadLevel(std::vector<uint32_t>& toRead) {
  // Chunks enough for every rank to hold two, none above kDirsPerChunk.
  const size_t ranks = peers_.size() + 1;
  const size_t perChunk = std::clamp<size_t>(toRead.size() / (ranks * kBatchesPerRank), 1, kDirsPerChunk);
  std::vector<TChunk> chunks((toRead.size() + perChunk - 1) / perChunk);
  for (size_t at = 0; at < toRead.size(); ++at) chunks[at / perChunk].dirs.push_back(toRead[at]);
  size_t next = 0;
  size_t answered = 0;
  while (answered < chunks.size()) {
    // A signal stops the listing at once, before anything is removed; what
    // is out is still taken, so that no rank holds an answer.
    const bool stopping = InterruptRequested() || mount_;
    if (!stopping) Dispatch(chunks, next);
    int source = 0;
    TRankTag tag = rtListed;
    std::string bytes;
    if (ReceiveWaiting(kAnyRank, source, tag, bytes)) {
      if (tag != rtListed) continue;
      --out_[source];
      ++answered;
      Take(chunks, source, bytes);
    } else if (!stopping && next < chunks.size()) {
      const TMessage answer = hands_->Read(ChunkMessage(chunks[next].dirs, next).Bytes());
      ++next;
      ++answered;
      Take(chunks, 0, answer.Bytes());
    } else if (stopping && answered == next) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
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
      const auto failure = static_cast<int>(found.U32());
      if (failure != 0) failures_.emplace_back(dir, failure);
      while (!found.AtEnd()) {
        const std::string_view name = found.Text();
        const bool none = found.U32() != 0;
        const uint32_t node = staging_->Nodes().Add(dir, name);
        skipped_.push_back(none);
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
            std::vector<TRankPeer>& peers, TRankHands& hands)
      : tree_(tree),
        candidates_(candidates),
        report_(report),
        peers_(peers),
        hands_(hands),
        outcomes_(candidates.size(), roUnknown),
        pending_(candidates.size(), 0),
        emit_(candidates.size()) {
    self_.pid = static_cast<uint64_t>(::getpid());
    self_.sameHost = true;
  }

  void Run();

 private:
  void SendNodes();
  void MarkReady();
  // Up to `most` positions that may be attempted now, highest first; none
  // while the top alone is left or the next is too far ahead of the lines.
  std::vector<uint32_t> TakeReady(size_t most);
  TMessage BatchMessage(const std::vector<uint32_t>& batch) const;
  void Dispatch();
  // Attempts a batch here, when one may be; false when none may.
  bool AttemptHere();
  bool Receive(bool wait);
  void Take(TRankPeer& peer, std::string_view bytes);
  void Ended(uint32_t position, TRemovalOutcome outcome);
  void AttemptTopHere();
  void WriteDue();
  void WriteKnown();
  size_t Out() const;
  void Stop(EVxError fault);
  // Stops the walk when a rank of this host that holds a batch has ended:
  // under --enable-recovery mpirun lets the job go on without it.
  void LookForEndedRanks();

  TDirTree& tree_;
  const std::vector<uint32_t>& candidates_;
  TSweepReport& report_;
  std::vector<TRankPeer>& peers_;
  // Rank 0's own: it attempts a batch too whenever every other rank has its share.
  TRankHands& hands_;
  TRankPeer self_;
  size_t perBatch_ = 1;
  std::vector<uint8_t> outcomes_;
  // The listed directories inside each position's that have not ended.
  std::vector<uint32_t> pending_;
  std::vector<uint32_t> positionOf_;
  std::priority_queue<uint32_t> ready_;
  std::map<uint32_t, std::string> texts_;
  // Positions from emit_ on have their lines written.
  size_t emit_;
  bool stopping_ = false;
  std::optional<EVxError> fault_;
  std::chrono::steady_clock::time_point lookedAt_ = std::chrono::steady_clock::now();
};

void TRankWalk::LookForEndedRanks() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lookedAt_ < kLookForEndedEvery) return;
  lookedAt_ = now;
  for (const TRankPeer& peer : peers_) {
    if (!peer.out.empty() && peer.sameHost && ProcessEnded(peer.pid)) {
      Stop(ERankLost("Rank " + IntToText(peer.rank) + " ended during the sweep."));
    }
  }
}

void TRankWalk::SendNodes() {
  ShareNodes(tree_.Nodes(), peers_);
  ShareNotes(tree_, peers_);
}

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

std::vector<uint32_t> TRankWalk::TakeReady(size_t most) {
  std::vector<uint32_t> batch;
  if (ready_.empty() || emit_ - ready_.top() > kRanksMostAhead) return batch;
  while (batch.size() < most && !ready_.empty() && candidates_[ready_.top()] != TDirNodes::kTop) {
    batch.push_back(ready_.top());
    ready_.pop();
  }
  return batch;
}

TMessage TRankWalk::BatchMessage(const std::vector<uint32_t>& batch) const {
  TMessage message;
  message.PutU64(batch.size());
  for (const uint32_t position : batch) message.PutU32(candidates_[position]);
  return message;
}

void TRankWalk::Dispatch() {
  // Batches enough for every rank to hold two, none above kMostPerBatch.
  const size_t ranks = peers_.size() + 1;
  perBatch_ = std::clamp<size_t>(ready_.size() / (ranks * kBatchesPerRank), 1, kMostPerBatch);
  for (TRankPeer& peer : peers_) {
    while (peer.out.size() < kBatchesPerRank) {
      std::vector<uint32_t> batch = TakeReady(perBatch_);
      if (batch.empty()) break;
      PostTo(peer.rank, rtBatch, BatchMessage(batch));
      peer.out.push_back(std::move(batch));
    }
  }
}

bool TRankWalk::AttemptHere() {
  std::vector<uint32_t> batch = TakeReady(perBatch_);
  if (batch.empty()) return false;
  const TMessage answer = hands_.Attempt(BatchMessage(batch).Bytes());
  self_.out.push_back(std::move(batch));
  Take(self_, answer.Bytes());
  return true;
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
    Stop(RankFault(peer.rank, fault));
  } else if (!signalName.empty() && !InterruptRequested()) {
    Stop(ERankLost("Rank " + IntToText(peer.rank) + " was stopped by " + std::string(signalName) + "."));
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

void TRankWalk::Stop(EVxError fault) {
  stopping_ = true;
  if (!fault_) fault_ = std::move(fault);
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
    bool received = false;
    while (Receive(false)) received = true;
    if (!received && !AttemptHere()) std::this_thread::sleep_for(std::chrono::microseconds(20));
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
      Stop(ERankLost("Rank " + IntToText(peer.rank) + " ended during the sweep."));
    } else if (!peer.out.empty()) {
      Stop(ERankLost("Rank " + IntToText(peer.rank) + " did not answer; it ended or cannot be reached."));
    }
  }
  if (fault_) throw *fault_;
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
  void TakeNotes(std::string_view bytes);

  std::optional<TDirTree> tree_;
  std::optional<TDirWalkers> walkers_;
  std::optional<TWorkerPool> pool_;
  std::optional<TRankHands> hands_;
  // Rank 0's process, looked at while waiting where it runs on this host:
  // under --enable-recovery mpirun would leave this rank waiting for ever.
  uint64_t rankZeroPid_ = 0;
  bool rankZeroHere_ = false;
};

int TRankWorker::Serve() {
  for (;;) {
    int source = 0;
    TRankTag tag = rtEnd;
    std::string bytes;
    for (auto lookedAt = std::chrono::steady_clock::now(); !ReceiveWaiting(0, source, tag, bytes);) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (std::chrono::steady_clock::now() - lookedAt < kLookForEndedEvery) continue;
      lookedAt = std::chrono::steady_clock::now();
      if (rankZeroHere_ && ProcessEnded(rankZeroPid_)) return 1;
    }
    switch (tag) {
      case rtTop: CheckTop(bytes); break;
      case rtLeftOut: TakeLeftOut(bytes); break;
      case rtNodes: TakeNodes(bytes); break;
      case rtNotes: TakeNotes(bytes); break;
      case rtListChunk: SendTo(0, rtListed, hands_->Read(bytes)); break;
      case rtBatch: SendTo(0, rtOutcomes, hands_->Attempt(bytes)); break;
      default: return ExitCodeSoFar();
    }
  }
}

void TRankWorker::CheckTop(std::string_view bytes) {
  TMessageReader reader(bytes);
  const TDirIdentity zeros{reader.U64(), reader.U64()};
  const uint64_t type = reader.U64();
  rankZeroPid_ = reader.U64();
  rankZeroHere_ = reader.Text() == HostName();
  hands_.reset();
  pool_.reset();
  walkers_.reset();
  tree_.emplace(AppParams.StartDir, AppParams.RemoveStartDir ? tpHold : tpLeave);
  const std::vector<TDirIdentity> roots = ProcessRootDirs();
  const std::string problem = StartDirProblem(tree_->Top(), tree_->TopError(), AppParams.StartDir, roots);
  TTopCheck check = problem.empty() ? tcSame : tcRefused;
  // Each client of a network file system numbers its mount's device itself:
  // there the inode and the type tell the directory.
  const TDirIdentity& own = tree_->TopIdentity();
  const bool sameDevice = own.device == zeros.device || FsKindOfType(type) == fkRoundTrips;
  if (check == tcSame && (own.inode != zeros.inode || FileSystemType(tree_->Top()) != type || !sameDevice)) {
    check = tcOther;
  }
  TMessage answer;
  answer.PutU32(static_cast<uint32_t>(check));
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
  TSweepFacts facts{FsKindOfType(FileSystemType(tree_->Top())), UsableProcessors(), SpareDescriptors(),
                    tree_->Walker().DescriptorBudget(), false};
  facts.addressSpaceThreads = FitThreadsToAddressSpace(kCallsInFlight);
  const TSweepPlan plan = PlanSweep(facts);
  walkers_.emplace(*tree_, plan.workers, plan.walkerBudget, plan.listingBudget);
  pool_.emplace(walkers_->Count() > 0 ? static_cast<uint32_t>(walkers_->Count()) : 1);
  hands_.emplace(*tree_, *walkers_, *pool_);
  hands_->BeginListing();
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

void TRankWorker::TakeNotes(std::string_view bytes) {
  TMessageReader reader(bytes);
  const uint32_t firstNotRead = reader.U32();
  const std::string_view skipped = reader.Text();
  for (uint64_t count = reader.U64(); count-- > 0;) {
    const uint32_t node = reader.U32();
    tree_->NoteListingFailure(node, static_cast<int>(reader.U32()));
  }
  std::vector<bool> skippedNodes(skipped.size());
  for (size_t node = 0; node < skipped.size(); ++node) skippedNodes[node] = skipped[node] != 0;
  tree_->NoteNotRead(std::move(skippedNodes), firstNotRead);
}

std::vector<TRankPeer> peers;

}  // namespace

TSweepHooks RankZeroHooks() {
  TSweepHooks hooks;
  hooks.topOpened = [](TDirTree& tree) { return CheckTopOnEveryRank(tree, peers); };
  hooks.list = [](TDirTree& tree, int32_t depth, TWorkerPool& pool) {
    if (peers.empty()) return false;
    if (TRankListing(tree, depth, peers, pool).Run()) return true;
    // A mount met: the other ranks start again from the top, which must
    // still be rank 0's, and are told the directories once listed.
    peers.clear();
    (void)CheckTopOnEveryRank(tree, peers);
    return false;
  };
  hooks.walk = [](TDirTree& tree, const std::vector<uint32_t>& candidates, TSweepReport& report, TWorkerPool& pool,
                  TDirWalkers& walkers) {
    // On a terminal every line's first half shows before its removal: the
    // walk stays here, in step with the lines.
    if (peers.empty() || report.Mode() == lmHalves) return false;
    TRankHands hands(tree, walkers, pool);
    TRankWalk(tree, candidates, report, peers, hands).Run();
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
