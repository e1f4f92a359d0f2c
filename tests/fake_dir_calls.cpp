// The fake of a sweep's calls on its tree: the kernel's calls, with faults,
// lies, waits and counts on request.
#include "tests/fake_dir_calls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace {

// The device the directories of the mount shown as part `part` show: no real
// one's.
constexpr uint64_t kShownDevice = 0xFA4E0000;

// The identity of the directory at `path`, which must exist.
TDirIdentity IdentityOf(const std::string& path) {
  const TDirFd dir = TDirFd::OpenPath(path);
  TEntryStatus status;
  if (!dir.IsOpen() || StatDir(dir, status) != 0) throw std::runtime_error("no directory " + path);
  return {status.device, status.inode};
}

// A getdents64 record of a file (DT_REG) called `name`.
std::string FileRecord(const std::string& name, uint64_t inode) {
  const size_t length = (offsetof(struct dirent64, d_name) + name.size() + 1 + 7) / 8 * 8;
  std::string record(length, '\0');
  struct dirent64 head {};
  head.d_ino = inode;
  head.d_reclen = static_cast<unsigned short>(length);
  head.d_type = DT_REG;
  std::memcpy(record.data(), &head, offsetof(struct dirent64, d_name));
  std::memcpy(record.data() + offsetof(struct dirent64, d_name), name.data(), name.size());
  return record;
}

// The name of the record at `at` of a batch.
std::string_view RecordName(const char* buffer, size_t at) {
  return reinterpret_cast<const struct dirent64*>(buffer + at)->d_name;
}

size_t RecordLength(const char* buffer, size_t at) {
  return reinterpret_cast<const struct dirent64*>(buffer + at)->d_reclen;
}

// The most of `value` and `seen`, kept in `most`.
void KeepMost(std::atomic<uint32_t>& most, uint32_t seen) {
  uint32_t known = most.load();
  while (seen > known && !most.compare_exchange_weak(known, seen)) {
  }
}

// The threads of this process now, as /proc tells.
uint32_t ThreadsOfProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;) {
    uint32_t threads = 0;
    if (word == "Threads:" && status >> threads) return threads;
  }
  return 0;
}

}  // namespace

TFakeDirCalls::TInFlight::TInFlight(TFakeDirCalls& fake, TCall call, const TDirFd& dir)
    : fake_(fake), call_(call), part_(fake.PartOf(dir)) {
  ++fake_.calls_[At(call_)];
  KeepMost(fake_.mostInFlight_[At(call_)], ++fake_.inFlight_[At(call_)]);
  std::atomic<uint32_t>& inPart = fake_.inPart_[part_][At(call_)];
  KeepMost(fake_.mostInPart_[part_][At(call_)], ++inPart);
  const TCall other = call_ == fcRemove ? fcRead : fcRemove;
  if ((call_ == fcRemove || call_ == fcRead) && fake_.inFlight_[At(other)].load() > 0) ++fake_.beside_;
  {
    const std::lock_guard<std::mutex> lock(fake_.mutex_);
    const pid_t self = ::gettid();
    fake_.threads_[At(call_)].insert(self);
    if (call_ == fcRemove) fake_.removers_.insert(self);
    if (call_ == fcRead && fake_.removers_.count(self) != 0) ++fake_.readsAfterRemoving_;
  }
  fake_.changed_.notify_all();
  if (fake_.watchThreads_) KeepMost(fake_.mostThreads_, ThreadsOfProcess());
  if (fake_.latency_[At(call_)].count() > 0) std::this_thread::sleep_for(fake_.latency_[At(call_)]);
  if (call_ == fcRemove && fake_.gather_.count() > 0) {
    std::unique_lock<std::mutex> lock(fake_.mutex_);
    fake_.changed_.wait_for(lock, fake_.gather_, [this] {
      return fake_.inFlight_[At(fcRemove)].load() >= 2 || fake_.inFlight_[At(fcRead)].load() >= 1;
    });
  }
  if (fake_.gatherCount_[At(call_)] > 0) GatherWith(inPart);
}

void TFakeDirCalls::TInFlight::GatherWith(std::atomic<uint32_t>& inFlight) {
  std::atomic<bool>& gathered = fake_.gathered_[part_][At(call_)];
  const uint32_t count = fake_.gatherCount_[At(call_)];
  std::unique_lock<std::mutex> lock(fake_.mutex_);
  if (fake_.changed_.wait_for(lock, fake_.gatherMost_, [&] { return gathered.load() || inFlight.load() >= count; })) {
    gathered.store(true);
    fake_.changed_.notify_all();
  }
}

TFakeDirCalls::TInFlight::~TInFlight() {
  --fake_.inPart_[part_][At(call_)];
  --fake_.inFlight_[At(call_)];
}

void TFakeDirCalls::Gather(TCall call, uint32_t count, std::chrono::milliseconds most) {
  gatherCount_[At(call)] = count;
  gatherMost_ = most;
}

size_t TFakeDirCalls::ShowMount(const std::string& dirPath, uint64_t type) {
  if (mounts_.size() + 1 >= kParts) throw std::runtime_error("too many mounts shown");
  mounts_.push_back({type, IdentityOf(dirPath)});
  const size_t part = mounts_.size();
  inMount_[mounts_.back().root] = part;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dirPath)) {
    struct stat status {};
    if (entry.is_directory() && !entry.is_symlink() && ::lstat(entry.path().c_str(), &status) == 0) {
      inMount_[TDirIdentity{status.st_dev, status.st_ino}] = part;
    }
  }
  return part;
}

size_t TFakeDirCalls::PartAt(const TDirIdentity& real) const {
  const auto found = inMount_.find(real);
  return found != inMount_.end() ? found->second : 0;
}

size_t TFakeDirCalls::PartOf(const TDirFd& dir) const {
  TEntryStatus status;
  if (mounts_.empty() || !dir.IsOpen() || StatDir(dir, status) != 0) return 0;
  return PartAt(TDirIdentity{status.device, status.inode});
}

size_t TFakeDirCalls::Threads(TCall call) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return threads_[At(call)].size();
}

TFakeDirCalls::TLies& TFakeDirCalls::LiesOf(const std::string& dirPath) { return lies_[IdentityOf(dirPath)]; }

const TFakeDirCalls::TLies* TFakeDirCalls::LiesAt(const TDirIdentity& dir) const {
  const auto found = lies_.find(dir);
  return found != lies_.end() ? &found->second : nullptr;
}

void TFakeDirCalls::FailRead(const std::string& dirPath, int error) { LiesOf(dirPath).readError = error; }

void TFakeDirCalls::ListTwice(const std::string& dirPath, const std::string& name) {
  LiesOf(dirPath).twice.push_back(name);
}

void TFakeDirCalls::ListFile(const std::string& dirPath, const std::string& name) {
  LiesOf(dirPath).files.push_back(name);
}

TDirFd TFakeDirCalls::FakeOpenChild(const TDirFd& parent, const char* name) {
  const TInFlight call(*this, fcOpen, parent);
  const auto failure = openFailures_.find(name);
  if (failure != openFailures_.end()) return TDirFd::Unopened(failure->second);
  return RealDirCalls().OpenChild(parent, name);
}

int TFakeDirCalls::GivePending(TPending& pending, char* buffer, size_t size, size_t& filled) {
  filled = 0;
  while (!pending.records.empty() && filled + pending.records.front().size() <= size) {
    std::memcpy(buffer + filled, pending.records.front().data(), pending.records.front().size());
    filled += pending.records.front().size();
    pending.records.erase(pending.records.begin());
  }
  // The kernel refuses a read whose buffer cannot hold the next record.
  return filled == 0 && !pending.records.empty() ? EINVAL : 0;
}

void TFakeDirCalls::AddLies(int fd, const TDirIdentity& dir, const TLies& lies, char* buffer, size_t size,
                            size_t& filled) {
  TPending pending{dir, {}};
  bool first = false;
  for (size_t at = 0; at < filled; at += RecordLength(buffer, at)) {
    const std::string_view name = RecordName(buffer, at);
    first = first || name == ".";
    if (std::find(lies.twice.begin(), lies.twice.end(), name) != lies.twice.end()) {
      pending.records.emplace_back(buffer + at, RecordLength(buffer, at));
    }
  }
  // The files that are not there come with the first batch, after ".".
  if (first) {
    for (const std::string& name : lies.files) pending.records.push_back(FileRecord(name, 1));
  }
  while (!pending.records.empty() && filled + pending.records.front().size() <= size) {
    std::memcpy(buffer + filled, pending.records.front().data(), pending.records.front().size());
    filled += pending.records.front().size();
    pending.records.erase(pending.records.begin());
  }
  if (!pending.records.empty()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_[fd] = std::move(pending);
  }
}

int TFakeDirCalls::FakeReadEntries(const TDirFd& dir, char* buffer, size_t size, size_t& filled) {
  const TInFlight call(*this, fcRead, dir);
  if (lies_.empty()) return RealDirCalls().ReadEntries(dir, buffer, size, filled);
  TEntryStatus status;
  if (StatDir(dir, status) != 0) return RealDirCalls().ReadEntries(dir, buffer, size, filled);
  const TDirIdentity identity{status.device, status.inode};
  const TLies* lies = LiesAt(identity);
  if (lies == nullptr) return RealDirCalls().ReadEntries(dir, buffer, size, filled);
  if (lies->readError != 0) return lies->readError;
  {
    // A descriptor number closed and opened again is another directory's.
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto pending = pending_.find(dir.Get());
    if (pending != pending_.end() && pending->second.dir == identity && !pending->second.records.empty()) {
      const int error = GivePending(pending->second, buffer, size, filled);
      if (pending->second.records.empty()) pending_.erase(pending);
      return error;
    }
    if (pending != pending_.end()) pending_.erase(pending);
  }
  const int error = RealDirCalls().ReadEntries(dir, buffer, size, filled);
  if (error == 0) AddLies(dir.Get(), identity, *lies, buffer, size, filled);
  return error;
}

int TFakeDirCalls::FakeStatEntry(const TDirFd& parent, const char* name, TEntryStatus& status) {
  const TInFlight call(*this, fcStat, parent);
  const auto failure = statFailures_.find(name);
  if (failure != statFailures_.end()) return failure->second;
  if (!mounts_.empty()) {
    const int error = RealDirCalls().StatEntry(parent, name, status);
    // A directory of a mount shown, or another entry in one, is on its device.
    const size_t part = status.isDirectory ? PartAt(TDirIdentity{status.device, status.inode}) : PartOf(parent);
    if (error == 0 && part > 0) status.device = kShownDevice + part;
    return error;
  }
  if (lies_.empty()) return RealDirCalls().StatEntry(parent, name, status);
  // A file listed that is not there is one, examined.
  TEntryStatus parentStatus;
  const TLies* lies =
      StatDir(parent, parentStatus) == 0 ? LiesAt(TDirIdentity{parentStatus.device, parentStatus.inode}) : nullptr;
  if (lies == nullptr || std::find(lies->files.begin(), lies->files.end(), name) == lies->files.end()) {
    return RealDirCalls().StatEntry(parent, name, status);
  }
  status = TEntryStatus{};
  status.linkCount = 1;
  status.device = parentStatus.device;
  status.inode = 1;
  return 0;
}

int TFakeDirCalls::FakeRemoveChildDir(const TDirFd& parent, const char* name) {
  const TInFlight call(*this, fcRemove, parent);
  TEntryStatus status;
  if (!mounts_.empty() && RealDirCalls().StatEntry(parent, name, status) == 0) {
    const TDirIdentity identity{status.device, status.inode};
    for (const TMount& mount : mounts_) {
      if (mount.root == identity) return EBUSY;
    }
  }
  if (!lies_.empty() && RealDirCalls().StatEntry(parent, name, status) == 0) {
    const TLies* lies = LiesAt(TDirIdentity{status.device, status.inode});
    if (lies != nullptr && !lies->files.empty()) return ENOTEMPTY;
  }
  return RealDirCalls().RemoveChildDir(parent, name);
}

uint64_t TFakeDirCalls::FakeFileSystemType(const TDirFd& dir) {
  const TInFlight call(*this, fcType, dir);
  const size_t part = PartOf(dir);
  if (part > 0) return mounts_[part - 1].type;
  return type_ != 0 ? type_ : RealDirCalls().FileSystemType(dir);
}

uint64_t TFakeDirCalls::FakeFileSystemTypeOf(const TDirFd& parent, const char* name) {
  const TInFlight call(*this, fcType, parent);
  TEntryStatus status;
  const size_t part = mounts_.empty() || RealDirCalls().StatEntry(parent, name, status) != 0 || !status.isDirectory
                          ? 0
                          : PartAt(TDirIdentity{status.device, status.inode});
  if (part > 0) return mounts_[part - 1].type;
  return type_ != 0 ? type_ : RealDirCalls().FileSystemTypeOf(parent, name);
}

std::vector<uint64_t> TFakeDirCalls::FakeFileSystemTypesBelow(const TDirFd& dir) {
  std::vector<uint64_t> types = RealDirCalls().FileSystemTypesBelow(dir);
  for (const TMount& mount : mounts_) types.push_back(mount.type);
  return types;
}
