#pragma once

// How much memory the machine has and how much this process has held at most.

#include <cstdint>

namespace pelmo::platform {

// Physical memory of the machine in bytes; 0 when it cannot be told.
std::uint64_t physical_memory_bytes();

// The largest resident set this process has had so far, in bytes (VmHWM); 0 when it cannot be
// told.
std::uint64_t peak_resident_bytes();

} // namespace pelmo::platform
