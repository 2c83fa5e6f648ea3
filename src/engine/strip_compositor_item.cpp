/*
 * Composes one placed item into a strip at its placed pixel size, converting its colour to CMYK
 * and carrying a white plane and coverage flag. compose_item clips the item to the strip's rows.
 * For a large, unturned source that can read rows natively, compose_rows_lowmem reads one window
 * of source rows. Otherwise the whole image is loaded, and either a cached prepared raster is
 * blitted or rows are composed straight into the strip. An ItemSetup has to be filled by describe,
 * setup_icc, make_taps and finish_white_flags in that order. RowComposer then reads it row by row,
 * and write_row or store_opaque store the results.
 */
#include "engine/strip_compositor_item.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "color/icc_converter.h"
#include "engine/compose_sampling.h"
#include "engine/row_parallel.h"
#include "foundation/logger.h"
#include "image/image_records.h"
#include "settings/job_settings.h"
#include "settings/parallelism.h"

namespace pelmo {

namespace {

// Sources with at least kLargeSourcePixels pixels count as large. Codec sources must also exceed
// kLargeCodecBytes in channel_count times pixels.
constexpr std::uint64_t kLargeSourcePixels = 0x400000;
constexpr std::uint64_t kLargeCodecBytes = 0x30000000;
// Rows read per call when a row source is scanned for white classification; a 600-row source is
// read as 256, 256 and 88 rows.
constexpr std::uint32_t kClassifyChunkRows = 256;

using Clock = std::chrono::steady_clock;

// Nanoseconds since `since` on the steady clock, for the profile's time counters.
std::uint64_t elapsed_ns(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

// The `index` of the first channel with the role, or -1. The index is not checked against
// channel_count here, so callers compare it with the sample count.
int role_index(const ImageInfo &info, ChannelRole role) {
  for (const ChannelInfo &c : info.channels) {
    if (c.role == role) {
      return c.index;
    }
  }
  return -1;
}

// Coverage counts as binary within 4 of either end: 3 and 252 pass, 5 and 250 do not.
bool binary_coverage(std::uint8_t v) { return v <= 4 || v >= 251; }

// Everything about one item that does not change from row to row.
struct ItemSetup {
  std::uint32_t ws = 0, hs = 0, n = 0; // source size and bytes per pixel
  // For a turned item the sampling width is the source height, so that destination columns walk
  // source rows.
  std::uint32_t sw = 0, sh = 0;        // sampling size (turned with the item)
  std::uint32_t dst_w = 0, dst_h = 0;
  bool rotated = false;
  bool rgb = false;
  // True when the source has a channel with the White role.
  bool white_present = false;
  // White is taken from that channel and also serves as coverage (RGB without alpha).
  bool white_from_channel = false;
  bool use_alpha = false;
  // True when the item is smaller than its sampling size on some axis; white is then box-averaged
  // rather than bilinear.
  bool white_area = false;
  bool white_binary = false;
  // Nearest-sample white for binary coverage when the item is enlarged.
  bool white_nearest = false;
  bool linear = false;
  bool hard_color = false;
  // Set by setup_icc only when a converter became ready.
  bool rgb_icc = false;
  bool cmyk_icc = false;
  std::uint32_t color_idx[4] = {0, 0, 0, 0};
  bool color_present[4] = {false, false, false, false};
  std::uint32_t alpha_idx = 0;
  // Every column reads its own source column with no blend (unscaled, unturned item): a row
  // that also reads one source row unblended is a lookup per sample (`unblended`).
  bool direct_columns = false;
  // Direct rows of an opaque RGBA-layout source without a profile are converted and stored in
  // one pass.
  bool opaque_direct = false;
  // Value a single sample gives on the blended path when all weight lies on it, so direct rows
  // match blended bytes.
  std::array<std::uint8_t, 256> unblended{};
  // One bilinear tap per destination column. `xs` holds box spans and is filled only when
  // white_area is set.
  std::vector<BilinearTap> xt;
  std::vector<BoxSpan> xs;
  // Pixel-index term of a column tap: the source column, or the turned source row times Ws.
  std::vector<std::uint64_t> xa0, xa1;
};

// Fills sizes, orientation and the channel mapping from the image info. ICC state, taps and white
// flags are left for setup_icc, make_taps and finish_white_flags.
void describe(const ImageInfo &info, bool rotated, std::uint32_t dst_w, std::uint32_t dst_h,
              const StripCompositor::Config &config, ItemSetup &s) {
  s.ws = info.width;
  s.hs = info.height;
  s.n = info.channel_count;
  s.rotated = rotated;
  s.sw = rotated ? s.hs : s.ws;
  s.sh = rotated ? s.ws : s.hs;
  s.dst_w = dst_w;
  s.dst_h = dst_h;
  // A source not flagged as CMYK is treated as RGB, even when neither flag is set.
  s.rgb = info.is_rgb != 0 || info.is_cmyk == 0;
  const int white = role_index(info, ChannelRole::White);
  const int alpha = role_index(info, ChannelRole::Alpha);
  s.white_present = white >= 0;
  // White doubles as coverage only for RGB without alpha; with alpha, coverage comes from the
  // alpha sample instead.
  s.white_from_channel = s.rgb && info.has_alpha == 0 && s.white_present;
  // Alpha is used only when its role index lies within the sample count; otherwise pixels are
  // opaque.
  s.use_alpha = !s.white_from_channel && info.has_alpha != 0 && alpha >= 0 &&
                static_cast<std::uint32_t>(alpha) < s.n;
  s.alpha_idx = s.use_alpha ? static_cast<std::uint32_t>(alpha) : 0;
  // A 1000×800 sampling size placed at 500×800 sets white_area; 2000×1600 does not.
  s.white_area = s.white_present && (dst_w < s.sw || dst_h < s.sh);
  // Linear-light blending applies only to RGB and only in smooth mode (0). Hard mode (1) overrides
  // it.
  s.linear = s.rgb && config.color_resampling_linear_light && config.color_resampling_mode == 0;
  s.hard_color = config.color_resampling_mode == 1;
  if (s.rgb) {
    for (std::uint32_t k = 0; k < 3; ++k) {
      // A source with fewer than three samples reads its last one (grey).
      s.color_idx[k] = s.n == 0 ? 0 : std::min(k, s.n - 1);
      s.color_present[k] = s.n > 0;
    }
  } else {
    // Each ink comes from the channel with the matching role; an ink whose role is missing or out
    // of range is written as 0.
    const ChannelRole roles[4] = {ChannelRole::Cyan, ChannelRole::Magenta, ChannelRole::Yellow,
                                  ChannelRole::Black};
    for (std::uint32_t k = 0; k < 4; ++k) {
      const int idx = role_index(info, roles[k]);
      s.color_present[k] = idx >= 0 && static_cast<std::uint32_t>(idx) < s.n;
      s.color_idx[k] = s.color_present[k] ? static_cast<std::uint32_t>(idx) : 0;
    }
  }
}

// Builds per-column taps and their pixel-index terms; row_term later adds the row's term. For a
// turned item, column x reads source row hs-1-i and row_term gives the source column. With hs=100
// and ws=50, tap i0=0 gives 99×50=4950, and sampling row 7 adds 7: source row 99, column 7. That
// is the quarter turn clockwise.
void make_taps(ItemSetup &s, bool direct) {
  s.xt.resize(s.dst_w);
  s.xa0.resize(s.dst_w);
  s.xa1.resize(s.dst_w);
  for (std::uint32_t x = 0; x < s.dst_w; ++x) {
    const BilinearTap t = bilinear_tap(x, s.dst_w, s.sw);
    s.xt[x] = t;
    if (s.rotated) {
      s.xa0[x] = static_cast<std::uint64_t>(s.hs - 1 - t.i0) * s.ws;
      s.xa1[x] = static_cast<std::uint64_t>(s.hs - 1 - t.i1) * s.ws;
    } else {
      s.xa0[x] = t.i0;
      s.xa1[x] = t.i1;
    }
  }
  if (s.white_area) {
    s.xs.resize(s.dst_w);
    for (std::uint32_t x = 0; x < s.dst_w; ++x) {
      s.xs[x] = box_span(x, s.dst_w, s.sw);
    }
  }
  // Direct columns need the caller's permission, no turn, no box-averaged white and every column's
  // tap lying exactly on its own column. One column that fails turns direct columns off for the
  // whole item.
  s.direct_columns = direct && !s.rotated && !s.white_area;
  for (std::uint32_t x = 0; x < s.dst_w && s.direct_columns; ++x) {
    s.direct_columns = s.xt[x].f == 0.0F && s.xa0[x] == x;
  }
  // Reads rgb_icc, so setup_icc must already have run. Such rows take store_opaque and skip the
  // scratch buffers.
  s.opaque_direct = s.direct_columns && s.rgb && !s.rgb_icc && s.n == 4 && !s.use_alpha &&
                    !s.white_from_channel && s.color_idx[0] == 0 && s.color_idx[1] == 1 &&
                    s.color_idx[2] == 2 && s.color_present[0] && s.color_present[1] &&
                    s.color_present[2];
  // The blends themselves with zero weights, so the lookup gives the general path's bytes.
  const float *lin = srgb_to_linear_table();
  const float *th = linear_to_srgb_thresholds();
  // In hard mode a sample passes through unchanged; otherwise the table holds the blend's result
  // for four equal samples with zero fractions.
  for (unsigned v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    s.unblended[v] = s.hard_color ? b
                     : s.linear   ? blend_linear_light(lin, th, b, b, b, b, 0.0F, 0.0F)
                                  : bilinear_u8(b, b, b, b, 0.0F, 0.0F);
  }
}

// Does nothing when ICC is inactive. An RGB source always tries its converter and warns on
// failure, so convert uses the simple RGB conversion. A CMYK source tries a converter only when an
// input CMYK profile is set; otherwise its ink is copied as is. Each attempt adds its time to
// icc_init_ns when profiling.
void setup_icc(StripCompositor &comp, ItemSetup &s, StripCompositor::WorkerIcc *worker) {
  if (!comp.icc_active()) {
    return;
  }
  const bool timing = comp.profiling();
  const Clock::time_point t0 = timing ? Clock::now() : Clock::time_point{};
  std::string error;
  if (s.rgb) {
    s.rgb_icc = comp.ensure_rgb_icc(worker, error);
    if (timing) {
      comp.add_profile(StripCompositor::icc_init_ns, elapsed_ns(t0));
    }
    if (!s.rgb_icc) {
      comp.warn_rgb_fallback(error);
    }
  } else if (!comp.icc_snapshot().input_cmyk_profile.empty()) {
    s.cmyk_icc = comp.ensure_cmyk_icc(worker, error);
    if (timing) {
      comp.add_profile(StripCompositor::icc_init_ns, elapsed_ns(t0));
    }
    if (!s.cmyk_icc) {
      Logger::instance().warn("StripCompositor: CMYK->CMYK ICC: ", error);
    }
  }
}

// Nearest white needs a non-zero white resampling mode, binary coverage and an enlargement on some
// axis; for example, sampling width 100 placed at 200 columns.
void finish_white_flags(const StripCompositor::Config &config, ItemSetup &s, bool binary) {
  s.white_binary = binary;
  s.white_nearest =
      config.white_resampling_mode != 0 && binary && (s.sw < s.dst_w || s.sh < s.dst_h);
}

// Source pixels the sampling reads: the whole image, or a window of rows of an unturned source.
struct SourceView {
  const std::uint8_t *pixels = nullptr;   // window rows × Ws × n
  const std::uint8_t *coverage = nullptr; // window rows × Ws
  std::uint32_t first = 0;
  // For a whole image, first is 0 and count is the image height.
  std::uint32_t count = 0;
};

// Composes item rows into per-row buffers: which pixels are written, their coverage, white and
// converted CMYK. Buffers are allocated once per item.
class RowComposer {
public:
  // Scratch is sized to the destination width: `in` holds 3 bytes per pixel for RGB and 4 for
  // CMYK, while `out` always holds 4 CMYK bytes.
  RowComposer(StripCompositor &comp, const ItemSetup &s, const SourceView &view,
              StripCompositor::WorkerIcc *worker)
      : comp_(comp), s_(s), v_(view), worker_(worker), written(s.dst_w), cov(s.dst_w),
        white(s.dst_w), in(static_cast<std::size_t>(s.dst_w) * (s.rgb ? 3 : 4)),
        out(static_cast<std::size_t>(s.dst_w) * 4), lin_(srgb_to_linear_table()),
        th_(linear_to_srgb_thresholds()) {}

  void compose(std::uint32_t r, std::uint32_t xlo, std::uint32_t xhi);
  // Stores row r of an opaque direct item straight into the five planes and the white flag;
  // false (nothing done) when the row needs compose() and write_row().
  bool store_opaque(std::uint32_t r, std::uint32_t xlo, std::uint32_t xhi,
                    std::uint8_t *const planes[5], std::uint8_t *coverage, std::int64_t offset);

private:
  // Columns xlo..xhi of a row that reads source row term `b` unblended.
  void compose_direct(std::uint64_t b, std::uint32_t xlo, std::uint32_t xhi);
  void compose_blended(std::uint32_t r, const BilinearTap &yt, std::uint32_t xlo,
                       std::uint32_t xhi);
  void convert(std::uint32_t xlo, std::uint32_t xhi);

  // Pixel-index term of a source row of the sampling grid; false when the window lacks it.
  bool row_term(std::uint32_t ty, std::uint64_t &b) const {
    // A turned item reads the whole image, so every sampling row (a source column) is present.
    if (s_.rotated) {
      b = ty;
      return true;
    }
    // A row outside the window [first, first+count) is missing. For example, with first=200 and
    // count=50, row 260 is missing and reads as sample 0 with coverage 255.
    if (ty < v_.first || ty - v_.first >= v_.count) {
      b = 0;
      return false;
    }
    b = static_cast<std::uint64_t>(ty - v_.first) * s_.ws;
    return true;
  }
  std::uint8_t cov_at(std::uint64_t idx, bool valid) const {
    // Missing rows read as full coverage.
    return valid ? v_.coverage[idx] : 255;
  }
  std::uint8_t px_at(std::uint64_t idx, bool valid, std::uint32_t ch) const {
    // Missing rows read as sample 0.
    return valid ? v_.pixels[idx * s_.n + ch] : 0;
  }

  StripCompositor &comp_;
  const ItemSetup &s_;
  const SourceView &v_;
  StripCompositor::WorkerIcc *worker_;

public:
  // Scratch per row: written flag, coverage, white, colour in (3 or 4 bytes) and CMYK out.
  std::vector<std::uint8_t> written, cov, white, in, out;
  // Rows taken without blending; the caller adds this count to the compositor once per composer.
  std::uint64_t direct_rows = 0;

private:
  const float *lin_;
  const float *th_;
};

// Takes the direct path only when columns are direct, the row tap has no fraction and its source
// row lies in the window; any other row is blended. Both paths leave `in` filled for the columns,
// and convert turns it into CMYK in `out`.
void RowComposer::compose(std::uint32_t r, std::uint32_t xlo, std::uint32_t xhi) {
  const BilinearTap yt = bilinear_tap(r, s_.dst_h, s_.sh);
  std::uint64_t b = 0;
  if (s_.direct_columns && yt.f == 0.0F && row_term(yt.i0, b)) {
    compose_direct(b, xlo, xhi);
    ++direct_rows;
  } else {
    compose_blended(r, yt, xlo, xhi);
  }
  convert(xlo, xhi);
}

namespace {

// How the coverage of an unblended pixel is taken: opaque, from the white coverage, or from
// the alpha sample.
enum class CutFrom { none, coverage, alpha };

// Four-sample RGB(A) pixels with colour in samples 0..2, the layout of decoded raster files.
template <CutFrom Cut>
void direct_rgb4(const std::uint8_t *__restrict px, const std::uint8_t *__restrict cv,
                 const std::uint8_t *__restrict lut, std::uint32_t alpha, std::uint32_t xlo,
                 std::uint32_t xhi, std::uint8_t *__restrict written, std::uint8_t *__restrict cov,
                 std::uint8_t *__restrict white, std::uint8_t *__restrict in) {
  // The cut is fixed at compile time; `alpha` is read only by the alpha form.
  for (std::uint32_t x = xlo; x < xhi; ++x) {
    const std::uint8_t *p = px + static_cast<std::size_t>(x) * 4;
    const std::uint8_t wv = cv[x];
    std::uint8_t c = 255;
    if constexpr (Cut == CutFrom::coverage) {
      c = wv;
    } else if constexpr (Cut == CutFrom::alpha) {
      c = p[alpha];
    }
    // With no cut every pixel is written. Otherwise zero coverage leaves the target as it was,
    // matching the blended path's skip.
    written[x] = Cut == CutFrom::none || c != 0 ? 1 : 0;
    cov[x] = c;
    white[x] = wv;
    std::uint8_t *d = in + static_cast<std::size_t>(x) * 3;
    d[0] = lut[p[0]];
    d[1] = lut[p[1]];
    d[2] = lut[p[2]];
  }
}

} // namespace

// Needs all five planes and the coverage target, because it writes each of them; otherwise it
// returns false with nothing written. Colour goes through simple_cmyk_lookup: a row of `ink`
// chosen by the largest of R, G and B gives each ink, and `black` gives K. No weighting is needed,
// because opaque coverage is 255 and weigh(v, 255) is v.
bool RowComposer::store_opaque(std::uint32_t r, std::uint32_t xlo, std::uint32_t xhi,
                               std::uint8_t *const planes[5], std::uint8_t *coverage,
                               std::int64_t offset) {
  const ItemSetup &s = s_;
  if (!s.opaque_direct || xhi <= xlo || coverage == nullptr) {
    return false;
  }
  for (int k = 0; k < 5; ++k) {
    if (planes[k] == nullptr) {
      return false;
    }
  }
  const BilinearTap yt = bilinear_tap(r, s.dst_h, s.sh);
  std::uint64_t b = 0;
  if (yt.f != 0.0F || !row_term(yt.i0, b)) {
    return false;
  }
  // Counted only after every check has passed, since from here the row is stored.
  ++direct_rows;
  const SimpleCmykLookup cmyk = simple_cmyk_lookup();
  const std::uint8_t *__restrict ink = cmyk.ink;
  const std::uint8_t *__restrict black = cmyk.black;
  const std::uint8_t *__restrict lut = s.unblended.data();
  // `b` is already the window row's pixel offset; xlo adds the column, and each pixel has four
  // samples.
  const std::uint8_t *__restrict px = v_.pixels + (b + xlo) * 4;
  const std::uint8_t *__restrict cv = v_.coverage + b + xlo;
  // `offset` is the item's left edge in the strip: with x0=-10, compose_into_strip passes xlo=10,
  // so writing starts at strip column 0.
  const auto first = static_cast<std::size_t>(static_cast<std::int64_t>(xlo) + offset);
  std::uint8_t *__restrict c = planes[0] + first;
  std::uint8_t *__restrict m = planes[1] + first;
  std::uint8_t *__restrict y = planes[2] + first;
  std::uint8_t *__restrict k = planes[3] + first;
  const std::uint32_t n = xhi - xlo;
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned rv = lut[px[i * 4]];
    const unsigned gv = lut[px[i * 4 + 1]];
    const unsigned bv = lut[px[i * 4 + 2]];
    const unsigned top = std::max(rv, std::max(gv, bv));
    const std::uint8_t *row = ink + top * 256;
    c[i] = row[rv];
    m[i] = row[gv];
    y[i] = row[bv];
    k[i] = black[top];
  }
  // White is the raw white coverage with no weighting, as write_row stores it when alpha is not
  // used.
  std::copy_n(cv, n, planes[4] + first);
  // The coverage flag is 255 for an item with a white channel and 0 otherwise, as in write_row.
  std::fill_n(coverage + first, n, s.white_present ? 255 : 0);
  return true;
}

// The unblended general path for any channel layout. It reads the one source row term `b`, and
// column x reads source column x.
void RowComposer::compose_direct(std::uint64_t b, std::uint32_t xlo, std::uint32_t xhi) {
  const ItemSetup &s = s_;
  const std::uint8_t *px = v_.pixels + b * s.n;
  const std::uint8_t *cv = v_.coverage + b;
  const std::uint8_t *lut = s.unblended.data();
  // The coverage rules of the blended path with all weight on one sample.
  CutFrom cut = CutFrom::none;
  if (s.use_alpha) {
    cut = !s.white_present && s.white_nearest ? CutFrom::coverage : CutFrom::alpha;
  } else if (s.white_from_channel) {
    cut = CutFrom::coverage;
  }
  // The four-sample RGB(A) layout takes the templated loop; other layouts use the general loop
  // below.
  const bool rgb4 = s.rgb && s.n == 4 && s.color_idx[0] == 0 && s.color_idx[1] == 1 &&
                    s.color_idx[2] == 2 && s.color_present[0] && s.color_present[1] &&
                    s.color_present[2];
  if (rgb4) {
    switch (cut) {
    case CutFrom::none:
      direct_rgb4<CutFrom::none>(px, cv, lut, s.alpha_idx, xlo, xhi, written.data(), cov.data(),
                                 white.data(), in.data());
      break;
    case CutFrom::coverage:
      direct_rgb4<CutFrom::coverage>(px, cv, lut, s.alpha_idx, xlo, xhi, written.data(), cov.data(),
                                     white.data(), in.data());
      break;
    case CutFrom::alpha:
      direct_rgb4<CutFrom::alpha>(px, cv, lut, s.alpha_idx, xlo, xhi, written.data(), cov.data(),
                                  white.data(), in.data());
      break;
    }
    return;
  }
  // RGB fills 3 colour bytes and CMYK 4; a missing ink reads 0.
  const std::size_t cw = s.rgb ? 3 : 4;
  for (std::uint32_t x = xlo; x < xhi; ++x) {
    const std::uint8_t *p = px + static_cast<std::size_t>(x) * s.n;
    const std::uint8_t wv = cv[x];
    const std::uint8_t c =
        cut == CutFrom::coverage ? wv : (cut == CutFrom::alpha ? p[s.alpha_idx] : 255);
    written[x] = cut == CutFrom::none || c != 0 ? 1 : 0;
    cov[x] = c;
    white[x] = wv;
    std::uint8_t *d = in.data() + x * cw;
    for (std::size_t k = 0; k < cw; ++k) {
      d[k] = s.color_present[k] ? lut[p[s.color_idx[k]]] : 0;
    }
  }
}

// Each column blends its four neighbours, built from the column terms plus the two row terms.
// Reads from missing window rows give sample 0 and coverage 255. The nearest neighbour is chosen
// by fractions of 0.5 or more.
void RowComposer::compose_blended(std::uint32_t r, const BilinearTap &yt, std::uint32_t xlo,
                                  std::uint32_t xhi) {
  const ItemSetup &s = s_;
  std::uint64_t b0 = 0;
  std::uint64_t b1 = 0;
  const bool v0 = row_term(yt.i0, b0);
  const bool v1 = row_term(yt.i1, b1);
  const float fy = yt.f;
  const bool near_y1 = fy >= 0.5F;
  BoxSpan ys;
  if (s.white_area) {
    ys = box_span(r, s.dst_h, s.sh);
  }
  const std::size_t cw = s.rgb ? 3 : 4;
  // Cleared for the range because skipped pixels are never touched below; write_row stores only
  // pixels flagged as written.
  std::fill(written.begin() + xlo, written.begin() + xhi, 0);
  std::fill(in.begin() + xlo * cw, in.begin() + xhi * cw, 0);

  for (std::uint32_t x = xlo; x < xhi; ++x) {
    const float fx = s.xt[x].f;
    const std::uint64_t i00 = s.xa0[x] + b0;
    const std::uint64_t i10 = s.xa1[x] + b0;
    const std::uint64_t i01 = s.xa0[x] + b1;
    const std::uint64_t i11 = s.xa1[x] + b1;
    const bool near_x1 = fx >= 0.5F;
    // A fraction of exactly 0.5 picks the second tap.
    const std::uint64_t inear = (near_x1 ? s.xa1[x] : s.xa0[x]) + (near_y1 ? b1 : b0);
    const bool vnear = near_y1 ? v1 : v0;

    std::uint8_t wv = 0;
    // Box average over the source area, rounded half up: a sum of 510 over 4 samples gives
    // (2+510)/4 = 128.
    if (s.white_area) {
      const BoxSpan xsp = s.xs[x];
      std::uint64_t sum = 0;
      std::uint64_t count = 0;
      for (std::uint32_t ty = ys.lo; ty < ys.hi; ++ty) {
        std::uint64_t b = 0;
        const bool valid = row_term(ty, b);
        for (std::uint32_t tx = xsp.lo; tx < xsp.hi; ++tx) {
          // Same column term as make_taps uses for a turned item.
          const std::uint64_t a = s.rotated ? static_cast<std::uint64_t>(s.hs - 1 - tx) * s.ws : tx;
          sum += cov_at(a + b, valid);
          ++count;
        }
      }
      wv = count == 0 ? 0 : static_cast<std::uint8_t>((count / 2 + sum) / count);
    } else if (s.white_nearest) {
      wv = cov_at(inear, vnear);
    } else {
      wv = bilinear_u8(cov_at(i00, v0), cov_at(i10, v0), cov_at(i01, v1), cov_at(i11, v1), fx, fy);
    }

    // Coverage is 255 (opaque) unless alpha or the white channel provides it.
    std::uint8_t c = 255;
    if (s.use_alpha) {
      if (!s.white_present && s.white_nearest) {
        c = wv;
      } else {
        const std::uint32_t a = s.alpha_idx;
        c = bilinear_u8(px_at(i00, v0, a), px_at(i10, v0, a), px_at(i01, v1, a), px_at(i11, v1, a),
                        fx, fy);
      }
    } else if (s.white_from_channel) {
      c = wv;
    }
    // Zero coverage writes nothing, so the strip keeps what earlier items put there.
    if ((s.use_alpha || s.white_from_channel) && c == 0) {
      continue;
    }
    written[x] = 1;
    cov[x] = c;
    white[x] = wv;

    std::uint8_t *dst = in.data() + x * cw;
    for (std::size_t k = 0; k < cw; ++k) {
      if (!s.color_present[k]) {
        dst[k] = 0;
        continue;
      }
      const std::uint32_t ch = s.color_idx[k];
      // Hard mode takes the nearest sample, linear mode blends in linear light, and the default
      // blends bytes bilinearly.
      if (s.hard_color) {
        dst[k] = px_at(inear, vnear, ch);
      } else if (s.linear) {
        dst[k] = blend_linear_light(lin_, th_, px_at(i00, v0, ch), px_at(i10, v0, ch),
                                    px_at(i01, v1, ch), px_at(i11, v1, ch), fx, fy);
      } else {
        dst[k] = bilinear_u8(px_at(i00, v0, ch), px_at(i10, v0, ch), px_at(i01, v1, ch),
                             px_at(i11, v1, ch), fx, fy);
      }
    }
  }
}

// One conversion call per row over the columns composed.
void RowComposer::convert(std::uint32_t xlo, std::uint32_t xhi) {
  // CMYK without a converter is copied byte for byte, and RGB without one uses simple_rgb_to_cmyk.
  // An RGB converter that fails at runtime warns and falls back for that row. Time is counted only
  // when a conversion actually runs.
  const ItemSetup &s = s_;
  const std::size_t cw = s.rgb ? 3 : 4;
  const std::uint32_t count = xhi - xlo;
  if (count == 0) {
    return;
  }
  const bool timing = comp_.profiling() && (s.rgb || s.cmyk_icc);
  const Clock::time_point t0 = timing ? Clock::now() : Clock::time_point{};
  const std::uint8_t *src = in.data() + static_cast<std::size_t>(xlo) * cw;
  std::uint8_t *dst = out.data() + static_cast<std::size_t>(xlo) * 4;
  if (!s.rgb) {
    if (s.cmyk_icc) {
      comp_.convert_cmyk_row(worker_, src, dst, count);
    } else {
      std::copy(src, src + static_cast<std::size_t>(count) * 4, dst);
    }
  } else if (!s.rgb_icc) {
    simple_rgb_to_cmyk(src, dst, count);
  } else if (!comp_.convert_rgb_row(worker_, src, dst, count)) {
    comp_.warn_rgb_fallback("RGB->CMYK ICC conversion failed at runtime");
    simple_rgb_to_cmyk(src, dst, count);
  }
  if (timing) {
    comp_.add_profile(StripCompositor::color_convert_ns, elapsed_ns(t0));
  }
}

// Coverage-weighted ink; a full coverage keeps the value as it is.
inline std::uint8_t weigh(unsigned value, unsigned coverage) {
  // Rounds to nearest. 200 at coverage 128 gives 25727/255 = 100. At coverage 255 the +127 stays
  // below one step, so v is kept.
  return static_cast<std::uint8_t>((value * coverage + 127) / 255);
}

// Stores the composed pixels of a row: C, M, Y, K premultiplied by the coverage, W, and the
// explicit-white flag. Null targets are skipped; `offset` maps item column to target column.
std::uint64_t write_row(const RowComposer &rc, const ItemSetup &s, std::uint32_t xlo,
                        std::uint32_t xhi, std::uint8_t *const planes[5], std::uint8_t *coverage,
                        std::uint8_t *mask, std::int64_t offset) {
  if (xhi <= xlo) {
    return 0;
  }
  const std::uint32_t n = xhi - xlo;
  const std::uint8_t *__restrict wr = rc.written.data() + xlo;
  const std::uint8_t *__restrict cv = rc.cov.data() + xlo;
  const std::uint8_t *__restrict wh = rc.white.data() + xlo;
  const std::uint8_t *__restrict out = rc.out.data() + static_cast<std::size_t>(xlo) * 4;
  const auto first = static_cast<std::size_t>(static_cast<std::int64_t>(xlo) + offset);
  // Inks are premultiplied by coverage. Unwritten pixels keep the target's value, and null planes
  // are skipped.
  for (int k = 0; k < 4; ++k) {
    if (planes[k] == nullptr) {
      continue;
    }
    std::uint8_t *__restrict dst = planes[k] + first;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t v = weigh(out[static_cast<std::size_t>(i) * 4 + k], cv[i]);
      dst[i] = wr[i] != 0 ? v : dst[i];
    }
  }
  if (planes[4] != nullptr) {
    std::uint8_t *__restrict dst = planes[4] + first;
    // White is weighted only when alpha gives coverage and a white channel exists; in the other
    // cases white already is the coverage or stands on its own.
    if (s.white_present && s.use_alpha) {
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t v = weigh(wh[i], cv[i]);
        dst[i] = wr[i] != 0 ? v : dst[i];
      }
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t v = wh[i];
        dst[i] = wr[i] != 0 ? v : dst[i];
      }
    }
  }
  // The coverage target marks written pixels 255 for items with a white channel, else 0.
  const std::uint8_t flag = s.white_present ? 255 : 0;
  if (coverage != nullptr) {
    std::uint8_t *__restrict dst = coverage + first;
    for (std::uint32_t i = 0; i < n; ++i) {
      dst[i] = wr[i] != 0 ? flag : dst[i];
    }
  }
  // Prepared rasters use the mask to tell blit_prepared which pixels were written.
  if (mask != nullptr) {
    std::uint8_t *__restrict dst = mask + first;
    for (std::uint32_t i = 0; i < n; ++i) {
      dst[i] = wr[i] != 0 ? 1 : dst[i];
    }
  }
  // The written count is the return value, used for pixels_written.
  std::uint64_t count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    count += wr[i];
  }
  return count;
}

// Rows of one item are split over threads only on the serial path (no task's own converters to
// share) and when there is enough work; "off" for parallel composition keeps them on one thread.
std::size_t item_row_threads(StripCompositor::WorkerIcc *worker, std::uint64_t pixels,
                             std::uint32_t rows) {
  // A WorkerIcc means a parallel compose task, so its rows stay on one thread. So do small items
  // and fewer than 16 rows. Otherwise the limit is compose_thread_limit() or rows/8, whichever is
  // smaller: 40 rows allow 5 threads.
  constexpr std::uint64_t kMinPixels = 0x80000;
  if (worker != nullptr || pixels < kMinPixels || rows < 16 ||
      read_parallel_compose_mode() == ParallelComposeMode::off) {
    return 1;
  }
  return std::min<std::size_t>(compose_thread_limit(), rows / 8);
}

// Composes item rows [r0, r1) straight into the strip.
std::uint64_t compose_into_strip(StripCompositor &comp, const ItemSetup &s, const SourceView &view,
                                 StripCompositor::WorkerIcc *worker, const ItemRect &g,
                                 ComposedStrip &strip, std::uint32_t r0, std::uint32_t r1) {
  // Clips item columns to the strip: with x0=-10, dst_w=100 and strip width 80, columns 10..89 are
  // composed.
  const std::int64_t xlo64 = std::max<std::int64_t>(0, -g.x0);
  const std::int64_t xhi64 =
      std::min<std::int64_t>(s.dst_w, static_cast<std::int64_t>(strip.width) - g.x0);
  if (xhi64 <= xlo64) {
    return 0;
  }
  const auto xlo = static_cast<std::uint32_t>(xlo64);
  const auto xhi = static_cast<std::uint32_t>(xhi64);
  const std::size_t plane_size = static_cast<std::size_t>(strip.width) * strip.rows;
  // Atomic because row chunks may run on several threads.
  std::atomic<std::uint64_t> count{0};
  const std::size_t threads =
      item_row_threads(worker, static_cast<std::uint64_t>(xhi - xlo) * (r1 - r0), r1 - r0);
  parallel_for_rows(r1 - r0, threads, [&](std::size_t begin, std::size_t end) {
    // A composer per chunk, since its scratch buffers are written row by row.
    RowComposer rc(comp, s, view, worker);
    std::uint64_t written = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const auto r = static_cast<std::uint32_t>(r0 + i);
      // Strip row of item row r; r0..r1 come from compose_item's clipping, so the row lies inside
      // the strip.
      const std::size_t row =
          static_cast<std::size_t>(g.y0 + static_cast<std::int64_t>(r) - strip.first_row);
      std::uint8_t *planes[5] = {};
      for (std::size_t k = 0; k < 5 && k < strip.planes.size(); ++k) {
        // A plane smaller than width × rows stays null and is skipped by the writers.
        if (strip.planes[k].size() >= plane_size) {
          planes[k] = strip.planes[k].data() + row * strip.width;
        }
      }
      std::uint8_t *coverage =
          strip.coverage.size() >= plane_size ? strip.coverage.data() + row * strip.width : nullptr;
      // The opaque path is tried first and declines when its conditions do not hold.
      if (rc.store_opaque(r, xlo, xhi, planes, coverage, g.x0)) {
        written += xhi - xlo;
        continue;
      }
      rc.compose(r, xlo, xhi);
      written += write_row(rc, s, xlo, xhi, planes, coverage, nullptr, g.x0);
    }
    comp.add_direct_rows(rc.direct_rows);
    count += written;
  });
  return count.load();
}

// Builds the prepared cache key from everything that changes the prepared bytes: source signature,
// placed size, turn, ICC settings and resampling modes. A change in any of them yields a different
// entry.
std::string prepared_key(const SourceSignature &sig, std::uint32_t w, std::uint32_t h, bool rotated,
                         const IccSettings &icc, const StripCompositor::Config &config) {
  std::string key = sig.text;
  key += "|w=" + std::to_string(w) + "|h=" + std::to_string(h) + "|rot=" + (rotated ? "1" : "0");
  key += std::string("|icc=") + (icc.enabled ? "1" : "0");
  key += "|rgb=" + icc.input_rgb_profile + "|cmyk=" + icc.input_cmyk_profile +
         "|out=" + icc.output_profile;
  key += "|intent=" + std::to_string(icc.intent) + "|bpc=" + (icc.use_bpc ? "1" : "0");
  key += "|force_cmyk_icc_fail=0";
  key += "|cr=" + resampling_token(static_cast<ResamplingMode>(config.color_resampling_mode));
  key += std::string("|crll=") + (config.color_resampling_linear_light ? "1" : "0");
  key += "|wr=" + resampling_token(static_cast<ResamplingMode>(config.white_resampling_mode));
  return key;
}

// Throws with the file's path when the pixel or white buffers are smaller than width × height (×
// channels).
void check_image(const LoadedImage &image) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height;
  if (image.pixels.size() < pixels * image.channel_count || image.white_coverage.size() < pixels) {
    throw std::runtime_error("StripCompositor: decoded image buffers do not match its size: " +
                             image.source_path);
  }
}

// Scans the row source chunk by chunk for binary coverage: 255 minus the white sample when a white
// channel exists, else the alpha sample. A source with neither is fully opaque and counts as
// binary. Empty metadata, a failed read or a short read returns false, as does the first
// non-binary value.
bool classify_white_rows(StripCompositor::SourceEntry &entry) {
  const ImageInfo &meta = entry.source->metadata();
  const std::uint32_t w = meta.width;
  const std::uint32_t h = meta.height;
  const std::uint32_t n = meta.channel_count;
  if (w == 0 || h == 0 || n == 0) {
    return false;
  }
  int idx = role_index(meta, ChannelRole::White);
  const bool white = idx >= 0;
  if (!white) {
    idx = role_index(meta, ChannelRole::Alpha);
  }
  if (idx < 0 || static_cast<std::uint32_t>(idx) >= n) {
    return true;
  }
  std::vector<std::uint8_t> rows;
  for (std::uint32_t first = 0; first < h;) {
    const std::uint32_t count = std::min(kClassifyChunkRows, h - first);
    std::string error;
    bool ok = false;
    {
      // Locked per chunk, so other readers of the source can take turns between chunks.
      std::lock_guard lock(entry.read_mutex);
      ok = entry.source->read_rows(first, count, rows, &error);
    }
    if (!ok) {
      Logger::instance().warn("StripCompositor: white coverage classification row read failed "
                              "for '",
                              meta.source_path, "': ", error);
      return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(count) * w;
    if (rows.size() < pixels * n) {
      Logger::instance().warn("StripCompositor: white coverage classification short row read for '",
                              meta.source_path, "'");
      return false;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t v = rows[i * n + static_cast<std::size_t>(idx)];
      if (!binary_coverage(white ? static_cast<std::uint8_t>(255 - v) : v)) {
        return false;
      }
    }
    first += count;
  }
  return true;
}

} // namespace

// Copies rows r0..min(r1, height) of a prepared raster into the strip rows in [first, end).
// `count` gets the mask-set pixels copied. False means the raster's buffers do not match its size,
// so the caller composes the item directly.
bool blit_prepared(const StripCompositor::PreparedItemRaster &raster, const ItemRect &rect,
                   ComposedStrip &strip, std::uint32_t first, std::uint32_t end, std::uint32_t r0,
                   std::uint32_t r1, std::uint64_t &count) {
  count = 0;
  const std::size_t size = static_cast<std::size_t>(raster.width) * raster.height;
  if (raster.width == 0 || raster.height == 0 || raster.mask.size() < size) {
    return false;
  }
  for (const auto &plane : raster.planes) {
    if (plane.size() != raster.mask.size()) {
      return false;
    }
  }
  // Column clip as in compose_into_strip.
  const std::int64_t xlo = std::max<std::int64_t>(0, -rect.x0);
  const std::int64_t xhi =
      std::min<std::int64_t>(raster.width, static_cast<std::int64_t>(strip.width) - rect.x0);
  const std::size_t plane_size = static_cast<std::size_t>(strip.width) * strip.rows;
  const std::uint8_t flag = raster.has_white ? 255 : 0;
  r1 = std::min(r1, raster.height);
  for (std::uint32_t r = r0; r < r1; ++r) {
    const std::int64_t y = rect.y0 + r;
    // Rows outside the strip or with no columns left are skipped.
    if (y < first || y >= end || xhi <= xlo) {
      continue;
    }
    const std::size_t row = static_cast<std::size_t>(y - strip.first_row);
    const std::size_t src = static_cast<std::size_t>(r) * raster.width;
    std::uint8_t *planes[5] = {};
    for (std::size_t k = 0; k < 5 && k < strip.planes.size(); ++k) {
      if (strip.planes[k].size() >= plane_size) {
        planes[k] = strip.planes[k].data() + row * strip.width;
      }
    }
    std::uint8_t *coverage =
        strip.coverage.size() >= plane_size ? strip.coverage.data() + row * strip.width : nullptr;
    const auto n = static_cast<std::size_t>(xhi - xlo);
    const auto from = src + static_cast<std::size_t>(xlo);
    const auto to = static_cast<std::size_t>(rect.x0 + xlo);
    const std::uint8_t *__restrict m = raster.mask.data() + from;
    std::size_t set = 0;
    for (std::size_t i = 0; i < n; ++i) {
      set += m[i] != 0 ? 1 : 0;
    }
    // A row with no written pixel leaves the strip untouched.
    if (set == 0) {
      continue;
    }
    // A row the item covers whole is a plain copy.
    const bool whole = set == n;
    for (std::size_t k = 0; k < 5; ++k) {
      if (planes[k] == nullptr) {
        continue;
      }
      const std::uint8_t *__restrict in = raster.planes[k].data() + from;
      std::uint8_t *__restrict dst = planes[k] + to;
      if (whole) {
        std::copy_n(in, n, dst);
        continue;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = in[i];
        dst[i] = m[i] != 0 ? v : dst[i];
      }
    }
    // The coverage flag comes from the raster's has_white, as write_row sets it.
    if (coverage != nullptr) {
      std::uint8_t *__restrict dst = coverage + to;
      for (std::size_t i = 0; i < n; ++i) {
        dst[i] = m[i] != 0 ? flag : dst[i];
      }
    }
    count += set;
  }
  return true;
}

// Returns false without any scan when white resampling is off (mode 0); that counts as a hit.
// Otherwise a cached answer for a valid signature is used. Failing that, a native row source is
// scanned, or else the loaded image's white coverage. With neither, the answer is false and
// nothing is cached.
bool StripCompositor::classify_white(const SourceSignature &sig, const LoadedImage *image,
                                     SourceEntry *source) {
  if (config_.white_resampling_mode == 0) {
    add_profile(white_classify_hits, 1);
    return false;
  }
  bool answer = false;
  if (sig.valid && find_white(sig.text, answer)) {
    add_profile(white_classify_hits, 1);
    return answer;
  }
  const Clock::time_point t0 = profiling() ? Clock::now() : Clock::time_point{};
  bool computed = false;
  bool native = false;
  if (source != nullptr) {
    // The row source's state is queried under its read lock.
    std::lock_guard lock(source->read_mutex);
    native = source->source->supports_native_rows();
  }
  if (native) {
    answer = classify_white_rows(*source);
    computed = true;
  } else if (image != nullptr && image->width != 0 && image->height != 0) {
    const std::size_t pixels = static_cast<std::size_t>(image->width) * image->height;
    // A white coverage buffer shorter than the image counts as not binary.
    answer = image->white_coverage.size() >= pixels &&
             std::all_of(image->white_coverage.begin(),
                         image->white_coverage.begin() + static_cast<std::ptrdiff_t>(pixels),
                         binary_coverage);
    computed = true;
  }
  // Only a computed answer is cached, so a later call that has a source or image can still compute
  // it.
  if (sig.valid && computed) {
    store_white(sig.text, answer);
  }
  add_profile(white_classify_misses, 1);
  if (profiling()) {
    add_profile(white_classify_ns, elapsed_ns(t0));
  }
  return answer;
}

// Returns nullptr for an empty size, more than kMaxPreparedPixels, an invalid signature or an
// image that cannot be used; the caller then composes directly. Otherwise every row of the placed
// size is composed into a full raster with a mask. It returns what store_prepared gives for the
// key.
std::shared_ptr<const StripCompositor::PreparedItemRaster>
StripCompositor::prepare_item(const Placement &placement, const SourceSignature &sig,
                              std::uint32_t dst_w, std::uint32_t dst_h, WorkerIcc *worker) {
  if (dst_w == 0 || dst_h == 0 || static_cast<std::uint64_t>(dst_w) * dst_h > kMaxPreparedPixels ||
      !sig.valid) {
    return nullptr;
  }
  const std::string key =
      prepared_key(sig, dst_w, dst_h, placement.rotated, icc_snapshot(), config_);
  if (auto found = find_prepared(key)) {
    return found;
  }
  const std::shared_ptr<const LoadedImage> image = load_image(placement.path, sig);
  if (!image || image->width == 0 || image->height == 0) {
    return nullptr;
  }
  // Throws on buffers too small for the image, before any row is read.
  check_image(*image);
  ItemSetup s;
  describe(*image, placement.rotated, dst_w, dst_h, config_, s);
  if (s.sw == 0 || s.sh == 0) {
    return nullptr;
  }
  // setup_icc must come before make_taps, whose opaque_direct test reads rgb_icc. The white flags
  // come last, once classification is known.
  setup_icc(*this, s, worker);
  make_taps(s, config_.direct_unscaled_rows);
  finish_white_flags(config_, s, classify_white(sig, image.get(), nullptr));

  auto raster = std::make_shared<PreparedItemRaster>();
  raster->width = dst_w;
  raster->height = dst_h;
  raster->has_white = s.white_present;
  const std::size_t size = static_cast<std::size_t>(dst_w) * dst_h;
  // Pixels never written keep mask 0, so blit_prepared leaves the strip's pixels there alone.
  raster->mask.assign(size, 0);
  for (auto &plane : raster->planes) {
    plane.assign(size, 0);
  }
  const SourceView view{image->pixels.data(), image->white_coverage.data(), 0, image->height};
  PreparedItemRaster &out = *raster;
  parallel_for_rows(dst_h, item_row_threads(worker, size, dst_h),
                    [&](std::size_t begin, std::size_t end) {
                      RowComposer rc(*this, s, view, worker);
                      for (std::size_t r = begin; r < end; ++r) {
                        const std::size_t base = r * dst_w;
                        rc.compose(static_cast<std::uint32_t>(r), 0, dst_w);
                        std::uint8_t *planes[5];
                        for (std::size_t k = 0; k < 5; ++k) {
                          planes[k] = out.planes[k].data() + base;
                        }
                        // No coverage target here; blit_prepared later writes the flag from
                        // has_white.
                        write_row(rc, s, 0, dst_w, planes, nullptr, out.mask.data() + base, 0);
                      }
                      add_direct_rows(rc.direct_rows);
                    });
  return store_prepared(key, std::move(raster));
}

// Clips the item to the strip's rows. It then tries a low-memory row source and otherwise loads
// the whole image, using a prepared raster or composing directly. Read failures throw, naming the
// file.
void StripCompositor::compose_item(const Placement &placement, ComposedStrip &strip,
                                   WorkerIcc *worker) {
  Logger &log = Logger::instance();
  const ItemRect g = item_rect(placement, config_.dpi);
  const std::int64_t first = strip.first_row;
  const std::int64_t end = first + strip.rows;
  // An item whose rows do not meet [first, end) writes nothing.
  if (g.y0 + static_cast<std::int64_t>(g.h) <= first || end <= g.y0) {
    return;
  }
  // For y0=100, h=500, first=300 and 256 rows (end 556), item rows 200..455 are composed (r0=200,
  // r1=456).
  const std::uint32_t r0 =
      g.y0 < first ? static_cast<std::uint32_t>(std::min<std::int64_t>(first - g.y0, g.h)) : 0;
  const std::int64_t r1v = end - g.y0;
  const std::uint32_t r1 =
      r1v > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(r1v, g.h)) : 0;
  if (r1 <= r0) {
    return;
  }
  add_profile(items_blitted, 1);
  const std::string &path = placement.path;
  const SourceSignature sig = source_signature(path);

  std::shared_ptr<SourceEntry> source;
  // Said only when the whole image then loads: else the sheet's failure says why, once.
  std::string source_failure;
  // A PDF's row source is the page's whole render, and so is its full load: a page that could
  // not be rendered (or was refused) is not rendered again, and a turned page, which only the
  // full load draws, is rendered once for it.
  const bool pdf = has_pdf_extension(path);
  // A turned PDF skips its row source, since only the full load draws a turned page.
  if (!(pdf && placement.rotated)) {
    const Clock::time_point t0 = profiling() ? Clock::now() : Clock::time_point{};
    try {
      source = open_raster_source(path, sig);
    } catch (const std::exception &e) {
      // A PDF that cannot be opened fails the sheet here. Other kinds keep the message and try the
      // full load.
      if (pdf) {
        throw std::runtime_error("StripCompositor: cannot read placed image '" + path +
                                 "': " + e.what());
      }
      source_failure = e.what();
    }
    if (profiling()) {
      add_profile(source_open_ns, elapsed_ns(t0));
    }
  }

  if (source) {
    const ImageInfo &meta = source->source->metadata();
    const char *kind = source_kind_name(meta.kind);
    const std::uint64_t pixels = static_cast<std::uint64_t>(meta.width) * meta.height;
    bool large = false;
    // A PDF source always counts as large; codec sources use both thresholds, others the pixel
    // count alone.
    if (meta.kind == ImageKind::Pdf) {
      large = true;
    } else if (meta.kind == ImageKind::Codec) {
      large = std::max<std::uint64_t>(1, meta.channel_count) * pixels > kLargeCodecBytes &&
              pixels >= kLargeSourcePixels;
    } else {
      large = pixels >= kLargeSourcePixels;
    }
    // These variables only produce a warning; they do not change the path chosen.
    for (const char *name :
         {"PELMO_RIP_FORCE_FULL_LOAD_IMAGES", "PELMO_RIP_FORCE_LOW_MEMORY_IMAGES"}) {
      if (parse_env_bool(std::getenv(name))) {
        warn_ignored_rip_output_env_override(name);
      }
    }
    bool native = false;
    std::string mode;
    {
      std::lock_guard lock(source->read_mutex);
      native = source->source->supports_native_rows();
      mode = source->source->row_read_mode();
    }
    // The low-memory path needs native rows, no turn and a large source. When it returns false,
    // the full load below is used.
    if (native && !placement.rotated && large) {
      if (compose_rows_lowmem(placement, g, sig, *source, strip, r0, r1, worker)) {
        return;
      }
    } else if (native && !placement.rotated) {
      log.log(LogLevel::Debug, "StripCompositor: ", kind, " source ", meta.width, "x", meta.height,
              " below large-source threshold; using full-load path for '", path, "'");
    } else if (!native) {
      log.log(LogLevel::Debug, "StripCompositor: ", kind, " low-memory unavailable for '", path,
              "': ", mode);
    } else {
      log.log(LogLevel::Debug, "StripCompositor: ", kind, " low-memory fallback for rotated item '",
              path, "': rotated mapping currently uses full-load path");
    }
    // The row source is released and dropped from the cache before the whole image is loaded.
    drop_source(sig, source);
    source.reset();
  }

  std::shared_ptr<const LoadedImage> image;
  try {
    image = load_image(path, sig);
  } catch (const std::exception &e) {
    // A hole in the print is worse than a failed sheet: the source may be deleted afterwards.
    // The failure carries the reason; a warning before it would only say it twice.
    throw std::runtime_error("StripCompositor: cannot read placed image '" + path +
                             "': " + e.what());
  }
  if (!image) {
    throw std::runtime_error("StripCompositor: cannot read placed image '" + path + "'");
  }
  // The source's failure is reported only once the full load has worked; otherwise the thrown
  // error is all that is said.
  if (!source_failure.empty()) {
    log.warn("StripCompositor: cannot open raster source: ", path, ": ", source_failure);
  }
  check_image(*image);
  add_profile(full_load_items, 1);

  // An unscaled, unturned item without a profile is copied row by row as cheaply as a prepared
  // raster would be, so none is built for it.
  const bool direct = config_.direct_unscaled_rows && !placement.rotated && g.w == image->width &&
                      g.h == image->height && !icc_active();
  // The direct case skips preparation. A missing raster or a refused blit falls through to
  // composing rows into the strip.
  if (auto raster = direct ? nullptr : prepare_item(placement, sig, g.w, g.h, worker)) {
    std::uint64_t count = 0;
    if (blit_prepared(*raster, g, strip, strip.first_row,
                      static_cast<std::uint32_t>(std::min<std::int64_t>(end, UINT32_MAX)), r0, r1,
                      count)) {
      add_profile(pixels_written, count);
      return;
    }
  }

  // Same setup order as prepare_item, for the direct compose.
  ItemSetup s;
  describe(*image, placement.rotated, g.w, g.h, config_, s);
  if (s.sw == 0 || s.sh == 0) {
    return;
  }
  setup_icc(*this, s, worker);
  make_taps(s, config_.direct_unscaled_rows);
  finish_white_flags(config_, s, classify_white(sig, image.get(), nullptr));
  const SourceView view{image->pixels.data(), image->white_coverage.data(), 0, image->height};
  add_profile(pixels_written, compose_into_strip(*this, s, view, worker, g, strip, r0, r1));
}

// Reads in one call the window of source rows that item rows r0..r1 sample, under the entry's
// lock. It builds coverage from the white channel (inverted) or alpha, else 255, then composes
// from that window. Returns false, with nothing written, on empty metadata, an empty window, a
// failed read or a short read.
bool StripCompositor::compose_rows_lowmem(const Placement &placement, const ItemRect &g,
                                          const SourceSignature &sig, SourceEntry &entry,
                                          ComposedStrip &strip, std::uint32_t r0, std::uint32_t r1,
                                          WorkerIcc *worker) {
  Logger &log = Logger::instance();
  const ImageInfo &meta = entry.source->metadata();
  if (meta.width == 0 || meta.height == 0 || meta.channel_count == 0) {
    return false;
  }
  const char *kind = source_kind_name(meta.kind);
  ItemSetup s;
  // Passed as unturned: this path is only reached for unturned items.
  describe(meta, false, g.w, g.h, config_, s);
  setup_icc(*this, s, worker);
  make_taps(s, config_.direct_unscaled_rows);

  // With box-averaged white the window comes from the box spans; otherwise it comes from the
  // bilinear taps.
  std::uint32_t lo = UINT32_MAX;
  std::uint32_t hi = 0;
  for (std::uint32_t r = r0; r < r1; ++r) {
    if (s.white_area) {
      const BoxSpan span = box_span(r, s.dst_h, s.sh);
      lo = std::min(lo, span.lo);
      // A span's hi is exclusive, so its last row is hi-1.
      hi = std::max(hi, span.hi == 0 ? 0 : span.hi - 1);
    }
    const BilinearTap t = bilinear_tap(r, s.dst_h, s.sh);
    if (!s.white_area) {
      lo = std::min(lo, t.i0);
      hi = std::max(hi, t.i1);
    }
  }
  if (lo > hi || lo >= s.hs) {
    return false;
  }
  // Clamped so the read never asks past the last source row.
  hi = std::min(hi, s.hs - 1);
  const std::uint32_t count = hi - lo + 1;
  log.log(LogLevel::Debug, "StripCompositor: ", kind, " low-memory row path active for '",
          placement.path, "' y=", lo, "..", hi);

  std::vector<std::uint8_t> rows;
  std::string error;
  bool ok = false;
  std::string mode;
  {
    const Clock::time_point t0 = profiling() ? Clock::now() : Clock::time_point{};
    std::lock_guard lock(entry.read_mutex);
    ok = entry.source->read_rows(lo, count, rows, &error);
    mode = entry.source->row_read_mode();
    if (profiling()) {
      add_profile(source_read_ns, elapsed_ns(t0));
    }
  }
  const std::size_t window_pixels = static_cast<std::size_t>(count) * s.ws;
  if (ok && rows.size() < window_pixels * s.n) {
    ok = false;
    error = "short row read";
  }
  if (!ok) {
    log.warn("StripCompositor: ", kind, " low-memory row read fallback for '", placement.path,
             "': ", error.empty() ? std::string("unknown row-read error") : error, " [", mode, "]");
    return false;
  }
  add_profile(lowmem_items, 1);

  std::vector<std::uint8_t> coverage(window_pixels, 255);
  const int white = role_index(meta, ChannelRole::White);
  const int alpha = role_index(meta, ChannelRole::Alpha);
  if (white >= 0 && static_cast<std::uint32_t>(white) < s.n) {
    for (std::size_t i = 0; i < window_pixels; ++i) {
      // White is inverted into coverage: a white sample of 0 gives coverage 255.
      coverage[i] =
          static_cast<std::uint8_t>(255 - rows[i * s.n + static_cast<std::size_t>(white)]);
    }
  } else if (alpha >= 0 && static_cast<std::uint32_t>(alpha) < s.n) {
    for (std::size_t i = 0; i < window_pixels; ++i) {
      coverage[i] = rows[i * s.n + static_cast<std::size_t>(alpha)];
    }
  }
  // Classified from the row source entry, since no loaded image exists on this path.
  finish_white_flags(config_, s, classify_white(sig, nullptr, &entry));
  // The view starts at source row lo, so row_term subtracts it when indexing the window.
  const SourceView view{rows.data(), coverage.data(), lo, count};
  add_profile(pixels_written, compose_into_strip(*this, s, view, worker, g, strip, r0, r1));
  return true;
}

} // namespace pelmo
