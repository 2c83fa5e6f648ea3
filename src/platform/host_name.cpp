/*
 * Reads this machine's host name; empty when gethostname fails.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <array>

namespace pelmo::platform {

std::string host_name() {
  std::array<char, 256> buffer{};
  // Passing one less than the buffer size keeps the last byte zero, so a truncated name still
  // ends.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
    return {};
  }
  return std::string(buffer.data());
}

} // namespace pelmo::platform
