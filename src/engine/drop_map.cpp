#include "engine/drop_map.h"

#include <stdexcept>

#include "foundation/checks.h"

namespace pelmo {

void check_drop_map_size(std::uint64_t width, std::uint64_t height) {
  // Both factors fit in 32 bits when they come from a DropMap; guard wider callers too.
  const auto bytes = checked_mul(width, height);
  if (!bytes || *bytes > kDropMapMaxBytes) {
    throw std::length_error("DropMap: allocation exceeds 2 GiB cap");
  }
}

void DropMap::allocate() {
  if (width == 0 || height == 0) {
    data.clear();
    data.shrink_to_fit();
    return;
  }
  check_drop_map_size(width, height);
  const auto bytes = static_cast<std::size_t>(row_bytes() * height);
  std::vector<std::uint8_t> fresh(bytes, 0);
  data.swap(fresh);
}

} // namespace pelmo
