// Reads the link /proc/self/exe without cutting long targets.
#include "common/executable_path.h"

#include <unistd.h>

std::string ExecutablePath() {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) return {};
    // readlink truncates silently: a result that fills the buffer may be cut.
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (target.empty() || target[0] != '/') return {};
  return target;
}
