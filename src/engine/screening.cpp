#include "engine/screening.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace pelmo {

namespace {

// t / 255 in single precision for every threshold byte (a reciprocal multiply differs for about
// half of them).
constexpr std::array<float, 256> make_threshold_fractions() {
  std::array<float, 256> table{};
  for (int t = 0; t < 256; ++t) {
    table[static_cast<std::size_t>(t)] = static_cast<float>(t) / 255.0f;
  }
  return table;
}

constexpr std::array<float, 256> kFractions = make_threshold_fractions();

// Mask columns are converted to fractions a chunk at a time, so the inner loop reads a contiguous
// float row. A chunk holds a whole default-width tile, so default rows are swept in order.
constexpr std::uint32_t kChunk = 1024;

// The hot loop: branch-free, one exact division per dot, vectorisable.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
screen_span(const float *__restrict v, const float *__restrict tf, std::uint8_t *__restrict out,
            std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const float q = v[i] / 85.0f;
    const auto n = static_cast<std::int32_t>(q);
    const float f = q - static_cast<float>(n);
    const std::int32_t level = n + static_cast<std::int32_t>(f > tf[i]);
    out[i] = static_cast<std::uint8_t>(std::min(level, 3));
  }
}

} // namespace

void screen_row(std::span<const float> values, std::span<std::uint8_t> levels,
                const MaskCache &masks, std::int32_t mask, std::int32_t device_row) {
  if (values.size() != levels.size()) {
    throw std::invalid_argument("screen_row: value and level rows differ in width");
  }
  const auto width = static_cast<std::uint32_t>(values.size());
  if (width == 0) {
    return;
  }
  const float *v = values.data();
  std::uint8_t *out = levels.data();
  float tf[kChunk];

  if (!masks.ready() || masks.data().size() < masks.plane() * masks.n_masks()) {
    std::fill(tf, tf + kChunk, 0.0f);
    for (std::uint32_t x = 0; x < width; x += kChunk) {
      screen_span(v + x, tf, out + x, std::min(kChunk, width - x));
    }
    return;
  }

  const std::uint32_t tile_w = masks.tile_w();
  // Fold the row and mask index once; the columns start at 0 and wrap every tile_w.
  const std::uint8_t *mask_row = nullptr;
  {
    const std::int64_t h = masks.tile_h();
    const std::int64_t n = masks.n_masks();
    const auto y = static_cast<std::uint32_t>(((device_row % h) + h) % h);
    const auto m = static_cast<std::uint32_t>(((mask % n) + n) % n);
    mask_row = masks.mask_row(m, y);
  }

  for (std::uint32_t c0 = 0; c0 < std::min(tile_w, width); c0 += kChunk) {
    const std::uint32_t chunk = std::min(kChunk, tile_w - c0);
    for (std::uint32_t i = 0; i < chunk; ++i) {
      tf[i] = kFractions[mask_row[c0 + i]];
    }
    // Every repetition of this chunk of mask columns across the row.
    for (std::uint64_t x = c0; x < width; x += tile_w) {
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, width - x));
      screen_span(v + x, tf, out + x, count);
    }
  }
}

} // namespace pelmo
