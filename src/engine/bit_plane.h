#pragma once

// Masks of the choke as bits, 64 dots to a word, and their erosion and dilation. A word-wide AND or
// OR tests 64 dots at once, and identical rows (device rows repeat the source rows they sample)
// are worked on once.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/chamfer_disc.h"

namespace pelmo {

// Bit x of row y is bit x % 64 of word y * words + x / 64; the bits past the width stay clear.
struct BitPlane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t words = 0;
  std::vector<std::uint64_t> bits;

  BitPlane() = default;
  BitPlane(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), words((std::size_t{w} + 63) / 64), bits(words * h, 0) {}

  std::uint64_t *row(std::size_t y) { return bits.data() + y * words; }
  const std::uint64_t *row(std::size_t y) const { return bits.data() + y * words; }
  bool test(std::size_t x, std::size_t y) const { return (row(y)[x >> 6] >> (x & 63)) & 1u; }
  bool any() const;
};

// Bits of a byte row: set where the byte has a bit of `mask`.
void pack_bits(const std::uint8_t *bytes, std::uint32_t width, std::uint64_t *out,
               std::uint8_t mask = 0xFF);
// Bytes of a bit row: 255 set, 0 clear.
void unpack_bits(const std::uint64_t *bits, std::uint32_t width, std::uint8_t *out);

// out[x] = AND (erode) or OR of in[x + start .. x + start + len - 1] over one row of `words`
// words; dots outside the row count as clear. len >= 1; `scratch` is reused between calls.
void window_row(const std::uint64_t *in, std::size_t words, std::uint32_t width,
                std::int64_t start, std::int64_t len, bool erode, std::uint64_t *out,
                std::vector<std::uint64_t> &scratch);

// out = erode(in, K): set where `in` is set under every offset of K, all inside the grid.
void erode_bits(const BitPlane &in, BitPlane &out, const RowRuns &shape, std::size_t threads);
// out = dilate(in, K): set where some offset of K lands inside the grid on a set dot of `in`.
void dilate_bits(const BitPlane &in, BitPlane &out, const RowRuns &shape, std::size_t threads);

} // namespace pelmo
