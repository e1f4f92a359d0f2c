// Preloaded into the program by a test: makes one chosen write() to standard
// output fail, as a disk that fills up for a moment or a device error would,
// and lets every other write through.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using TWrite = ssize_t (*)(int, const void*, size_t);
  static const auto realWrite = reinterpret_cast<TWrite>(dlsym(RTLD_NEXT, "write"));
  static long writes = 0;
  if (fd == STDOUT_FILENO) {
    const char* failing = getenv("VOIDNEST_FAIL_WRITE");  // 1 for the first write, 2 for the second...
    if (failing != nullptr && ++writes == atol(failing)) {
      errno = EIO;
      return -1;
    }
  }
  return realWrite(fd, data, size);
}
