#pragma once

// Packing of drop maps into device row cycles: 2 bits per dot, 4 dots per byte, the first dot
// of a byte in its two high bits.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/drop_map.h"

namespace pelmo {

// Marks a slot that carries no drop map.
inline constexpr int kNoDropMap = -1;

// Bytes that hold `width` packed dots: ceil(width / 4).
inline std::uint64_t packed_row_bytes(std::uint64_t width) { return (width + 3) / 4; }

// Packs `width` drop levels (masked to 2 bits) into packed_row_bytes(width) bytes of `out`.
// The unused low bits of a partly filled last byte are 0; nothing beyond it is written.
void pack_row(const std::uint8_t *levels, std::uint32_t width, std::uint8_t *out);

// Where the rows of one strip go: `rows` device rows of `width` dots, each written as one cycle
// of `cycle_len` bytes holding the slots side by side, `stride` bytes apart.
struct PackLayout {
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::uint32_t stride = 0;
  std::uint32_t cycle_len = 0;
  std::uint32_t first_map_row = 0; // map row of the strip's top row
};

// Packs output rows [first, end) of a strip into `out`, which holds (end - first) cycles, the
// cycle of row `first` first. Output row r holds map row first_map_row + rows - 1 - r, so the
// strip's bottom row comes first. slot_maps[s] is the index into `maps` of slot s, or kNoDropMap. A map that serves
// several slots is packed once per row and copied. Every byte of the cycles is written (empty
// slots and padding as 0), so `out` may hold anything before. Throws std::invalid_argument when
// a row does not fit its stride or the slots' strides do not fit the cycle.
void pack_row_cycles_into(std::span<const DropMap> maps, std::span<const int> slot_maps,
                          const PackLayout &layout, std::size_t first, std::size_t end,
                          std::uint8_t *out);

// The same into a whole strip of rows x cycle_len bytes: row r's cycle at r x cycle_len.
void pack_row_cycles(std::span<const DropMap> maps, std::span<const int> slot_maps,
                     const PackLayout &layout, std::size_t first, std::size_t end,
                     std::uint8_t *strip);

} // namespace pelmo
