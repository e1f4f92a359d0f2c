// A fake of the calls a sweep makes on its tree, for tests that need no root:
// it passes every call on to the kernel's, over a real scratch tree, and on
// request fails calls, lies about entries, waits, and counts what it saw.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fsutil/directory.h"

class TFakeDirCalls final : public TDirCalls {
 public:
  enum TCall : int32_t { fcOpen = 0, fcRead = 1, fcStat = 2, fcRemove = 3, fcType = 4 };
  static constexpr size_t kCalls = 5;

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
  // Each call of the kind `call` takes `latency` more.
  void Delay(TCall call, std::chrono::microseconds latency) { latency_[At(call)] = latency; }
  // Each removal waits, for at most `most`, until another removal or a read
  // is in flight, so that calls that can overlap do.
  void GatherRemovals(std::chrono::milliseconds most) { gather_ = most; }

  // What was seen: the calls of a kind, the most of a kind in flight at once,
  // and how often a removal and a read were in flight together.
  uint64_t Calls(TCall call) const { return calls_[At(call)].load(); }
  uint32_t MostInFlight(TCall call) const { return mostInFlight_[At(call)].load(); }
  uint64_t RemovalsBesideReads() const { return beside_.load(); }

 private:
  TDirFd FakeOpenChild(const TDirFd& parent, const char* name) override;
  int FakeReadEntries(const TDirFd& dir, char* buffer, size_t size, size_t& filled) override;
  int FakeStatEntry(const TDirFd& parent, const char* name, TEntryStatus& status) override;
  int FakeRemoveChildDir(const TDirFd& parent, const char* name) override;
  uint64_t FakeFileSystemType(const TDirFd& dir) override;
  uint64_t FakeFileSystemTypeOf(const TDirFd& parent, const char* name) override;

  static size_t At(TCall call) { return static_cast<size_t>(call); }
  // A call in flight from its start to its end, counted.
  class TInFlight {
   public:
    TInFlight(TFakeDirCalls& fake, TCall call);
    ~TInFlight();
    TInFlight(const TInFlight&) = delete;
    TInFlight& operator=(const TInFlight&) = delete;

   private:
    TFakeDirCalls& fake_;
    TCall call_;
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

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, TPending> pending_;
  std::array<std::atomic<uint64_t>, kCalls> calls_{};
  std::array<std::atomic<uint32_t>, kCalls> inFlight_{};
  std::array<std::atomic<uint32_t>, kCalls> mostInFlight_{};
  std::atomic<uint64_t> beside_{0};
};
