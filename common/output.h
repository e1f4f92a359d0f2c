// The program's only way to standard output: one writer that passes text on at
// once on a terminal and collects it in a buffer otherwise, and checks every write.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

class TOutput {
 public:
  // Writes to descriptor `fd`; whether it is a terminal is asked once, here.
  explicit TOutput(int fd);
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  // Appends `text`; on a terminal it is written at once. Throws EInOutError
  // when the underlying write fails; the text that could not be written is dropped.
  void Write(std::string_view text);
  // Write() of the pieces one after another, kept together in the buffer
  // as one text would be.
  void Write(std::initializer_list<std::string_view> pieces);
  // Write(text) followed by one line feed.
  void WriteLine(std::string_view text = {});
  // Writes out whatever is buffered. Throws EInOutError on failure (and drops it).
  void Flush();
  // Flush() that swallows the failure: for the last words of a process that has
  // nowhere left to report it.
  void FlushQuietly() noexcept;
  bool IsTerminal() const { return isTerminal_; }
  // A name or path as this output shows it: unchanged into a file or a pipe;
  // on a terminal TerminalSafeText of it, held by this writer until the next
  // call, which the view then no longer survives.
  std::string_view Shown(std::string_view text);

 private:
  void WriteAll(std::string_view bytes);

  int fd_;
  bool isTerminal_;
  std::string buffer_;
  std::string shown_;  // the last text Shown() made safe for the terminal
};

// Standard output of the process.
TOutput& StdOut();
// Standard error of the process: only for the line that says standard output failed.
TOutput& StdErr();
