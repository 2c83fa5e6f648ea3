/*
 * Spreads CMYK colour from inked pixels into nearby uninked pixels of a composed strip, as a white
 * choke whose radius in pixels comes from the dpi and an amount given at 300 dpi.
 * apply_white_choke picks the strategy: baseline grows by whole chessboard steps breadth first,
 * the legacy strategy gives each pixel its nearest ink pixel by Euclidean distance, and production
 * leaves the strip unchanged. A spread pixel takes the colour its seed had on entry. Pixels marked
 * in the coverage plane neither seed nor receive colour, and optional before and after ink masks
 * report the change. The remaining functions name strategies and parse them from text or the
 * environment.
 */
#include "engine/white_choke.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>

#include "platform/file_system.h"

namespace pelmo {
namespace {

// Sentinel for no distance and no seed; pixel indices must stay below it.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// A pixel counts as inked when its strongest CMYK channel is above this level, the same test the
// white ink limit uses.
constexpr std::uint8_t kInkThreshold = 2;

// Neighbour order of both spreads.
constexpr std::array<std::array<int, 2>, 8> kNeighbours{
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// Widened before multiplying so large strips do not overflow 32 bits.
std::uint64_t pixel_count(const ComposedStrip &strip) {
  return std::uint64_t{strip.width} * strip.rows;
}

// Only the four CMYK planes must hold n bytes; the W plane is not needed by either spread.
bool usable(const ComposedStrip &strip) {
  if (strip.planes.size() < 4) {
    return false;
  }
  const std::uint64_t n = pixel_count(strip);
  for (std::size_t c = 0; c < 4; ++c) {
    if (strip.planes[c].size() < n) {
      return false;
    }
  }
  return true;
}

// Seeds are 32-bit pixel indices.
void require_indexable(std::uint64_t n) {
  // Keeps every index below kNone so an index never collides with the sentinel.
  if (n >= kNone) {
    throw std::length_error("apply_white_choke: strip exceeds 32-bit pixel indices");
  }
}

// Indices past the end of a short or empty coverage plane are unprotected.
bool covered(const ComposedStrip &strip, std::uint64_t i) {
  return i < strip.coverage.size() && strip.coverage[i] != 0;
}

// Drops spaces, control bytes, '_', '-' and '.', and lowercases ASCII letters, so
// "Same_Grid-Distance Mask" becomes "samegriddistancemask".
std::string normalise_word(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 33 || ch == '_' || ch == '-' || ch == '.') {
      continue;
    }
    out.push_back(u >= 'A' && u <= 'Z' ? static_cast<char>(u - 'A' + 'a') : ch);
  }
  return out;
}

// Colours as they were on entry, so spread pixels never take an already spread colour.
struct SeedColours {
  std::array<std::vector<std::uint8_t>, 4> planes;
  explicit SeedColours(const ComposedStrip &strip) {
    const std::uint64_t n = pixel_count(strip);
    for (std::size_t c = 0; c < 4; ++c) {
      planes[c].assign(strip.planes[c].begin(),
                       strip.planes[c].begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  // Copies all four channels from the seed's entry snapshot.
  void copy_to(ComposedStrip &strip, std::uint64_t target, std::uint64_t seed) const {
    for (std::size_t c = 0; c < 4; ++c) {
      strip.planes[c][target] = planes[c][seed];
    }
  }
};

// A null pointer means the caller does not want that mask.
void copy_out(const std::vector<std::uint8_t> &mask, std::vector<std::uint8_t> *out) {
  if (out != nullptr) {
    *out = mask;
  }
}

// Chessboard spread by whole steps, breadth first.
void choke_baseline(ComposedStrip &strip, std::uint32_t dpi, float amount,
                    std::vector<std::uint8_t> *before, std::vector<std::uint8_t> *after) {
  const std::uint64_t n = pixel_count(strip);
  if (n == 0 || !usable(strip)) {
    return;
  }
  // Covered pixels are already excluded here, so they never become seeds.
  std::vector<std::uint8_t> mask = ink_presence_mask(strip, kInkThreshold);
  copy_out(mask, before);
  const float r = choke_radius_px(dpi, amount);
  // A zero, negative or NaN amount, zero dpi or a non-positive radius leaves the strip unchanged
  // and reports the same mask twice.
  if (!(amount > 0.0f) || dpi == 0 || !(r > 0.0f)) {
    copy_out(mask, after);
    return;
  }
  require_indexable(n);
  // For example, dpi 600 and amount 1.5 give r = 3 and 3 steps.
  const std::uint32_t steps = choke_radius_steps(r);
  const SeedColours colours(strip);

  // This is a multi-source search: every ink pixel starts at distance 0 as its own seed.
  std::vector<std::uint32_t> distance(n, kNone);
  std::vector<std::uint32_t> seed(n, kNone);
  std::vector<std::uint32_t> queue;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (mask[i] != 0) {
      distance[i] = 0;
      seed[i] = static_cast<std::uint32_t>(i);
      queue.push_back(static_cast<std::uint32_t>(i));
    }
  }
  const auto w = static_cast<std::int64_t>(strip.width);
  const auto h = static_cast<std::int64_t>(strip.rows);
  // The vector is read through a moving head and never shrinks. Each hop adds exactly 1, so pixels
  // are enqueued in non-decreasing distance, and all pixels at distance d are expanded before any
  // at d + 1. As a result, distance and seed are final when a pixel is popped.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t p = queue[head];
    const std::uint32_t d = distance[p];
    const std::uint32_t s = seed[p];
    // Pixels already at the step limit do not spread further.
    if (d >= steps) {
      continue;
    }
    const std::int64_t px = p % w;
    const std::int64_t py = p / w;
    // Diagonal moves cost one step like straight ones, which gives chessboard distance.
    for (const auto &[dx, dy] : kNeighbours) {
      const std::int64_t x = px + dx;
      const std::int64_t y = py + dy;
      if (x < 0 || y < 0 || x >= w || y >= h) {
        continue;
      }
      const auto q = static_cast<std::uint32_t>(y * w + x);
      // A covered pixel is never enqueued, so it also blocks the spread from passing through it.
      if (covered(strip, q)) {
        continue;
      }
      const std::uint32_t nd = d + 1;
      if (distance[q] < nd) {
        continue;
      }
      // On equal distance the lowest seed index wins; this pixel is not enqueued again.
      if (distance[q] == nd) {
        if (s < seed[q]) {
          seed[q] = s;
        }
        continue;
      }
      distance[q] = nd;
      seed[q] = s;
      queue.push_back(q);
    }
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // With steps at the maximum, unreached pixels at kNone pass this test, so the seed check below
    // also filters them.
    if (mask[i] != 0 || covered(strip, i) || distance[i] > steps) {
      continue;
    }
    if (seed[i] != kNone && seed[i] < n) {
      colours.copy_to(strip, i, seed[i]);
      // The grown pixel is marked in the after mask.
      mask[i] = 255;
    }
  }
  copy_out(mask, after);
}

// Euclidean nearest-ink spread, bounded by the squared radius.
void choke_legacy(ComposedStrip &strip, std::uint32_t dpi, float amount,
                  std::vector<std::uint8_t> *before, std::vector<std::uint8_t> *after) {
  const std::uint64_t n = pixel_count(strip);
  if (n == 0 || !usable(strip)) {
    return;
  }
  const float r = choke_radius_px(dpi, amount);
  // choke_radius_px already returns 0 for a zero amount or zero dpi.
  if (!(r > 0.0f)) {
    const std::vector<std::uint8_t> mask = ink_presence_mask(strip, kInkThreshold);
    copy_out(mask, before);
    copy_out(mask, after);
    return;
  }
  require_indexable(n);
  const std::vector<std::uint8_t> mask = ink_presence_mask(strip, kInkThreshold);
  copy_out(mask, before);
  // mask stays as the entry state for the fill test below, and grown collects the additions.
  std::vector<std::uint8_t> grown = mask;
  const SeedColours colours(strip);

  constexpr std::uint64_t kNoDistance = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> d2(n, kNoDistance);
  std::vector<std::uint32_t> seed(n, kNone);
  using Entry = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>; // d2, seed, pixel
  // std::greater<> pops the smallest (d2, seed, pixel) first, so distance and then seed index
  // decide.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (mask[i] != 0) {
      d2[i] = 0;
      seed[i] = static_cast<std::uint32_t>(i);
      queue.emplace(0, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
    }
  }
  // The search limit is ceil((r + 0.75)^2); r = 3 gives ceil(14.0625) = 15. The exact radius test
  // comes in the final pass.
  const float reach = r + 0.75f;
  const double squared = std::ceil(static_cast<double>(reach) * static_cast<double>(reach));
  // A radius beyond any strip reaches every pixel; saturate rather than overflow.
  const std::uint64_t limit = !(squared > 0.0)    ? 0
                              : squared >= 1.8e19 ? kNoDistance - 1
                                                  : static_cast<std::uint64_t>(squared);

  const auto w = static_cast<std::int64_t>(strip.width);
  const auto h = static_cast<std::int64_t>(strip.rows);
  while (!queue.empty()) {
    const auto [dist, s, p] = queue.top();
    queue.pop();
    // A pixel can be queued several times; only the entry matching its current best distance and
    // seed is expanded.
    if (dist != d2[p] || s != seed[p]) {
      continue;
    }
    // Entries pop in ascending d2, so the first one past the limit ends the search.
    if (dist > limit) {
      break;
    }
    // Distance is measured from the seed to each neighbour, not summed along the path, which keeps
    // it Euclidean.
    const std::int64_t sx = s % w;
    const std::int64_t sy = s / w;
    const std::int64_t px = p % w;
    const std::int64_t py = p / w;
    for (const auto &[dx, dy] : kNeighbours) {
      const std::int64_t x = px + dx;
      const std::int64_t y = py + dy;
      if (x < 0 || y < 0 || x >= w || y >= h) {
        continue;
      }
      const auto q = static_cast<std::uint32_t>(y * w + x);
      if (covered(strip, q)) {
        continue;
      }
      // For example, seed (10,10) and neighbour (13,12) give 9 + 4 = 13.
      const auto ex = static_cast<std::uint64_t>(x > sx ? x - sx : sx - x);
      const auto ey = static_cast<std::uint64_t>(y > sy ? y - sy : sy - y);
      const std::uint64_t nd2 = ex * ex + ey * ey;
      // A neighbour is taken over when it is within the limit and either strictly closer or
      // equally close with a lower seed index.
      if (nd2 <= limit && (nd2 < d2[q] || (nd2 == d2[q] && s < seed[q]))) {
        d2[q] = nd2;
        seed[q] = s;
        queue.emplace(nd2, s, q);
      }
    }
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // Original ink, covered pixels and pixels no seed reached are skipped.
    if (mask[i] != 0 || covered(strip, i) || seed[i] == kNone || seed[i] >= n) {
      continue;
    }
    const std::int64_t sx = seed[i] % w;
    const std::int64_t sy = seed[i] / w;
    const auto px = static_cast<std::int64_t>(i % static_cast<std::uint64_t>(w));
    const auto py = static_cast<std::int64_t>(i / static_cast<std::uint64_t>(w));
    // Each axis offset is reduced by half a pixel, floored at 0, and tested against r with a small
    // tolerance. With r = 3, offset (3,1) gives sqrt(2.5^2 + 0.5^2) = 2.55 and is filled, while
    // offset (3,3) gives 3.54 and is not.
    const float ax = std::max(static_cast<float>(px > sx ? px - sx : sx - px) - 0.5f, 0.0f);
    const float ay = std::max(static_cast<float>(py > sy ? py - sy : sy - py) - 0.5f, 0.0f);
    if (std::sqrt(ax * ax + ay * ay) <= r + 0.00001f) {
      colours.copy_to(strip, i, seed[i]);
      grown[i] = 255;
    }
  }
  copy_out(grown, after);
}

} // namespace

// Any value other than the two named ones reports "baseline".
const char *white_choke_strategy_name(WhiteChokeStrategy strategy) {
  switch (strategy) {
  case WhiteChokeStrategy::legacy_same_grid_distance_mask:
    return "legacy_same_grid_distance_mask";
  case WhiteChokeStrategy::production:
    return "production";
  default:
    return "baseline";
  }
}

WhiteChokeStrategy default_white_choke_strategy() { return WhiteChokeStrategy::production; }

// Matching runs on the normalised word in the order baseline, legacy, production. Text that
// matches none, including empty text, returns fallback; for example, "Dist-Mask" becomes
// "distmask", which is legacy.
WhiteChokeStrategy parse_white_choke_strategy(std::string_view text, WhiteChokeStrategy fallback) {
  const std::string word = normalise_word(text);
  static constexpr std::array<std::string_view, 3> kBaseline{"baseline", "current", "build1009"};
  static constexpr std::array<std::string_view, 9> kLegacy{"distancemask",
                                                           "distancemaskexperimental",
                                                           "experimentaldistancemask",
                                                           "experimental",
                                                           "distmask",
                                                           "samegrid",
                                                           "samegriddistancemask",
                                                           "distancemasksamegrid",
                                                           "distancemaskexperimentalsamegrid"};
  static constexpr std::array<std::string_view, 10> kProduction{"production",
                                                                "prod",
                                                                "default",
                                                                "devicedomain",
                                                                "devicedomainexperimental",
                                                                "device",
                                                                "deviceexperimental",
                                                                "devicedomainchoke",
                                                                "ripdomain",
                                                                "ripdomainexperimental"};
  const auto in = [&word](const auto &list) {
    for (const std::string_view w : list) {
      if (word == w) {
        return true;
      }
    }
    return false;
  };
  if (in(kBaseline)) {
    return WhiteChokeStrategy::baseline;
  }
  if (in(kLegacy)) {
    return WhiteChokeStrategy::legacy_same_grid_distance_mask;
  }
  if (in(kProduction)) {
    return WhiteChokeStrategy::production;
  }
  return fallback;
}

// Overrides disabled, an unset or empty variable, or an unrecognised value all give production.
WhiteChokeStrategy white_choke_strategy_from_env(bool overrides_allowed) {
  if (!overrides_allowed) {
    return WhiteChokeStrategy::production;
  }
  const auto value = platform::environment_value("PELMO_WHITE_CHOKE_STRATEGY");
  if (!value || value->empty()) {
    return WhiteChokeStrategy::production;
  }
  return parse_white_choke_strategy(*value, WhiteChokeStrategy::production);
}

// Scales the amount given at 300 dpi: dpi 600 and amount 2 give 4 pixels. A NaN amount gives 0.
float choke_radius_px(std::uint32_t dpi, float amount) {
  if (!(amount > 0.0f) || dpi == 0) {
    return 0.0f;
  }
  return static_cast<float>(dpi) / 300.0f * amount;
}

std::uint32_t choke_radius_steps(float radius) {
  if (!(radius > 0.0f)) {
    return 0;
  }
  // The small offset keeps float noise just above an integer from adding a step: 3.00005 gives 3.
  // Any positive radius gives at least 1 step, and a huge or infinite one saturates.
  const float steps = std::ceil(radius - 0.0001f);
  if (!(steps < 4294967295.0f)) {
    return 0xFFFFFFFFu;
  }
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(steps), 1);
}

// Returns n zeros when the strip lacks usable CMYK planes. Otherwise each pixel is 255 where its
// strongest channel is above threshold and it is not covered.
std::vector<std::uint8_t> ink_presence_mask(const ComposedStrip &strip, std::uint8_t threshold) {
  const std::uint64_t n = pixel_count(strip);
  std::vector<std::uint8_t> mask(n, 0);
  if (n == 0 || !usable(strip)) {
    return mask;
  }
  const std::uint8_t *c = strip.planes[0].data();
  const std::uint8_t *m = strip.planes[1].data();
  const std::uint8_t *y = strip.planes[2].data();
  const std::uint8_t *k = strip.planes[3].data();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t ink = std::max(std::max(c[i], m[i]), std::max(y[i], k[i]));
    mask[i] = (ink > threshold && !covered(strip, i)) ? 255 : 0;
  }
  return mask;
}

void apply_white_choke(ComposedStrip &strip, std::uint32_t dpi, float amount,
                       WhiteChokeStrategy strategy, std::vector<std::uint8_t> *mask_before,
                       std::vector<std::uint8_t> *mask_after) {
  // Production leaves the strip untouched and, when asked, reports the same ink mask before and
  // after. Every strategy other than legacy and production runs the baseline spread.
  switch (strategy) {
  case WhiteChokeStrategy::legacy_same_grid_distance_mask:
    choke_legacy(strip, dpi, amount, mask_before, mask_after);
    return;
  case WhiteChokeStrategy::production:
    if (mask_before != nullptr || mask_after != nullptr) {
      const std::vector<std::uint8_t> mask = ink_presence_mask(strip, kInkThreshold);
      copy_out(mask, mask_before);
      copy_out(mask, mask_after);
    }
    return;
  default:
    choke_baseline(strip, dpi, amount, mask_before, mask_after);
    return;
  }
}

} // namespace pelmo
