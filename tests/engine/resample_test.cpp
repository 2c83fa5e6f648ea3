#include "engine/resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace pelmo {
namespace {

std::vector<float> identity_curve() {
  std::vector<float> c(256);
  std::iota(c.begin(), c.end(), 0.0f);
  return c;
}

constexpr float kSx300to720 = 300.0f / 720.0f;
constexpr float kSy300to1800 = 300.0f / 1800.0f;

TEST(ResampleGeometry, DefaultResolutionsGiveDeviceGrid) {
  EXPECT_FLOAT_EQ(resample_scale(300, 720), kSx300to720);
  EXPECT_EQ(device_extent(1000, resample_scale(300, 720)), 2400u);
  EXPECT_EQ(device_extent(500, resample_scale(300, 1800)), 3000u);
  EXPECT_EQ(device_extent(0, 2.0f), 1u); // never below one dot
  EXPECT_EQ(device_extent(5, 2.0f), 3u); // 2.5 rounds half away from zero
  EXPECT_THROW(device_extent(1, 0.0f), std::invalid_argument);
  EXPECT_THROW(device_extent(0xFFFFFFFFu, 1e-6f), std::overflow_error);
  EXPECT_THROW(resample_scale(0, 720), std::invalid_argument);
}

TEST(ResampleGeometry, AdjacentStripsMeetWithoutGapOrOverlap) {
  const StripDeviceRows top = strip_device_rows(0, 100, 200, kSy300to1800);
  const StripDeviceRows bottom = strip_device_rows(100, 100, 200, kSy300to1800);
  EXPECT_EQ(top.dev_total, 1200u);
  EXPECT_EQ(top.first, 0u);
  EXPECT_EQ(top.count, 600u);
  EXPECT_EQ(bottom.first, 600u);
  EXPECT_EQ(bottom.count, 600u);

  // Uneven scale: strips of any split still tile the sheet's device rows exactly.
  const float sy = 300.0f / 720.0f;
  const std::uint32_t total = 997;
  std::uint32_t next = 0;
  for (std::uint32_t off = 0; off < total; off += 37) {
    const std::uint32_t rows = std::min<std::uint32_t>(37, total - off);
    const StripDeviceRows s = strip_device_rows(off, rows, total, sy);
    EXPECT_EQ(s.first, next) << "strip at " << off;
    next = s.first + s.count;
  }
  EXPECT_EQ(next, device_extent(total, sy));
}

TEST(ResampleGeometry, StripPastTheSheetEndHasNoDeviceRows) {
  // 10 source rows at sy = 6 give 2 device rows; a strip at row 9 starts at device row 2.
  const StripDeviceRows s = strip_device_rows(9, 1, 10, 6.0f);
  EXPECT_EQ(s.dev_total, 2u);
  EXPECT_EQ(s.first, 2u);
  EXPECT_EQ(s.count, 0u);
}

struct SpanCase {
  std::uint32_t src_w;
  float sx;
};

TEST(ResampleTables, SpansCoverFootprintsWithWeightsSummingToOne) {
  const std::array cases = {SpanCase{1000, kSx300to720}, SpanCase{7, kSx300to720},
                            SpanCase{9, 2.5f},           SpanCase{1, kSx300to720},
                            SpanCase{13, 1.0f},          SpanCase{100, 3.0f}};
  for (const SpanCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "src_w=" << c.src_w << " sx=" << c.sx);
    ResampleTables t;
    const std::uint32_t dev_w = device_extent(c.src_w, c.sx);
    build_resample_tables(t, c.src_w, dev_w, c.sx);
    ASSERT_EQ(t.spans.size(), dev_w);
    EXPECT_EQ(t.src_w, c.src_w);
    EXPECT_EQ(t.dev_w, dev_w);
    std::int64_t next_weight = 0;
    for (std::uint32_t i = 0; i < dev_w; ++i) {
      const ResampleSpan &s = t.spans[i];
      ASSERT_EQ(s.weight_offset, next_weight) << "column " << i;
      ASSERT_GE(s.count, 1) << "column " << i;
      ASSERT_LE(static_cast<std::uint32_t>(s.start + s.count), c.src_w);
      float sum = 0.0f;
      for (std::int32_t k = 0; k < s.count; ++k) {
        sum += t.weights[static_cast<std::size_t>(s.weight_offset + k)];
      }
      EXPECT_NEAR(sum, 1.0f, 1e-5f) << "column " << i;
      next_weight += s.count;
    }
    EXPECT_EQ(static_cast<std::size_t>(next_weight), t.weights.size());
  }
}

TEST(ResampleTables, DefaultScaleColumnOneReadsOnlySourceColumnZero) {
  ResampleTables t;
  build_resample_tables(t, 1000, 2400, kSx300to720);
  EXPECT_EQ(t.spans[1].start, 0);
  EXPECT_EQ(t.spans[1].count, 1);
  // Column 2 straddles source columns 0 and 1.
  EXPECT_EQ(t.spans[2].start, 0);
  EXPECT_EQ(t.spans[2].count, 2);

  std::vector<std::uint8_t> src(1000, 0);
  src[0] = 200;
  src[1] = 100;
  std::vector<float> curve = identity_curve();
  curve[200] = 222.0f;
  std::vector<float> out(2400);
  resample_row_horizontal(t, src, out, curve);
  EXPECT_FLOAT_EQ(out[0], 222.0f);
  EXPECT_FLOAT_EQ(out[1], 222.0f);
  // 0.83333..1.25 weighs columns 0 and 1 by their overlap.
  const float a = 2 * kSx300to720, b = 3 * kSx300to720;
  EXPECT_NEAR(out[2], (222.0f * (1.0f - a) + 100.0f * (b - 1.0f)) / (b - a), 1e-3f);
}

TEST(ResampleTables, LastFootprintIsClippedToTheSource) {
  ResampleTables t;
  build_resample_tables(t, 9, 4, 2.5f); // column 3 covers 7.5..10, source ends at 9
  const ResampleSpan &s = t.spans[3];
  EXPECT_EQ(s.start, 7);
  EXPECT_EQ(s.count, 2);
  EXPECT_FLOAT_EQ(t.weights[static_cast<std::size_t>(s.weight_offset)], 0.5f / 1.5f);
  EXPECT_FLOAT_EQ(t.weights[static_cast<std::size_t>(s.weight_offset) + 1], 1.0f / 1.5f);

  // A device column wholly beyond the source gets an empty span and the value 0.
  build_resample_tables(t, 2, 4, 1.0f);
  EXPECT_EQ(t.spans[3].count, 0);
  std::vector<std::uint8_t> src = {255, 255};
  std::vector<float> out(4, -1.0f);
  resample_row_horizontal(t, src, out, identity_curve());
  EXPECT_EQ(out, (std::vector<float>{255.0f, 255.0f, 0.0f, 0.0f}));
}

TEST(ResampleTables, PrepareRebuildsOnlyForAnotherWidthPair) {
  ResampleTables t;
  EXPECT_TRUE(prepare_resample_tables(t, 10, 24, kSx300to720));
  EXPECT_FALSE(prepare_resample_tables(t, 10, 24, kSx300to720));
  EXPECT_TRUE(prepare_resample_tables(t, 11, 26, kSx300to720));
  EXPECT_EQ(t.spans.size(), 26u);
}

TEST(ResampleHorizontal, AveragesInCurveUnitsAndClamps) {
  ResampleTables t;
  build_resample_tables(t, 4, 2, 2.0f);
  const std::vector<std::uint8_t> src = {0, 255, 10, 20};
  // A step curve: the average of the mapped values, not the mapped average.
  std::vector<float> curve(256, 0.0f);
  curve[255] = 255.0f;
  curve[10] = 300.0f; // out of range entries are clamped after averaging
  curve[20] = 300.0f;
  std::vector<float> out(2);
  resample_row_horizontal(t, src, out, curve);
  EXPECT_FLOAT_EQ(out[0], 127.5f);
  EXPECT_FLOAT_EQ(out[1], 255.0f);

  const std::vector<float> short_curve(255, 0.0f);
  EXPECT_THROW(resample_row_horizontal(t, src, out, short_curve), std::invalid_argument);
}

TEST(ResampleVertical, FootprintInsideOneSourceRowIsAPlainCopy) {
  // Alternate 0 and a huge value: any blend of two rows shows as a wrong value.
  const std::uint32_t rows = 400000 / 6 + 1;
  std::vector<float> h(rows);
  for (std::uint32_t j = 0; j < rows; ++j) {
    h[j] = (j % 2 != 0) ? 1e30f : 0.0f;
  }
  float out = -1.0f;
  for (std::uint32_t r = 0; r < 400000; ++r) {
    resample_row_vertical(h, rows, 1, r, kSy300to1800, 0, std::span<float>(&out, 1));
    ASSERT_EQ(out, h[r / 6]) << "device row " << r;
  }
}

TEST(ResampleVertical, BlendsClipsAndOffsetsRows) {
  // Two rows of two columns; sy = 1.5 so device row 0 covers source rows 0..1.5.
  const std::vector<float> h = {10.0f, 100.0f, 40.0f, 200.0f, 70.0f, 0.0f};
  std::vector<float> out(2);
  resample_row_vertical(h, 3, 2, 0, 1.5f, 0, out);
  EXPECT_FLOAT_EQ(out[0], (10.0f + 0.5f * 40.0f) / 1.5f);
  EXPECT_FLOAT_EQ(out[1], (100.0f + 0.5f * 200.0f) / 1.5f);

  // Device row 1 covers 1.5..3.0 of a buffer starting at source row 0.
  resample_row_vertical(h, 3, 2, 1, 1.5f, 0, out);
  EXPECT_FLOAT_EQ(out[0], (0.5f * 40.0f + 70.0f) / 1.5f);

  // The buffer starts at sheet row 3: device row 2 covers 0..1.5 of it.
  resample_row_vertical(h, 3, 2, 2, 1.5f, 3, out);
  EXPECT_FLOAT_EQ(out[0], (10.0f + 0.5f * 40.0f) / 1.5f);

  // Clipped at the bottom: device row 2 without offset covers 3.0..4.5, beyond the buffer.
  out = {-1.0f, -1.0f};
  resample_row_vertical(h, 3, 2, 2, 1.5f, 0, out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f}));

  // Partly clipped: 2.0..4.0 keeps only row 2, renormalised to a plain copy.
  resample_row_vertical(h, 3, 2, 1, 2.0f, 0, out);
  EXPECT_EQ(out, (std::vector<float>{70.0f, 0.0f}));
}

TEST(ResampleNearest, IndexTable) {
  struct Case {
    std::uint32_t i, n_dst, n_src, expected;
  };
  const std::array cases = {Case{0, 7, 3, 0},   Case{1, 7, 3, 0},  Case{2, 7, 3, 1},
                            Case{3, 7, 3, 1},   Case{5, 7, 3, 2},  Case{6, 7, 3, 2},
                            Case{0, 1, 2, 1},                     // 0.5 rounds away from zero
                            Case{9, 10, 1, 0},  Case{3, 0, 5, 0}, // degenerate counts
                            Case{99, 10, 5, 4}, // clamped to the last source index
                            Case{0, 3, 12, 2},  Case{2, 3, 12, 10}};
  for (const Case &c : cases) {
    EXPECT_EQ(nearest_source_index(c.i, c.n_dst, c.n_src), c.expected)
        << c.i << " of " << c.n_dst << " over " << c.n_src;
  }
  for (std::uint32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(nearest_source_index(i, 1000, 1000), i);
  }
}

TEST(ResampleNearest, RowsPickNearestSourcePixelsThroughTheCurve) {
  // 3 x 2 source to 6 x 4 device.
  const std::vector<std::uint8_t> src = {1, 2, 3, 4, 5, 6};
  std::vector<float> curve = identity_curve();
  curve[5] = 400.0f; // clamped to 255
  std::vector<float> out(6);
  sample_row_nearest(src, 3, 2, 6, 4, 0, curve, out);
  EXPECT_EQ(out, (std::vector<float>{1, 1, 2, 2, 3, 3}));
  sample_row_nearest(src, 3, 2, 6, 4, 3, curve, out);
  EXPECT_EQ(out, (std::vector<float>{4, 4, 255, 255, 6, 6}));

  // Source width 1: every column reads column 0.
  const std::vector<std::uint8_t> one = {9, 8};
  sample_row_nearest(one, 1, 2, 6, 4, 2, curve, out);
  EXPECT_EQ(out, (std::vector<float>(6, 8.0f)));
}

TEST(ResampleNearest, StripRowsAreClampedIntoTheStrip) {
  // A strip of sheet rows 4..5 (of 10), device height 20: sheet device row 0 maps to source row 0,
  // clamped to the strip's first row; row 19 maps to row 9, clamped to its last.
  const std::vector<std::uint8_t> strip = {40, 41, 50, 51};
  std::vector<float> out(2);
  const std::vector<float> curve = identity_curve();
  sample_row_nearest(strip, 2, 2, 4, 10, 2, 20, 0, curve, out);
  EXPECT_EQ(out, (std::vector<float>{40, 41}));
  sample_row_nearest(strip, 2, 2, 4, 10, 2, 20, 19, curve, out);
  EXPECT_EQ(out, (std::vector<float>{50, 51}));
  sample_row_nearest(strip, 2, 2, 4, 10, 2, 20, 10, curve, out); // sheet row 5
  EXPECT_EQ(out, (std::vector<float>{50, 51}));
  sample_row_nearest(strip, 2, 2, 4, 10, 2, 20, 9, curve, out); // sheet row 4
  EXPECT_EQ(out, (std::vector<float>{40, 41}));
  EXPECT_THROW(sample_row_nearest(strip, 2, 3, 4, 10, 2, 20, 9, curve, out), std::invalid_argument);
}

} // namespace
} // namespace pelmo
