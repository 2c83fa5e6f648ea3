#pragma once

// The options of one sheet or single-image RIP, the callbacks a job hands the strip pipeline and
// the progress record it reports.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_performance.h"

namespace pelmo {

struct StreamRipOptions {
  std::uint32_t strip_height_px = 1024;
  // Explicit device resolution and passes, used when the job names no print mode.
  std::uint32_t legacy_x_dpi = 0;
  std::uint32_t legacy_y_dpi = 0;
  std::uint32_t legacy_passes = 0;
  std::uint32_t source_dpi = 300;
  float configured_sheet_width_in = 0.0F; // <= 0: no roll width
  bool parallel_channels_auto = true;
  std::uint64_t parallel_channels_min_pixels = 1000000;
  // Adaptive-choke values, used when the job's own algorithm is not adaptive.
  bool adaptive_choke = false;
  std::uint32_t adaptive_min_width_dots = 3;
  bool protect_light = true;
  float lightness_threshold = 85.0F;
  RipPerformanceSettings performance;
  std::string mask_cache_dir; // empty: the engine's default folders
  IccSettings icc;            // used when the job's own ICC settings are empty
  JobSettings job;
  // The device file never replaces a file at its path: one that appears there meanwhile stays
  // and the RIP fails with DeviceFileExistsError.
  bool keep_existing_target = false;
};

StreamRipOptions make_stream_rip_options(const JobSettings &job);

struct ProgressInfo {
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  float percent = 0.0F;
  std::string text;
};

struct StreamRipContext {
  StreamRipOptions options;
  std::function<void(const ProgressInfo &)> on_progress;
  std::function<bool()> is_cancelled;
};

// Raised with "RIP cancelled" when the job's cancel callback answers true.
class RipCancelledError : public std::runtime_error {
public:
  RipCancelledError() : std::runtime_error("RIP cancelled") {}
};

} // namespace pelmo
