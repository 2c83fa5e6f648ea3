#include "jobs/stream_rip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/drop_map.h"
#include "engine/hoson_writer.h"
#include "engine/rip_engine.h"
#include "engine/strip_compositor.h"
#include "engine/white_choke.h"
#include "foundation/display_units.h"
#include "foundation/join_all.h"
#include "foundation/logger.h"
#include "foundation/thread_pool.h"
#include "image/image_meta_probe.h"
#include "image/raster_source.h"
#include "jobs/rip_profile.h"
#include "jobs/sheet_rip_setup.h"
#include "platform/file_system.h"
#include "platform/process_memory.h"
#include "settings/parallelism.h"
#include "settings/print_size_range.h"
#include "settings/rip_settings.h"

namespace pelmo {

namespace {

// C, M, Y, K, W: the channels the settings hold curves for.
constexpr auto kChannels = static_cast<std::uint32_t>(kRipChannelCount);

struct StreamingStripResult {
  std::uint32_t src_y = 0;
  std::uint32_t src_rows = 0;
  std::uint32_t dev_y = 0;
  std::uint64_t source_strip_pixels = 0;
  std::uint64_t device_channel_pixels = 0;
  std::uint64_t compose_ns = 0;
  std::uint64_t occupancy_ns = 0;
  std::uint64_t choke_context_ns = 0;
  std::array<std::uint64_t, kChannels> rip_ch_ns{};
  // The strip's own device rows, without halo.
  std::vector<DropMap> maps;
};

// A composed strip with its ink and light masks, then its choke context, waiting for its
// channels.
struct ComposedWork {
  StreamingStripResult result;
  std::uint32_t cy0 = 0;
  std::uint32_t crows = 0;
  std::uint32_t dev_rows = 0;
  std::uint32_t halo_dev_top = 0;
  bool has_halo = false;
  ComposedStrip strip;
  std::vector<std::uint8_t> ink;
  std::vector<std::uint8_t> light;
  std::optional<DeviceChokeContext> choke_ctx;
};

// The byte planes of a composed strip in a fixed order: C, M, Y, K, W, the protect plane, the ink
// and the light mask.
constexpr std::size_t kComposedLayers = kChannels + 3;
std::array<std::vector<std::uint8_t> *, kComposedLayers> layers_of(ComposedWork &w) {
  std::array<std::vector<std::uint8_t> *, kComposedLayers> out{};
  for (std::size_t c = 0; c < kChannels && c < w.strip.planes.size(); ++c) {
    out[c] = &w.strip.planes[c];
  }
  out[kChannels] = &w.strip.coverage;
  out[kChannels + 1] = &w.ink;
  out[kChannels + 2] = &w.light;
  return out;
}

// Composed rows of the sheet, in the order of layers_of, that the next strip's window shares.
struct CarriedRows {
  std::uint32_t first = 0; // sheet row
  std::uint32_t rows = 0;
  std::array<std::vector<std::uint8_t>, kComposedLayers> layers;
};

struct ChannelRipResult {
  DropMap map;
  std::uint64_t elapsed_ns = 0;
};

void log_info_line(const std::string &line) { Logger::instance().log(LogLevel::Info, line); }

const char *bool_word(bool v) { return v ? "true" : "false"; }

void check_cancelled(const StreamRipContext &context) {
  if (context.is_cancelled && context.is_cancelled()) {
    log_info_line("StreamRip: cancelled.");
    throw RipCancelledError();
  }
}

void report(const StreamRipContext &context, std::uint32_t current, std::uint32_t total,
            float percent, std::string text) {
  if (context.on_progress) {
    context.on_progress(ProgressInfo{current, total, percent, std::move(text)});
  }
}

std::vector<StripCompositor::Placement>
compositor_placements(const std::vector<NestingLayout::Placement> &placements) {
  std::vector<StripCompositor::Placement> out;
  out.reserve(placements.size());
  for (const auto &p : placements) {
    out.push_back({p.path, p.x_in, p.y_in, p.width_in, p.height_in, p.rotated});
  }
  return out;
}

// The sheet's choke, resampling and resolution, as the log shows them.
void log_sheet_settings(const StreamRipOptions &options, const RipChokeSetup &choke) {
  const JobSettings &job = options.job;
  const WhiteChokeStrategy strategy = default_white_choke_strategy();
  Logger::instance().log(
      LogLevel::Info, "White choke: enabled=", bool_word(choke.enabled),
      ", strategy=", white_choke_strategy_name(strategy),
      ", rip_algorithm=", choke.adaptive ? "adaptive" : "production",
      ", requested_strategy=", white_choke_strategy_name(strategy), ", debug_env_override=false",
      ", amount_px@300=", choke.amount_px_at_300dpi, ", runtime_radius_px=", choke.radius_px,
      ", min_width_dots=", choke.min_width_dots,
      ", light_protection=", bool_word(choke.protect_light),
      ", lightness_threshold=", choke.lightness_threshold,
      ", insertion_stage=rip_pre_threshold_device_domain");
  Logger::instance().log(LogLevel::Info,
                         "Resampling: color=", resampling_token(job.color_resampling_mode),
                         ", color_linear_light=", bool_word(job.color_resampling_linear_light),
                         ", white=", resampling_token(job.white_resampling_mode));
  Logger::instance().log(LogLevel::Info, "source-driven layout dpi selected: ", options.source_dpi);
}

// The device file's head, print mode and channel slots for a sheet ripped in `mode`.
HosonWriter::Config writer_config(const JobSettings &job, const PrintMode &mode) {
  HosonWriter::Config config;
  config.device_board = job.device_board;
  config.print_head = job.print_head;
  config.print_mode = resolve_print_mode(job.print_head, mode);
  config.channel_map = resolve_output_channel_map(job.print_head, job.output_channel_map);
  return config;
}

// Whether a composed row is the same whatever rows it is composed with: the white ink limit and
// the same-grid choke read a whole strip's white.
bool rows_compose_alone(const StripCompositor::Config &config) {
  return !config.white_ink_limit_enabled && !config.white_choke_enabled;
}

// The compositor's settings for a sheet canvas; the choke is the engine's, on the device grid.
StripCompositor::Config compositor_config(const SheetCanvas &canvas,
                                          const StreamRipOptions &options, bool forward_rows) {
  const JobSettings &job = options.job;
  StripCompositor::Config config;
  config.sheet_width_in = canvas.width_in;
  config.sheet_height_in = canvas.height_in;
  config.dpi = options.source_dpi;
  config.default_rows = options.strip_height_px;
  config.forward_rows = forward_rows;
  config.channels = kChannels;
  config.white_generation_mode = static_cast<std::uint32_t>(job.white_generation_mode);
  config.white_choke_enabled = false;
  config.white_choke_amount_px_at_300dpi = job.white_choke_amount_px_at_300dpi;
  config.white_choke_strategy = static_cast<std::uint8_t>(WhiteChokeStrategy::production);
  config.color_resampling_mode = static_cast<std::uint32_t>(job.color_resampling_mode);
  config.color_resampling_linear_light = job.color_resampling_linear_light;
  config.white_resampling_mode = static_cast<std::uint32_t>(job.white_resampling_mode);
  config.white_ink_limit_enabled = job.white_ink_limit_enabled;
  config.total_ink_budget_pct = job.total_ink_budget_pct;
  config.max_white_pct = job.max_white_pct;
  config.min_white_pct = job.min_white_pct;
  return config;
}

// The engine's parameters for a sheet in `mode`; streamed strips go to the writer as packed rows.
RipEngineParams engine_params(const StreamRipOptions &options, const PrintMode &mode,
                              const RipChokeSetup &choke, const RipSettings &settings,
                              bool streaming) {
  const JobSettings &job = options.job;
  RipEngineParams params;
  params.src_dpi = options.source_dpi;
  params.x_dpi = mode.x_dpi;
  params.y_dpi = mode.y_dpi;
  params.n_channels = kChannels;
  params.white_choke_enabled = job.white_choke_enabled;
  params.white_choke_amount_px_at_300dpi = job.white_choke_amount_px_at_300dpi;
  params.white_choke_strategy = WhiteChokeStrategy::production;
  params.rip_algorithm = choke.adaptive ? RipAlgorithm::adaptive : RipAlgorithm::production;
  params.min_width_dots = choke.min_width_dots;
  params.protect_light = choke.protect_light;
  params.lightness_threshold = choke.lightness_threshold;
  params.color_resampling_mode = job.color_resampling_mode;
  params.white_resampling_mode = job.white_resampling_mode;
  params.performance = options.performance;
  params.packed_strips = streaming;
  if (!options.mask_cache_dir.empty()) {
    params.mask_cache_dir = options.mask_cache_dir;
  }
  const auto luts = build_channel_luts(settings);
  params.linear_lut.clear();
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    params.linear_lut.emplace_back(luts[c].begin(), luts[c].end());
  }
  return params;
}

// Where ripped strips go: counted into the profile, written at their place in the device file,
// at most one in the background, and their maps' bytes handed back for the next strip's maps.
class StripSink {
public:
  using SpareMaps = std::array<std::vector<std::uint8_t>, kChannels>;

  StripSink(HosonWriter &writer, StreamRipProfile &profile, SpareMaps &spare)
      : writer_(writer), profile_(profile), spare_(spare) {}
  StripSink(const StripSink &) = delete;
  StripSink &operator=(const StripSink &) = delete;

  // Writes the strip now, or in the background after the strip before it.
  void put(StreamingStripResult result, bool background) {
    account(result);
    drain();
    in_write_ = std::make_unique<StreamingStripResult>(std::move(result));
    if (background) {
      writing_ = std::async(std::launch::async, [this] { write(*in_write_); });
    } else {
      write(*in_write_);
      keep_maps();
    }
  }

  // Waits for the strip in the background, if any, and rethrows its failure.
  void drain() {
    if (writing_.valid()) {
      writing_.get();
      keep_maps();
    }
  }

  std::uint64_t rows() const { return rows_; }

private:
  void account(const StreamingStripResult &result) {
    if (!profile_.enabled) {
      return;
    }
    profile_.strip_count += 1;
    profile_.source_strip_pixels += result.source_strip_pixels;
    profile_.device_channel_pixels += result.device_channel_pixels;
    profile_.compose_ns += result.compose_ns;
    profile_.occupancy_ns += result.occupancy_ns;
    profile_.choke_context_ns += result.choke_context_ns;
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      profile_.rip_ch_ns[c] += result.rip_ch_ns[c];
    }
  }

  void write(const StreamingStripResult &result) {
    {
      const ScopedTimer timer(profile_.enabled, profile_.writer_ns);
      writer_.write_dropmaps_strip(result.maps, result.dev_y);
    }
    rows_ += result.maps.empty() ? 0 : result.maps[0].height;
  }

  void keep_maps() {
    if (in_write_) {
      for (std::size_t c = 0; c < kChannels && c < in_write_->maps.size(); ++c) {
        spare_[c] = std::move(in_write_->maps[c].data);
      }
      in_write_.reset();
    }
  }

  HosonWriter &writer_;
  StreamRipProfile &profile_;
  SpareMaps &spare_;
  std::uint64_t rows_ = 0;
  std::unique_ptr<StreamingStripResult> in_write_;
  // Last, so a write still running is waited for before anything it uses goes.
  std::future<void> writing_;
};

// Everything one rip_sheet call owns once its setup is done.
struct SheetRip {
  const StreamRipContext &context;
  const StreamRipOptions &options;
  const std::string &output_path;
  const StreamRipSeams *seams = nullptr;

  PrintMode mode;
  RipChokeSetup choke;
  std::uint32_t sheet_w_px = 0;
  std::uint32_t sheet_h_px = 0;
  std::uint32_t dev_w = 0;
  std::uint32_t dev_h = 0;
  std::uint32_t strip_h = 0; // source rows a strip
  std::uint32_t halo = 0;
  std::uint32_t strips = 0;
  // Strips go top down when a source decodes forward only, so its rows are decoded as the strips
  // reach them and not all before the first (bottom) strip.
  bool top_down = false;
  bool parallel = false;
  std::size_t compose_threads = 1; // row workers of a composed strip's masks
  bool overlap = false;            // the next strip is prepared while this one rips
  std::uint32_t ahead = 1;         // strips prepared at once while one rips
  // Rows a strip shares with the next strip's window are composed once and carried over.
  bool carry_rows = false;
  CarriedRows carried;
  std::string extension;

  StreamRipProfile profile;
  std::unique_ptr<StripCompositor> compositor;
  std::unique_ptr<RipEngine> engine;
  HosonWriter writer;
  std::unique_ptr<ThreadPool> pool;
  std::array<RipEngine::ProcessScratch, kChannels> channel_scratch;
  RipEngine::ProcessScratch serial_scratch;
  // Bytes of the drop maps of the strip last written, per channel, for the next strip's maps.
  std::array<std::vector<std::uint8_t>, kChannels> written_maps;
  std::vector<std::uint8_t> zero_plane;

  SheetRip(const StreamRipContext &ctx, const StreamRipOptions &opts, const std::string &path,
           const StreamRipSeams *s)
      : context(ctx), options(opts), output_path(path), seams(s),
        writer(HosonWriterOptions{
            {}, 0, s != nullptr ? s->free_space : FreeSpaceQuery{}, opts.keep_existing_target}) {}

  // Drop maps of the five channels over a composed region, of the device rows `screened` picks.
  std::vector<DropMap> rip_channels(const std::array<std::span<const std::uint8_t>, kChannels> &src,
                                    std::span<const std::uint8_t> ink, std::uint32_t rows,
                                    std::uint32_t row_off, const DeviceChokeContext *ctx,
                                    bool whole, ScreenedRows screened,
                                    std::array<std::uint64_t, kChannels> &times,
                                    const std::function<void(std::uint32_t)> &before_serial);
  // Source rows [first, end) that strip `index` composes, its halo included.
  std::pair<std::uint32_t, std::uint32_t> window(std::uint32_t index) const;
  // Strips are composed one at a time, in the order they are processed.
  ComposedWork compose_work(std::uint32_t index);
  // Composes rows [first, end) of `w`'s window with their masks, and takes the rows carried.
  void compose_window(ComposedWork &w, std::uint32_t first, std::uint32_t end);
  void carry_for_next(ComposedWork &w, std::uint32_t index);
  void build_choke(ComposedWork &work);
  StreamingStripResult rip_work(ComposedWork &work);
  // Thread counts of the sheet, decided once before its first strip.
  void decide_threads(bool streaming, std::uint32_t hardware_threads);
  void stream();
  void full_buffer();
  void finish();
};

std::vector<DropMap>
SheetRip::rip_channels(const std::array<std::span<const std::uint8_t>, kChannels> &src,
                       std::span<const std::uint8_t> ink, std::uint32_t rows, std::uint32_t row_off,
                       const DeviceChokeContext *ctx, bool whole, ScreenedRows screened,
                       std::array<std::uint64_t, kChannels> &times,
                       const std::function<void(std::uint32_t)> &before_serial) {
  const auto task = [&, rows, row_off, whole, screened](std::uint32_t c,
                                                        RipEngine::ProcessScratch *scratch) {
    const std::uint64_t start = monotonic_ns();
    scratch->map_bytes = std::move(written_maps[c]);
    written_maps[c] = {};
    const std::span<const std::uint8_t> mask = c < 4 ? ink : std::span<const std::uint8_t>{};
    DropMap map =
        whole ? engine->process(src[c], sheet_w_px, rows, static_cast<std::int32_t>(c), mask, ctx,
                                scratch)
              : engine->process_strip(src[c], sheet_w_px, rows, row_off, sheet_h_px,
                                      static_cast<std::int32_t>(c), mask, ctx, scratch, screened);
    return ChannelRipResult{std::move(map), monotonic_ns() - start};
  };
  std::vector<ChannelRipResult> results;
  results.reserve(kChannels);
  if (parallel && pool) {
    std::vector<std::future<ChannelRipResult>> futures;
    futures.reserve(kChannels);
    std::exception_ptr failure;
    try {
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        futures.push_back(pool->submit([&task, c, this] { return task(c, &channel_scratch[c]); }));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Every task is waited for before an error leaves, since they read this frame.
    results = join_all(futures, failure);
  } else {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      if (before_serial) {
        before_serial(c);
      }
      results.push_back(task(c, &serial_scratch));
    }
  }
  std::vector<DropMap> maps(kChannels);
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    maps[c] = std::move(results[c].map);
    times[c] += results[c].elapsed_ns;
  }
  return maps;
}

std::pair<std::uint32_t, std::uint32_t> SheetRip::window(std::uint32_t index) const {
  const std::uint32_t y = index * strip_h;
  const std::uint32_t rows = std::min(strip_h, sheet_h_px - y);
  const std::uint32_t first = y - std::min(halo, y);
  const std::uint32_t end = halo > 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                           std::uint64_t{y} + rows + halo, sheet_h_px))
                                     : y + rows;
  return {first, end};
}

ComposedWork SheetRip::compose_work(std::uint32_t index) {
  ComposedWork w;
  StreamingStripResult &r = w.result;
  r.src_y = index * strip_h;
  r.src_rows = std::min(strip_h, sheet_h_px - r.src_y);
  const auto [cy0, cy1] = window(index);
  w.cy0 = cy0;
  w.crows = cy1 - w.cy0;
  const std::uint32_t src_dpi = options.source_dpi;
  r.dev_y = map_source_rows_to_device(r.src_y, sheet_h_px, src_dpi, mode.y_dpi);
  const std::uint32_t dev_y1 =
      map_source_rows_to_device(r.src_y + r.src_rows, sheet_h_px, src_dpi, mode.y_dpi);
  w.dev_rows = dev_y1 - r.dev_y;
  w.halo_dev_top = r.dev_y - map_source_rows_to_device(w.cy0, sheet_h_px, src_dpi, mode.y_dpi);
  w.has_halo = w.cy0 != r.src_y || w.crows != r.src_rows;
  const std::uint64_t n = std::uint64_t{sheet_w_px} * w.crows;
  r.source_strip_pixels = n;

  Logger::instance().log(LogLevel::Debug, "StreamRip: strip ", strips - index, "/", strips,
                         " src_y=", r.src_y, " h=", r.src_rows, w.has_halo ? " with halo" : "");
  if (seams && seams->before_strip) {
    seams->before_strip(index);
  }

  // The rows carried from the strip before lie at the top or the bottom of this window.
  const std::uint32_t carried_end = carried.first + carried.rows;
  const bool carried_top = carried.rows > 0 && carried.first == cy0 && carried_end <= cy1;
  const bool carried_bottom =
      carried.rows > 0 && !carried_top && carried.first >= cy0 && carried_end == cy1;
  if (carried_top) {
    compose_window(w, carried_end, cy1);
  } else if (carried_bottom) {
    compose_window(w, cy0, carried.first);
  } else {
    compose_window(w, cy0, cy1);
  }
  carry_for_next(w, index);
  return w;
}

void SheetRip::compose_window(ComposedWork &w, std::uint32_t first, std::uint32_t end) {
  ComposedWork part;
  if (end > first) {
    {
      const ScopedTimer timer(true, w.result.compose_ns);
      part.strip = compositor->compose_strip(first, end - first);
    }
    if (choke.device_active) {
      const std::uint64_t n = std::uint64_t{sheet_w_px} * (end - first);
      {
        const ScopedTimer timer(true, w.result.occupancy_ns);
        build_ink_coverage(part.strip.planes, n, part.ink, compose_threads);
      }
      if (choke.protect_light) {
        build_light_mask(part.strip.planes, n, choke.lightness_threshold, part.light,
                         compose_threads);
      }
    }
  }
  if (first == w.cy0 && end == w.cy0 + w.crows) {
    w.strip = std::move(part.strip);
    w.ink = std::move(part.ink);
    w.light = std::move(part.light);
    return;
  }
  // The window is the carried rows and the rows just composed, each layer in one plane.
  w.strip.width = sheet_w_px;
  w.strip.rows = w.crows;
  w.strip.first_row = w.cy0;
  w.strip.channels = kChannels;
  w.strip.planes.resize(kChannels);
  part.strip.planes.resize(kChannels);
  const std::size_t row_bytes = sheet_w_px;
  const auto to = layers_of(w);
  const auto from = layers_of(part);
  const bool kept_first = carried.first < first;
  for (std::size_t l = 0; l < kComposedLayers; ++l) {
    const std::vector<std::uint8_t> &kept = carried.layers[l];
    std::vector<std::uint8_t> &fresh = *from[l];
    if (kept.empty() && fresh.empty()) {
      continue;
    }
    // Both parts in window order; a part that lacks the layer reads as zeros.
    std::vector<std::uint8_t> &plane = *to[l];
    plane.clear();
    plane.reserve(row_bytes * w.crows);
    const auto append = [&](const std::vector<std::uint8_t> &bytes_of, std::size_t bytes) {
      if (bytes_of.size() >= bytes) {
        plane.insert(plane.end(), bytes_of.begin(),
                     bytes_of.begin() + static_cast<std::ptrdiff_t>(bytes));
      } else {
        plane.resize(plane.size() + bytes, 0);
      }
    };
    const std::size_t kept_bytes = row_bytes * carried.rows;
    const std::size_t fresh_bytes = row_bytes * (end - first);
    if (kept_first) {
      append(kept, kept_bytes);
      append(fresh, fresh_bytes);
    } else {
      append(fresh, fresh_bytes);
      append(kept, kept_bytes);
    }
    // Copied: the part's plane goes now rather than with the whole part.
    std::vector<std::uint8_t>().swap(fresh);
  }
}

void SheetRip::carry_for_next(ComposedWork &w, std::uint32_t index) {
  carried = CarriedRows{};
  const bool last = top_down ? index + 1 >= strips : index == 0;
  if (!carry_rows || last) {
    return;
  }
  const auto [next0, next1] = window(top_down ? index + 1 : index - 1);
  const std::uint32_t first = std::max(w.cy0, next0);
  const std::uint32_t end = std::min(w.cy0 + w.crows, next1);
  if (end <= first) {
    return;
  }
  carried.first = first;
  carried.rows = end - first;
  const std::size_t row_bytes = sheet_w_px;
  const auto layers = layers_of(w);
  for (std::size_t l = 0; l < kComposedLayers; ++l) {
    const std::vector<std::uint8_t> &plane = *layers[l];
    if (plane.size() < row_bytes * w.crows) {
      continue;
    }
    const auto at = plane.begin() + static_cast<std::ptrdiff_t>((first - w.cy0) * row_bytes);
    carried.layers[l].assign(at, at + static_cast<std::ptrdiff_t>(row_bytes * carried.rows));
  }
}

void SheetRip::build_choke(ComposedWork &w) {
  if (seams && seams->before_choke) {
    seams->before_choke(w.result.src_y / strip_h);
  }
  const std::uint64_t n = std::uint64_t{sheet_w_px} * w.crows;
  if (!w.ink.empty()) {
    const ScopedTimer timer(true, w.result.choke_context_ns);
    const ComposedStrip &strip = w.strip;
    const std::span<const std::uint8_t> protect =
        strip.coverage.size() >= n ? std::span<const std::uint8_t>(strip.coverage)
                                   : std::span<const std::uint8_t>{};
    const std::span<const std::uint8_t> white =
        choke.adaptive && strip.planes.size() > 4 && strip.planes[4].size() >= n
            ? std::span<const std::uint8_t>(strip.planes[4])
            : std::span<const std::uint8_t>{};
    w.choke_ctx = engine->build_device_choke(w.ink, sheet_w_px, w.crows, w.cy0, sheet_h_px, protect,
                                             white, w.light);
  }
  // The light mask has been read into the context; the ink mask is still read by the channels.
  std::vector<std::uint8_t>().swap(w.light);
}

StreamingStripResult SheetRip::rip_work(ComposedWork &w) {
  StreamingStripResult r = std::move(w.result);
  const std::uint64_t n = std::uint64_t{sheet_w_px} * w.crows;
  if (zero_plane.size() < n) {
    zero_plane.resize(static_cast<std::size_t>(n), 0);
  }
  std::array<std::span<const std::uint8_t>, kChannels> src;
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    const bool own = c < w.strip.planes.size() && !w.strip.planes[c].empty();
    src[c] = own ? std::span<const std::uint8_t>(w.strip.planes[c])
                 : std::span<const std::uint8_t>(zero_plane);
  }
  // The halo rows are read for the choke and for resampling, never screened.
  const ScreenedRows own = w.has_halo ? ScreenedRows{w.halo_dev_top, w.dev_rows} : ScreenedRows{};
  std::vector<DropMap> maps =
      rip_channels(src, w.ink, w.crows, w.cy0, w.choke_ctx ? &*w.choke_ctx : nullptr, false, own,
                   r.rip_ch_ns, {});
  for (const DropMap &map : maps) {
    if (w.has_halo && map.height != w.dev_rows) {
      throw std::runtime_error("StreamRip: invalid DropMap crop rows");
    }
    r.device_channel_pixels += std::uint64_t{map.width} * map.height;
  }
  r.maps = std::move(maps);
  return r;
}

void SheetRip::decide_threads(bool streaming, std::uint32_t hardware_threads) {
  if (parallel) {
    const std::uint32_t threads = resolve_channel_threads(hardware_threads, options.performance);
    Logger::instance().log(LogLevel::Info,
                           "StreamRip: parallel channel RIP enabled, threads=", threads);
    pool = std::make_unique<ThreadPool>(threads);
    engine->prepare_resample(sheet_w_px, dev_w);
  }
  const std::uint32_t compose_rows =
      streaming ? static_cast<std::uint32_t>(
                      std::min<std::uint64_t>(std::uint64_t{strip_h} + 2ULL * halo, sheet_h_px))
                : strip_h;
  compose_threads = engine->row_threads(compose_rows, sheet_w_px);
  // Overlap needs spare cores; with one thread allowed the stages would only take turns.
  const std::uint32_t strip_threads = engine->row_threads(strip_h, sheet_w_px);
  overlap = (parallel && pool) || strip_threads > 1;
  // A second context in the making pays only where cores are spare beside the channels; it holds
  // its masks meanwhile.
  ahead = overlap && strip_threads >= 4 ? 2 : 1;
}

void SheetRip::stream() {
  if (mode.y_dpi % options.source_dpi == 0) {
    log_info_line("StreamRip: streaming mode enabled (strip compose -> rip -> write)");
  } else {
    Logger::instance().log(
        LogLevel::Info, "StreamRip: streaming mode enabled with fractional Y scale (",
        options.source_dpi, "->", mode.y_dpi, ", strip compose + halo -> rip -> write)");
  }
  writer.begin_stream_write(output_path, dev_w, dev_h);

  // The strip index of the k-th strip processed.
  const auto strip_at = [&](std::uint32_t k) { return top_down ? k : strips - 1 - k; };
  const auto progress = [&](std::uint32_t k) {
    check_cancelled(context);
    report(context, k, strips, static_cast<float>(k) / static_cast<float>(strips) * 95.0F,
           "Streaming strip " + std::to_string(k + 1) + "/" + std::to_string(strips));
  };
  StripSink sink(writer, profile, written_maps);
  if (!overlap) {
    for (std::uint32_t k = 0; k < strips; ++k) {
      progress(k);
      ComposedWork work = compose_work(strip_at(k));
      build_choke(work);
      StreamingStripResult result = rip_work(work);
      work = ComposedWork{};
      sink.put(std::move(result), false);
    }
  } else {
    // The next strips are composed and their choke contexts built while this one's channels rip;
    // the previous strip is written meanwhile. Its write ends before this strip's drop maps are
    // made, which take over its maps' bytes. Strips are composed one after another, since a strip
    // takes over rows of the one before, but the choke contexts of up to `ahead` strips are built
    // at once: on dense text a context is the longest stage of a strip and much of it is one
    // thread's work. Where a strip took longer to compose than its context (a photo), a second
    // strip in the making would only wait for its rows, so the strips go one at a time there.
    std::deque<std::future<ComposedWork>> preparing;
    std::shared_future<bool> composed; // whether the strip prepared last composed
    const auto prepare = [&](std::uint32_t k) {
      progress(k);
      std::promise<bool> done;
      std::shared_future<bool> before = std::exchange(composed, done.get_future().share());
      preparing.push_back(std::async(
          std::launch::async, [this, i = strip_at(k), before, done = std::move(done)]() mutable {
            ComposedWork work;
            // After a failed strip nothing is read: its error leaves first.
            if (before.valid() && !before.get()) {
              done.set_value(false);
              return work;
            }
            try {
              work = compose_work(i);
            } catch (...) {
              done.set_value(false);
              throw;
            }
            done.set_value(true);
            build_choke(work);
            return work;
          }));
    };
    std::uint32_t launched = 0;
    for (; launched < std::min(ahead, strips); ++launched) {
      prepare(launched);
    }
    for (std::uint32_t k = 0; k < strips; ++k) {
      ComposedWork work = preparing.front().get();
      preparing.pop_front();
      const std::uint32_t at_once =
          work.result.choke_context_ns > work.result.compose_ns ? ahead : 1;
      for (; launched < strips && launched <= k + at_once; ++launched) {
        prepare(launched);
      }
      sink.drain();
      StreamingStripResult result = rip_work(work);
      work = ComposedWork{};
      sink.put(std::move(result), true);
    }
  }
  sink.drain();
  if (sink.rows() != dev_h) {
    throw std::runtime_error("StreamRip: streamed row count mismatch");
  }
  report(context, 0, 0, 97.0F, "Finalizing " + extension);
  const ScopedTimer timer(profile.enabled, profile.finalize_ns);
  writer.end_stream_write();
}

void SheetRip::full_buffer() {
  Logger::instance().warn("StreamRip: Y scale ", options.source_dpi, "->", mode.y_dpi,
                          ") is using compatibility full-buffer path");
  const std::uint64_t n = std::uint64_t{sheet_w_px} * sheet_h_px;
  std::array<std::vector<std::uint8_t>, kChannels> planes;
  for (auto &plane : planes) {
    plane.assign(static_cast<std::size_t>(n), 0);
  }
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(n), 0);

  for (std::uint32_t j = 0; j < strips; ++j) {
    check_cancelled(context);
    const std::uint32_t y0 = j * strip_h;
    const std::uint32_t rows = std::min(strip_h, sheet_h_px - y0);
    report(context, j, strips, static_cast<float>(j) / static_cast<float>(strips) * 45.0F,
           "Compositing strip " + std::to_string(j + 1) + "/" + std::to_string(strips));
    if (profile.enabled) {
      profile.strip_count += 1;
      profile.source_strip_pixels += std::uint64_t{rows} * sheet_w_px;
    }
    if (seams && seams->before_strip) {
      seams->before_strip(j);
    }
    ComposedStrip strip;
    {
      const ScopedTimer timer(profile.enabled, profile.compose_ns);
      strip = compositor->compose_strip(y0, rows);
    }
    const ScopedTimer timer(profile.enabled, profile.full_buffer_copy_ns);
    const std::size_t bytes = std::size_t{rows} * sheet_w_px;
    const std::size_t offset = std::size_t{y0} * sheet_w_px;
    const std::size_t count = std::min<std::size_t>(kChannels, strip.planes.size());
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t take = std::min(bytes, strip.planes[c].size());
      std::copy_n(strip.planes[c].begin(), take, planes[c].begin() + static_cast<long>(offset));
    }
    if (strip.coverage.size() >= bytes) {
      std::copy_n(strip.coverage.begin(), bytes, coverage.begin() + static_cast<long>(offset));
    }
  }

  std::vector<std::uint8_t> ink;
  std::vector<std::uint8_t> light;
  std::optional<DeviceChokeContext> choke_ctx;
  if (choke.device_active) {
    {
      const ScopedTimer timer(profile.enabled, profile.occupancy_ns);
      build_ink_coverage(planes, n, ink);
    }
    if (choke.protect_light) {
      build_light_mask(planes, n, choke.lightness_threshold, light);
    }
    if (!ink.empty()) {
      const ScopedTimer timer(profile.enabled, profile.choke_context_ns);
      const std::span<const std::uint8_t> white = choke.adaptive
                                                      ? std::span<const std::uint8_t>(planes[4])
                                                      : std::span<const std::uint8_t>{};
      choke_ctx = engine->build_device_choke(ink, sheet_w_px, sheet_h_px, 0, sheet_h_px, coverage,
                                             white, light);
    }
  }

  std::array<std::span<const std::uint8_t>, kChannels> src;
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    src[c] = planes[c];
  }
  if (parallel && pool) {
    check_cancelled(context);
    report(context, 0, kChannels, 45.0F, "Ripping channels");
  }
  std::array<std::uint64_t, kChannels> times{};
  std::vector<DropMap> maps =
      rip_channels(src, ink, sheet_h_px, 0, choke_ctx ? &*choke_ctx : nullptr, true, {}, times,
                   [this](std::uint32_t c) {
                     check_cancelled(context);
                     report(context, c, kChannels, static_cast<float>(c) / 5.0F * 45.0F + 45.0F,
                            "Ripping channel " + std::to_string(c + 1) + "/5");
                   });
  if (profile.enabled) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      profile.rip_ch_ns[c] += times[c];
      profile.device_channel_pixels += std::uint64_t{maps[c].width} * maps[c].height;
    }
  }
  report(context, 0, 0, 95.0F, "Writing " + extension);
  const ScopedTimer timer(profile.enabled, profile.writer_ns);
  writer.write_dropmaps(maps, output_path);
}

void SheetRip::finish() {
  report(context, 0, 0, 100.0F, "Done");
  if (profile.enabled) {
    const StripCompositor::Profile comp = compositor->profile_snapshot();
    std::copy(comp.counters.begin(), comp.counters.end(), profile.compositor.begin());
    const HosonWriter::Profile w = writer.profile_snapshot();
    profile.writer_rows = w.rows;
    profile.writer_bytes = w.bytes;
    profile.writer_pack_ns = w.pack_ns;
    profile.writer_file_ns = w.file_ns;
    profile.total_ns = monotonic_ns() - profile.start_ns;
    profile.peak_rss_bytes = platform::peak_resident_bytes();
    log_info_line(format_stream_rip_profile_line(profile, output_path));
    append_stream_rip_profile_jsonl(profile, output_path);
  }
  log_info_line("StreamRip: complete.");
}

float snap_dpi(float x, float d) {
  if (!(x > 0.0F) || std::fabs(x - d) <= 0.5F) {
    return d;
  }
  const float n = std::round(x);
  return std::fabs(x - n) <= 0.01F ? n : x;
}

bool requested(float v) { return std::isfinite(v) && v > 0.0F; }

} // namespace

bool StreamRip::rip_sheet(const StreamRipContext &context, const SheetLayout &sheet,
                          const std::string &output_path, const StreamRipOptions &options,
                          const RipSettings &settings, const StreamRipSeams *seams) {
  SheetRip rip(context, options, output_path, seams);
  rip.profile.enabled = stream_rip_profile_enabled();
  rip.profile.start_ns = monotonic_ns();
  const JobSettings &job = options.job;

  rip.mode = resolve_rip_print_mode(options);
  const PrintMode &mode = rip.mode;
  if (options.source_dpi == 0 || mode.x_dpi == 0 || mode.y_dpi == 0) {
    throw std::invalid_argument("StreamRip: src_dpi/x_dpi/y_dpi must be > 0");
  }
  if (options.strip_height_px == 0) {
    throw std::invalid_argument("StreamRip: strip_h_px must be > 0");
  }
  if (parse_env_bool(platform::environment_value("PELMO_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE")
                         .value_or("")
                         .c_str())) {
    warn_ignored_rip_output_env_override("PELMO_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE");
  }
  rip.choke = derive_rip_choke_setup(options);
  const RipChokeSetup &choke = rip.choke;
  log_sheet_settings(options, choke);

  SheetCanvas canvas = build_sheet_canvas(sheet, options);
  if (canvas.empty) {
    Logger::instance().warn("StreamRip: empty sheet width, nothing to rip");
    return false;
  }
  const bool streaming =
      mode.y_dpi >= options.source_dpi && !(seams != nullptr && seams->force_full_buffer);
  rip.top_down = streaming && std::any_of(canvas.placements.begin(), canvas.placements.end(),
                                          [](const NestingLayout::Placement &p) {
                                            return RasterSource::reads_forward_only(p.path);
                                          });
  if (seams != nullptr && seams->top_down) {
    rip.top_down = streaming && *seams->top_down;
  }
  rip.sheet_w_px = sheet_source_pixels(canvas.width_in, options.source_dpi, "sheet width");
  rip.sheet_h_px = sheet_source_pixels(canvas.height_in, options.source_dpi, "sheet height");

  const StripCompositor::Config compose = compositor_config(canvas, options, rip.top_down);
  rip.carry_rows = streaming && rows_compose_alone(compose);
  rip.compositor = std::make_unique<StripCompositor>(compose);
  rip.compositor->set_items(compositor_placements(canvas.placements));
  const IccSettings &own = job.icc;
  const bool job_icc = own.enabled || !own.input_rgb_profile.empty() ||
                       !own.input_cmyk_profile.empty() || !own.output_profile.empty();
  rip.compositor->set_config(job_icc ? own : options.icc);
  rip.compositor->set_profiling(rip.profile.enabled);
  rip.compositor->reset_profile();

  if (rip.sheet_h_px == 0) {
    Logger::instance().warn("StreamRip: empty sheet, nothing to rip");
    return false;
  }
  rip.dev_w = sheet_device_pixels(rip.sheet_w_px, mode.x_dpi, options.source_dpi, "width");
  rip.dev_h = sheet_device_pixels(rip.sheet_h_px, mode.y_dpi, options.source_dpi, "height");
  Logger::instance().log(LogLevel::Info, "StreamRip: ", rip.sheet_w_px, "x", rip.sheet_h_px,
                         " px @ ", options.source_dpi, " dpi   ", output_path);
  Logger::instance().log(
      LogLevel::Info, "StreamRip: physical ",
      static_cast<float>(rip.sheet_w_px) / static_cast<float>(options.source_dpi), "x",
      static_cast<float>(rip.sheet_h_px) / static_cast<float>(options.source_dpi), " in -> dev ",
      rip.dev_w, "x", rip.dev_h, " @ ", mode.x_dpi, "x", mode.y_dpi, " dpi, ", mode.passes, "pass");
  // A tiny file can plan a sheet no disk holds: refuse it before any memory or file is taken.
  rip.writer.config = writer_config(job, mode);
  check_device_file_space(output_path, hoson_file_bytes(rip.writer.config, rip.dev_w, rip.dev_h),
                          seams != nullptr ? seams->free_space : FreeSpaceQuery{});
  const bool color_hard = job.color_resampling_mode == ResamplingMode::hard;
  const bool white_hard = job.white_resampling_mode == ResamplingMode::hard;
  rip.strip_h = options.strip_height_px;
  if (streaming) {
    rip.halo = strip_halo_rows(options.source_dpi, mode.x_dpi, mode.y_dpi, color_hard && white_hard,
                               choke);
    rip.strip_h = streaming_strip_rows(options.strip_height_px, rip.dev_w, options.source_dpi,
                                       mode.y_dpi, rip.halo);
  }
  const std::uint64_t strips = (std::uint64_t{rip.sheet_h_px} + rip.strip_h - 1) / rip.strip_h;
  if (strips > 2147483647ULL) {
    throw std::runtime_error("StreamRip: strip count exceeds progress counter limit");
  }
  rip.strips = static_cast<std::uint32_t>(strips);
  Logger::instance().log(LogLevel::Info, "StreamRip: ", rip.strips, " strips x ", rip.strip_h,
                         " px");

  const RipParallelEnv env = read_rip_parallel_env();
  const std::uint32_t hw = hardware_thread_count();
  rip.parallel = resolve_parallel_channels(
      options.parallel_channels_auto, std::uint64_t{rip.dev_w} * rip.dev_h,
      options.parallel_channels_min_pixels, hw, env, options.performance);
  if (!streaming) {
    check_full_buffer_memory({rip.sheet_w_px, rip.sheet_h_px, rip.dev_w, rip.dev_h,
                              choke.device_active, choke.device_active && choke.protect_light,
                              rip.parallel, color_hard, white_hard});
  }

  rip.engine =
      std::make_unique<RipEngine>(engine_params(options, mode, choke, settings, streaming));

  rip.profile.streaming = streaming;
  rip.profile.src_width_px = rip.sheet_w_px;
  rip.profile.src_height_px = rip.sheet_h_px;
  rip.profile.dev_width_px = rip.dev_w;
  rip.profile.dev_height_px = rip.dev_h;
  rip.profile.parallel_channels = rip.parallel;

  rip.decide_threads(streaming, hw);

  const PrintMode header = resolve_print_mode(job.print_head, rip.writer.config.print_mode);
  if (header.x_dpi != mode.x_dpi || header.y_dpi != mode.y_dpi) {
    // The header would claim another grid than the one ripped; the controller would print it
    // stretched.
    throw std::runtime_error("StreamRip: no print mode of the head states the device grid " +
                             std::to_string(mode.x_dpi) + "x" + std::to_string(mode.y_dpi) +
                             " dpi for the file header");
  }
  rip.writer.set_profiling(rip.profile.enabled);
  rip.writer.reset_profile();
  rip.extension = device_file_extension(job);

  if (streaming) {
    rip.stream();
  } else {
    rip.full_buffer();
  }
  rip.finish();
  return true;
}

bool StreamRip::rip_single(const StreamRipContext &context, const std::string &input_path,
                           const std::string &output_path, const RipSettings &settings,
                           float width_in, float height_in) {
  const ImageMeta meta = ImageMetaProbe::probe(input_path);
  if (meta.width == 0 || meta.height == 0) {
    throw std::runtime_error("StreamRip::rip_single: empty source image");
  }
  const auto d = static_cast<float>(context.options.source_dpi);
  const float x_dpi = snap_dpi(meta.dpi_x, d);
  const float y_dpi = snap_dpi(meta.dpi_y > 0.0F ? meta.dpi_y : x_dpi, d);
  if (!(x_dpi > 0.0F) || !(y_dpi > 0.0F)) {
    throw std::runtime_error("StreamRip::rip_single: invalid source DPI");
  }
  const float natural_w = static_cast<float>(meta.width) / x_dpi;
  const float natural_h = static_cast<float>(meta.height) / y_dpi;
  float w = natural_w;
  float h = natural_h;
  if (requested(width_in) && requested(height_in)) {
    w = width_in;
    h = height_in;
  } else if (requested(width_in)) {
    w = width_in;
    h = natural_h * (width_in / natural_w);
  } else if (requested(height_in)) {
    h = height_in;
    w = natural_w * (height_in / natural_h);
  }
  // A size no sheet can have: refused as such, before the device file's disk space is asked.
  if (!in_print_range(w, kPrintWidthRange) || !in_print_range(h, kPrintLengthRange)) {
    // Too small only when no side is too large (or not a size at all); a size below the bound
    // is shown with the digits that tell it from the bound.
    const bool too_small = (w < kPrintWidthRange.min_in || h < kPrintLengthRange.min_in) &&
                           in_print_range(w, {0.0F, kPrintWidthRange.max_in}) &&
                           in_print_range(h, {0.0F, kPrintLengthRange.max_in});
    const auto bound = [](float across, float along, int decimals) {
      return format_length(across, DisplayUnits::Inches, decimals) + " across the roll and " +
             format_length(along, DisplayUnits::Inches, decimals) + " along it";
    };
    throw std::runtime_error(
        std::string("StreamRip::rip_single: the image is too ") + (too_small ? "small" : "large") +
        " to print: " + format_size(w, h, DisplayUnits::Inches, too_small ? 4 : 2) + " (" +
        std::to_string(meta.width) + " x " + std::to_string(meta.height) + " pixels; " +
        (too_small ? "at least " + bound(kPrintWidthRange.min_in, kPrintLengthRange.min_in, 2)
                   : "at most " + bound(kPrintWidthRange.max_in, kPrintLengthRange.max_in, 0)) +
        ")");
  }
  SheetLayout sheet;
  sheet.placements.push_back({"single", "single", input_path, 0.0F, 0.0F, w, h, false});
  sheet.used_length_in = h;
  return rip_sheet(context, sheet, output_path, context.options, settings);
}

} // namespace pelmo
