#pragma once

// Drop maps for the packing and writer tests: every level differs by channel, row and column,
// so a dot that lands in the wrong slot, row or byte changes the output.

#include <cstdint>
#include <vector>

#include "engine/drop_map.h"

namespace pelmo::test {

inline std::uint8_t pattern_level(std::uint32_t channel, std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>((channel * 7 + x * 3 + y * 5 + (x * y) / 3) & 3);
}

// Rows first_row .. first_row + h - 1 of channel `channel`'s pattern.
inline DropMap pattern_map(std::uint32_t channel, std::uint32_t w, std::uint32_t h,
                           std::uint32_t first_row = 0) {
  DropMap m;
  m.width = w;
  m.height = h;
  m.data.resize(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      m.data[static_cast<std::size_t>(y) * w + x] = pattern_level(channel, x, first_row + y);
    }
  }
  return m;
}

// Channels 0 .. count - 1.
inline std::vector<DropMap> pattern_maps(std::uint32_t count, std::uint32_t w, std::uint32_t h,
                                         std::uint32_t first_row = 0) {
  std::vector<DropMap> maps;
  for (std::uint32_t c = 0; c < count; ++c) {
    maps.push_back(pattern_map(c, w, h, first_row));
  }
  return maps;
}

// The map packed dot by dot: dot 4k + j in byte k, bits 7 - 2j and 6 - 2j.
inline DropMap packed_map(const DropMap &bytes) {
  DropMap m;
  m.width = bytes.width;
  m.height = bytes.height;
  m.packed = true;
  const std::size_t row = (std::size_t{bytes.width} + 3) / 4;
  m.data.assign(row * bytes.height, 0);
  for (std::size_t y = 0; y < bytes.height; ++y) {
    for (std::size_t x = 0; x < bytes.width; ++x) {
      const unsigned level = bytes.data[y * bytes.width + x] & 3u;
      m.data[y * row + x / 4] =
          static_cast<std::uint8_t>(m.data[y * row + x / 4] | (level << (6 - 2 * (x % 4))));
    }
  }
  return m;
}

} // namespace pelmo::test
