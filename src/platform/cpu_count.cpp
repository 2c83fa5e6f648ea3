#include "platform/cpu_count.h"

#include <sched.h>

namespace pelmo::platform {

unsigned usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    return 0;
  }
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0U;
}

} // namespace pelmo::platform
