// The start directory: from the last argument to an absolute path, and the
// checks that decide whether it may be swept at all.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fsutil/directory.h"

// What making an argument absolute may draw on: the working directory (when
// it could be read) and the home directory (empty when there is none).
struct TPathContext {
  bool workDirKnown = false;
  std::string workDir;
  std::string homeDir;
};

// `argument` made absolute and tidied as ExpandPath does, into `startDir`.
// False, with `startDir` untouched, when the argument cannot name a directory
// of its own: it is empty, it begins with "~" alone or before "/" and there is
// no home directory, or it is relative while the working directory is unknown.
bool ExpandStartDirWith(std::string_view argument, const TPathContext& context, std::string& startDir);

// ExpandStartDirWith in the process's own context: HOME, or when that is
// empty or unset the real user's home directory from the password database,
// and the working directory as getcwd() reports it.
bool ExpandStartDir(std::string_view argument, std::string& startDir);

// Why the start directory, shown as `startDir` and opened as `dir`, must not be
// swept, as the one line to print; empty when it may be swept. It must not be
// the root directory, nor one of `roots` (those of the running processes), and
// it must be readable and searchable. `openError` is the errno value of opening
// it when `dir` is not open.
std::string StartDirProblem(const TDirFd& dir, int openError, const std::string& startDir,
                            std::span<const TDirIdentity> roots);

// Ends the program with StartDirProblem's line and exit code 1 when there is
// one; returns when the directory may be swept. The sweep judges the very
// descriptor it walks from, so the path cannot be swapped for another (a link
// to "/", say) between the check and the walk.
void RefuseUnsafeStartDir(const TDirFd& dir, int openError, const std::string& startDir,
                          std::span<const TDirIdentity> roots);
// Ends the program with exit code 1 and the line of an unreadable start
// directory, `readError` the errno value of the read of its entries that failed.
[[noreturn]] void RefuseUnreadStartDir(int readError, const std::string& startDir);
