#pragma once

// Drop maps of random levels 0..3, the input of the packing and writer benchmarks.

#include <cstdint>
#include <random>
#include <vector>

#include "engine/drop_map.h"

namespace pelmo::bench {

inline std::vector<DropMap> random_drop_maps(std::uint32_t width, std::uint32_t rows,
                                             std::uint32_t count) {
  std::mt19937 rng(1);
  std::vector<DropMap> maps(count);
  for (auto &m : maps) {
    m.width = width;
    m.height = rows;
    m.allocate();
    for (auto &b : m.data) {
      b = static_cast<std::uint8_t>(rng() & 3);
    }
  }
  return maps;
}

} // namespace pelmo::bench
