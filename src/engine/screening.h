#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/mask_cache.h"

namespace pelmo {

// Drop level 0..3 of a pre-threshold value v (0..255) against threshold t: the value is cut into
// three bands of 85 and the fraction inside a band steps up where it exceeds t / 255.
inline std::uint8_t screen_level(float v, std::uint8_t t) {
  const float q = v / 85.0f;
  const auto n = static_cast<std::int32_t>(q);
  const float f = q - static_cast<float>(n);
  const std::int32_t level = n + (f > static_cast<float>(t) / 255.0f ? 1 : 0);
  return static_cast<std::uint8_t>(level < 3 ? level : 3);
}

// Screens one device row: levels[x] = screen_level(values[x], threshold of mask `mask` at column x,
// row `device_row`). Column 0 is the left edge of the sheet; device_row counts from the top of the
// sheet. With a cache that is not ready every threshold reads 0. Sizes of both spans must match.
void screen_row(std::span<const float> values, std::span<std::uint8_t> levels,
                const MaskCache &masks, std::int32_t mask, std::int32_t device_row);

// What screening reads of a value v in 0..255, so that a value met by many thresholds is divided
// once: its band trunc(v / 85) and `above`, the count of threshold bytes t whose t / 255 the
// fraction inside the band exceeds. screen_level(v, t) == band + (t < above) for every t.
struct ScreenKey {
  std::uint8_t band = 0;
  std::uint8_t above = 0;
};
ScreenKey screen_key(float v);

// Keys of `count` values in 0..255 into two byte rows.
void screen_keys(const float *values, std::uint8_t *band, std::uint8_t *above, std::size_t count);

// Screens a keyed row: levels[x] = band[x] + (threshold < above[x]) where keep is null or
// keep[x] != 0, else 0. Thresholds as for screen_row; the three rows hold levels.size() bytes.
void screen_keyed_row(const std::uint8_t *band, const std::uint8_t *above, const std::uint8_t *keep,
                      std::span<std::uint8_t> levels, const MaskCache &masks, std::int32_t mask,
                      std::int32_t device_row);

} // namespace pelmo
