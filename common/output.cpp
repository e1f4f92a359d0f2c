// Buffered, checked writing to standard output.
#include "common/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "common/errors.h"
#include "common/text_routines.h"

namespace {
constexpr size_t kBufferSize = size_t{64} * 1024;
// What TakeStdOutAsTerminal decided: -1 while isatty() is to tell.
int stdOutTerminal = -1;
}  // namespace

TOutput::TOutput(int fd) : TOutput(fd, ::isatty(fd) == 1) {}

TOutput::TOutput(int fd, bool isTerminal)
    : fd_(fd), isTerminal_(isTerminal), writesAtOnce_(isTerminal_), firstLineOut_(isTerminal_) {
  if (isTerminal_) return;
  // The lines must still go out without a buffer, above all the one that
  // says memory ran out. The room is asked for without an exception first:
  // memory for the exception may be lacking too.
  void* room = std::malloc(kBufferSize + 1);
  writesAtOnce_ = room == nullptr;
  std::free(room);
  if (writesAtOnce_) return;
  try {
    buffer_.reserve(kBufferSize);  // what was just given back
  } catch (const std::bad_alloc&) {
    writesAtOnce_ = true;
  }
}

void TOutput::Write(std::string_view text) {
  if (writesAtOnce_) {
    WriteAll(text);
    return;
  }
  if (buffer_.size() + text.size() > kBufferSize) {
    Flush();
    if (text.size() >= kBufferSize) {
      firstLineOut_ = true;
      WriteAll(text);
      return;
    }
  }
  buffer_.append(text);
  if (!firstLineOut_) FlushFirstLine(text);
}

void TOutput::Write(std::initializer_list<std::string_view> pieces) {
  size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  if (isTerminal_) {
    // One write for them all: every write to a terminal costs a round
    // through its line discipline.
    std::string joined;
    joined.reserve(total);
    for (const std::string_view piece : pieces) joined.append(piece);
    firstLineOut_ = true;
    WriteAll(joined);
    return;
  }
  if (writesAtOnce_ || total >= kBufferSize) {
    // Too long for the buffer anyway: the pieces go out one by one.
    Flush();
    firstLineOut_ = true;
    for (const std::string_view piece : pieces) WriteAll(piece);
    return;
  }
  if (buffer_.size() + total > kBufferSize) Flush();
  for (const std::string_view piece : pieces) buffer_.append(piece);
  if (firstLineOut_) return;
  for (const std::string_view piece : pieces) FlushFirstLine(piece);
}

void TOutput::WriteLine(std::string_view text) {
  Write(text);
  Write("\n");
}

void TOutput::Flush() {
  if (buffer_.empty()) return;
  // The buffer keeps its room, so that a flush needs no memory.
  try {
    WriteAll(buffer_);
  } catch (...) {
    buffer_.clear();
    throw;
  }
  buffer_.clear();
}

void TOutput::FlushQuietly() noexcept {
  try {
    Flush();
  } catch (...) {
    // Nothing is left to tell: the process is about to end.
  }
}

std::string_view TOutput::Shown(std::string_view text) {
  // Files and pipes get the bytes as they are, at the cost of this test alone.
  if (!isTerminal_) return text;
  shown_ = TerminalSafeText(text);
  return shown_;
}

int TOutput::NotWritableError() const {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return errno;
  // A descriptor open for reading only, or for its path only, refuses every write.
  if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) return EBADF;
  return 0;
}

void TOutput::FlushFirstLine(std::string_view appended) {
  if (firstLineOut_ || appended.find('\n') == std::string_view::npos) return;
  // Once only, whether or not the write succeeds: a failure ends the output anyway.
  firstLineOut_ = true;
  Flush();
}

void TOutput::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EInOutError::FromErrno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

TOutput& StdOut() {
  static TOutput output(STDOUT_FILENO, stdOutTerminal < 0 ? ::isatty(STDOUT_FILENO) == 1 : stdOutTerminal == 1);
  return output;
}

void TakeStdOutAsTerminal(bool isTerminal) { stdOutTerminal = isTerminal ? 1 : 0; }

TOutput& StdErr() {
  static TOutput output(STDERR_FILENO);
  return output;
}
