// Preloaded into the program by a test: at the first directory removal it
// swaps a directory for a symbolic link, as a hostile user of the tree could
// between the listing and the removal.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" int unlinkat(int dirFd, const char* path, int flags) {
  using TUnlinkAt = int (*)(int, const char*, int);
  static const auto realUnlinkAt = reinterpret_cast<TUnlinkAt>(dlsym(RTLD_NEXT, "unlinkat"));
  static bool swapped = false;
  if (!swapped) {
    swapped = true;
    const char* victim = getenv("VOIDNEST_SWAP_DIR");
    const char* away = getenv("VOIDNEST_SWAP_AWAY");
    const char* target = getenv("VOIDNEST_SWAP_LINK_TARGET");
    if (victim && away && target && (rename(victim, away) != 0 || symlink(target, victim) != 0)) {
      // The test sees the tree unchanged and fails on its own checks.
      perror("swap");
    }
  }
  return realUnlinkAt(dirFd, path, flags);
}
