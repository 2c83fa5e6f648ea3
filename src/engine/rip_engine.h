#pragma once

// One channel of a composed strip or buffer to a screened drop map: channel curve, resampling to
// the device grid, the device-grid white choke and blue-noise screening.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/device_choke.h"
#include "engine/drop_map.h"
#include "engine/mask_cache.h"
#include "engine/resample.h"
#include "engine/rip_algorithm.h"
#include "engine/white_choke.h"
#include "settings/job_settings.h"
#include "settings/rip_performance.h"

namespace pelmo {

struct RipEngineParams {
  std::uint32_t src_dpi = 300;
  std::uint32_t x_dpi = 720;
  std::uint32_t y_dpi = 1800;
  std::uint32_t n_channels = 6;
  // Per-channel curves, input byte -> 0..255; empty gives the default colour curves.
  std::vector<std::vector<float>> linear_lut;
  MaskParams mask;
  std::string mask_cache_dir; // empty: the mask cache's default folders
  bool white_choke_enabled = false;
  float white_choke_amount_px_at_300dpi = 0.0f;
  WhiteChokeStrategy white_choke_strategy = WhiteChokeStrategy::baseline;
  RipAlgorithm rip_algorithm = RipAlgorithm::production;
  std::uint32_t min_width_dots = 3;
  bool protect_light = true;
  float lightness_threshold = 85.0f;
  ResamplingMode color_resampling_mode = ResamplingMode::smooth;
  ResamplingMode white_resampling_mode = ResamplingMode::hard;
  RipPerformanceSettings performance; // row thread counts only
  // process_strip gives packed drop maps (DropMap::packed); process always a byte a dot.
  bool packed_strips = false;
};

// The mask set an engine with these parameters screens with: the requested set, with at least one
// mask per channel.
MaskParams rip_engine_mask_params(const RipEngineParams &params);

// Starts reading the mask file an engine with these parameters will load (prefetch_mask_cache).
void prefetch_rip_engine_masks(const RipEngineParams &params) noexcept;

// Device rows of a strip that a call screens: `count` rows from `first`, counted from the strip's
// first device row. The strip's other rows are read only where resampling or the colour spread of
// the screened rows reaches them.
struct ScreenedRows {
  std::uint32_t first = 0;
  std::uint32_t count = std::numeric_limits<std::uint32_t>::max(); // to the strip's end
};

class RipEngine {
public:
  // Buffers reused across calls; one per concurrently running channel task.
  struct ProcessScratch {
    // The bytes of a map the caller is done with: the next map that fits takes them as they are,
    // since every dot of a map is written, and is spared a zero fill and fresh pages.
    std::vector<std::uint8_t> map_bytes;
  };

  // Validates (std::invalid_argument), normalises the curves and the choke parameters and loads
  // or generates the masks.
  explicit RipEngine(RipEngineParams params);

  // The strip [row_off, row_off + rows) of a sheet of `total` source rows (halo rows included) to
  // the sheet's device rows it covers, or to those of them `screened` picks. `ink_coverage` (max
  // of C, M, Y, K; colour channels only) and `context` (built for the whole strip) may be empty
  // or null.
  DropMap process_strip(std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t rows,
                        std::uint32_t row_off, std::uint32_t total, std::int32_t channel,
                        std::span<const std::uint8_t> ink_coverage,
                        const DeviceChokeContext *context, ProcessScratch *scratch,
                        ScreenedRows screened = {});

  // A whole buffer, on the calling thread only.
  DropMap process(std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h,
                  std::int32_t channel, std::span<const std::uint8_t> ink_coverage,
                  const DeviceChokeContext *context, ProcessScratch *scratch);

  // The strip's device-grid choke context (see device_choke.h); optional planes may be empty.
  DeviceChokeContext build_device_choke(std::span<const std::uint8_t> ink_coverage,
                                        std::uint32_t src_w, std::uint32_t rows,
                                        std::uint32_t row_off, std::uint32_t total,
                                        std::span<const std::uint8_t> protect,
                                        std::span<const std::uint8_t> white,
                                        std::span<const std::uint8_t> light) const;

  // Builds the horizontal tables unless they match; call before running channels in parallel.
  void prepare_resample(std::uint32_t src_w, std::uint32_t dev_w);
  void build_resample_tables(std::uint32_t src_w, std::uint32_t dev_w);

  // Row workers for a pass over rows x columns under the parallelism policy.
  std::uint32_t row_threads(std::uint32_t rows, std::uint32_t columns) const;

  const RipEngineParams &params() const { return params_; }
  const MaskCache &masks() const { return *masks_; }

private:
  struct Source {
    std::span<const std::uint8_t> bytes;
    std::uint32_t src_w;
    std::uint32_t rows;
    std::uint32_t row_off;
    std::uint32_t total;
  };
  struct Geometry {
    std::uint32_t dev_w;
    std::uint32_t dev_total;
    std::uint32_t r0; // sheet device row of the first row
    std::uint32_t dev_rows;
    // The rows screened into the map: [out_first, out_first + out_rows) of the dev_rows.
    std::uint32_t out_first;
    std::uint32_t out_rows;
  };

  DropMap run(const Source &src, const Geometry &geo, std::int32_t channel,
              std::span<const std::uint8_t> ink_coverage, const DeviceChokeContext *context,
              ProcessScratch &scratch, bool whole_buffer);
  // The pixel work of run: the channel's rows, with the choke where it applies.
  DropMap screen_channel(const Source &src, const Geometry &geo, std::int32_t channel,
                         std::span<const std::uint8_t> ink_coverage,
                         const DeviceChokeContext *context, ProcessScratch &scratch,
                         bool whole_buffer);
  void log_choke(const DeviceChokeContext &context, std::int32_t channel, bool spread,
                 bool whole_buffer) const;
  DropMap process_white_nearest(const Source &src, const Geometry &geo, std::int32_t channel,
                                const DeviceChokeContext *context, ProcessScratch &scratch,
                                bool whole_buffer);
  bool adaptive_white_applies(const DeviceChokeContext *context, const Geometry &geo) const;
  bool packed_maps(bool whole_buffer) const { return params_.packed_strips && !whole_buffer; }
  DeviceChokeSettings choke_settings() const;

  RipEngineParams params_;
  std::shared_ptr<const MaskCache> masks_;
  ResampleTables tables_;
};

} // namespace pelmo
