#pragma once

// What both paths of a sheet RIP settle before composing: the print mode, the white-choke
// settings, the canvas and its pixel sizes, the strip geometry and the white-choke inputs of a
// composed region.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jobs/nesting_layout.h"
#include "jobs/stream_rip_options.h"
#include "settings/print_modes.h"

namespace pelmo {

// The print mode the device grid is ripped at.
PrintMode resolve_rip_print_mode(const StreamRipOptions &options);

struct RipChokeSetup {
  bool enabled = false; // the job's choke switch
  float amount_px_at_300dpi = 0.0F;
  bool adaptive = false;
  std::uint32_t min_width_dots = 3;
  bool protect_light = false;
  float lightness_threshold = 85.0F;
  float radius_px = 0.0F; // at the source resolution
  bool device_active = false;
};

RipChokeSetup derive_rip_choke_setup(const StreamRipOptions &options);

struct SheetCanvas {
  std::vector<NestingLayout::Placement> placements; // moved by placement and choke pad
  float width_in = 0.0F;
  float height_in = 0.0F;
  float pad_in = 0.0F;
  bool empty = false; // nothing placed across the sheet
};

// Places the sheet's content on the roll, pads it for the choke and checks every size; throws
// std::runtime_error on a size that is not finite or negative.
SheetCanvas build_sheet_canvas(const SheetLayout &sheet, const StreamRipOptions &options);

// ceil(dpi x inches - 0.0001), 0 when not positive; throws beyond 32 bits.
std::uint32_t sheet_source_pixels(double inches, std::uint32_t dpi, const char *what);
// Nearest device count of `source_px` rows or columns, at least 1; throws beyond 32 bits.
std::uint32_t sheet_device_pixels(std::uint32_t source_px, std::uint32_t device_dpi,
                                  std::uint32_t source_dpi, const char *what);
// Device row of source row `row` of a sheet of `total` source rows.
std::uint32_t map_source_rows_to_device(std::uint32_t row, std::uint32_t total,
                                        std::uint32_t source_dpi, std::uint32_t device_y_dpi);

// Device dots a streamed strip holds per channel at most: a strip's choke context and drop maps
// grow with its dots, so a wide sheet takes fewer rows a strip.
inline constexpr std::uint64_t kStripDeviceDotBudget = std::uint64_t{1} << 24;

// Memory one sheet worker may take while its strips stream, two strips in flight at the dot
// budget: packed drop maps (1.25 bytes a dot a strip), choke contexts whose seed lists reach
// 4 bytes a dot where every dot takes a seed, composed planes and masks, and the source's rows.
inline constexpr std::uint64_t kSheetWorkerBytes = kStripDeviceDotBudget * 16;

// Source rows of a streamed strip: the requested height, lowered on wide sheets until a strip and
// the halo rows around it hold about kStripDeviceDotBudget device dots, but never below two halos
// (whose rows every strip's choke context is built over again) nor below 32 rows. The bytes out
// do not depend on it.
std::uint32_t streaming_strip_rows(std::uint32_t requested, std::uint32_t dev_w,
                                   std::uint32_t source_dpi, std::uint32_t device_y_dpi,
                                   std::uint32_t halo);

// Source rows composed above and below each strip so that resampling and the device-grid choke
// see the same neighbourhood as in a whole-sheet RIP.
std::uint32_t strip_halo_rows(std::uint32_t source_dpi, std::uint32_t device_x_dpi,
                              std::uint32_t device_y_dpi, bool both_resampling_hard,
                              const RipChokeSetup &choke);

// max(C, M, Y, K) per pixel; all zero when a colour plane is missing or short. `threads` row
// workers share the pixels; the result does not depend on their count.
void build_ink_coverage(std::span<const std::vector<std::uint8_t>> planes, std::uint64_t pixels,
                        std::vector<std::uint8_t> &out, std::size_t threads = 1);
// 255 where the colour's lightness reaches `threshold` (0..100), else 0.
void build_light_mask(std::span<const std::vector<std::uint8_t>> planes, std::uint64_t pixels,
                      float threshold, std::vector<std::uint8_t> &out, std::size_t threads = 1);

struct FullBufferEstimateInput {
  std::uint32_t sheet_w_px = 0;
  std::uint32_t sheet_h_px = 0;
  std::uint32_t dev_w = 0;
  std::uint32_t dev_h = 0;
  bool choke_active = false;
  bool protect_light = false;
  bool parallel_channels = false;
  bool color_hard = false;
  bool white_hard = false;
};

inline constexpr std::uint64_t kFullBufferMemoryCap = std::uint64_t{1} << 31;

// Bytes the full-buffer path holds; throws std::runtime_error on overflow.
std::uint64_t full_buffer_memory_estimate(const FullBufferEstimateInput &in);
// Throws the cap error when the estimate is above 2 GiB.
void check_full_buffer_memory(const FullBufferEstimateInput &in);

} // namespace pelmo
