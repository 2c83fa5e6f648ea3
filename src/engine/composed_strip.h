#pragma once

#include <cstdint>
#include <vector>

namespace pelmo {

// One composed strip of a sheet at the compose resolution.
struct ComposedStrip {
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::uint32_t first_row = 0; // sheet row of the strip's first row
  std::uint32_t channels = 0;
  // C, M, Y, K, W planes of width * rows bytes, row-major; 0 no ink, 255 full.
  std::vector<std::vector<std::uint8_t>> planes;
  // 255 where the artwork supplied its own white; may be shorter than a plane (missing bytes
  // count as 0).
  std::vector<std::uint8_t> coverage;
};

} // namespace pelmo
