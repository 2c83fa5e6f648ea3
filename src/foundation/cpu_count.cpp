/*
 * Raises the platform's CPU count to at least 1.
 */
#include "foundation/cpu_count.h"

#include <algorithm>
#include <cstdint>

#include "platform/cpu_count.h"

namespace pelmo {

std::uint32_t usable_cpu_count() {
  return std::max<std::uint32_t>(1, platform::usable_cpu_count());
}

} // namespace pelmo
