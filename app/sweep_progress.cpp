// The progress line on standard error, drawn by whichever thread finds it due.
#include "app/sweep_progress.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <limits>
#include <thread>

namespace {

constexpr int64_t kMillisecond = 1'000'000;
// A sweep quicker than this never shows the line.
constexpr int64_t kFirstLineAfter = 500 * kMillisecond;
// The line is rewritten at most this often.
constexpr int64_t kLineEvery = 100 * kMillisecond;
// The clock is read every so many directories, more often on a slow file
// system, so that a due line is late by a few milliseconds at most.
constexpr int64_t kFirstStride = 16;
constexpr int64_t kMostStride = 4096;
constexpr int64_t kLooksLag = 20 * kMillisecond;
constexpr int64_t kLooksHurry = 5 * kMillisecond;
// The width used where the terminal does not say its own.
constexpr uint32_t kDefaultColumns = 80;

std::atomic<TSweepProgress*> liveProgress{nullptr};

int64_t MonotonicNanoseconds() {
  // The coarse clock is read from memory the kernel shares (vDSO), without a
  // system call; its resolution (a few milliseconds) is plenty for a line
  // that changes ten times a second.
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A line of the progress, composed without memory from the heap: it is drawn
// also where memory ran out.
class TLineText {
 public:
  TLineText& operator<<(std::string_view text) {
    const size_t taken = std::min(text.size(), text_.size() - size_);
    std::copy_n(text.data(), taken, text_.data() + size_);
    size_ += taken;
    return *this;
  }
  TLineText& operator<<(int64_t number) {
    const auto result = std::to_chars(text_.data() + size_, text_.data() + text_.size(), number);
    if (result.ec == std::errc()) size_ = static_cast<size_t>(result.ptr - text_.data());
    return *this;
  }
  // `count` and `one` or `many` after it: "1 directory", "2 directories".
  TLineText& Counted(int64_t count, std::string_view one, std::string_view many) {
    return *this << count << " " << (count == 1 ? one : many);
  }
  std::string_view Text() const { return {text_.data(), size_}; }

 private:
  std::array<char, 160> text_{};
  size_t size_ = 0;
};

}  // namespace

void TSweepProgress::TCadence::Adapt(int64_t now) {
  const int64_t since = now - lastLook;
  lastLook = now;
  if (since < kLooksHurry) stride = std::min(stride * 2, kMostStride);
  if (since > kLooksLag) stride = std::max<int64_t>(stride / 2, 1);
  countdown = stride;
}

TSweepProgress::TSweepProgress(int fd, bool walkShown, TProgressClock clock)
    : fd_(fd),
      shown_(::isatty(fd) == 1),
      walkShown_(shown_ && walkShown),
      clock_(clock != nullptr ? clock : MonotonicNanoseconds),
      nextLine_(std::numeric_limits<int64_t>::max()) {
  if (!shown_) return;
  TSweepProgress* none = nullptr;
  (void)liveProgress.compare_exchange_strong(none, this);
}

TSweepProgress::~TSweepProgress() {
  End();
  TSweepProgress* self = this;
  (void)liveProgress.compare_exchange_strong(self, nullptr);
}

TListingSeen* TSweepProgress::BeginListing() {
  if (!shown_) return nullptr;
  const int64_t now = clock_();
  for (TWorkerCounts& counts : workers_) counts.cadence = {kFirstStride, kFirstStride, now};
  nextLine_.store(now + kFirstLineAfter, std::memory_order_relaxed);
  return this;
}

void TSweepProgress::BeginWalk(size_t total) {
  if (!shown_) return;
  if (!walkShown_) {
    // Standard output's lines are the walk's progress: the terminal shows no other.
    End();
    return;
  }
  total_ = static_cast<int64_t>(total);
  const int64_t now = clock_();
  for (TWorkerCounts& counts : workers_) {
    counts.tried.store(0, std::memory_order_relaxed);
    counts.removed.store(0, std::memory_order_relaxed);
    counts.failed.store(0, std::memory_order_relaxed);
    counts.cadence = {kFirstStride, kFirstStride, now};
  }
}

void TSweepProgress::LookWhileListing(TCadence& cadence) {
  const int64_t now = clock_();
  cadence.Adapt(now);
  if (!StartDrawing(now)) return;
  int64_t read = 0;
  int64_t found = 0;
  for (const TWorkerCounts& counts : workers_) {
    read += counts.read.load(std::memory_order_relaxed);
    found += counts.found.load(std::memory_order_relaxed);
  }
  TLineText line;
  line << "Listing: ";
  line.Counted(read, "directory", "directories") << " read, " << found << " found, ";
  line.Counted(deepest_.load(std::memory_order_relaxed), "level", "levels") << " deep";
  Draw(line.Text());
  EndDrawing();
}

void TSweepProgress::LookWhileWalking(TCadence& cadence) {
  const int64_t now = clock_();
  cadence.Adapt(now);
  if (!StartDrawing(now)) return;
  int64_t tried = 0;
  int64_t removed = 0;
  int64_t failed = 0;
  for (const TWorkerCounts& counts : workers_) {
    tried += counts.tried.load(std::memory_order_relaxed);
    removed += counts.removed.load(std::memory_order_relaxed);
    failed += counts.failed.load(std::memory_order_relaxed);
  }
  TLineText line;
  line << "Sweeping: " << tried << " of ";
  line.Counted(total_, "directory", "directories") << " tried, " << removed << " removed, " << failed << " failed";
  Draw(line.Text());
  EndDrawing();
}

bool TSweepProgress::StartDrawing(int64_t now) {
  if (now < nextLine_.load(std::memory_order_relaxed)) return false;
  // Acquire: the counts and the screen as the thread that drew before left them.
  if (drawing_.test_and_set(std::memory_order_acquire)) return false;
  if (ended_.load(std::memory_order_relaxed) || now < nextLine_.load(std::memory_order_relaxed)) {
    EndDrawing();
    return false;
  }
  nextLine_.store(now + kLineEvery, std::memory_order_relaxed);
  return true;
}

void TSweepProgress::EndDrawing() { drawing_.clear(std::memory_order_release); }

void TSweepProgress::Draw(std::string_view text) {
  // A job sent to the background writes nothing more: the shell's prompt
  // has taken the line.
  if (!InForeground()) {
    onScreen_ = false;
    return;
  }
  winsize size{};
  const uint32_t columns = ::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kDefaultColumns;
  // One column short of the width: some terminals wrap on the last one.
  TLineText bytes;
  bytes << "\r" << text.substr(0, columns - 1) << "\033[K";
  onScreen_ = true;
  // A terminal that takes no more gets no more.
  if (!WriteAll(bytes.Text())) ended_.store(true, std::memory_order_relaxed);
}

bool TSweepProgress::InForeground() const {
  // Fails (ENOTTY) where the terminal is not the process's controlling one,
  // which leaves nobody else to write there.
  const pid_t group = ::tcgetpgrp(fd_);
  return group < 0 || group == ::getpgrp();
}

bool TSweepProgress::WriteAll(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void TSweepProgress::End() noexcept {
  if (!shown_) return;
  ended_.store(true, std::memory_order_relaxed);
  // A thread that draws writes one line; it is let finish.
  while (drawing_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  if (onScreen_ && InForeground()) (void)WriteAll("\r\033[K");
  onScreen_ = false;
  EndDrawing();
}

void EndSweepProgress() noexcept {
  if (TSweepProgress* progress = liveProgress.load()) progress->End();
}
