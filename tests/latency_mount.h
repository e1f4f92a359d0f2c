// The project's FUSE file system (bench/latency_fs.cpp), mounted for a test:
// it mirrors a directory and waits in every call, and counts the calls in
// flight at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Why the FUSE file system cannot be mounted here, or the empty text.
std::string WhyNoFuse();

// The peaks of calls in flight the FUSE file system saw.
struct TPeaks {
  int requests = -1;
  int listing = -1;
  int removals = -1;
};

// The FUSE file system over `source`, mounted at `mountPoint` while the
// object lives (or until Unmount()); its peaks and its log go into `work`.
class TLatencyMount {
 public:
  TLatencyMount(std::string source, std::string mountPoint, std::string work)
      : source_(std::move(source)), mountPoint_(std::move(mountPoint)), work_(std::move(work)) {}
  ~TLatencyMount() { Unmount(); }
  TLatencyMount(const TLatencyMount&) = delete;
  TLatencyMount& operator=(const TLatencyMount&) = delete;

  // Mounts it, 1 ms in every call unless `options` (the file system's own,
  // which come after) say otherwise; a failure carries the file system's words.
  ::testing::AssertionResult Mount(const std::vector<std::string>& options = {});
  // Kills the file system's server outright: every call on the mount then
  // fails with ENOTCONN, as on a network mount whose server died, until
  // Unmount() detaches it.
  void KillServer();
  // The peaks since the last call (or the mount), which start again from zero.
  TPeaks TakePeaks();
  // Asks the file system to end, which unmounts it: fusermount3 -u would
  // end the reads of its threads with ECONNABORTED, which libfuse reports
  // while it cancels them, and a thread cancelled in perror leaves the lock
  // of stderr taken for the others.
  void Unmount();

 private:
  // Whether the file system has ended; it is waited for in Unmount().
  bool Ended() const;
  std::string PeakFile() const { return work_ + "/peaks"; }
  std::string LogFile() const { return work_ + "/latency_fs.log"; }
  std::string Log() const;

  std::string source_;
  std::string mountPoint_;
  std::string work_;
  pid_t pid_ = -1;
  bool dead_ = false;
};
