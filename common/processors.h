// How many processors the process may run on.
#pragma once

#include <cstdint>

// The processors in the process's affinity mask (what sched_getaffinity
// reports, so taskset and cgroup cpusets count), at least 1; 1 when the
// system does not say.
uint32_t UsableProcessors();
