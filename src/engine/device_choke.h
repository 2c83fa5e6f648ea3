#pragma once

// The device-grid white choke of one strip: which dots carry ink, where colour may spread and from
// which edge dot it takes its value, and where the white keeps its value.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/bit_plane.h"
#include "engine/rip_algorithm.h"

namespace pelmo {

inline constexpr std::uint32_t kNoSeed = 0xFFFFFFFFu;

// Built once per strip, then read by any number of channel tasks. Masks are width x height bit
// planes (a channel expands a row to bytes as it screens it: byte masks would be written once and
// read five times over, for every strip); masks a build does not compute are empty. Supplied
// white, white area and light dots are worked on inside the build and not kept.
struct DeviceChokeContext {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float radius_in = 0.0f;
  float radius_px_x = 0.0f;
  float radius_px_y = 0.0f;
  bool adaptive = false;
  std::uint32_t min_width_dots = 0;
  bool protect_light = false;
  // False once a build knows no dot without ink took a seed's value: spread_mask then equals
  // ink_mask and nearest_seed is empty.
  bool colour_spread = true;
  BitPlane ink_mask;        // nearest source pixel has max(C, M, Y, K) > 2
  BitPlane spread_mask;     // ink plus every dot the colour spread reached
  BitPlane white_keep_mask; // adaptive: the white keeps its value
  // Only while colour_spread, for the reached dots alone (in spread_mask, not in ink_mask), row by
  // row and left to right: the device index of the ink dot each takes its value from, or kNoSeed.
  // Row y's dots are entries [seed_row_start[y], seed_row_start[y + 1]). Both empty otherwise.
  // Most dots carry ink or stay clear, so a plane of indices would mostly hold nothing.
  std::vector<std::uint32_t> nearest_seed;
  std::vector<std::uint32_t> seed_row_start;
  // Rows between a reached dot and its seed at most: a channel keeps keys for this band only.
  std::uint32_t seed_reach = 0;
};

// What the build reads of the engine parameters.
struct DeviceChokeSettings {
  std::uint32_t src_dpi = 300;
  std::uint32_t x_dpi = 720;
  std::uint32_t y_dpi = 1800;
  float amount_px_at_300dpi = 0.0f;
  RipAlgorithm rip_algorithm = RipAlgorithm::production;
  std::uint32_t min_width_dots = 3;
  bool protect_light = true;
};

// Source-grid planes of src_w x rows bytes covering the strip whose first row is sheet row
// row_off of total. An optional plane shorter than the strip counts as absent.
struct DeviceChokePlanes {
  std::span<const std::uint8_t> ink_coverage; // max(C, M, Y, K)
  std::span<const std::uint8_t> protect;      // artwork-supplied white
  std::span<const std::uint8_t> white;        // composed W
  std::span<const std::uint8_t> light;        // 255 where lightness reaches the threshold
  std::uint32_t src_w = 0;
  std::uint32_t rows = 0;
  std::uint32_t row_off = 0;
  std::uint32_t total = 0;
};

// Device rows above and below a dot whose white, colour and seed a build reads: a strip whose
// composed rows reach this far past its own builds the context of its own rows as a whole sheet.
std::uint64_t device_choke_reach_rows(const DeviceChokeSettings &settings);

// Source rows composed above and below each strip so that resampling and the device-grid choke
// (`choke`, or none) see the same neighbourhood as in a whole-sheet rip.
std::uint32_t strip_halo_source_rows(std::uint32_t source_dpi, std::uint32_t device_y_dpi,
                                     bool both_resampling_hard, const DeviceChokeSettings *choke);

// Builds the context with `threads` row workers; the result does not depend on the count.
DeviceChokeContext build_device_choke_context(const DeviceChokePlanes &planes,
                                              const DeviceChokeSettings &settings,
                                              std::size_t threads);

} // namespace pelmo
