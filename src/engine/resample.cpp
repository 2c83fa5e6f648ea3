/*
 * Resamples 8-bit source channel rows onto the device grid and maps them through a 256-entry ink
 * curve to floats clamped to 0..255. build_resample_tables (or prepare_resample_tables, which
 * skips a rebuild for the same widths) computes each device column's source span and overlap
 * weights. Where every span covers at most two columns, it also fills two-tap arrays, and where
 * each block of 8 columns stays within 8 source columns, permute lanes for an AVX2 kernel. A row
 * then goes through resample_row_horizontal or its fast variant, and resample_row_vertical blends
 * the horizontally resampled rows a device row's footprint covers. strip_device_rows and
 * vertical_footprint tie strips of source rows to sheet device rows, and the nearest-sampling
 * functions point-sample instead.
 */
#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/kernel_attributes.h"

namespace pelmo {
namespace {

constexpr double kMaxU32 = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

// Curve values reach the screen as 0..255; NaN counts as no ink.
inline float clamp_ink(float v) { return v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f; }

// Every lookup indexes the curve with a source byte, so 256 entries cover all values.
void require_curve(std::span<const float> curve, const char *op) {
  if (curve.size() != 256) {
    throw std::invalid_argument(std::string(op) + ": curve must hold 256 entries");
  }
}

// round(count / scale) in single precision, as a double holding an exact integer.
double rounded_ratio(std::uint64_t count, float scale) {
  // Example: count 1000 at scale 0.5 gives 2000.0.
  return static_cast<double>(std::round(static_cast<float>(count) / scale));
}

std::uint32_t to_u32_checked(double v, const char *op) {
  // Written negated so that a NaN also throws instead of reaching the cast.
  if (!(v <= kMaxU32)) {
    throw std::overflow_error(std::string(op) + ": device size exceeds 32 bits");
  }
  return v > 0.0 ? static_cast<std::uint32_t>(v) : 0u;
}

void require_scale(float scale, const char *op) {
  // The negated comparison rejects NaN as well as zero and negatives; isfinite rejects +infinity.
  if (!(scale > 0.0f) || !std::isfinite(scale)) {
    throw std::invalid_argument(std::string(op) + ": scale must be finite and > 0");
  }
}

// dst += w * src over n floats. Fixed-length blocks (no scalar epilogue) and __restrict let
// the loop vectorise at -O2; the tail runs plainly.
constexpr std::size_t kAxpyBlock = 32;

inline void add_weighted_block(float *__restrict dst, const float *__restrict src, float w) {
  for (std::size_t x = 0; x < kAxpyBlock; ++x) {
    dst[x] += w * src[x];
  }
}

void add_weighted_row(float *dst, const float *src, float w, std::size_t n) {
  std::size_t x = 0;
  // Example: n = 70 runs two blocks over columns 0..63, then the scalar tail does 64..69.
  for (; x + kAxpyBlock <= n; x += kAxpyBlock) {
    add_weighted_block(dst + x, src + x, w);
  }
  for (; x < n; ++x) {
    dst[x] += w * src[x];
  }
}

constexpr std::uint32_t kLanes = 8;

// For each full block of 8 device columns, base is the first column's tap0, and every tap of the
// block must fall in base..base+7 because one 8-float load from base feeds both permutes. Example:
// sx = 0.5 gives block 0 taps 0..3, which fit. sx = 1.5 gives column 7 taps 10 and 11, which do
// not. On any miss the block tables are cleared and permute_blocks keeps the false that
// build_resample_tables set. Columns past the last full block are left to two_tap_row.
void build_permute_blocks(ResampleTables &t, std::uint32_t dev_w) {
  const std::uint32_t blocks = dev_w / kLanes;
  t.block_base.assign(blocks, 0);
  t.lane0.assign(std::size_t{blocks} * kLanes, 0);
  t.lane1.assign(std::size_t{blocks} * kLanes, 0);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::int32_t base = t.tap0[std::size_t{b} * kLanes];
    t.block_base[b] = base;
    for (std::uint32_t k = 0; k < kLanes; ++k) {
      const std::size_t x = std::size_t{b} * kLanes + k;
      const std::int32_t l0 = t.tap0[x] - base;
      const std::int32_t l1 = t.tap1[x] - base;
      if (l0 < 0 || l1 < 0 || l0 >= static_cast<std::int32_t>(kLanes) ||
          l1 >= static_cast<std::int32_t>(kLanes)) {
        t.block_base.clear();
        t.lane0.clear();
        t.lane1.clear();
        return;
      }
      t.lane0[x] = static_cast<std::uint8_t>(l0);
      t.lane1[x] = static_cast<std::uint8_t>(l1);
    }
  }
  // Set only once every block has passed.
  t.permute_blocks = true;
}

// The two-tap sum with plain multiplies and adds and the clamp as max then min, which give what
// clamp_ink gives for finite sums.
__attribute__((target("avx2"))) void two_tap_blocks_avx2(const float *values,
                                                         const ResampleTables &t, float *out) {
  const auto blocks = static_cast<std::uint32_t>(t.block_base.size());
  const __m256 zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(255.0f);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::size_t x = std::size_t{b} * kLanes;
    // Loads 8 curve values from the block base, up to 7 floats past src_w; those lanes are never
    // selected because every tap is below src_w, and kHorizontalScratchPad keeps the load inside
    // scratch.
    const __m256 v = _mm256_loadu_ps(values + t.block_base[b]);
    // Widens the 8 byte lane indices to the 32-bit indices that permutevar8x32 takes.
    const __m256i i0 = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(t.lane0.data() + x)));
    const __m256i i1 = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(t.lane1.data() + x)));
    // Multiplies then adds without fusing, matching the order two_tap_row uses.
    const __m256 a = _mm256_mul_ps(_mm256_permutevar8x32_ps(v, i0), _mm256_loadu_ps(&t.weight0[x]));
    const __m256 c = _mm256_mul_ps(_mm256_permutevar8x32_ps(v, i1), _mm256_loadu_ps(&t.weight1[x]));
    const __m256 acc = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(a, c), zero), top);
    _mm256_storeu_ps(out + x, acc);
  }
}

bool have_avx2() {
  // The static local runs the CPU query once, on first use.
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}

PELMO_GCC_OPTIMIZE("no-tree-vectorize")
void curve_row(const std::uint8_t *__restrict src, const float *__restrict lut,
               float *__restrict out, std::uint32_t n) {
  // Applies the curve once per source column, so the two-tap kernels read floats instead of
  // looking up the curve twice per device column.
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = lut[src[i]];
  }
}

// The sum in the order of the general kernel: 0 + a is a for a >= 0, and a one-column footprint
// adds a second product of weight 0. No fused multiply-add, which would round differently.
__attribute__((target_clones("avx512f", "avx2", "default")))
PELMO_GCC_OPTIMIZE("fp-contract=off") void two_tap_row(const float *__restrict values,
                                                       const std::int32_t *__restrict tap0,
                                                       const std::int32_t *__restrict tap1,
                                                       const float *__restrict w0,
                                                       const float *__restrict w1,
                                                       float *__restrict out, std::uint32_t n) {
  for (std::uint32_t x = 0; x < n; ++x) {
    // For one-column spans, tap1 repeats tap0 with weight 0. Adding that zero product leaves the
    // sum unchanged for a finite curve value, which is why the fast path needs a finite curve.
    const float acc = values[tap0[x]] * w0[x] + values[tap1[x]] * w1[x];
    out[x] = clamp_ink(acc);
  }
}

// The footprint's rows weighted by their overlap, summed in row order.
template <class RowAt>
void blend_rows(const VerticalFootprint &fp, RowAt row_at, std::uint32_t dev_w, float *out) {
  // Zeroed first because add_weighted_row accumulates into out.
  std::fill_n(out, dev_w, 0.0f);
  const float len = fp.b - fp.a;
  for (std::int64_t j = fp.first; j <= fp.last; ++j) {
    const float fj = static_cast<float>(j);
    // The overlap of row j's interval [j, j+1) with [a, b), over the clipped length, so weights
    // sum to about 1 even when the buffer clipped the footprint. Example: a = 2.5, b = 4 gives row
    // 2 a weight of 1/3 and row 3 a weight of 2/3.
    const float w = std::max(0.0f, std::min(fp.b, fj + 1.0f) - std::max(fp.a, fj)) / len;
    add_weighted_row(out, row_at(j), w, dev_w);
  }
}

// One device row from source row `row`: the nearest source column of every device column through
// the curve.
void sample_columns_nearest(const std::uint8_t *row, std::uint32_t src_w, std::uint32_t dev_w,
                            std::span<const float> curve, std::span<float> out) {
  for (std::uint32_t x = 0; x < dev_w; ++x) {
    out[x] = clamp_ink(curve[row[nearest_source_index(x, dev_w, src_w)]]);
  }
}

} // namespace

float resample_scale(std::uint32_t src_dpi, std::uint32_t dev_dpi) {
  if (src_dpi == 0 || dev_dpi == 0) {
    throw std::invalid_argument("resample_scale: resolutions must be > 0");
  }
  // Example: 600 source dpi over 300 device dpi gives 2.0 source pixels per dot.
  return static_cast<float>(src_dpi) / static_cast<float>(dev_dpi);
}

std::uint32_t device_extent(std::uint32_t src_count, float scale) {
  require_scale(scale, "device_extent");
  const double n = rounded_ratio(src_count, scale);
  // Very small sources still get one dot. Example: 1 pixel at scale 4 rounds 0.25 to 0, raised to
  // 1.
  return std::max<std::uint32_t>(1, to_u32_checked(n, "device_extent"));
}

StripDeviceRows strip_device_rows(std::uint32_t row_off, std::uint32_t rows, std::uint32_t total,
                                  float sy) {
  require_scale(sy, "strip_device_rows");
  StripDeviceRows r;
  r.dev_total = device_extent(total, sy);
  const double dev_total = r.dev_total;
  // Both ends round the same boundary formula, so adjacent strips meet. Example: sy = 2, row_off =
  // 10, rows = 5 gives r0 = 5, r1 = round(7.5) = 8, so first is 5 and count is 3, and the next
  // strip at row_off 15 starts at 8.
  const double r0 = std::min(dev_total, rounded_ratio(row_off, sy));
  const double r1 = rounded_ratio(static_cast<std::uint64_t>(row_off) + rows, sy);
  r.first = static_cast<std::uint32_t>(r0);
  // r1 is raised to r0 and capped at dev_total, so count is never negative and never runs past the
  // sheet.
  r.count = static_cast<std::uint32_t>(std::min(dev_total, std::max(r1, r0)) - r0);
  return r;
}

void build_resample_tables(ResampleTables &tables, std::uint32_t src_w, std::uint32_t dev_w,
                           float sx) {
  require_scale(sx, "build_resample_tables");
  // Span starts and taps are int32, so the source width must fit in 31 bits.
  if (src_w > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::overflow_error("build_resample_tables: source width exceeds 31 bits");
  }
  tables.spans.clear();
  tables.weights.clear();
  tables.two_taps = false;
  tables.tap0.clear();
  tables.tap1.clear();
  tables.weight0.clear();
  tables.weight1.clear();
  tables.permute_blocks = false;
  tables.block_base.clear();
  tables.lane0.clear();
  tables.lane1.clear();
  // The widths are set only at the end, so tables left by a throw part-way do not match the
  // requested nonzero widths in prepare_resample_tables.
  tables.src_w = 0;
  tables.dev_w = 0;
  tables.spans.resize(dev_w);
  // Spans overlap by at most one column, so src_w + dev_w bounds the weights as well.
  const double per_span = std::ceil(static_cast<double>(sx)) + 1.0;
  const double reserve = std::min(per_span * dev_w, static_cast<double>(src_w) + dev_w);
  tables.weights.reserve(static_cast<std::size_t>(reserve));

  const float w = static_cast<float>(src_w);
  for (std::uint32_t i = 0; i < dev_w; ++i) {
    const float a = std::clamp(static_cast<float>(i) * sx, 0.0f, w);
    // i + 1 is formed in 64 bits so it cannot wrap at the largest i. Clamping to [0, src_w] gives
    // columns past the source empty or shortened spans.
    const float b = std::clamp(static_cast<float>(static_cast<std::uint64_t>(i) + 1) * sx, 0.0f, w);
    ResampleSpan &span = tables.spans[i];
    // Set before the empty-span skip so every span has an offset.
    span.weight_offset = static_cast<std::int64_t>(tables.weights.size());
    if (b <= a) {
      continue;
    }
    const auto start = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(a)), 0);
    const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(b)), src_w);
    const std::int64_t count = std::max<std::int64_t>(0, end - start);
    span.start = static_cast<std::int32_t>(start);
    span.count = static_cast<std::int32_t>(count);
    const float len = b - a;
    for (std::int64_t j = start; j < start + count; ++j) {
      const float fj = static_cast<float>(j);
      const float overlap = std::min(b, fj + 1.0f) - std::max(a, fj);
      // Example: sx = 1.5, i = 1 gives a = 1.5, b = 3, start 1, count 2, with weights 0.5/1.5 =
      // 1/3 and 1/1.5 = 2/3.
      tables.weights.push_back(std::max(0.0f, overlap) / len);
    }
  }
  // With src_w 0 every span is empty, so the general kernel handles it and writes zeros.
  tables.two_taps = src_w > 0;
  for (const ResampleSpan &span : tables.spans) {
    tables.two_taps = tables.two_taps && span.count <= 2;
  }
  if (tables.two_taps) {
    tables.tap0.assign(dev_w, 0);
    tables.tap1.assign(dev_w, 0);
    tables.weight0.assign(dev_w, 0.0f);
    tables.weight1.assign(dev_w, 0.0f);
    for (std::uint32_t i = 0; i < dev_w; ++i) {
      const ResampleSpan &span = tables.spans[i];
      const float *wt = tables.weights.data() + span.weight_offset;
      tables.tap0[i] = span.start;
      // Empty spans keep start 0 with both weights 0.
      tables.tap1[i] = span.count == 2 ? span.start + 1 : span.start;
      tables.weight0[i] = span.count >= 1 ? wt[0] : 0.0f;
      tables.weight1[i] = span.count == 2 ? wt[1] : 0.0f;
    }
    build_permute_blocks(tables, dev_w);
  }
  tables.src_w = src_w;
  tables.dev_w = dev_w;
}

bool prepare_resample_tables(ResampleTables &tables, std::uint32_t src_w, std::uint32_t dev_w,
                             float sx) {
  // The scale is not part of the match, so the same widths reuse the tables whatever sx is passed.
  if (tables.src_w == src_w && tables.dev_w == dev_w && tables.spans.size() == dev_w) {
    return false;
  }
  build_resample_tables(tables, src_w, dev_w, sx);
  return true;
}

void resample_row_horizontal(const ResampleTables &tables, std::span<const std::uint8_t> src,
                             std::span<float> out, std::span<const float> curve) {
  require_curve(curve, "resample_row_horizontal");
  if (src.size() < tables.src_w || out.size() < tables.dev_w ||
      tables.spans.size() < tables.dev_w) {
    throw std::invalid_argument("resample_row_horizontal: row buffers smaller than the tables");
  }
  const ResampleSpan *spans = tables.spans.data();
  const float *weights = tables.weights.data();
  const float *lut = curve.data();
  const std::uint8_t *row = src.data();
  for (std::uint32_t x = 0; x < tables.dev_w; ++x) {
    const ResampleSpan &s = spans[x];
    // A device column with no source overlap gets no ink.
    if (s.count < 1) {
      out[x] = 0.0f;
      continue;
    }
    const std::uint8_t *px = row + s.start;
    const float *wt = weights + s.weight_offset;
    float acc = 0.0f;
    for (std::int32_t k = 0; k < s.count; ++k) {
      // Accumulates from 0 in column order; two_tap_row reproduces this order for spans of up to
      // two columns.
      acc += lut[px[k]] * wt[k];
    }
    out[x] = clamp_ink(acc);
  }
}

VerticalFootprint vertical_footprint(std::uint32_t rows, std::uint32_t dev_row, float sy,
                                     std::uint32_t row_off) {
  VerticalFootprint fp;
  const float n = static_cast<float>(rows);
  const float off = static_cast<float>(row_off);
  // The footprint in buffer coordinates: the sheet device row times sy, less row_off, clipped to
  // [0, rows]. Example: sy = 2, dev_row = 6, row_off = 10, rows = 5 gives a = 2, b = 4, first = 2,
  // last = 3.
  fp.a = std::clamp(static_cast<float>(dev_row) * sy - off, 0.0f, n);
  fp.b =
      std::clamp(static_cast<float>(static_cast<std::uint64_t>(dev_row) + 1) * sy - off, 0.0f, n);
  fp.first = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(fp.a)), 0);
  fp.last = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(fp.b)), rows) - 1;
  return fp;
}

void blend_footprint_rows(const VerticalFootprint &fp, const float *const *rows,
                          std::uint32_t dev_w, float *out) {
  blend_rows(
      fp, [&](std::int64_t j) { return rows[j - fp.first]; }, dev_w, out);
}

void resample_row_horizontal_fast(const ResampleTables &tables, std::span<const std::uint8_t> src,
                                  std::span<float> out, std::span<const float> curve,
                                  std::span<float> scratch) {
  // Without two-tap tables, the general kernel does the whole row.
  if (!tables.two_taps) {
    resample_row_horizontal(tables, src, out, curve);
    return;
  }
  require_curve(curve, "resample_row_horizontal_fast");
  if (src.size() < tables.src_w || out.size() < tables.dev_w ||
      scratch.size() < std::size_t{tables.src_w} + kHorizontalScratchPad ||
      tables.tap0.size() < tables.dev_w) {
    throw std::invalid_argument(
        "resample_row_horizontal_fast: row buffers smaller than the tables");
  }
  curve_row(src.data(), curve.data(), scratch.data(), tables.src_w);
  std::uint32_t done = 0;
  // The permute path covers only full blocks of 8; two_tap_row continues from the column it
  // reached.
  if (tables.permute_blocks && have_avx2()) {
    two_tap_blocks_avx2(scratch.data(), tables, out.data());
    done = static_cast<std::uint32_t>(tables.block_base.size()) * kLanes;
  }
  // Without the permute path, done is 0 and two_tap_row does every column.
  two_tap_row(scratch.data(), tables.tap0.data() + done, tables.tap1.data() + done,
              tables.weight0.data() + done, tables.weight1.data() + done, out.data() + done,
              tables.dev_w - done);
}

void resample_row_vertical(std::span<const float> horizontal, std::uint32_t rows,
                           std::uint32_t dev_w, std::uint32_t dev_row, float sy,
                           std::uint32_t row_off, std::span<float> out) {
  if (horizontal.size() < static_cast<std::uint64_t>(rows) * dev_w || out.size() < dev_w) {
    throw std::invalid_argument("resample_row_vertical: buffers smaller than rows x dev_w");
  }
  const VerticalFootprint fp = vertical_footprint(rows, dev_row, sy, row_off);
  float *dst = out.data();
  if (fp.empty()) {
    std::fill_n(dst, dev_w, 0.0f);
    return;
  }
  const float *base = horizontal.data();
  // A single row gets weight len / len = 1, so copying gives what blending would.
  if (fp.first == fp.last) {
    std::copy_n(base + static_cast<std::size_t>(fp.first) * dev_w, dev_w, dst);
    return;
  }
  blend_rows(
      fp, [&](std::int64_t j) { return base + static_cast<std::size_t>(j) * dev_w; }, dev_w, dst);
}

std::uint32_t nearest_source_index(std::uint32_t i, std::uint32_t n_dst, std::uint32_t n_src) {
  // With no device samples, or only one source sample, index 0 is the answer.
  if (n_dst == 0 || n_src < 2) {
    return 0;
  }
  const double scale = static_cast<double>(n_src) / static_cast<double>(n_dst);
  // Aligns sample centres. Example: n_src = 4, n_dst = 2 maps i = 0 to 0.5, which rounds to 1, and
  // i = 1 to 2.5, which rounds to 3.
  const double p = scale * (static_cast<double>(i) + 0.5) - 0.5;
  return static_cast<std::uint32_t>(std::round(std::clamp(p, 0.0, static_cast<double>(n_src - 1))));
}

void sample_row_nearest(std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h,
                        std::uint32_t dev_w, std::uint32_t dev_h, std::uint32_t dev_row,
                        std::span<const float> curve, std::span<float> out) {
  require_curve(curve, "sample_row_nearest");
  if (src_w == 0 || src_h == 0 || src.size() < static_cast<std::uint64_t>(src_w) * src_h ||
      out.size() < dev_w) {
    throw std::invalid_argument("sample_row_nearest: invalid source buffer");
  }
  // The row is picked by nearest sampling down the height, and then each column the same way
  // across.
  const std::uint32_t sr = nearest_source_index(dev_row, dev_h, src_h);
  const std::uint8_t *row = src.data() + static_cast<std::size_t>(sr) * src_w;
  sample_columns_nearest(row, src_w, dev_w, curve, out);
}

void sample_row_nearest(std::span<const std::uint8_t> strip, std::uint32_t src_w,
                        std::uint32_t rows, std::uint32_t row_off, std::uint32_t total,
                        std::uint32_t dev_w, std::uint32_t dev_total, std::uint32_t sheet_dev_row,
                        std::span<const float> curve, std::span<float> out) {
  require_curve(curve, "sample_row_nearest");
  if (src_w == 0 || rows == 0 || strip.size() < static_cast<std::uint64_t>(src_w) * rows ||
      out.size() < dev_w) {
    throw std::invalid_argument("sample_row_nearest: invalid source strip");
  }
  const std::uint64_t sheet_row = nearest_source_index(sheet_dev_row, dev_total, total);
  const std::uint64_t lo = row_off;
  const std::uint64_t hi = lo + rows - 1;
  // Sheet rows outside the strip fall back to its nearest edge row; rows is at least 1, so hi is
  // never below lo.
  const std::uint64_t local = std::clamp(sheet_row, lo, hi) - lo;
  const std::uint8_t *row = strip.data() + local * src_w;
  sample_columns_nearest(row, src_w, dev_w, curve, out);
}

} // namespace pelmo
