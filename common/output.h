// The program's only way to standard output: one writer that passes text on at
// once on a terminal and collects it in a buffer otherwise, and checks every write.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

class TOutput {
 public:
  // Writes to descriptor `fd`; whether it is a terminal is asked once, here.
  // Without memory for its buffer it writes every text at once, as on a terminal.
  explicit TOutput(int fd);
  // Writes to `fd`, taken for a terminal or not as `isTerminal` says.
  TOutput(int fd, bool isTerminal);
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  // Appends `text`; on a terminal it is written at once, elsewhere when the
  // buffer is full and, so that an output that takes nothing is found out
  // early, once the first line is complete. Throws EInOutError when the
  // underlying write fails; the text that could not be written is dropped.
  void Write(std::string_view text);
  // Write() of the pieces one after another, kept together in the buffer
  // as one text would be; on a terminal in one write.
  void Write(std::initializer_list<std::string_view> pieces);
  // Write(text) followed by one line feed.
  void WriteLine(std::string_view text = {});
  // Writes out whatever is buffered, needing no memory. Throws EInOutError on
  // failure (and drops it).
  void Flush();
  // Flush() that swallows the failure: for the last words of a process that has
  // nowhere left to report it.
  void FlushQuietly() noexcept;
  bool IsTerminal() const { return isTerminal_; }
  // 0 when the descriptor is open for writing; otherwise the errno value
  // every write to it fails with (EBADF: closed, or open for reading only).
  int NotWritableError() const;
  // A name or path as this output shows it: unchanged into a file or a pipe;
  // on a terminal TerminalSafeText of it, held by this writer until the next
  // call, which the view then no longer survives.
  std::string_view Shown(std::string_view text);

 private:
  void WriteAll(std::string_view bytes);
  // Passes the first line on once `appended` has completed it.
  void FlushFirstLine(std::string_view appended);

  int fd_;
  bool isTerminal_;
  bool writesAtOnce_;  // a terminal, or no buffer could be had
  bool firstLineOut_;  // the first line was passed on (or tried): buffering as usual from here
  std::string buffer_;
  std::string shown_;  // the last text Shown() made safe for the terminal
};

// Standard output of the process.
TOutput& StdOut();
// Makes StdOut() a terminal or not as `isTerminal` says, not as isatty()
// tells: for output relayed by a launcher through a pseudo-terminal of its
// own. Only before the first call of StdOut().
void TakeStdOutAsTerminal(bool isTerminal);
// Standard error of the process: only for the line that says standard output failed.
TOutput& StdErr();
