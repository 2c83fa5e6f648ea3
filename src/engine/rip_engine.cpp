#include "engine/rip_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/pack_rows.h"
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

DropMap sized_map(std::uint32_t width, std::uint32_t height, bool packed = false) {
  DropMap map;
  map.width = width;
  map.height = height;
  map.packed = packed;
  map.allocate();
  return map;
}

// A map whose every row the caller writes: kept bytes that fit are taken without a zero fill.
DropMap map_to_overwrite(std::uint32_t width, std::uint32_t height, bool packed,
                         std::vector<std::uint8_t> &kept) {
  check_drop_map_size(width, height);
  DropMap map;
  map.width = width;
  map.height = height;
  map.packed = packed;
  const auto bytes = static_cast<std::size_t>(map.row_bytes() * height);
  if (bytes == 0 || kept.capacity() < bytes) {
    std::vector<std::uint8_t>().swap(kept);
    return sized_map(width, height, packed);
  }
  map.data = std::move(kept);
  kept = {};
  map.data.resize(bytes);
  return map;
}

bool context_fits(const DeviceChokeContext *ctx, std::uint32_t w, std::uint32_t h) {
  return ctx != nullptr && ctx->width == w && ctx->height == h;
}

// A strip and its device rows, as the row makers read them.
struct Strip {
  std::span<const std::uint8_t> bytes;
  std::uint32_t src_w;
  std::uint32_t rows;
  std::uint32_t row_off;
  std::uint32_t total;
  std::uint32_t dev_w;
  std::uint32_t dev_total;
  std::uint32_t r0;
  std::uint32_t dev_rows;
};

// A device row as screening reads it; a null band is a row of zeros.
struct KeyRow {
  const std::uint8_t *band = nullptr;
  const std::uint8_t *above = nullptr;
};

// What every worker of one channel shares to make key rows.
struct KeySource {
  Strip strip;
  bool nearest = false;
  // Nearest: source column of each device column, keys of each source byte.
  std::vector<std::uint32_t> cols;
  std::array<std::uint8_t, 256> byte_band{};
  std::array<std::uint8_t, 256> byte_above{};
  // Area: horizontal tables, curve, vertical scale and the longest footprint in rows.
  const ResampleTables *tables = nullptr;
  std::span<const float> curve;
  float sy = 1.0f;
  std::size_t slots = 1;
};

KeySource nearest_keys(const Strip &strip, std::span<const float> curve) {
  KeySource k;
  k.strip = strip;
  k.nearest = true;
  k.cols = column_map(strip.dev_w, strip.src_w);
  // The value of a dot depends only on its source byte.
  for (std::size_t b = 0; b < 256; ++b) {
    const ScreenKey key = screen_key(clamp_level(curve[b]));
    k.byte_band[b] = key.band;
    k.byte_above[b] = key.above;
  }
  return k;
}

KeySource area_keys(const Strip &strip, std::span<const float> curve, const ResampleTables &tables,
                    float sy) {
  KeySource k;
  k.strip = strip;
  k.tables = &tables;
  k.curve = curve;
  k.sy = sy;
  // The ring holds the longest footprint, so a footprint's rows never evict each other.
  for (std::uint32_t y = 0; y < strip.dev_rows; ++y) {
    const VerticalFootprint fp = vertical_footprint(strip.rows, strip.r0 + y, sy, strip.row_off);
    if (!fp.empty()) {
      k.slots = std::max<std::size_t>(k.slots, static_cast<std::size_t>(fp.last - fp.first + 1));
    }
  }
  return k;
}

// Source rows (strip-relative) a device row's keys are made from; first > last for none.
std::pair<std::int64_t, std::int64_t> key_source_rows(const KeySource &k, std::size_t y) {
  const Strip &s = k.strip;
  const auto g = static_cast<std::uint32_t>(s.r0 + y);
  if (k.nearest) {
    const auto sr =
        static_cast<std::int64_t>(nearest_strip_row(g, s.dev_total, s.total, s.row_off, s.rows));
    return {sr, sr};
  }
  const VerticalFootprint fp = vertical_footprint(s.rows, g, k.sy, s.row_off);
  return fp.empty() ? std::pair<std::int64_t, std::int64_t>{0, -1}
                    : std::pair<std::int64_t, std::int64_t>{fp.first, fp.last};
}

// Source rows whose keys `window` consecutive device rows of the strip read together, at most.
std::size_t source_rows_spanned(const KeySource &k, std::size_t window) {
  const std::size_t rows = k.strip.dev_rows;
  std::vector<std::pair<std::int64_t, std::int64_t>> used(rows);
  for (std::size_t y = 0; y < rows; ++y) {
    used[y] = key_source_rows(k, y);
  }
  std::size_t most = 1;
  for (std::size_t y = 0; y < rows; ++y) {
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    for (std::size_t j = y; j < std::min(rows, y + window); ++j) {
      if (used[j].first <= used[j].second) {
        lo = std::min(lo, used[j].first);
        hi = std::max(hi, used[j].second);
      }
    }
    if (lo <= hi) {
      most = std::max(most, static_cast<std::size_t>(hi - lo + 1));
    }
  }
  return most;
}

// Key rows of one worker's device rows, in increasing order. Each source row's keys are made
// once, in a ring of source rows: nearest sampling keys a whole source row, area sampling its
// horizontal values first. A device row inside one source row reads that row's keys where they
// are, and only a footprint across rows is blended.
class KeyRows {
public:
  // The ring holds `slots` source rows (at least the longest footprint), so that the keys of device
  // rows spanning that many source rows stay where they are together.
  KeyRows(const KeySource &source, std::size_t slots)
      : k_(source), w_(source.strip.dev_w),
        slots_(std::max<std::size_t>({slots, source.slots, 1})) {
    slot_rows_.assign(slots_, -1);
    slot_keyed_.assign(slots_, 0);
    slot_band_.resize(slots_ * w_);
    slot_above_.resize(slots_ * w_);
    if (k_.nearest) {
      return;
    }
    band_.resize(w_);
    above_.resize(w_);
    values_.resize(slots_ * w_);
    curve_row_.resize(std::size_t{k_.strip.src_w} + kHorizontalScratchPad);
    footprint_rows_.resize(slots_);
    blend_.resize(w_);
  }
  explicit KeyRows(const KeySource &source) : KeyRows(source, 1) {}

  // Row y's keys. A row blended from several source rows is keyed into `band` and `above` when
  // given, else into a row of this worker's that the next blended row reuses.
  KeyRow row(std::size_t y, std::uint8_t *band = nullptr, std::uint8_t *above = nullptr) {
    const Strip &s = k_.strip;
    if (k_.nearest) {
      const auto sr = key_source_rows(k_, y).first;
      const std::size_t slot = slot_of(sr);
      std::uint8_t *kb = slot_band_.data() + slot * w_;
      std::uint8_t *ka = slot_above_.data() + slot * w_;
      if (slot_rows_[slot] != sr) {
        const std::uint8_t *line = s.bytes.data() + static_cast<std::size_t>(sr) * s.src_w;
        const std::uint32_t *cols = k_.cols.data();
        for (std::size_t x = 0; x < w_; ++x) {
          const std::uint8_t v = line[cols[x]];
          kb[x] = k_.byte_band[v];
          ka[x] = k_.byte_above[v];
        }
        slot_rows_[slot] = sr;
      }
      return {kb, ka};
    }
    const auto g = static_cast<std::uint32_t>(s.r0 + y);
    const VerticalFootprint fp = vertical_footprint(s.rows, g, k_.sy, s.row_off);
    if (fp.empty()) {
      return {};
    }
    if (fp.first == fp.last) {
      // Horizontal values are clamped already.
      const float *values = horizontal(fp.first);
      const std::size_t slot = slot_of(fp.first);
      std::uint8_t *kb = slot_band_.data() + slot * w_;
      std::uint8_t *ka = slot_above_.data() + slot * w_;
      if (slot_keyed_[slot] == 0) {
        screen_keys(values, kb, ka, w_);
        slot_keyed_[slot] = 1;
      }
      return {kb, ka};
    }
    for (std::int64_t j = fp.first; j <= fp.last; ++j) {
      footprint_rows_[static_cast<std::size_t>(j - fp.first)] = horizontal(j);
    }
    blend_footprint_rows(fp, footprint_rows_.data(), s.dev_w, blend_.data());
    clamp_row(blend_.data(), w_);
    std::uint8_t *kb = band != nullptr ? band : band_.data();
    std::uint8_t *ka = above != nullptr ? above : above_.data();
    screen_keys(blend_.data(), kb, ka, w_);
    return {kb, ka};
  }

private:
  std::size_t slot_of(std::int64_t src_row) const {
    return static_cast<std::size_t>(src_row) % slots_;
  }

  const float *horizontal(std::int64_t src_row) {
    const std::size_t slot = slot_of(src_row);
    float *values = values_.data() + slot * w_;
    if (slot_rows_[slot] != src_row) {
      const Strip &s = k_.strip;
      resample_row_horizontal_fast(
          *k_.tables, s.bytes.subspan(static_cast<std::size_t>(src_row) * s.src_w, s.src_w),
          std::span(values, w_), k_.curve, curve_row_);
      slot_rows_[slot] = src_row;
      slot_keyed_[slot] = 0;
    }
    return values;
  }

  const KeySource &k_;
  std::size_t w_;
  std::size_t slots_;
  std::vector<std::uint8_t> band_;
  std::vector<std::uint8_t> above_;
  std::vector<std::int64_t> slot_rows_;
  std::vector<std::uint8_t> slot_keyed_;
  std::vector<std::uint8_t> slot_band_;
  std::vector<std::uint8_t> slot_above_;
  std::vector<float> values_;
  std::vector<float> curve_row_;
  std::vector<float> blend_;
  std::vector<const float *> footprint_rows_;
};

// Where one worker screens its rows: straight into a map of a byte a dot, or through a row of
// levels into a packed map. Map row y is sheet device row r0 + y.
class MapRows {
public:
  MapRows(DropMap &map, const MaskCache &masks, std::int32_t channel, std::uint32_t r0)
      : map_(map), masks_(masks), channel_(channel), r0_(r0), levels_(map.packed ? map.width : 0) {}

  // Row y from its keys and optional keep mask; a row without source rows is left without ink.
  void screen(std::size_t y, const KeyRow &k, const std::uint8_t *keep) {
    const auto bytes = static_cast<std::size_t>(map_.row_bytes());
    std::uint8_t *out = map_.data.data() + y * bytes;
    if (k.band == nullptr) {
      std::fill_n(out, bytes, std::uint8_t{0});
      return;
    }
    std::uint8_t *levels = map_.packed ? levels_.data() : out;
    screen_keyed_row(k.band, k.above, keep, std::span(levels, map_.width), masks_, channel_,
                     static_cast<std::int32_t>(r0_ + y));
    if (map_.packed) {
      pack_row(levels, map_.width, out);
    }
  }

private:
  DropMap &map_;
  const MaskCache &masks_;
  std::int32_t channel_;
  std::uint32_t r0_;
  std::vector<std::uint8_t> levels_;
};

// A row of a bit mask as bytes of 255 and 0, for the screening loops. Device rows repeat the
// source rows they sample, so a row stored at the same place as the last one is not expanded again.
class MaskRow {
public:
  // An empty plane screens without a mask.
  MaskRow(const BitPlane *plane, std::size_t width)
      : plane_(plane != nullptr && !plane->empty() ? plane : nullptr),
        bytes_(plane_ != nullptr ? width : 0) {}
  const std::uint8_t *row(std::size_t y) {
    if (plane_ == nullptr) {
      return nullptr;
    }
    const std::uint64_t *bits = plane_->row(y);
    if (bits != last_) {
      unpack_bits(bits, plane_->width, bytes_.data());
      last_ = bits;
    }
    return bytes_.data();
  }

private:
  const BitPlane *plane_;
  std::vector<std::uint8_t> bytes_;
  const std::uint64_t *last_ = nullptr;
};

// Keys of a row of the colour spread where every dot keeps its own value: the key where the spread
// mask is set, zero elsewhere.
void spread_row(const std::uint8_t *__restrict spread, const std::uint8_t *__restrict band_in,
                const std::uint8_t *__restrict above_in, std::uint8_t *__restrict band,
                std::uint8_t *__restrict above, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    band[x] = spread[x] != 0 ? band_in[x] : std::uint8_t{0};
    above[x] = spread[x] != 0 ? above_in[x] : std::uint8_t{0};
  }
}

// Keys of the device rows a worker's seeds can lie on: its own rows and `reach` rows either side.
// The rows are read where their source rows keep them, which stay while any row of the band reads
// them; only rows blended from several source rows are keyed into a ring of their own. A strip's
// keys are never all held at once, and none is copied.
class KeyBand {
public:
  KeyBand(const KeySource &source, std::size_t width, std::size_t rows, std::size_t reach,
          std::size_t first, std::size_t slots)
      : keys_(source, slots), w_(width), rows_(rows), reach_(reach), ring_(2 * reach + 1),
        next_(first > reach ? first - reach : 0), band_(source.nearest ? 0 : ring_ * width),
        above_(band_.size()), zeros_(width, 0), at_(ring_) {}

  // Makes the keys of rows up to y + reach; rows are asked for in increasing order.
  void advance(std::size_t y) {
    const std::size_t last = std::min(y + reach_, rows_ - 1);
    for (; next_ <= last; ++next_) {
      const std::size_t slot = next_ % ring_;
      // Nearest rows are never blended.
      const KeyRow k = band_.empty()
                           ? keys_.row(next_)
                           : keys_.row(next_, band_.data() + slot * w_, above_.data() + slot * w_);
      at_[slot] = k.band != nullptr ? k : KeyRow{zeros_.data(), zeros_.data()};
    }
  }
  // Row y's keys, for y within reach of the row last advanced to.
  const std::uint8_t *band(std::size_t y) const { return at_[y % ring_].band; }
  const std::uint8_t *above(std::size_t y) const { return at_[y % ring_].above; }
  std::size_t reach() const { return reach_; }

private:
  KeyRows keys_;
  std::size_t w_;
  std::size_t rows_;
  std::size_t reach_;
  std::size_t ring_;
  std::size_t next_;
  std::vector<std::uint8_t> band_;
  std::vector<std::uint8_t> above_;
  std::vector<std::uint8_t> zeros_;
  std::vector<KeyRow> at_;
};

// Then the reached dots (spread, no ink) of row y take their seed's key, in the order their seeds
// are listed. They lie in a ring around the ink, so words without them are passed over.
void take_seeds(const DeviceChokeContext &ctx, std::size_t y, const KeyBand &keys,
                std::uint8_t *band, std::uint8_t *above) {
  const std::uint64_t *spread = ctx.spread_mask.row(y);
  const std::uint64_t *ink = ctx.ink_mask.row(y);
  const std::uint32_t *seed = ctx.nearest_seed.data() + ctx.seed_row_start[y];
  const std::uint32_t *seed_end = ctx.nearest_seed.data() + ctx.seed_row_start[y + 1];
  const std::uint64_t w = ctx.width;
  const double per_row = 1.0 / static_cast<double>(w);
  const std::uint64_t lo = y > keys.reach() ? y - keys.reach() : 0;
  const std::uint64_t hi = y + keys.reach();
  for (std::size_t i = 0; i < ctx.spread_mask.words; ++i) {
    for (std::uint64_t t = spread[i] & ~ink[i]; t != 0; t &= t - 1, ++seed) {
      if (seed == seed_end) {
        throw std::logic_error("RipEngine: choke context lists fewer seeds than reached dots");
      }
      const std::size_t x = i * 64 + static_cast<std::size_t>(__builtin_ctzll(t));
      const std::uint64_t s = *seed;
      if (s == kNoSeed) {
        band[x] = 0;
        above[x] = 0;
        continue;
      }
      // The seed's row, by a reciprocal corrected to the exact quotient.
      auto sy = static_cast<std::uint64_t>(static_cast<double>(s) * per_row);
      while (sy * w > s) {
        --sy;
      }
      while ((sy + 1) * w <= s) {
        ++sy;
      }
      if (sy < lo || sy > hi) {
        throw std::logic_error("RipEngine: choke seed lies beyond its reach");
      }
      const auto sx = static_cast<std::size_t>(s - sy * w);
      band[x] = keys.band(static_cast<std::size_t>(sy))[sx];
      above[x] = keys.above(static_cast<std::size_t>(sy))[sx];
    }
  }
}

} // namespace

MaskParams rip_engine_mask_params(const RipEngineParams &params) {
  MaskParams mask = params.mask;
  mask.n_masks = std::max(mask.n_masks, params.n_channels);
  return mask;
}

void prefetch_rip_engine_masks(const RipEngineParams &params) noexcept {
  prefetch_mask_cache(rip_engine_mask_params(params), params.mask_cache_dir);
}

RipEngine::RipEngine(RipEngineParams params) : params_(std::move(params)) {
  if (params_.src_dpi == 0 || params_.x_dpi == 0 || params_.y_dpi == 0) {
    throw std::invalid_argument("RipEngine: src_dpi/x_dpi/y_dpi must be > 0");
  }
  if (params_.n_channels == 0) {
    throw std::invalid_argument("RipEngine: n_channels must be > 0");
  }
  normalise_curves(params_);
  normalise_choke(params_);
  masks_ = shared_mask_cache(rip_engine_mask_params(params_), params_.mask_cache_dir);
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
         ctx->white_keep_mask.covers(ctx->width, ctx->height) &&
         context_fits(ctx, geo.dev_w, geo.dev_rows);
}

DropMap RipEngine::process_strip(std::span<const std::uint8_t> src, std::uint32_t src_w,
                                 std::uint32_t rows, std::uint32_t row_off, std::uint32_t total,
                                 std::int32_t channel, std::span<const std::uint8_t> ink_coverage,
                                 const DeviceChokeContext *context, ProcessScratch *scratch,
                                 ScreenedRows screened) {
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
  if (screened.first > dr.count) {
    throw std::invalid_argument("RipEngine::process_strip: screened rows lie outside the strip");
  }
  const std::uint32_t out_rows = std::min(screened.count, dr.count - screened.first);
  const Geometry geo{device_extent(src_w, sx), dr.dev_total, dr.first, dr.count,
                     screened.first,           out_rows};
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
  const Geometry geo{device_extent(src_w, sx), dev_h, 0, dev_h, 0, dev_h};
  const Source source{src, src_w, src_h, 0, src_h};
  ProcessScratch own;
  return run(source, geo, channel, ink_coverage, context, scratch != nullptr ? *scratch : own,
             true);
}

DropMap RipEngine::process_white_nearest(const Source &src, const Geometry &geo,
                                         std::int32_t channel, const DeviceChokeContext *ctx,
                                         ProcessScratch &scratch, bool whole_buffer) {
  DropMap map =
      map_to_overwrite(geo.dev_w, geo.out_rows, packed_maps(whole_buffer), scratch.map_bytes);
  if (geo.out_rows == 0) {
    return map;
  }
  const bool keep = adaptive_white_applies(ctx, geo);
  const Strip strip{src.bytes, src.src_w,     src.rows, src.row_off, src.total,
                    geo.dev_w, geo.dev_total, geo.r0,   geo.dev_rows};
  const KeySource keys = nearest_keys(strip, params_.linear_lut[static_cast<std::size_t>(channel)]);
  const std::size_t w = geo.dev_w;
  const std::size_t threads = whole_buffer ? 1 : row_threads(geo.out_rows, geo.dev_w);
  parallel_for_rows(geo.out_rows, threads, [&](std::size_t first, std::size_t end) {
    KeyRows rows(keys);
    MaskRow keep_row(keep ? &ctx->white_keep_mask : nullptr, w);
    MapRows out(map, *masks_, channel, geo.r0 + geo.out_first);
    for (std::size_t i = first; i < end; ++i) {
      const std::size_t y = geo.out_first + i;
      out.screen(i, rows.row(y), keep_row.row(y));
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
    return process_white_nearest(src, geo, channel, ctx, scratch, whole_buffer);
  }
  if (whole_buffer) {
    log.log(LogLevel::Info, "RipEngine ch=", channel, " src=", src.src_w, "x", src.rows,
            " dev=", geo.dev_w, "x", geo.dev_rows);
  }
  DropMap map = screen_channel(src, geo, channel, ink_coverage, ctx, scratch, whole_buffer);
  if (whole_buffer && geo.dev_rows != 0) {
    log.log(LogLevel::Info, "RipEngine ch=", channel, " done.");
  }
  return map;
}

void RipEngine::log_choke(const DeviceChokeContext &ctx, std::int32_t channel, bool spread,
                          bool whole_buffer) const {
  Logger &log = Logger::instance();
  const float amount = params_.white_choke_amount_px_at_300dpi;
  if (spread && whole_buffer) {
    log.log(LogLevel::Info, "RipEngine ch=", channel, " applying device-domain choke pre-threshold",
            " amount_px@300=", amount, " radius_in=", ctx.radius_in,
            " radius_px_x=", ctx.radius_px_x, " radius_px_y=", ctx.radius_px_y);
  } else if (spread) {
    log.log(LogLevel::Debug, "RipEngine strip ch=", channel, " device-domain choke pre-threshold",
            " amount_px@300=", amount, " radius_px_x=", ctx.radius_px_x,
            " radius_px_y=", ctx.radius_px_y);
  } else if (whole_buffer) {
    log.log(LogLevel::Info, "RipEngine ch=", channel,
            " applying adaptive white choke pre-threshold", " amount_px@300=", amount,
            " radius_in=", ctx.radius_in, " min_width_dots=", ctx.min_width_dots);
  } else {
    log.log(LogLevel::Debug, "RipEngine strip ch=", channel, " adaptive white choke pre-threshold",
            " amount_px@300=", amount, " radius_px_x=", ctx.radius_px_x,
            " radius_px_y=", ctx.radius_px_y, " min_width_dots=", ctx.min_width_dots);
  }
}

DropMap RipEngine::screen_channel(const Source &src, const Geometry &geo, std::int32_t channel,
                                  std::span<const std::uint8_t> ink_coverage,
                                  const DeviceChokeContext *ctx, ProcessScratch &scratch,
                                  bool whole_buffer) {
  const bool white = params_.n_channels >= 5 && channel >= 4;
  const bool colour_nearest = !white && params_.color_resampling_mode == ResamplingMode::hard;
  if (geo.out_rows == 0) {
    return sized_map(geo.dev_w, 0, packed_maps(whole_buffer));
  }
  const std::size_t w = geo.dev_w;
  if (!colour_nearest) {
    prepare_resample(src.src_w, geo.dev_w);
  }
  const Strip strip{src.bytes, src.src_w,     src.rows, src.row_off, src.total,
                    geo.dev_w, geo.dev_total, geo.r0,   geo.dev_rows};
  const std::span<const float> curve = params_.linear_lut[static_cast<std::size_t>(channel)];
  const KeySource keys = colour_nearest ? nearest_keys(strip, curve)
                                        : area_keys(strip, curve, tables_,
                                                    resample_scale(params_.src_dpi, params_.y_dpi));

  const bool choke_on =
      params_.white_choke_enabled && params_.white_choke_amount_px_at_300dpi > 0.0f;
  const bool ink_given =
      ink_coverage.size() >= std::uint64_t{src.src_w} * src.rows && !ink_coverage.empty();
  const bool spread = !white && choke_on &&
                      (params_.rip_algorithm == RipAlgorithm::adaptive ||
                       params_.white_choke_strategy == WhiteChokeStrategy::production) &&
                      ink_given;
  const bool adaptive_white = white && choke_on &&
                              params_.rip_algorithm == RipAlgorithm::adaptive && ctx != nullptr &&
                              ctx->adaptive && ctx->white_keep_mask.covers(ctx->width, ctx->height);
  const std::size_t threads = whole_buffer ? 1 : row_threads(geo.out_rows, geo.dev_w);
  DropMap map =
      map_to_overwrite(geo.dev_w, geo.out_rows, packed_maps(whole_buffer), scratch.map_bytes);
  const std::uint32_t out_r0 = geo.r0 + geo.out_first;

  const auto progress = [&](std::size_t y) {
    if (whole_buffer && y % 2000 == 1999) {
      Logger::instance().log(LogLevel::Debug, "  ch=", channel, " row ", y + 1, "/", geo.dev_rows);
    }
  };
  if (!spread && !adaptive_white) {
    parallel_for_rows(geo.out_rows, threads, [&](std::size_t first, std::size_t end) {
      KeyRows rows(keys);
      MapRows out(map, *masks_, channel, out_r0);
      for (std::size_t i = first; i < end; ++i) {
        const std::size_t y = geo.out_first + i;
        out.screen(i, rows.row(y), nullptr);
        progress(y);
      }
    });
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
  if (use) {
    log_choke(*ctx, channel, spread, whole_buffer);
  }
  // Only dots that took a seed's value read other rows; without them every row is made on its own.
  const bool seeded = use && spread && ctx->colour_spread;
  if (!seeded) {
    // Without seeded dots the spread mask is the ink mask.
    const BitPlane *mask = !use ? nullptr : (spread ? &ctx->spread_mask : &ctx->white_keep_mask);
    parallel_for_rows(geo.out_rows, threads, [&](std::size_t first, std::size_t end) {
      KeyRows rows(keys);
      MaskRow mask_row(mask, w);
      MapRows out(map, *masks_, channel, out_r0);
      for (std::size_t i = first; i < end; ++i) {
        const std::size_t y = geo.out_first + i;
        out.screen(i, rows.row(y), mask_row.row(y));
        progress(y);
      }
    });
    return map;
  }

  // A dot may take the key of a seed up to seed_reach rows away: each worker keys its rows and
  // that band around them.
  if (ctx->seed_row_start.size() != std::size_t{geo.dev_rows} + 1) {
    throw std::logic_error("RipEngine: choke context seeds do not match its rows");
  }
  // The source rows every band of rows reads at once, so that none is keyed twice.
  const std::size_t slots = source_rows_spanned(keys, 2 * std::size_t{ctx->seed_reach} + 1);
  parallel_for_rows(geo.out_rows, threads, [&](std::size_t first, std::size_t end) {
    KeyBand band_keys(keys, w, geo.dev_rows, ctx->seed_reach, geo.out_first + first, slots);
    std::vector<std::uint8_t> band(w);
    std::vector<std::uint8_t> above(w);
    MaskRow spread_mask(&ctx->spread_mask, w);
    MapRows out(map, *masks_, channel, out_r0);
    for (std::size_t i = first; i < end; ++i) {
      const std::size_t y = geo.out_first + i;
      band_keys.advance(y);
      spread_row(spread_mask.row(y), band_keys.band(y), band_keys.above(y), band.data(),
                 above.data(), w);
      take_seeds(*ctx, y, band_keys, band.data(), above.data());
      out.screen(i, KeyRow{band.data(), above.data()}, nullptr);
      progress(y);
    }
  });
  return map;
}

} // namespace pelmo
