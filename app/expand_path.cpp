// Folding a directory argument into an absolute path, by text alone: the
// working and home directories are given.
#include "app/expand_path.h"

namespace {

// Where the component in front of position `slash` (a "/" of `rest`) begins.
size_t ComponentStart(const std::string& rest, size_t slash) {
  if (slash == 0) return 0;
  const size_t previous = rest.rfind('/', slash - 1);
  return previous == std::string::npos ? 0 : previous + 1;
}

// Folds "." and ".." in `rest`, the part of an absolute path after its leading "/".
void FoldDots(std::string& rest) {
  for (size_t at = rest.find("/./"); at != std::string::npos; at = rest.find("/./")) {
    rest.erase(at, 2);
  }
  for (size_t at = rest.find("/../"); at != std::string::npos; at = rest.find("/../")) {
    const size_t start = ComponentStart(rest, at);
    rest.erase(start, at + 4 - start);
  }
  // Only the first "/.." counts, and only when nothing follows it.
  if (const size_t at = rest.find("/.."); at != std::string::npos && at + 3 == rest.size()) {
    rest.erase(ComponentStart(rest, at));
  }
  if (rest == ".") {
    rest.clear();
  } else if (rest.size() > 1 && rest.ends_with("/.")) {
    rest.erase(rest.size() - 2);
  }
  while (rest.starts_with("./")) rest.erase(0, 2);
  while (rest.starts_with("../")) rest.erase(0, 3);
  if (rest == "." || rest == "..") rest.clear();
}

}  // namespace

bool StartsWithHome(std::string_view text) { return text == "~" || text.starts_with("~/"); }

std::string ExpandPath(std::string_view path, std::string_view workDir, std::string_view homeDir) {
  // A backslash is an ordinary byte of a Linux file name, never a separator:
  // read as "/", a name such as x\..\..\victim would lead out of the
  // directory that holds it.
  std::string text(path);

  if (StartsWithHome(text)) {
    if (homeDir.ends_with('/') && text.size() > 1) {
      text.replace(0, 2, homeDir);
    } else {
      text.replace(0, 1, homeDir);
    }
  }

  if (!text.starts_with('/')) {
    if (workDir == "/") {
      // GCC 12 at -O3 takes this for a copy that overlaps by 2^63 bytes inside
      // std::string, a false -Wrestrict (GCC bug 105329); clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      text.insert(0, "/");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    } else {
      text.insert(0, std::string(workDir) + "/");
    }
  }

  std::string rest = text.substr(1);
  FoldDots(rest);
  std::string result = "/" + rest;

  const bool typedTrailingSlash = path.empty() || path.ends_with('/');
  if (result.size() > 1 && result.ends_with('/') && !typedTrailingSlash) result.pop_back();
  return result;
}
