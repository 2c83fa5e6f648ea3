#pragma once

#include <cstdint>
#include <vector>

namespace pelmo {

// Largest drop map in bytes (2 GiB).
inline constexpr std::uint64_t kDropMapMaxBytes = std::uint64_t{1} << 31;

// One ink channel at device resolution: one byte per dot holding a drop level 0..3.
struct DropMap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data; // width * height bytes, row-major, row 0 at the top

  // Sizes data to width * height zero bytes for the width and height already set.
  // Throws std::length_error "DropMap: allocation exceeds 2 GiB cap" (data untouched).
  void allocate();
};

// Throws the drop map cap error when width * height (formed in 64 bits) exceeds 2^31.
void check_drop_map_size(std::uint64_t width, std::uint64_t height);

} // namespace pelmo
