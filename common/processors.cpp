// The affinity mask of the process, read once per call.
#include "common/processors.h"

#include <sched.h>

#include <cerrno>
#include <cstddef>

uint32_t UsableProcessors() {
  // A fixed cpu_set_t covers 1024 processors; a machine with more makes the
  // call fail with EINVAL, and a mask sized for it is tried instead.
  for (size_t room = CPU_SETSIZE; room <= size_t{1} << 16; room *= 4) {
    cpu_set_t* mask = CPU_ALLOC(room);
    if (mask == nullptr) return 1;
    const size_t size = CPU_ALLOC_SIZE(room);
    const int result = ::sched_getaffinity(0, size, mask);
    const int count = result == 0 ? CPU_COUNT_S(size, mask) : 0;
    CPU_FREE(mask);
    if (result == 0) return count > 0 ? static_cast<uint32_t>(count) : 1;
    if (errno != EINVAL) return 1;
  }
  return 1;
}
