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
  std::vector<std::uint8_t> data; // height rows of row_bytes(), row-major, row 0 at the top
  // Rows packed as the device file holds them: 2 bits a dot, four dots a byte, the first dot in
  // the two high bits (a strip's maps so take a quarter of the memory and skip a packing pass).
  bool packed = false;

  std::uint64_t row_bytes() const { return packed ? (std::uint64_t{width} + 3) / 4 : width; }

  // Sizes data to height rows of zero bytes for the width, height and packing already set.
  // Throws std::length_error "DropMap: allocation exceeds 2 GiB cap" (data untouched).
  void allocate();
};

// Throws the drop map cap error when width * height (formed in 64 bits) exceeds 2^31.
void check_drop_map_size(std::uint64_t width, std::uint64_t height);

} // namespace pelmo
