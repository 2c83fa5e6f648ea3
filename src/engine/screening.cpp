#include "engine/screening.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "engine/kernel_attributes.h"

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

// Band and fraction count of one value. f * 255 is exact in double, so t = floor(f * 255) is the
// one threshold in doubt: every smaller t has t / 255 below f by more than a rounding, every
// larger one has t / 255 above f.
inline ScreenKey key_of(float v) {
  const float q = v / 85.0f;
  const auto n = static_cast<std::int32_t>(q);
  const float f = q - static_cast<float>(n);
  const auto t = static_cast<std::int32_t>(static_cast<double>(f) * 255.0);
  // t / 255 in single precision without a division: the double product rounds to the same float
  // for every t in 0..255.
  const auto threshold = static_cast<float>(static_cast<double>(t) * (1.0 / 255.0));
  const std::int32_t above = t + static_cast<std::int32_t>(threshold < f);
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(above)};
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
PELMO_GCC_OPTIMIZE("fp-contract=off") void keys_span(const float *__restrict v,
                                                     std::uint8_t *__restrict band,
                                                     std::uint8_t *__restrict above,
                                                     std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const ScreenKey k = key_of(v[i]);
    band[i] = k.band;
    above[i] = k.above;
  }
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void
keyed_span(const std::uint8_t *__restrict band, const std::uint8_t *__restrict above,
           const std::uint8_t *__restrict t, std::uint8_t *__restrict out, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(band[i] + (t[i] < above[i] ? 1 : 0));
  }
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void
keyed_span_kept(const std::uint8_t *__restrict band, const std::uint8_t *__restrict above,
                const std::uint8_t *__restrict keep, const std::uint8_t *__restrict t,
                std::uint8_t *__restrict out, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto level = static_cast<std::uint8_t>(band[i] + (t[i] < above[i] ? 1 : 0));
    out[i] = keep[i] != 0 ? level : std::uint8_t{0};
  }
}

void keyed_span_any(const std::uint8_t *band, const std::uint8_t *above, const std::uint8_t *keep,
                    const std::uint8_t *t, std::uint8_t *out, std::uint32_t count) {
  if (keep != nullptr) {
    keyed_span_kept(band, above, keep, t, out, count);
  } else {
    keyed_span(band, above, t, out, count);
  }
}

} // namespace

ScreenKey screen_key(float v) { return key_of(v); }

void screen_keys(const float *values, std::uint8_t *band, std::uint8_t *above, std::size_t count) {
  keys_span(values, band, above, count);
}

void screen_keyed_row(const std::uint8_t *band, const std::uint8_t *above, const std::uint8_t *keep,
                      std::span<std::uint8_t> levels, const MaskCache &masks, std::int32_t mask,
                      std::int32_t device_row) {
  const auto width = static_cast<std::uint32_t>(levels.size());
  std::uint8_t *out = levels.data();
  const auto at = [keep](std::uint64_t x) { return keep != nullptr ? keep + x : nullptr; };
  if (!masks.ready() || masks.data().size() < masks.plane() * masks.n_masks()) {
    static constexpr std::array<std::uint8_t, kChunk> kZero{};
    for (std::uint32_t x = 0; x < width; x += kChunk) {
      keyed_span_any(band + x, above + x, at(x), kZero.data(), out + x,
                     std::min(kChunk, width - x));
    }
    return;
  }
  const std::int64_t h = masks.tile_h();
  const std::int64_t n = masks.n_masks();
  const auto y = static_cast<std::uint32_t>(((device_row % h) + h) % h);
  const auto m = static_cast<std::uint32_t>(((mask % n) + n) % n);
  const std::uint8_t *mask_row = masks.mask_row(m, y);
  const std::uint32_t tile_w = masks.tile_w();
  // Columns start at 0 and wrap every tile_w, so each repetition of the tile row is one span.
  for (std::uint64_t x = 0; x < width; x += tile_w) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(tile_w, width - x));
    keyed_span_any(band + x, above + x, at(x), mask_row, out + x, count);
  }
}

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
