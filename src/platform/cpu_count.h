#pragma once

// How many CPUs this process may run on.

namespace pelmo::platform {

// The CPUs in the process's affinity mask (a `taskset` or a container's CPU set narrows it);
// 0 when the mask cannot be read.
unsigned usable_cpu_count();

} // namespace pelmo::platform
