// The start directory's way from the command line to the sweep.
#include "app/start_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/exits.h"
#include "app/expand_path.h"
#include "common/output.h"
#include "common/text_routines.h"
#include "fsutil/directory.h"

namespace {

// The working directory as getcwd() names it, or empty text when it cannot be
// read (removed, or out of reach). A look by path that opens nothing, so it
// stays here rather than among fsutil/'s calls on descriptors.
std::string WorkingDirectory() {
  // glibc allocates a buffer as large as needed when given none.
  const std::unique_ptr<char, decltype(&std::free)> workDir(::getcwd(nullptr, 0), &std::free);
  return workDir ? std::string(workDir.get()) : std::string();
}

// HOME, or the home directory the password database holds for the real user,
// as shells do when HOME is empty or unset; empty when there is neither.
std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  // getpwuid() reports "no such user" and a failed lookup alike: either way
  // there is no home directory to use.
  const struct passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) : std::string();
}

}  // namespace

bool ExpandStartDirWith(std::string_view argument, const TPathContext& context, std::string& startDir) {
  // An empty path names no file; taking it for the working directory would
  // sweep wherever a script with an unset variable happens to stand.
  if (argument.empty()) return false;
  const bool fromHome = StartsWithHome(argument);
  if (fromHome && context.homeDir.empty()) return false;
  const bool absolute = fromHome ? context.homeDir.starts_with('/') : argument.starts_with('/');
  // Without a known working directory a relative path would be put under "/".
  if (!absolute && !context.workDirKnown) return false;
  startDir = ExpandPath(argument, context.workDirKnown ? context.workDir : std::string("/"),
                        fromHome ? context.homeDir : std::string());
  return true;
}

bool ExpandStartDir(std::string_view argument, std::string& startDir) {
  TPathContext context;
  if (StartsWithHome(argument)) context.homeDir = HomeDirectory();
  context.workDir = WorkingDirectory();
  context.workDirKnown = !context.workDir.empty();
  return ExpandStartDirWith(argument, context, startDir);
}

std::string StartDirProblem(const TDirFd& dir, int openError, const std::string& startDir,
                            std::span<const TDirIdentity> roots) {
  const std::string shown = DoubleQuoted(startDir);
  if (!dir.IsOpen()) return "Cannot read the directory " + shown + ": " + std::strerror(openError) + ".";
  bool isRoot = true;
  const int rootError = IsRootDir(dir, roots, isRoot);
  if (rootError != 0) return "Cannot examine the directory " + shown + ": " + std::strerror(rootError) + ".";
  if (isRoot) {
    return "Refusing to sweep " + shown +
           ": it is the root directory, and the system needs the empty directories below it.";
  }
  const int searchError = MaySearchDir(dir);
  if (searchError != 0) {
    return "Cannot examine the entries of the directory " + shown + ": " + std::strerror(searchError) + ".";
  }
  return std::string();
}

void RefuseUnsafeStartDir(const TDirFd& dir, int openError, const std::string& startDir,
                          std::span<const TDirIdentity> roots) {
  // The name may hold anything a user could create: on a terminal its
  // control characters are shown, not obeyed.
  const std::string problem = StartDirProblem(dir, openError, std::string(StdOut().Shown(startDir)), roots);
  if (!problem.empty()) ExitWithMessage(problem, 1);
}

void RefuseUnreadStartDir(int readError, const std::string& startDir) {
  ExitWithMessage("Cannot read the directory " + DoubleQuoted(std::string(StdOut().Shown(startDir))) + ": " +
                      std::strerror(readError) + ".",
                  1);
}
