/*
 * Checks the bit-plane converters and morphology against direct definitions. It covers byte rows
 * packed into 64-bit words and back at widths around word boundaries, one column-sampled pass
 * packing several bit positions, and erosion and dilation by a row-run element. The morphology
 * runs on a plane whose repeated rows are stored once and on its plain copy, with one and three
 * threads. Inputs come from seeded mt19937 generators so failures reproduce, and outputs start
 * filled with set bits or marker bytes, so every bit past the width must be cleared.
 */
#include "engine/bit_plane.h"

#include <gtest/gtest.h>

#include <algorithm>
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
      // About two bytes in three are zero, so both set and clear dots occur at every width.
      b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 256 : 0);
    }
    // The words past the width start dirty: packing must clear them.
    std::vector<std::uint64_t> bits((w + 63) / 64, ~std::uint64_t{0});
    // The 0x81 mask sets a dot when bit 0 or bit 7 of its byte is set: 0x80 gives a set dot, 0x7E
    // a clear one.
    pack_bits(bytes.data(), w, bits.data(), 0x81);
    // The extra 16 bytes hold the marker 0x5A, so a write past the row shows at back[w].
    std::vector<std::uint8_t> back(w + 16, 0x5A);
    unpack_bits(bits.data(), w, back.data());
    for (std::uint32_t x = 0; x < w; ++x) {
      ASSERT_EQ(back[x], (bytes[x] & 0x81) != 0 ? 255 : 0) << x;
    }
    EXPECT_EQ(back[w], 0x5A); // nothing written past the row
    if (w % 64 != 0) {
      // At width 100 the second word uses bits 0 to 35, so shifting it right by 36 must leave
      // zero.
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
      // Device column x reads source column floor(x * src_w / w): for 7 to 17, x = 16 reads column
      // 112 / 17 = 6. The 64-bit product keeps 1200 * 2880 clear of overflow.
      col[x] = static_cast<std::uint32_t>(std::uint64_t{x} * src_w / w);
    }
    const ColumnSampler sampler(col);
    // The sampler may read more bytes than the columns name, so the source is sized by
    // source_bytes rather than col.back() + 1.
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
        // The loop runs through the padding dots too, where every bit must be clear.
        const bool want = x < w && ((src[col[x]] >> bits[k]) & 1u) != 0;
        ASSERT_EQ(((out[k][x / 64] >> (x % 64)) & 1u) != 0, want)
            << "bit " << bits[k] << " x " << x;
      }
    }
  }
}

TEST(BitPlane, ErosionAndDilationMatchTheirDefinitionOnRepeatedRows) {
  std::mt19937 rng(5);
  constexpr std::uint32_t kW = 150;
  constexpr std::uint32_t kH = 48;
  // Rows repeat in runs of 1 to 7, stored once each; the unfilled copy stores every row.
  std::vector<std::uint32_t> map;
  while (map.size() < kH) {
    const std::uint32_t run = 1 + rng() % 7;
    // Each run gets the next stored index, so runs of 3 and 2 give the map 0, 0, 0, 1, 1.
    const auto stored = static_cast<std::uint32_t>(map.empty() ? 0 : map.back() + 1);
    for (std::uint32_t k = 0; k < run && map.size() < kH; ++k) {
      map.push_back(stored);
    }
  }
  BitPlane shared = BitPlane::shared_rows(kW, map, map.back() + 1);
  for (std::size_t r = 0; r <= map.back(); ++r) {
    for (std::size_t i = 0; i < shared.words; ++i) {
      // The low half ORs two draws, so about three bits in four are set there and half in the high
      // half.
      shared.bits[r * shared.words + i] = rng() | (std::uint64_t{rng()} << 32) | rng();
    }
    // 150 % 64 = 22, so only the low 22 bits of the third word are kept.
    shared.bits[r * shared.words + shared.words - 1] &= (std::uint64_t{1} << (kW % 64)) - 1;
  }
  BitPlane plain = BitPlane::unfilled(kW, kH);
  for (std::size_t y = 0; y < kH; ++y) {
    // The plain plane holds every row separately, so both inputs must give the same result.
    std::copy_n(shared.row(y), shared.words, plain.row(y));
  }
  // Rows of the element widening and narrowing out of order, so runs of equal rows under it take
  // the widest of uneven rows.
  const RowRuns shapes[] = {{0, {3}},
                            {2, {1, 2, 3, 2, 1}},
                            {3, {2, 0, 3, 1, 0, 4, 1}},
                            {6, {0, 5, 1, 0, 2, 7, 0, 1, 3, 0, 2, 0, 6}},
                            {1, {40, 0, 70}}};
  for (const RowRuns &shape : shapes) {
    for (const bool erode : {true, false}) {
      for (const BitPlane *in : {&shared, &plain}) {
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
          SCOPED_TRACE("reach " + std::to_string(shape.reach) + (erode ? " erode" : " dilate") +
                       (in == &shared ? " shared" : " plain") + " threads " +
                       std::to_string(threads));
          BitPlane out = BitPlane::unfilled(kW, kH);
          (erode ? erode_bits : dilate_bits)(*in, out, shape, threads);
          for (std::int64_t y = 0; y < kH; ++y) {
            for (std::int64_t x = 0; x < kW; ++x) {
              bool all = true;
              bool some = false;
              for (std::int64_t dy = -shape.reach; dy <= shape.reach; ++dy) {
                // half[k] is the half width of the element row dy = k - reach.
                const std::int64_t half = shape.half[static_cast<std::size_t>(dy + shape.reach)];
                for (std::int64_t dx = -half; dx <= half; ++dx) {
                  const std::int64_t sx = x + dx;
                  const std::int64_t sy = y + dy;
                  // Dots outside the plane count as clear, so erosion clears any dot whose element
                  // reaches past an edge.
                  const bool inside = sx >= 0 && sy >= 0 && sx < kW && sy < kH;
                  const bool set = inside && in->test(static_cast<std::size_t>(sx),
                                                      static_cast<std::size_t>(sy));
                  all = all && set;
                  some = some || set;
                }
              }
              ASSERT_EQ(out.test(static_cast<std::size_t>(x), static_cast<std::size_t>(y)),
                        erode ? all : some)
                  << x << ", " << y;
            }
          }
        }
      }
    }
  }
}

} // namespace
} // namespace pelmo
