/*
 * Finishes the W plane of a composed strip. With the ink limit on, each pixel's white is
 * recomputed from the CMYK ink under it against a total ink budget. When a compose-grid choke is
 * requested, apply_white_choke then spreads CMYK colour. The limit runs first and the choke reads
 * only CMYK; pixels marked in the coverage plane keep their incoming white.
 */
#include "engine/strip_white.h"

#include <algorithm>
#include <vector>

namespace pelmo {
namespace {

// 100 / 255: one ink value in percent.
constexpr float kPercentPerLevel = 0.39215687f;

// White is scaled by its own level f, capped by the budget left after CMYK, and floored at f *
// min_white_pct; max_white_pct then maps to level 255. With the defaults, white 255 and no ink
// gives room 300, v = 300 and level 300/400*255+0.5 = 191. Full C and M (about 200 percent) gives
// v = 100 and level 64.
std::uint8_t limited_white(std::uint8_t white, std::uint8_t c, std::uint8_t m, std::uint8_t y,
                           std::uint8_t k, const StripWhiteOptions &o) {
  const float f = static_cast<float>(white) / 255.0f;
  float ink = static_cast<float>(m) * kPercentPerLevel;
  ink += static_cast<float>(c) * kPercentPerLevel;
  ink += static_cast<float>(y) * kPercentPerLevel;
  ink += static_cast<float>(k) * kPercentPerLevel;
  const float room = o.total_ink_budget_pct - ink;
  float t = std::min(o.max_white_pct, room);
  t = std::max(t, 0.0f);
  t = std::min(t, o.max_white_pct * f);
  const float v = std::max(f * o.min_white_pct, t);
  if (!(o.max_white_pct > 0.0f) || !(v > 0.0f)) {
    return 0;
  }
  const float level = std::min(std::max(v / o.max_white_pct * 255.0f + 0.5f, 0.0f), 255.0f);
  // NaN settings end up here as NaN; no white rather than an undefined conversion.
  return level >= 0.0f ? static_cast<std::uint8_t>(level) : 0;
}

} // namespace

void scan_white_coverage(ComposedStrip &strip, std::uint32_t dpi,
                         const StripWhiteOptions &options) {
  const std::uint64_t n = std::uint64_t{strip.width} * strip.rows;
  if (strip.planes.size() < 5 || n == 0) {
    return;
  }
  for (std::size_t c = 0; c < 5; ++c) {
    if (strip.planes[c].size() < n) {
      return;
    }
  }
  // The production strategy never chokes here; only a positive amount with another strategy does.
  const bool choke = options.white_choke_enabled &&
                     options.white_choke_amount_px_at_300dpi > 0.0f &&
                     options.white_choke_strategy != WhiteChokeStrategy::production;
  if (!choke && !options.white_ink_limit_enabled) {
    return;
  }

  if (options.white_ink_limit_enabled) {
    const std::vector<std::uint8_t> white(strip.planes[4].begin(),
                                          strip.planes[4].begin() + static_cast<std::ptrdiff_t>(n));
    // A coverage plane shorter than the strip protects no pixel.
    const bool protect_given = strip.coverage.size() >= n;
    const bool partial =
        std::any_of(white.begin(), white.end(), [](std::uint8_t v) { return v != 255; });
    const std::uint8_t *c = strip.planes[0].data();
    const std::uint8_t *m = strip.planes[1].data();
    const std::uint8_t *y = strip.planes[2].data();
    const std::uint8_t *k = strip.planes[3].data();
    std::uint8_t *out = strip.planes[4].data();
    for (std::uint64_t i = 0; i < n; ++i) {
      if (protect_given && strip.coverage[i] != 0) {
        out[i] = white[i];
        continue;
      }
      const std::uint8_t ink = std::max(std::max(c[i], m[i]), std::max(y[i], k[i]));
      // While the incoming white is 255 everywhere, white goes only under ink above level 2. Once
      // any pixel is below 255, nonzero incoming white also counts as coverage.
      const bool coverage = ink > 2 || (partial && white[i] > 0);
      out[i] = coverage ? limited_white(white[i], c[i], m[i], y[i], k[i], options) : 0;
    }
  }

  if (choke) {
    apply_white_choke(strip, dpi, options.white_choke_amount_px_at_300dpi,
                      options.white_choke_strategy, nullptr, nullptr);
  }
}

} // namespace pelmo
