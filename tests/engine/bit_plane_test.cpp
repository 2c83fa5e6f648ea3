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

} // namespace
} // namespace pelmo
