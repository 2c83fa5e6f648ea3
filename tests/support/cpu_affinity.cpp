/*
 * Reads the calling thread's CPU affinity mask, and runs a function on a fresh thread limited to
 * the lowest-numbered allowed CPUs, joining it before returning.
 */
#include "support/cpu_affinity.h"

#include <sched.h>

#include <thread>

namespace pelmo::test {

std::size_t allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed query reads as zero CPUs.
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set))
                                                      : 0;
}

bool run_on_cpus(std::size_t count, const std::function<void()> &f) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (count == 0 || sched_getaffinity(0, sizeof(all), &all) != 0) {
    return false;
  }
  cpu_set_t some;
  CPU_ZERO(&some);
  std::size_t taken = 0;
  // Allowed CPUs are taken in ascending order: with 2, 3 and 5 allowed and count 2, the set holds
  // 2 and 3.
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  }
  if (taken < count) {
    return false;
  }
  bool ran = false;
  std::thread([&] {
    // Pid 0 here names the new thread, so the caller's mask is untouched; ran is read only after
    // the join.
    if (sched_setaffinity(0, sizeof(some), &some) == 0) {
      f();
      ran = true;
    }
  }).join();
  return ran;
}

} // namespace pelmo::test
