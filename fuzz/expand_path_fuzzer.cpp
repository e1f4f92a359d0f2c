// ExpandPath on arbitrary arguments, working directories and home
// directories, checking what the folding rules promise: an absolute result
// with no "." or ".." step left inside it, a trailing "/" only where one was
// typed, clean absolute paths unchanged, a relative path expanded exactly as
// it would be written out under its working directory, and a backslash kept
// as a byte of a name; and ExpandStartDir, the program's entry, folding the
// same against the process's own working directory and HOME.
//
// Input: NUL-separated fields: the argument, the working directory (made
// absolute with a leading "/" when it is not), HOME.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/expand_path.h"
#include "app/start_dir.h"
#include "fuzz/fuzz_check.h"

namespace {

// Whether some "/"-separated component of `path` is "." or "..".
bool HasDotComponent(std::string_view path) {
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view component = path.substr(begin, end - begin);
    if (component == "." || component == "..") return true;
    if (end == path.size()) return false;
    begin = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  TFieldReader fields(SplitFields(data, size));
  const std::string path = fields.Next();
  // A working directory is absolute, or empty when it cannot be read.
  std::string workDir = fields.Next();
  if (!workDir.empty() && !workDir.starts_with('/')) workDir.insert(0, "/");
  const std::string homeDir = fields.Next();

  const std::string result = ExpandPath(path, workDir, homeDir);
  FUZZ_CHECK(result.starts_with('/'), "the result is absolute");
  FUZZ_CHECK(result.find("/./") == std::string::npos && result.find("/../") == std::string::npos,
             "no \".\" or \"..\" step is left between two components");
  FUZZ_CHECK(!result.starts_with("/./") && !result.starts_with("/../") && result != "/." && result != "/..",
             "no \".\" or \"..\" step is left at the start");
  FUZZ_CHECK(result.size() <= path.size() + workDir.size() + homeDir.size() + 2, "folding never lengthens");
  const bool typedSlash = path.empty() || path.ends_with('/');
  // Only one "/" is taken off the end, so the rule shows where no doubled
  // "/" can arise.
  const bool noDoubles = (path + "|" + workDir + "|" + homeDir).find("//") == std::string::npos &&
                         (workDir == "/" || !workDir.ends_with('/')) && !homeDir.ends_with('/');
  if (noDoubles) {
    FUZZ_CHECK(result == "/" || !result.ends_with('/') || typedSlash, "a trailing \"/\" is one the user typed");
  }
  // A backslash is a byte like any other: the folding treats it as it treats
  // a byte that means nothing to it.
  const auto swapped = [](std::string text) {
    for (char& c : text) {
      if (c == '\\') c = '\x01';
    }
    return text;
  };
  if ((path + workDir + homeDir).find('\x01') == std::string::npos) {
    FUZZ_CHECK(ExpandPath(swapped(path), swapped(workDir), swapped(homeDir)) == swapped(result),
               "a backslash is never a separator");
  }

  const bool tilde = path == "~" || path.starts_with("~/");
  if (path.starts_with('/') && !HasDotComponent(path)) {
    FUZZ_CHECK(result == path, "an absolute path without \".\" or \"..\" steps comes back as it is");
  }
  if (!path.starts_with('/') && !tilde) {
    const std::string written = (workDir == "/" ? "" : workDir) + "/" + path;
    FUZZ_CHECK(result == ExpandPath(written, "/", homeDir),
               "a relative path expands as if written out under the working directory");
  }
  if (path == "~" && homeDir.starts_with('/') && !homeDir.ends_with('/') && !HasDotComponent(homeDir)) {
    FUZZ_CHECK(result == homeDir, "\"~\" alone is a clean HOME");
  }

  // The program's entry is the same folding with the real working directory
  // and a HOME that is set (an empty one sends it to the password database).
  if (size % 8 == 0 && !homeDir.empty()) {
    ::setenv("HOME", homeDir.c_str(), 1);
    char* current = ::getcwd(nullptr, 0);
    TPathContext context;
    context.workDirKnown = current != nullptr;
    context.workDir = current ? current : "";
    std::free(current);
    context.homeDir = homeDir;
    std::string fromProcess = "untouched";
    std::string fromContext = "untouched";
    FUZZ_CHECK(ExpandStartDir(path, fromProcess) == ExpandStartDirWith(path, context, fromContext) &&
                   fromProcess == fromContext,
               "ExpandStartDir folds against the process's working directory and HOME");
  }
  return 0;
}
