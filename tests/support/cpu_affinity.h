#pragma once

#include <cstddef>
#include <functional>

namespace pelmo::test {

// CPUs in the calling thread's affinity mask.
std::size_t allowed_cpus();

// Runs `f` on a new thread whose affinity mask holds only the first `count` of the allowed CPUs
// (the mask is per thread, so the rest of the process keeps its own). False, without running
// `f`, when fewer CPUs are allowed or the mask cannot be set.
bool run_on_cpus(std::size_t count, const std::function<void()> &f);

} // namespace pelmo::test
