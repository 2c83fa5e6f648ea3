/*
 * Reads the machine's memory size from sysconf and this process's peak resident set from
 * /proc/self/status, returning 0 when either cannot be read.
 */
#include "platform/process_memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace pelmo::platform {

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

std::uint64_t peak_resident_bytes() {
  std::FILE *status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) {
    return 0;
  }
  char line[256];
  std::uint64_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long long value = 0;
    // VmHWM is given in kB, so "VmHWM:  123456 kB" returns 126418944 bytes; without such a line
    // the result stays 0.
    if (std::strncmp(line, "VmHWM:", 6) == 0 && std::sscanf(line + 6, "%llu", &value) == 1) {
      kib = value;
      break;
    }
  }
  std::fclose(status);
  return kib * 1024;
}

} // namespace pelmo::platform
