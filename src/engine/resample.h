#pragma once

// Resampling of source-resolution channel planes onto the device grid: an area (box) sampler
// built from cached horizontal spans plus a vertical pass, and a nearest-source sampler.
// Kernels work on one row; the caller decides threads and owns the buffers.

#include <cstdint>
#include <span>
#include <vector>

namespace pelmo {

// One device column's footprint in the source row.
struct ResampleSpan {
  std::int32_t start = 0;
  std::int32_t count = 0;
  std::int64_t weight_offset = 0;
};

// Horizontal tables of one (src_w, dev_w) pair; shared read-only by all channels.
struct ResampleTables {
  std::vector<ResampleSpan> spans;
  std::vector<float> weights;
  // When no footprint covers more than two source columns: both columns and weights of every
  // device column, the second weight 0 where one column is covered, for the two-tap kernel.
  bool two_taps = false;
  std::vector<std::int32_t> tap0;
  std::vector<std::int32_t> tap1;
  std::vector<float> weight0;
  std::vector<float> weight1;
  // Two-tap tables whose every block of 8 device columns reads at most 8 source columns from
  // block_base: the columns as lanes from there, so a block is two permutes of one load.
  bool permute_blocks = false;
  std::vector<std::int32_t> block_base;
  std::vector<std::uint8_t> lane0;
  std::vector<std::uint8_t> lane1;
  std::uint32_t src_w = 0;
  std::uint32_t dev_w = 0;
};

// Device rows covered by one strip of source rows.
struct StripDeviceRows {
  std::uint32_t dev_total = 0; // device rows of the whole sheet
  std::uint32_t first = 0;     // sheet device row of the strip's device row 0
  std::uint32_t count = 0;     // device rows of the strip
};

// Source pixels per device dot: src_dpi / dev_dpi in single precision.
float resample_scale(std::uint32_t src_dpi, std::uint32_t dev_dpi);

// max(1, round(src_count / scale)): device width, or device height of a whole buffer.
std::uint32_t device_extent(std::uint32_t src_count, float scale);

// Device rows of the strip [row_off, row_off + rows) of a sheet of `total` source rows; adjacent
// strips meet without gap or overlap.
StripDeviceRows strip_device_rows(std::uint32_t row_off, std::uint32_t rows, std::uint32_t total,
                                  float sy);

// Rebuilds the horizontal tables for (src_w, dev_w) at `sx` source columns per device column.
void build_resample_tables(ResampleTables &tables, std::uint32_t src_w, std::uint32_t dev_w,
                           float sx);

// Builds the tables unless they were built for exactly this pair; true when rebuilt.
bool prepare_resample_tables(ResampleTables &tables, std::uint32_t src_w, std::uint32_t dev_w,
                             float sx);

// One source row (tables.src_w bytes) through the 256-entry curve and the spans into
// tables.dev_w floats, clamped to 0..255.
void resample_row_horizontal(const ResampleTables &tables, std::span<const std::uint8_t> src,
                             std::span<float> out, std::span<const float> curve);

// Floats of scratch that resample_row_horizontal_fast needs past the source width.
inline constexpr std::uint32_t kHorizontalScratchPad = 8;

// As resample_row_horizontal for a curve of finite values, with `scratch` of at least
// tables.src_w + kHorizontalScratchPad floats; with two-tap tables the curve is applied once per
// source column.
void resample_row_horizontal_fast(const ResampleTables &tables, std::span<const std::uint8_t> src,
                                  std::span<float> out, std::span<const float> curve,
                                  std::span<float> scratch);

// Source rows [first, last] of a buffer of `rows` rows whose first is source row row_off, read by
// sheet device row dev_row at `sy`; [a, b) is its footprint clipped to the buffer. Empty when the
// footprint misses the buffer.
struct VerticalFootprint {
  float a = 0.0f;
  float b = 0.0f;
  std::int64_t first = 0;
  std::int64_t last = -1;
  bool empty() const { return b <= a || first > last; }
};
VerticalFootprint vertical_footprint(std::uint32_t rows, std::uint32_t dev_row, float sy,
                                     std::uint32_t row_off);

// Blends the footprint's rows (rows[k] is buffer row first + k, dev_w floats each) into out as
// resample_row_vertical does; for a footprint of two rows or more.
void blend_footprint_rows(const VerticalFootprint &fp, const float *const *rows,
                          std::uint32_t dev_w, float *out);

// Sheet device row `dev_row` from `rows` horizontally resampled rows of dev_w floats each, the
// first being source row `row_off`. Footprints are clipped to the buffer and renormalised.
void resample_row_vertical(std::span<const float> horizontal, std::uint32_t rows,
                           std::uint32_t dev_w, std::uint32_t dev_row, float sy,
                           std::uint32_t row_off, std::span<float> out);

// Nearest source index of device index i when n_src samples are spread over n_dst.
std::uint32_t nearest_source_index(std::uint32_t i, std::uint32_t n_dst, std::uint32_t n_src);

// One device row of a whole buffer by nearest sampling.
void sample_row_nearest(std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h,
                        std::uint32_t dev_w, std::uint32_t dev_h, std::uint32_t dev_row,
                        std::span<const float> curve, std::span<float> out);

// One sheet device row of a strip by nearest sampling; the source row is clamped into the strip.
void sample_row_nearest(std::span<const std::uint8_t> strip, std::uint32_t src_w,
                        std::uint32_t rows, std::uint32_t row_off, std::uint32_t total,
                        std::uint32_t dev_w, std::uint32_t dev_total, std::uint32_t sheet_dev_row,
                        std::span<const float> curve, std::span<float> out);

} // namespace pelmo
