#include "engine/bit_plane.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pelmo {
namespace {

TEST(BitPlane, BytesAndBitsConvertBothWaysAtEveryWidth) {
  std::mt19937 rng(7);
  // Widths around the 8-, 32- and 64-dot steps of the converters.
  for (const std::uint32_t w : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 100u, 1000u}) {
    SCOPED_TRACE("width " + std::to_string(w));
    std::vector<std::uint8_t> bytes(w);
    for (auto &b : bytes) {
      b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 256 : 0);
    }
    // The words past the width start dirty: packing must clear them.
    std::vector<std::uint64_t> bits((w + 63) / 64, ~std::uint64_t{0});
    pack_bits(bytes.data(), w, bits.data(), 0x81);
    std::vector<std::uint8_t> back(w + 16, 0x5A);
    unpack_bits(bits.data(), w, back.data());
    for (std::uint32_t x = 0; x < w; ++x) {
      ASSERT_EQ(back[x], (bytes[x] & 0x81) != 0 ? 255 : 0) << x;
    }
    EXPECT_EQ(back[w], 0x5A); // nothing written past the row
    if (w % 64 != 0) {
      EXPECT_EQ(bits.back() >> (w % 64), 0u);
    }
  }
}

TEST(BitPlane, SampledColumnsPackEachBitOfTheirSourceByte) {
  std::mt19937 rng(11);
  // Enlarged, kept and reduced rows: blocks of 16 columns reading within 16 bytes are shuffled,
  // rows reduced further are read column by column.
  const struct {
    std::uint32_t src;
    std::uint32_t dst;
  } sizes[] = {{1, 1},   {7, 17},   {50, 120}, {1200, 2880}, {64, 64},
               {65, 65}, {100, 90}, {97, 60},  {300, 100},   {10, 3}};
  const unsigned bits[] = {0, 3, 1, 7, 2};
  for (const auto &[src_w, w] : sizes) {
    SCOPED_TRACE(std::to_string(src_w) + " to " + std::to_string(w));
    std::vector<std::uint32_t> col(w);
    for (std::uint32_t x = 0; x < w; ++x) {
      col[x] = static_cast<std::uint32_t>(std::uint64_t{x} * src_w / w);
    }
    const ColumnSampler sampler(col);
    ASSERT_GT(sampler.source_bytes(), col.back());
    std::vector<std::uint8_t> src(sampler.source_bytes());
    for (auto &b : src) {
      b = static_cast<std::uint8_t>(rng());
    }
    const std::size_t words = (w + 63) / 64;
    // Rows start dirty: packing must clear the bits past the columns.
    std::vector<std::vector<std::uint64_t>> out(std::size(bits),
                                                std::vector<std::uint64_t>(words, ~0ull));
    std::vector<std::uint64_t *> rows;
    for (auto &o : out) {
      rows.push_back(o.data());
    }
    sampler.pack(src.data(), rows.data(), bits, std::size(bits));
    for (std::size_t k = 0; k < std::size(bits); ++k) {
      for (std::uint32_t x = 0; x < words * 64; ++x) {
        const bool want = x < w && ((src[col[x]] >> bits[k]) & 1u) != 0;
        ASSERT_EQ(((out[k][x / 64] >> (x % 64)) & 1u) != 0, want)
            << "bit " << bits[k] << " x " << x;
      }
    }
  }
}

} // namespace
} // namespace pelmo
