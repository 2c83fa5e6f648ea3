/*
 * Fills the RIP options for one job: default source resolution, 1024-pixel strips, no roll width,
 * the job with its ICC settings, its print-mode resolution and passes as the explicit values, and
 * its adaptive-choke settings run through the clamp helpers. Performance, mask cache folder,
 * parallel-channel and target-keeping fields keep their struct defaults.
 */
#include "jobs/stream_rip_options.h"

#include "image/image_meta_probe.h"

namespace pelmo {

StreamRipOptions make_stream_rip_options(const JobSettings &job) {
  StreamRipOptions options;
  options.source_dpi = static_cast<std::uint32_t>(default_source_dpi());
  options.strip_height_px = 1024;
  options.configured_sheet_width_in = 0.0F;
  options.job = job;
  options.icc = job.icc;
  options.legacy_x_dpi = job.print_mode.x_dpi;
  options.legacy_y_dpi = job.print_mode.y_dpi;
  options.legacy_passes = job.print_mode.passes;
  options.adaptive_choke = job.white_choke_algorithm == WhiteChokeAlgorithm::adaptive;
  options.adaptive_min_width_dots =
      static_cast<std::uint32_t>(clamp_min_width_dots(job.white_choke_adaptive_min_width_dots));
  options.protect_light = job.white_choke_adaptive_protect_light_enabled;
  options.lightness_threshold =
      clamp_lightness_threshold(job.white_choke_adaptive_lightness_threshold);
  return options;
}

} // namespace pelmo
