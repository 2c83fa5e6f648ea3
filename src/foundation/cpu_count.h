#pragma once

// The one source of thread counts: how many CPUs this process may run on.

#include <cstdint>

namespace pelmo {

// The CPUs of the process's affinity mask, bounded by its control group's CPU quota; at least 1.
// Pools and workers size themselves by it, so a process held to 2 CPUs does not start 64 threads.
std::uint32_t usable_cpu_count();

} // namespace pelmo
