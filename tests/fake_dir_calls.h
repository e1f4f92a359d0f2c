// A fake of the calls a sweep makes on its tree, for tests that need no root:
// it passes every call on to the kernel's, over a real scratch tree, and on
// request fails calls, lies about entries, shows mounts of other file
// systems inside it, waits, gathers calls, and counts what it saw.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fsutil/directory.h"

class TFakeDirCalls final : public TDirCalls {
 public:
  enum TCall : int32_t { fcOpen = 0, fcRead = 1, fcStat = 2, fcRemove = 3, fcType = 4 };
  static constexpr size_t kCalls = 5;
  // The parts of the tree: 0 the top's file system, then one per ShowMount.
  static constexpr size_t kParts = 4;

  // The faults and lies, all told before the calls begin. Every open or
  // examination of an entry called `name` fails with `error`:
  void FailOpen(const std::string& name, int error) { openFailures_[name] = error; }
  void FailStat(const std::string& name, int error) { statFailures_[name] = error; }
  // Every read of the entries of the directory at `dirPath` fails with `error`.
  void FailRead(const std::string& dirPath, int error);
  // The directory at `dirPath` lists its entry `name` twice.
  void ListTwice(const std::string& dirPath, const std::string& name);
  // The directory at `dirPath` lists a file `name` that is not there (a name
  // as long as a FUSE file system may give); examined, it is a file, and the
  // directory refuses to be removed (ENOTEMPTY).
  void ListFile(const std::string& dirPath, const std::string& name);
  // Every directory is said to lie on a file system of type `type`.
  void ShowType(uint64_t type) { type_ = type; }
  // The directory at `dirPath`, already made with all it holds, is said to be
  // the root of a mount of a file system of type `type`: it and all below it
  // show a device of their own, the mount table shows its type, and its
  // removal fails (EBUSY) as a mount point's does. The part of the tree it
  // heads, counted apart (1, 2, ...).
  size_t ShowMount(const std::string& dirPath, uint64_t type);
  // Each call of the kind `call` takes `latency` more.
  void Delay(TCall call, std::chrono::microseconds latency) { latency_[At(call)] = latency; }
  // Each removal waits, for at most `most`, until another removal or a read
  // is in flight, so that calls that can overlap do.
  void GatherRemovals(std::chrono::milliseconds most) { gather_ = most; }
  // Each call of the kind `call` waits, for at most `most`, until `count`
  // calls of its kind in its part of the tree are in flight; once that many
  // were, the part's calls go on unheld. So calls a sweep makes on `count`
  // threads or more are in flight together however the threads are
  // scheduled, and calls made one at a time never are.
  void Gather(TCall call, uint32_t count, std::chrono::milliseconds most);
  // The threads of the process are counted at every call (MostThreads).
  void WatchThreads() { watchThreads_ = true; }

  // What was seen: the calls of a kind, the most of a kind in flight at once
  // (in all or in one part of the tree), the threads that made calls of a
  // kind, the most threads the process had at a call (with WatchThreads), the
  // reads made by a thread after it removed a directory, and how often a
  // removal and a read were in flight together.
  uint64_t Calls(TCall call) const { return calls_[At(call)].load(); }
  uint32_t MostInFlight(TCall call) const { return mostInFlight_[At(call)].load(); }
  uint32_t MostInFlightIn(TCall call, size_t part) const { return mostInPart_[part][At(call)].load(); }
  size_t Threads(TCall call);
  uint32_t MostThreads() const { return mostThreads_.load(); }
  uint64_t ReadsAfterRemoving() const { return readsAfterRemoving_.load(); }
  uint64_t RemovalsBesideReads() const { return beside_.load(); }

 private:
  TDirFd FakeOpenChild(const TDirFd& parent, const char* name) override;
  int FakeReadEntries(const TDirFd& dir, char* buffer, size_t size, size_t& filled) override;
  int FakeStatEntry(const TDirFd& parent, const char* name, TEntryStatus& status) override;
  int FakeRemoveChildDir(const TDirFd& parent, const char* name) override;
  uint64_t FakeFileSystemType(const TDirFd& dir) override;
  uint64_t FakeFileSystemTypeOf(const TDirFd& parent, const char* name) override;
  std::vector<uint64_t> FakeFileSystemTypesBelow(const TDirFd& dir) override;

  static size_t At(TCall call) { return static_cast<size_t>(call); }
  // A call in flight from its start to its end, made in the directory
  // `dir` (the one read, or the parent of the entry), counted.
  class TInFlight {
   public:
    TInFlight(TFakeDirCalls& fake, TCall call, const TDirFd& dir);
    ~TInFlight();
    TInFlight(const TInFlight&) = delete;
    TInFlight& operator=(const TInFlight&) = delete;

   private:
    // Waits as Gather says.
    void GatherWith(std::atomic<uint32_t>& inFlight);

    TFakeDirCalls& fake_;
    TCall call_;
    size_t part_;
  };
  // A mount the fake shows.
  struct TMount {
    uint64_t type;
    TDirIdentity root;
  };
  // What the fake says of one directory.
  struct TLies {
    int readError = 0;
    std::vector<std::string> twice;
    std::vector<std::string> files;
  };
  // The records a reading of one descriptor has still to give.
  struct TPending {
    TDirIdentity dir;
    std::vector<std::string> records;
  };
  TLies& LiesOf(const std::string& dirPath);
  // The part of the tree of the directory `dir` (0 without mounts shown), by
  // its identity `real`; 0 for one in no mount shown.
  size_t PartOf(const TDirFd& dir) const;
  size_t PartAt(const TDirIdentity& real) const;
  const TLies* LiesAt(const TDirIdentity& dir) const;
  // The lies of `dir` added to the batch `buffer` of `filled` bytes, and what
  // does not fit kept for the next read of `fd`.
  void AddLies(int fd, const TDirIdentity& dir, const TLies& lies, char* buffer, size_t size, size_t& filled);
  // The records still pending for `fd`: 0, or EINVAL when the first does not fit.
  int GivePending(TPending& pending, char* buffer, size_t size, size_t& filled);

  std::map<std::string, int> openFailures_;
  std::map<std::string, int> statFailures_;
  std::map<TDirIdentity, TLies> lies_;
  uint64_t type_ = 0;
  std::array<std::chrono::microseconds, kCalls> latency_{};
  std::chrono::milliseconds gather_{0};
  std::array<uint32_t, kCalls> gatherCount_{};
  std::chrono::milliseconds gatherMost_{0};
  bool watchThreads_ = false;
  std::vector<TMount> mounts_;
  // The directories in each mount shown, by their real identities: part - 1.
  std::map<TDirIdentity, size_t> inMount_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, TPending> pending_;
  std::array<std::atomic<uint64_t>, kCalls> calls_{};
  std::array<std::atomic<uint32_t>, kCalls> inFlight_{};
  std::array<std::atomic<uint32_t>, kCalls> mostInFlight_{};
  std::array<std::array<std::atomic<uint32_t>, kCalls>, kParts> inPart_{};
  std::array<std::array<std::atomic<uint32_t>, kCalls>, kParts> mostInPart_{};
  std::array<std::array<std::atomic<bool>, kCalls>, kParts> gathered_{};
  std::array<std::set<pid_t>, kCalls> threads_;
  std::set<pid_t> removers_;
  std::atomic<uint32_t> mostThreads_{0};
  std::atomic<uint64_t> readsAfterRemoving_{0};
  std::atomic<uint64_t> beside_{0};
};
