#include "engine/rip_engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/row_parallel.h"
#include "engine/screening.h"
#include "foundation/logger.h"
#include "settings/parallelism.h"

namespace pelmo {
namespace {

struct DefaultCurve {
  float scale;
  float gamma;
};
constexpr DefaultCurve kDefaultCurves[4] = {
    {220.0f, 1.2f}, {220.0f, 1.2f}, {190.0f, 1.4f}, {150.0f, 1.5f}};

std::vector<float> identity_curve() {
  std::vector<float> c(256);
  for (std::size_t i = 0; i < 256; ++i) {
    c[i] = static_cast<float>(i);
  }
  return c;
}

// The screening kernel converts without checks: every value it sees is finite and in 0..255.
inline float clamp_level(float v) { return v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f; }

void clamp_row(float *row, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    row[i] = clamp_level(row[i]);
  }
}

void normalise_curves(RipEngineParams &p) {
  if (p.linear_lut.empty()) {
    for (const auto &d : kDefaultCurves) {
      std::vector<float> c(256);
      for (std::size_t i = 0; i < 256; ++i) {
        c[i] = d.scale * std::pow(static_cast<float>(i) / 255.0f, d.gamma);
      }
      p.linear_lut.push_back(std::move(c));
    }
  }
  while (p.linear_lut.size() < p.n_channels) {
    p.linear_lut.push_back(identity_curve());
  }
  for (std::uint32_t ch = 0; ch < p.n_channels; ++ch) {
    auto &curve = p.linear_lut[ch];
    if (curve.size() != 256) {
      Logger::instance().warn("RipEngine: linear_lut channel ", ch, " has ", curve.size(),
                              " values; replacing with identity 256-entry LUT");
      curve = identity_curve();
      continue;
    }
    for (float &v : curve) {
      v = std::isfinite(v) ? std::clamp(v, 0.0f, 255.0f) : 0.0f;
    }
  }
}

// Choke parameters are held to the ranges the job settings allow, so a stray value cannot make
// the disc or the thin-line walk unbounded.
void normalise_choke(RipEngineParams &p) {
  const float amount = p.white_choke_amount_px_at_300dpi;
  p.white_choke_amount_px_at_300dpi = std::isfinite(amount) ? clamp_choke_amount(amount) : 0.0f;
  p.min_width_dots = std::clamp<std::uint32_t>(p.min_width_dots, 1, 16);
  p.lightness_threshold = clamp_lightness_threshold(p.lightness_threshold);
}

std::vector<std::uint32_t> column_map(std::uint32_t dev_w, std::uint32_t src_w) {
  std::vector<std::uint32_t> map(dev_w);
  for (std::uint32_t x = 0; x < dev_w; ++x) {
    map[x] = nearest_source_index(x, dev_w, src_w);
  }
  return map;
}

// Strip-relative source row of a sheet device row, clamped into the strip.
std::size_t nearest_strip_row(std::uint32_t sheet_dev_row, std::uint32_t dev_total,
                              std::uint32_t total, std::uint32_t row_off, std::uint32_t rows) {
  const std::uint64_t r = nearest_source_index(sheet_dev_row, dev_total, total);
  const std::uint64_t lo = row_off;
  return static_cast<std::size_t>(std::clamp(r, lo, lo + rows - 1) - lo);
}

DropMap sized_map(std::uint32_t width, std::uint32_t height) {
  DropMap map;
  map.width = width;
  map.height = height;
  map.allocate();
  return map;
}

bool context_fits(const DeviceChokeContext *ctx, std::uint32_t w, std::uint32_t h) {
  return ctx != nullptr && ctx->width == w && ctx->height == h;
}

} // namespace

RipEngine::RipEngine(RipEngineParams params) : params_(std::move(params)) {
  if (params_.src_dpi == 0 || params_.x_dpi == 0 || params_.y_dpi == 0) {
    throw std::invalid_argument("RipEngine: src_dpi/x_dpi/y_dpi must be > 0");
  }
  if (params_.n_channels == 0) {
    throw std::invalid_argument("RipEngine: n_channels must be > 0");
  }
  normalise_curves(params_);
  normalise_choke(params_);
  MaskParams mask = params_.mask;
  mask.n_masks = std::max(mask.n_masks, params_.n_channels);
  masks_ = shared_mask_cache(mask, params_.mask_cache_dir);
}

void RipEngine::prepare_resample(std::uint32_t src_w, std::uint32_t dev_w) {
  prepare_resample_tables(tables_, src_w, dev_w, resample_scale(params_.src_dpi, params_.x_dpi));
}

void RipEngine::build_resample_tables(std::uint32_t src_w, std::uint32_t dev_w) {
  pelmo::build_resample_tables(tables_, src_w, dev_w,
                               resample_scale(params_.src_dpi, params_.x_dpi));
}

std::uint32_t RipEngine::row_threads(std::uint32_t rows, std::uint32_t columns) const {
  return resolve_row_threads(rows, columns, hardware_thread_count(), read_rip_parallel_env(),
                             params_.performance);
}

DeviceChokeSettings RipEngine::choke_settings() const {
  DeviceChokeSettings s;
  s.src_dpi = params_.src_dpi;
  s.x_dpi = params_.x_dpi;
  s.y_dpi = params_.y_dpi;
  s.amount_px_at_300dpi = params_.white_choke_amount_px_at_300dpi;
  s.rip_algorithm = params_.rip_algorithm;
  s.min_width_dots = params_.min_width_dots;
  s.protect_light = params_.protect_light;
  return s;
}

DeviceChokeContext RipEngine::build_device_choke(std::span<const std::uint8_t> ink_coverage,
                                                 std::uint32_t src_w, std::uint32_t rows,
                                                 std::uint32_t row_off, std::uint32_t total,
                                                 std::span<const std::uint8_t> protect,
                                                 std::span<const std::uint8_t> white,
                                                 std::span<const std::uint8_t> light) const {
  DeviceChokePlanes planes{ink_coverage, protect, white, light, src_w, rows, row_off, total};
  // The thread count needs the grid, which the build derives; derive it here the same way.
  std::uint32_t threads = 1;
  if (src_w != 0 && rows != 0 && total != 0) {
    const float sy = resample_scale(params_.src_dpi, params_.y_dpi);
    const std::uint32_t dev_w =
        device_extent(src_w, resample_scale(params_.src_dpi, params_.x_dpi));
    threads = row_threads(strip_device_rows(row_off, rows, total, sy).count, dev_w);
  }
  return build_device_choke_context(planes, choke_settings(), threads);
}

bool RipEngine::adaptive_white_applies(const DeviceChokeContext *ctx, const Geometry &geo) const {
  return params_.white_choke_enabled && params_.white_choke_amount_px_at_300dpi > 0.0f &&
         params_.rip_algorithm == RipAlgorithm::adaptive && ctx != nullptr && ctx->adaptive &&
         ctx->white_keep_mask.size() == std::uint64_t{ctx->width} * ctx->height &&
         context_fits(ctx, geo.dev_w, geo.dev_rows);
}

DropMap RipEngine::process_strip(std::span<const std::uint8_t> src, std::uint32_t src_w,
                                 std::uint32_t rows, std::uint32_t row_off, std::uint32_t total,
                                 std::int32_t channel, std::span<const std::uint8_t> ink_coverage,
                                 const DeviceChokeContext *context, ProcessScratch *scratch) {
  if (src.empty() || src_w == 0 || rows == 0 || total == 0 ||
      src.size() < std::uint64_t{src_w} * rows) {
    throw std::invalid_argument("RipEngine::process_strip: invalid source strip");
  }
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= params_.n_channels) {
    throw std::invalid_argument("RipEngine::process_strip: channel out of range");
  }
  if (row_off >= total || rows > total - row_off) {
    throw std::invalid_argument("RipEngine::process_strip: strip source bounds are invalid");
  }
  const float sx = resample_scale(params_.src_dpi, params_.x_dpi);
  const float sy = resample_scale(params_.src_dpi, params_.y_dpi);
  const StripDeviceRows dr = strip_device_rows(row_off, rows, total, sy);
  const Geometry geo{device_extent(src_w, sx), dr.dev_total, dr.first, dr.count};
  const Source source{src, src_w, rows, row_off, total};
  ProcessScratch own;
  return run(source, geo, channel, ink_coverage, context, scratch != nullptr ? *scratch : own,
             false);
}

DropMap RipEngine::process(std::span<const std::uint8_t> src, std::uint32_t src_w,
                           std::uint32_t src_h, std::int32_t channel,
                           std::span<const std::uint8_t> ink_coverage,
                           const DeviceChokeContext *context, ProcessScratch *scratch) {
  if (src.empty() || src_w == 0 || src_h == 0 || src.size() < std::uint64_t{src_w} * src_h) {
    throw std::invalid_argument("RipEngine::process: invalid source buffer");
  }
  if (channel < 0 || static_cast<std::uint32_t>(channel) >= params_.n_channels) {
    throw std::invalid_argument("RipEngine::process: channel out of range");
  }
  const float sx = resample_scale(params_.src_dpi, params_.x_dpi);
  const float sy = resample_scale(params_.src_dpi, params_.y_dpi);
  const std::uint32_t dev_h = device_extent(src_h, sy);
  const Geometry geo{device_extent(src_w, sx), dev_h, 0, dev_h};
  const Source source{src, src_w, src_h, 0, src_h};
  ProcessScratch own;
  return run(source, geo, channel, ink_coverage, context, scratch != nullptr ? *scratch : own,
             true);
}

DropMap RipEngine::process_white_nearest(const Source &src, const Geometry &geo,
                                         std::int32_t channel, const DeviceChokeContext *ctx,
                                         bool whole_buffer) {
  DropMap map = sized_map(geo.dev_w, geo.dev_rows);
  if (geo.dev_rows == 0) {
    return map;
  }
  const bool keep = adaptive_white_applies(ctx, geo);
  const std::vector<std::uint32_t> cols = column_map(geo.dev_w, src.src_w);
  const float *curve = params_.linear_lut[static_cast<std::size_t>(channel)].data();
  const std::size_t w = geo.dev_w;
  const std::size_t threads = whole_buffer ? 1 : row_threads(geo.dev_rows, geo.dev_w);
  parallel_for_rows(geo.dev_rows, threads, [&](std::size_t first, std::size_t end) {
    std::vector<float> row(w);
    for (std::size_t y = first; y < end; ++y) {
      const auto g = static_cast<std::uint32_t>(geo.r0 + y);
      const std::size_t sr = nearest_strip_row(g, geo.dev_total, src.total, src.row_off, src.rows);
      const std::uint8_t *line = src.bytes.data() + sr * src.src_w;
      for (std::size_t x = 0; x < w; ++x) {
        row[x] = clamp_level(curve[line[cols[x]]]);
      }
      if (keep) {
        const std::uint8_t *k = ctx->white_keep_mask.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) {
          row[x] = k[x] != 0 ? row[x] : 0.0f;
        }
      }
      screen_row(row, std::span(map.data).subspan(y * w, w), *masks_, channel,
                 static_cast<std::int32_t>(g));
      if (whole_buffer && y % 2000 == 1999) {
        Logger::instance().log(LogLevel::Debug, "  ch=", channel, " row ", y + 1, "/",
                               geo.dev_rows);
      }
    }
  });
  return map;
}

DropMap RipEngine::run(const Source &src, const Geometry &geo, std::int32_t channel,
                       std::span<const std::uint8_t> ink_coverage, const DeviceChokeContext *ctx,
                       ProcessScratch &scratch, bool whole_buffer) {
  Logger &log = Logger::instance();
  const bool white = params_.n_channels >= 5 && channel >= 4;
  if (white && params_.white_resampling_mode == ResamplingMode::hard) {
    if (whole_buffer) {
      log.log(LogLevel::Info, "RipEngine ch=", channel,
              " using white-special nearest-like sampling path");
    } else {
      log.log(LogLevel::Debug, "RipEngine strip ch=", channel,
              " using white-special nearest-like sampling path");
    }
    return process_white_nearest(src, geo, channel, ctx, whole_buffer);
  }
  if (whole_buffer) {
    log.log(LogLevel::Info, "RipEngine ch=", channel, " src=", src.src_w, "x", src.rows,
            " dev=", geo.dev_w, "x", geo.dev_rows);
  }
  const bool colour_nearest = !white && params_.color_resampling_mode == ResamplingMode::hard;
  if (geo.dev_rows == 0) {
    return sized_map(geo.dev_w, 0);
  }
  const std::size_t w = geo.dev_w;
  const float sy = resample_scale(params_.src_dpi, params_.y_dpi);
  const std::span<const float> curve = params_.linear_lut[static_cast<std::size_t>(channel)];

  if (!colour_nearest) {
    prepare_resample(src.src_w, geo.dev_w);
    scratch.horizontal.resize(std::size_t{src.rows} * w);
    const std::size_t threads = whole_buffer ? 1 : row_threads(src.rows, geo.dev_w);
    parallel_for_rows(src.rows, threads, [&](std::size_t first, std::size_t end) {
      for (std::size_t r = first; r < end; ++r) {
        resample_row_horizontal(tables_, src.bytes.subspan(r * src.src_w, src.src_w),
                                std::span(scratch.horizontal).subspan(r * w, w), curve);
      }
    });
  }
  const std::vector<std::uint32_t> cols =
      colour_nearest ? column_map(geo.dev_w, src.src_w) : std::vector<std::uint32_t>{};

  // Pre-threshold values of strip device row y, clamped for the screening kernel.
  const auto pre_threshold_row = [&](std::size_t y, float *out) {
    const auto g = static_cast<std::uint32_t>(geo.r0 + y);
    if (colour_nearest) {
      const std::size_t sr = nearest_strip_row(g, geo.dev_total, src.total, src.row_off, src.rows);
      const std::uint8_t *line = src.bytes.data() + sr * src.src_w;
      for (std::size_t x = 0; x < w; ++x) {
        out[x] = clamp_level(curve[line[cols[x]]]);
      }
      return;
    }
    resample_row_vertical(scratch.horizontal, src.rows, geo.dev_w, g, sy, src.row_off,
                          std::span(out, w));
    clamp_row(out, w);
  };

  const bool choke_on =
      params_.white_choke_enabled && params_.white_choke_amount_px_at_300dpi > 0.0f;
  const bool ink_given =
      ink_coverage.size() >= std::uint64_t{src.src_w} * src.rows && !ink_coverage.empty();
  const bool spread = !white && choke_on &&
                      (params_.rip_algorithm == RipAlgorithm::adaptive ||
                       params_.white_choke_strategy == WhiteChokeStrategy::production) &&
                      ink_given;
  const bool adaptive_white =
      white && choke_on && params_.rip_algorithm == RipAlgorithm::adaptive && ctx != nullptr &&
      ctx->adaptive && ctx->white_keep_mask.size() == std::uint64_t{ctx->width} * ctx->height;
  const std::size_t threads = whole_buffer ? 1 : row_threads(geo.dev_rows, geo.dev_w);
  DropMap map = sized_map(geo.dev_w, geo.dev_rows);

  const auto progress = [&](std::size_t y) {
    if (whole_buffer && y % 2000 == 1999) {
      log.log(LogLevel::Debug, "  ch=", channel, " row ", y + 1, "/", geo.dev_rows);
    }
  };

  if (!spread && !adaptive_white) {
    parallel_for_rows(geo.dev_rows, threads, [&](std::size_t first, std::size_t end) {
      std::vector<float> own;
      float *row = nullptr;
      if (threads <= 1) {
        scratch.row.resize(w);
        row = scratch.row.data();
      } else {
        own.resize(w);
        row = own.data();
      }
      for (std::size_t y = first; y < end; ++y) {
        pre_threshold_row(y, row);
        screen_row(std::span<const float>(row, w), std::span(map.data).subspan(y * w, w), *masks_,
                   channel, static_cast<std::int32_t>(geo.r0 + y));
        progress(y);
      }
    });
    if (whole_buffer) {
      log.log(LogLevel::Info, "RipEngine ch=", channel, " done.");
    }
    return map;
  }

  DeviceChokeContext built;
  if (spread && ctx == nullptr) {
    // The whole-buffer path stays on the calling thread.
    const DeviceChokePlanes planes{ink_coverage, {},       {},          {},
                                   src.src_w,    src.rows, src.row_off, src.total};
    built = build_device_choke_context(planes, choke_settings(),
                                       whole_buffer ? 1 : row_threads(geo.dev_rows, geo.dev_w));
    ctx = &built;
  }
  const bool use = context_fits(ctx, geo.dev_w, geo.dev_rows);
  const float amount = params_.white_choke_amount_px_at_300dpi;
  if (use && spread) {
    if (whole_buffer) {
      log.log(LogLevel::Info, "RipEngine ch=", channel,
              " applying device-domain choke pre-threshold", " amount_px@300=", amount,
              " radius_in=", ctx->radius_in, " radius_px_x=", ctx->radius_px_x,
              " radius_px_y=", ctx->radius_px_y);
    } else {
      log.log(LogLevel::Debug, "RipEngine strip ch=", channel, " device-domain choke pre-threshold",
              " amount_px@300=", amount, " radius_px_x=", ctx->radius_px_x,
              " radius_px_y=", ctx->radius_px_y);
    }
  } else if (use) {
    if (whole_buffer) {
      log.log(LogLevel::Info, "RipEngine ch=", channel,
              " applying adaptive white choke pre-threshold", " amount_px@300=", amount,
              " radius_in=", ctx->radius_in, " min_width_dots=", ctx->min_width_dots);
    } else {
      log.log(LogLevel::Debug, "RipEngine strip ch=", channel,
              " adaptive white choke pre-threshold", " amount_px@300=", amount,
              " radius_px_x=", ctx->radius_px_x, " radius_px_y=", ctx->radius_px_y,
              " min_width_dots=", ctx->min_width_dots);
    }
  }
  // Only dots that took a seed's value read other rows; without them every row is made on its own.
  const bool seeded = use && spread && ctx->colour_spread;
  const std::size_t plane_size = seeded ? std::size_t{geo.dev_rows} * w : 0;
  float *plane = nullptr;
  if (seeded) {
    scratch.plane.resize(plane_size);
    plane = scratch.plane.data();
    parallel_for_rows(geo.dev_rows, threads, [&](std::size_t first, std::size_t end) {
      for (std::size_t y = first; y < end; ++y) {
        pre_threshold_row(y, plane + y * w);
      }
    });
  }
  parallel_for_rows(geo.dev_rows, threads, [&](std::size_t first, std::size_t end) {
    std::vector<float> buffer(w);
    float *row = buffer.data();
    for (std::size_t y = first; y < end; ++y) {
      const std::size_t base = y * w;
      if (seeded) {
        const float *in = plane + base;
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t i = base + x;
          if (ctx->spread_mask[i] == 0) {
            row[x] = 0.0f;
          } else if (ctx->ink_mask[i] == 0) {
            const std::uint32_t s = ctx->nearest_seed[i];
            row[x] = s < plane_size ? plane[s] : 0.0f;
          } else {
            row[x] = in[x];
          }
        }
      } else {
        pre_threshold_row(y, row);
        if (use) {
          // Without seeded dots the spread mask is the ink mask.
          const std::uint8_t *m =
              (spread ? ctx->spread_mask.data() : ctx->white_keep_mask.data()) + base;
          for (std::size_t x = 0; x < w; ++x) {
            row[x] = m[x] != 0 ? row[x] : 0.0f;
          }
        }
      }
      screen_row(std::span<const float>(row, w), std::span(map.data).subspan(base, w), *masks_,
                 channel, static_cast<std::int32_t>(geo.r0 + y));
      progress(y);
    }
  });
  if (whole_buffer) {
    log.log(LogLevel::Info, "RipEngine ch=", channel, " done.");
  }
  return map;
}

} // namespace pelmo
