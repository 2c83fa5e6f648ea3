#include "engine/pack_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/drop_map_fixture.h"

namespace pelmo {
namespace {

// Dot by dot, the plain way: column 4k + j in bits 7 - 2j and 6 - 2j of byte k.
std::vector<std::uint8_t> reference_pack(const std::vector<std::uint8_t> &levels) {
  std::vector<std::uint8_t> out((levels.size() + 3) / 4, 0);
  for (std::size_t x = 0; x < levels.size(); ++x) {
    out[x / 4] = static_cast<std::uint8_t>(out[x / 4] | ((levels[x] & 3) << (6 - 2 * (x % 4))));
  }
  return out;
}

TEST(PackRow, PacksFirstDotIntoHighBits) {
  struct Case {
    std::vector<std::uint8_t> levels;
    std::vector<std::uint8_t> packed;
  };
  const std::vector<Case> cases = {
      {{3, 0, 1, 2}, {0xC6}},
      {{1, 2, 3}, {0x6C}}, // partial byte: low bits stay 0
      {{2}, {0x80}},
      {{0xFF, 0x04, 0xFD, 0x0E}, {0xC6}}, // only the low two bits of a level count
      {{3, 3, 3, 3, 1}, {0xFF, 0x40}},
      {{0, 0, 0, 0, 0, 0, 0, 3}, {0x00, 0x03}},
  };
  for (const Case &c : cases) {
    std::vector<std::uint8_t> out(c.packed.size() + 2, 0xAA);
    pack_row(c.levels.data(), static_cast<std::uint32_t>(c.levels.size()), out.data());
    const std::vector<std::uint8_t> packed(out.begin(), out.end() - 2);
    EXPECT_EQ(packed, c.packed) << "width " << c.levels.size();
    EXPECT_EQ(out[c.packed.size()], 0xAA) << "wrote past the packed bytes";
  }
}

TEST(PackRow, MatchesDotByDotPackingAcrossBlockBoundaries) {
  std::mt19937 rng(7);
  for (std::uint32_t width : {0u, 1u, 255u, 256u, 257u, 259u, 511u, 512u, 1001u, 4099u}) {
    std::vector<std::uint8_t> levels(width);
    for (auto &l : levels) {
      l = static_cast<std::uint8_t>(rng()); // high bits set on purpose
    }
    const std::vector<std::uint8_t> expected = reference_pack(levels);
    std::vector<std::uint8_t> out(expected.size() + 1, 0x5A);
    pack_row(levels.data(), width, out.data());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end() - 1), expected) << width;
    EXPECT_EQ(out.back(), 0x5A) << width;
  }
}

TEST(PackRowCycles, WritesBottomRowFirstIntoItsSlotsAndOnlyTheGivenRange) {
  const std::uint32_t w = 6, h = 3, stride = 4, slots = 3;
  const std::vector<DropMap> maps = {test::pattern_map(0, w, h), test::pattern_map(1, w, h)};
  // Slot 0 map 1, slot 1 nothing, slot 2 map 1 again (packed once, copied).
  const std::vector<int> slot_maps = {1, kNoDropMap, 1};
  const PackLayout layout{w, h, stride, stride * slots};
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(layout.cycle_len) * h, 0);
  pack_row_cycles(maps, slot_maps, layout, 1, 3, strip.data());

  // Output row 0 was not in the range.
  for (std::uint32_t i = 0; i < layout.cycle_len; ++i) {
    EXPECT_EQ(strip[i], 0) << i;
  }
  for (std::uint32_t r = 1; r < h; ++r) {
    const std::uint32_t map_row = h - 1 - r;
    const auto *row = maps[1].data.data() + map_row * w;
    const auto expected = reference_pack(std::vector<std::uint8_t>(row, row + w));
    const std::uint8_t *cycle = strip.data() + r * layout.cycle_len;
    for (std::uint32_t s : {0u, 2u}) {
      EXPECT_EQ(std::vector<std::uint8_t>(cycle + s * stride, cycle + s * stride + 2), expected)
          << "row " << r << " slot " << s;
      EXPECT_EQ(cycle[s * stride + 2], 0);
      EXPECT_EQ(cycle[s * stride + 3], 0);
    }
    for (std::uint32_t i = 0; i < stride; ++i) {
      EXPECT_EQ(cycle[stride + i], 0) << "empty slot, row " << r;
    }
  }
}

TEST(PackRowCycles, IntoABufferWritesEveryByteOfItsRows) {
  // Padding after each slot and after the last slot; slot 1 empty.
  const std::uint32_t w = 10, h = 5, stride = 4, slots = 3;
  const std::vector<DropMap> maps = {test::pattern_map(0, w, h), test::pattern_map(1, w, h)};
  const std::vector<int> slot_maps = {0, kNoDropMap, 1};
  const PackLayout layout{w, h, stride, stride * slots + 2};
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(layout.cycle_len) * h, 0);
  pack_row_cycles(maps, slot_maps, layout, 0, h, strip.data());

  // Rows 1..3 into a buffer full of stale bytes, as a reused one is.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(layout.cycle_len) * 3, 0xEE);
  pack_row_cycles_into(maps, slot_maps, layout, 1, 4, chunk.data());
  EXPECT_EQ(chunk, std::vector<std::uint8_t>(strip.begin() + layout.cycle_len,
                                             strip.begin() + 4 * layout.cycle_len));
}

TEST(PackRowCycles, RefusesALayoutWhoseRowsDoNotFitTheCycle) {
  const std::uint32_t w = 8, h = 2;
  const std::vector<DropMap> maps = {test::pattern_map(0, w, h)};
  const std::vector<int> slot_maps = {0, 0, 0};
  struct Case {
    const char *what;
    PackLayout layout;
  };
  const Case cases[] = {
      {"cycle shorter than slots x stride", PackLayout{w, h, 4, 8}},
      {"stride shorter than a packed row", PackLayout{w, h, 1, 12}},
  };
  for (const Case &c : cases) {
    // Sized from the layout, as a caller does: a refusal is the only way not to overrun it.
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(c.layout.cycle_len) * h, 0);
    EXPECT_THROW(pack_row_cycles(maps, slot_maps, c.layout, 0, h, strip.data()),
                 std::invalid_argument)
        << c.what;
  }
}

} // namespace
} // namespace pelmo
