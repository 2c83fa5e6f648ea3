#include "engine/pack_rows.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace pelmo {
namespace {

// One group of four levels read as a little-endian word (dot 0 in the low byte). Each shift
// moves one dot's two bits into place in the low byte; the rest lands above bit 7 or falls off.
inline std::uint8_t pack_group(std::uint32_t word) {
  const std::uint32_t m = word & 0x03030303u;
  return static_cast<std::uint8_t>((m << 6) | (m >> 4) | (m >> 14) | (m >> 24));
}

inline std::uint32_t load_u32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// 64 dots at a time in 16-byte vectors: plain SSE2 on x86-64, no per-dot branches.
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));

inline U16x8 load_u16x8(const std::uint8_t *p) {
  U16x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The low byte of every 16-bit lane of a, then of b.
inline U8x16 low_bytes(U16x8 a, U16x8 b) {
  return __builtin_shufflevector(std::bit_cast<U8x16>(a), std::bit_cast<U8x16>(b), 0, 2, 4, 6, 8,
                                 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}

// Lane i holds dots 2i (low byte) and 2i + 1; its low byte becomes (d0 << 2) | d1.
inline U16x8 pair_nibbles(U16x8 v) {
  const U16x8 m = v & 0x0303;
  return (m << 2) | (m >> 8);
}

inline U8x16 pack_64_dots(const std::uint8_t *src) {
  const U16x8 n0 = std::bit_cast<U16x8>(
      low_bytes(pair_nibbles(load_u16x8(src)), pair_nibbles(load_u16x8(src + 16))));
  const U16x8 n1 = std::bit_cast<U16x8>(
      low_bytes(pair_nibbles(load_u16x8(src + 32)), pair_nibbles(load_u16x8(src + 48))));
  // Lane i now holds nibbles 2i and 2i + 1; the first goes into the high half of the byte.
  return low_bytes((n0 << 4) | (n0 >> 8), (n1 << 4) | (n1 >> 8));
}

} // namespace

void pack_row(const std::uint8_t *levels, std::uint32_t width, std::uint8_t *out) {
  const std::size_t full = width / 4;
  std::size_t k = 0;
  for (; k + 16 <= full; k += 16) {
    const U8x16 packed = pack_64_dots(levels + 4 * k);
    std::memcpy(out + k, &packed, sizeof packed);
  }
  for (; k < full; ++k) {
    out[k] = pack_group(load_u32(levels + 4 * k));
  }
  const std::uint32_t rest = width % 4;
  if (rest != 0) {
    const std::uint8_t *src = levels + 4 * full;
    std::uint8_t byte = 0;
    for (std::uint32_t j = 0; j < rest; ++j) {
      byte = static_cast<std::uint8_t>(byte | ((src[j] & 3u) << (6 - 2 * j)));
    }
    out[full] = byte;
  }
}

void pack_row_cycles_into(std::span<const DropMap> maps, std::span<const int> slot_maps,
                          const PackLayout &layout, std::size_t first, std::size_t end,
                          std::uint8_t *out) {
  // Largest slot count of any head is small; a fixed table keeps the row loop allocation-free.
  constexpr std::size_t kMaxMaps = 16;
  const std::uint8_t *packed_at[kMaxMaps];
  const std::size_t packed_bytes = packed_row_bytes(layout.width);
  // Every slot's row must fit its stride and every stride its cycle, or the rows would be
  // written past the strip the caller sized from the layout.
  if (layout.stride < packed_bytes ||
      static_cast<std::uint64_t>(slot_maps.size()) * layout.stride > layout.cycle_len) {
    throw std::invalid_argument("pack_row_cycles: cycle is shorter than slots x stride");
  }
  const std::size_t slots_end = slot_maps.size() * layout.stride;
  // Walk the map rows upwards in memory (output rows downwards): the prefetchers follow
  // ascending addresses, and reading the maps backwards row by row costs over half the speed.
  for (std::size_t r = end; r-- > first;) {
    std::uint8_t *cycle = out + (r - first) * layout.cycle_len;
    const std::size_t map_row = std::size_t{layout.first_map_row} + layout.rows - 1 - r;
    for (auto &p : packed_at) {
      p = nullptr;
    }
    for (std::size_t s = 0; s < slot_maps.size(); ++s) {
      std::uint8_t *dst = cycle + s * layout.stride;
      const int m = slot_maps[s];
      if (m < 0 || static_cast<std::size_t>(m) >= maps.size() ||
          static_cast<std::size_t>(m) >= kMaxMaps) {
        std::memset(dst, 0, layout.stride);
        continue;
      }
      if (packed_at[m] != nullptr) {
        std::memcpy(dst, packed_at[m], packed_bytes);
      } else {
        const DropMap &map = maps[static_cast<std::size_t>(m)];
        if (map.packed) {
          std::memcpy(dst, map.data.data() + map_row * packed_bytes, packed_bytes);
        } else {
          pack_row(map.data.data() + map_row * map.width, layout.width, dst);
        }
        packed_at[m] = dst;
      }
      if (layout.stride > packed_bytes) {
        std::memset(dst + packed_bytes, 0, layout.stride - packed_bytes);
      }
    }
    if (layout.cycle_len > slots_end) {
      std::memset(cycle + slots_end, 0, layout.cycle_len - slots_end);
    }
  }
}

void pack_row_cycles(std::span<const DropMap> maps, std::span<const int> slot_maps,
                     const PackLayout &layout, std::size_t first, std::size_t end,
                     std::uint8_t *strip) {
  pack_row_cycles_into(maps, slot_maps, layout, first, end,
                       strip + first * std::size_t{layout.cycle_len});
}

} // namespace pelmo
