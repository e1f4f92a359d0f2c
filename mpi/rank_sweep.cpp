// Rank 0's side of a shared sweep and the other ranks' service.
#include "mpi/rank_sweep.h"

#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <system_error>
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

// Directories sent in one batch at most, and batches (or chunks of a level
// to read) a rank holds at once: two, so that its workers go on with the
// next while the last runs of one end.
constexpr size_t kMostPerBatch = 1024;
constexpr size_t kBatchesPerRank = 2;
// Neighbouring directories a worker of a rank takes at a time at most, and
// the runs a request is cut into at least where it has the directories:
// with two requests held, sixteen runs at once keep more calls going than a
// client of a parallel file system serves at once (8), and longer runs share
// more of their chains of ancestors, each opened once on every client.
constexpr size_t kMostPerRun = 32;
constexpr size_t kLeastRunsPerRequest = 8;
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
// Rank 0's are the sweep's own; each other rank makes its own. It works on
// every request taken at once, on the pool's workers running on a thread of
// their own: a request's runs are queued behind those of the requests taken
// before, so the workers never wait for the last run of one request before
// they begin the next, and the thread that talks MPI stays free.
class TRankHands {
 public:
  TRankHands(TDirTree& tree, TDirWalkers& walkers, TWorkerPool& pool) : tree_(tree), walkers_(walkers), pool_(pool) {
    linkCountsTell_ =
        StatDir(tree.Top(), topStatus_) == 0 && KeepsDirectoryLinkCounts(tree.Calls().FileSystemType(tree.Top()));
  }
  // Nobody waits for the answers any more: the runs not begun are left out.
  ~TRankHands() { Close(true); }
  TRankHands(const TRankHands&) = delete;
  TRankHands& operator=(const TRankHands&) = delete;

  // Makes the tree ready to be listed here: no mount entered yet.
  void BeginListing() { tree_.Mounts().Reset(topStatus_.device); }
  // Takes a chunk of a level to read (rtListChunk) or a batch to attempt
  // (rtBatch), to work on beside those taken before.
  void Take(TRankTag tag, std::string_view bytes);
  // The answer (rtListed or rtOutcomes) of the first request not answered
  // yet, once it ended; the answers come in the order the requests came.
  std::optional<std::pair<TRankTag, TMessage>> Answer();
  // The requests taken and not answered yet.
  size_t Open() const { return requests_.size(); }
  // Waits until every request taken has ended (their answers stay), and the
  // workers with them. With `abandon`, the runs not begun are left out.
  void Close(bool abandon = false);

 private:
  // One request: its directories, cut into runs of neighbours, and what each
  // came to. Its runs end on the workers; the rest is the MPI thread's.
  struct TRequest {
    TRankTag tag = rtListChunk;
    uint64_t chunk = 0;
    std::vector<uint32_t> dirs;
    // Where each run begins, then dirs.size().
    std::vector<size_t> runs;
    std::vector<TSubdirsFound> found;
    std::string outcomes;
    std::vector<std::string> texts;
    std::atomic<bool> stop{false};
    std::atomic<bool> mount{false};
    // Under mutex_: the runs not ended yet, and the first error of one.
    size_t runsLeft = 0;
    std::string fault;
  };
  // Cuts `request` into runs: `least` neighbours at least, then on to the
  // end of their parent's, but never more than kMostPerRun. Siblings share
  // their chain of ancestors, which a walker that takes them all opens once.
  void CutIntoRuns(TRequest& request) const;
  // One directory of `request`; false when the rest of it is to be left.
  bool Step(TRequest& request, TDirWalker& walker, size_t at);
  // A read or a removal that failed may have failed for want of the file
  // system itself (a client whose server is gone): then what it came to is
  // no directory's, and this rank can go no further (ERankLost).
  void ThrowIfTopOutOfReach() const;
  // A worker's part: runs taken one at a time until the hands close.
  void Work(TDirWalker& walker);
  // The pool's job, on a thread of its own; where none can be started, on
  // this one, ending when the runs queued have.
  void Start();
  TMessage AnswerOf(TRequest& request) const;

  TDirTree& tree_;
  TDirWalkers& walkers_;
  TWorkerPool& pool_;
  TEntryStatus topStatus_;
  bool linkCountsTell_ = false;
  bool walking_ = false;
  std::deque<std::unique_ptr<TRequest>> requests_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Under mutex_: the runs queued, as (request, run), and whether the
  // workers are to end once none is left.
  std::deque<std::pair<TRequest*, size_t>> queued_;
  bool closing_ = false;
  std::thread workers_;
};

void TRankHands::CutIntoRuns(TRequest& request) const {
  const std::vector<uint32_t>& dirs = request.dirs;
  const size_t count = dirs.size();
  const size_t least = std::clamp<size_t>(count / kLeastRunsPerRequest, 1, kMostPerRun);
  const TDirNodes& nodes = tree_.Nodes();
  // Runs of one where a request holds few directories: all of them at once
  // matter more then than the chains shared.
  for (size_t at = 0; at < count;) {
    request.runs.push_back(at);
    const size_t most = std::min(count, at + kMostPerRun);
    at = std::min(count, at + least);
    while (least > 1 && at < most && nodes.Parent(dirs[at]) == nodes.Parent(dirs[at - 1])) ++at;
  }
  request.runs.push_back(count);
}

void TRankHands::Take(TRankTag tag, std::string_view bytes) {
  if (tag == rtBatch && !walking_) {
    // The listing's chains are let go, while no worker walks; the tree only
    // builds paths now.
    Close();
    if (walkers_.Count() > 0) walkers_.HandOverTreeBudget();
    walking_ = true;
  }
  auto request = std::make_unique<TRequest>();
  request->tag = tag;
  TMessageReader reader(bytes);
  if (tag == rtListChunk) request->chunk = reader.U64();
  request->dirs.resize(reader.U64());
  for (uint32_t& dir : request->dirs) dir = reader.U32();
  if (tag == rtListChunk) {
    request->found.resize(request->dirs.size());
  } else {
    request->outcomes.assign(request->dirs.size(), static_cast<char>(roUnknown));
    request->texts.resize(request->dirs.size());
  }
  CutIntoRuns(*request);
  TRequest& taken = *request;
  requests_.push_back(std::move(request));
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    taken.runsLeft = taken.runs.size() - 1;
    for (size_t run = 0; run + 1 < taken.runs.size(); ++run) queued_.emplace_back(&taken, run);
  }
  wake_.notify_all();
  if (!workers_.joinable()) Start();
}

void TRankHands::ThrowIfTopOutOfReach() const {
  // Asked of the file system itself: what a client keeps of the top may
  // answer an fstat without it.
  struct statfs info {};
  if (::fstatfs(tree_.Top().Get(), &info) == 0) return;
  const int error = errno;
  throw ERankLost("Cannot reach " + DoubleQuoted(AppParams.StartDir) + " any more: " + std::strerror(error) + ".");
}

bool TRankHands::Step(TRequest& request, TDirWalker& walker, size_t at) {
  const uint32_t dir = request.dirs[at];
  if (request.tag == rtBatch) {
    if (InterruptRequested()) return false;
    static const TDirRemoval removal(orRemoveFirst);
    const TRemovalOutcome outcome = removal.Attempt(walker, dir, request.texts[at]);
    if (outcome == roFailed) ThrowIfTopOutOfReach();
    request.outcomes[at] = static_cast<char>(outcome);
    return true;
  }
  // Each worker's own table of the names taken, kept from one directory to the next.
  thread_local TEntriesTaken taken;
  TSubdirsFound& found = request.found[at];
  ReadSubdirs({tree_, linkCountsTell_, topStatus_.device, false}, walker, dir, found, taken);
  if (!found.failures.empty()) ThrowIfTopOutOfReach();
  // A mount met: the listing of rank 0 alone then lists the tree.
  if (found.mounts.empty()) return true;
  request.mount = true;
  return false;
}

void TRankHands::Work(TDirWalker& walker) {
  for (;;) {
    std::pair<TRequest*, size_t> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !queued_.empty() || closing_; });
      if (queued_.empty()) return;
      next = queued_.front();
      queued_.pop_front();
    }
    TRequest& request = *next.first;
    std::string fault;
    // Relaxed: a flag that orders nothing but the leaving out.
    for (size_t at = request.runs[next.second]; at < request.runs[next.second + 1]; ++at) {
      if (request.stop.load(std::memory_order_relaxed)) break;
      try {
        if (Step(request, walker, at)) continue;
      } catch (const EVxError& error) {
        fault = error.ClassName() + ": " + error.what();
      } catch (const std::bad_alloc&) {
        fault = std::string(EOutOfMemory::kClassName) + ": " + EOutOfMemory::kMessage;
      }
      request.stop = true;
      break;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (request.fault.empty()) request.fault = std::move(fault);
    --request.runsLeft;
  }
}

void TRankHands::Start() {
  const auto job = [this] {
    pool_.RunOnAll([this](uint32_t worker) {
      // Without walkers (fewer than two could be made) the tree's own walks
      // alone; a pool larger than the walkers leaves the rest idle.
      if ((walkers_.Count() == 0 && worker > 0) || (walkers_.Count() > 0 && worker >= walkers_.Count())) return;
      Work(walkers_.Count() > 0 ? *walkers_.All()[worker] : tree_.Walker());
    });
  };
  try {
    workers_ = std::thread(job);
  } catch (const std::system_error&) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    job();
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = false;
  }
}

void TRankHands::Close(bool abandon) {
  if (abandon) {
    for (const auto& request : requests_) request->stop = true;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (workers_.joinable()) workers_.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  closing_ = false;
}

std::optional<std::pair<TRankTag, TMessage>> TRankHands::Answer() {
  if (requests_.empty()) return {};
  TRequest& first = *requests_.front();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (first.runsLeft > 0) return {};
  }
  std::pair<TRankTag, TMessage> answer{first.tag == rtBatch ? rtOutcomes : rtListed, AnswerOf(first)};
  requests_.pop_front();
  return answer;
}

TMessage TRankHands::AnswerOf(TRequest& request) const {
  TMessage answer;
  if (request.tag == rtListChunk) {
    answer.PutU64(request.chunk);
    answer.PutU32(request.mount ? 1 : 0);
    answer.PutText(request.fault);
    for (const TSubdirsFound& one : request.found) answer.PutText(FoundMessage(one).Bytes());
    return answer;
  }
  const std::string& outcomes = request.outcomes;
  answer.PutRaw(outcomes.data(), outcomes.size());
  size_t withText = 0;
  for (size_t at = 0; at < outcomes.size(); ++at) {
    withText += size_t{outcomes[at] == roFailed && !request.texts[at].empty()};
  }
  answer.PutU64(withText);
  for (size_t at = 0; at < outcomes.size(); ++at) {
    if (outcomes[at] != roFailed || request.texts[at].empty()) continue;
    answer.PutU64(at);
    answer.PutText(request.texts[at]);
  }
  answer.PutText(ArrivedSignalName());
  answer.PutText(request.fault);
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
  // A run of one level's directories handed to one rank, and what it found.
  struct TChunk {
    size_t begin = 0;
    size_t end = 0;
    std::string found;
    bool answered = false;
  };
  // One level's reading: its directories, handed out from `handed` on.
  struct TLevel {
    const std::vector<uint32_t>& toRead;
    std::vector<TChunk> chunks;
    size_t handed = 0;
    size_t answered = 0;
    bool AllHanded() const { return handed == toRead.size(); }
  };
  bool ReadLevel(std::vector<uint32_t>& toRead);
  // Tells the tree what the listing did not read, as CollectDirs does;
  // `firstNotRead` when it ran to its end, else 0.
  void NoteWhatWasRead(uint32_t firstNotRead);
  // The next chunk of `level`, as the request to read it.
  TMessage HandOut(TLevel& level);
  void Dispatch(TLevel& level);
  void Take(TLevel& level, int source, std::string_view bytes);
  void AddLevel(const TLevel& level, std::vector<uint32_t>& toRead);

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

// Directories handed to a rank at once at most, and at least where the level
// has that many left: the chunks shrink as a level runs out, so that the
// ranks end it at about the same time.
constexpr size_t kLeastDirsPerChunk = 8;

TMessage TRankListing::HandOut(TLevel& level) {
  const size_t left = level.toRead.size() - level.handed;
  const size_t ranks = peers_.size() + 1;
  const size_t size =
      std::min(left, std::clamp<size_t>(left / (ranks * kBatchesPerRank), kLeastDirsPerChunk, kDirsPerChunk));
  TChunk& chunk = level.chunks.emplace_back();
  chunk.begin = level.handed;
  chunk.end = level.handed += size;
  TMessage message;
  message.PutU64(level.chunks.size() - 1);
  message.PutU64(size);
  for (size_t at = chunk.begin; at < chunk.end; ++at) message.PutU32(level.toRead[at]);
  return message;
}

void TRankListing::Dispatch(TLevel& level) {
  for (const TRankPeer& peer : peers_) {
    for (size_t& out = out_[peer.rank]; out < kBatchesPerRank && !level.AllHanded(); ++out) {
      PostTo(peer.rank, rtListChunk, HandOut(level));
    }
  }
  while (hands_->Open() < kBatchesPerRank && !level.AllHanded()) hands_->Take(rtListChunk, HandOut(level).Bytes());
}

// Takes the answer of rank `source` for one chunk; throws its fault.
void TRankListing::Take(TLevel& level, int source, std::string_view bytes) {
  TMessageReader reader(bytes);
  const uint64_t index = reader.U64();
  std::vector<TChunk>& chunks = level.chunks;
  if (index >= chunks.size() || chunks[index].answered) throw EMpiError("a rank answered a chunk it was not sent");
  if (reader.U32() != 0) mount_ = true;
  const std::string_view fault = reader.Text();
  chunks[index].answered = true;
  ++level.answered;
  chunks[index].found.assign(reader.Raw(reader.Remaining()));
  if (!fault.empty()) throw RankFault(source, fault);
}

bool TRankListing::ReadLevel(std::vector<uint32_t>& toRead) {
  TLevel level{toRead, {}};
  while (!level.AllHanded() || level.answered < level.chunks.size()) {
    // A signal stops the listing at once, before anything is removed; what
    // is out is still taken, so that no rank holds an answer.
    const bool stopping = InterruptRequested() || mount_;
    if (!stopping) Dispatch(level);
    bool took = false;
    if (std::optional<std::pair<TRankTag, TMessage>> answer = hands_->Answer()) {
      took = true;
      Take(level, 0, answer->second.Bytes());
    }
    int source = 0;
    TRankTag tag = rtListed;
    std::string bytes;
    if (ReceiveWaiting(kAnyRank, source, tag, bytes)) {
      took = true;
      if (tag == rtListed) {
        --out_[source];
        Take(level, source, bytes);
      }
    }
    if (stopping && level.answered == level.chunks.size()) break;
    if (!took) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  if (mount_) return true;
  if (!level.AllHanded()) return false;
  AddLevel(level, toRead);
  return true;
}

void TRankListing::AddLevel(const TLevel& level, std::vector<uint32_t>& toRead) {
  std::vector<uint32_t> next;
  for (const TChunk& chunk : level.chunks) {
    TMessageReader reader(chunk.found);
    for (size_t at = chunk.begin; at < chunk.end; ++at) {
      const uint32_t dir = level.toRead[at];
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
  // Starts batches here while fewer than kBatchesPerRank are; false when none started.
  bool AttemptHere();
  // Takes the answers of the batches here that ended; with `wait`, waits
  // for the runs begun of all of them, leaving the rest out.
  bool TakeOwn(bool wait);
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
  size_t out = self_.out.size();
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
  bool started = false;
  while (hands_.Open() < kBatchesPerRank) {
    std::vector<uint32_t> batch = TakeReady(perBatch_);
    if (batch.empty()) break;
    hands_.Take(rtBatch, BatchMessage(batch).Bytes());
    self_.out.push_back(std::move(batch));
    started = true;
  }
  return started;
}

bool TRankWalk::TakeOwn(bool wait) {
  // Once the walk stops, what is not begun here is left.
  if (wait) hands_.Close(true);
  bool took = false;
  while (std::optional<std::pair<TRankTag, TMessage>> answer = hands_.Answer()) {
    Take(self_, answer->second.Bytes());
    took = true;
  }
  return took;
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
    bool received = TakeOwn(false);
    while (Receive(false)) received = true;
    if (!AttemptHere() && !received) std::this_thread::sleep_for(std::chrono::microseconds(20));
    const size_t emitBefore = emit_;
    WriteDue();
    // mpirun may be told to end the job at any time (a rank has died): what
    // is written goes on to it at once, not in 64 KiB.
    if (emit_ != emitBefore) StdOut().Flush();
    LookForEndedRanks();
  }
  // The attempts in progress end and are told; a rank that does not answer
  // in time has ended or cannot be reached.
  (void)TakeOwn(true);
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
  // Sends rank 0 the answers of the requests that ended; false when none had.
  bool SendAnswers();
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
      if (SendAnswers()) continue;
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
      case rtListChunk:
      case rtBatch: hands_->Take(tag, bytes); break;
      default:
        if (hands_) hands_->Close(true);
        return ExitCodeSoFar();
    }
  }
}

bool TRankWorker::SendAnswers() {
  if (!hands_) return false;
  bool sent = false;
  while (std::optional<std::pair<TRankTag, TMessage>> answer = hands_->Answer()) {
    SendTo(0, answer->first, answer->second);
    sent = true;
  }
  return sent;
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
