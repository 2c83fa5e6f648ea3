#pragma once

// White choke on the compose grid: spreading colour over neighbouring pixels without colour ink,
// so the white underbase does not show at colour edges. The device-grid choke is device_choke.h.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/composed_strip.h"

namespace pelmo {

// Any other code behaves as baseline.
enum class WhiteChokeStrategy : std::uint8_t {
  baseline = 0,
  legacy_same_grid_distance_mask = 1,
  production = 2,
};

const char *white_choke_strategy_name(WhiteChokeStrategy strategy);
WhiteChokeStrategy default_white_choke_strategy();
// Words are compared without blanks, control characters, "_", "-" and ".", in any case; empty or
// unknown text gives `fallback`.
WhiteChokeStrategy parse_white_choke_strategy(std::string_view text, WhiteChokeStrategy fallback);
// Production unless overrides are allowed; then PELMO_WHITE_CHOKE_STRATEGY (default production).
WhiteChokeStrategy white_choke_strategy_from_env(bool overrides_allowed);

// Choke radius in pixels at `dpi` for an amount in pixels at 300 dpi; 0 for amount <= 0 or dpi 0.
float choke_radius_px(std::uint32_t dpi, float amount);
// Whole pixel steps of a radius: max(ceil(r - 0.0001), 1) for r > 0, else 0.
std::uint32_t choke_radius_steps(float radius);

// 255 where max(C, M, Y, K) > threshold and the artwork supplies no white of its own, else 0;
// width * rows entries (all clear for a strip without usable C, M, Y, K planes).
std::vector<std::uint8_t> ink_presence_mask(const ComposedStrip &strip, std::uint8_t threshold);

// Chokes the strip on its own grid: baseline and legacy spread colour over pixels without ink
// within the radius, taking the colour of the nearest ink pixel; production changes nothing.
// Fills the optional ink masks before and after the spread.
void apply_white_choke(ComposedStrip &strip, std::uint32_t dpi, float amount,
                       WhiteChokeStrategy strategy, std::vector<std::uint8_t> *mask_before,
                       std::vector<std::uint8_t> *mask_after);

} // namespace pelmo
