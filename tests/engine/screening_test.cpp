/*
 * Tests the screening rules. screen_level maps a value in 0..255 and a threshold byte to a dot
 * level 0..3, and screen_row applies it along a row, taking thresholds from a MaskCache tile that
 * wraps in mask, column and row. screen_keys splits each value into a band and an `above` key,
 * which screen_keyed_row then turns into levels. Masks come from test::cache_with_masks writing
 * into a TempFolder. Every row path is checked byte for byte against screen_level called pixel by
 * pixel, so screen_level is the reference.
 */
#include "engine/screening.h"

#include "mask_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace pelmo {
namespace {

TEST(ScreenLevel, BandEdgesAndFractions) {
  struct Case {
    float v;
    int t;
    int level;
  };
  // The level is v / 85, stepped up by one when the fraction is strictly above t / 255, and capped
  // at 3. For {42.5, 127}, the fraction 0.5 exceeds 127/255 ≈ 0.498, giving 1; with 128 (≈ 0.502)
  // it stays 0. For {86, 0}, band 1 has a non-zero fraction, so it steps to 2. For {254.9, 255},
  // the dot never steps and stays at 2.
  const Case cases[] = {
      {0.0f, 0, 0},    {0.0f, 255, 0},   {255.0f, 0, 3},   {255.0f, 255, 3}, {85.0f, 0, 1},
      {85.0f, 255, 1}, {170.0f, 0, 2},   {170.0f, 255, 2}, {42.5f, 127, 1},  {42.5f, 128, 0},
      {42.5f, 0, 1},   {127.5f, 127, 2}, {127.5f, 128, 1}, {212.5f, 127, 3}, {212.5f, 128, 2},
      {1.0f, 0, 1},    {84.99f, 255, 0}, {84.99f, 254, 1}, {254.9f, 255, 2}, {86.0f, 0, 2},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(screen_level(c.v, static_cast<std::uint8_t>(c.t)), c.level)
        << "v=" << c.v << " t=" << c.t;
  }
}

TEST(ScreenLevel, ExtremeThresholds) {
  // 255 never steps a dot up; 0 steps up every dot with a non-zero fraction.
  for (int i = 0; i <= 2550; ++i) {
    // 2551 values, from 0.0 to 255.0 in tenths.
    const float v = static_cast<float>(i) / 10.0f;
    const float q = v / 85.0f;
    const int n = static_cast<int>(q);
    const bool fraction = q - static_cast<float>(n) > 0.0f;
    // 255 / 85 is exactly 3, so both expectations are capped at 3.
    EXPECT_EQ(screen_level(v, 255), std::min(n, 3)) << v;
    EXPECT_EQ(screen_level(v, 0), std::min(n + (fraction ? 1 : 0), 3)) << v;
  }
}

// A value v in the lowest band whose quotient v / 85 is exactly f, when one exists.
bool value_with_quotient(float f, float &v) {
  // Starts 64 floats below f * 85 and walks up at most 128 floats, looking for one whose quotient
  // by 85 rounds to exactly f. It returns false if none lies in that window.
  float candidate = f * 85.0f;
  for (int i = 0; i < 64; ++i) {
    candidate = std::nextafter(candidate, 0.0f);
  }
  for (int i = 0; i < 128; ++i) {
    if (candidate / 85.0f == f) {
      v = candidate;
      return true;
    }
    candidate = std::nextafter(candidate, 255.0f);
  }
  return false;
}

TEST(Screening, FractionsAtTheThresholdStepExactly) {
  // One mask holding every threshold once; each dot's fraction sits one float below, on, or one
  // float above t / 255, where a reciprocal multiply (of either quotient) would move the step.
  test::TempFolder dir;
  // A single 256 x 1 mask whose column t holds threshold t, so one screen_row call at mask 0, row
  // 0 tries every threshold.
  std::vector<std::uint8_t> all(256);
  for (int t = 0; t < 256; ++t) {
    all[static_cast<std::size_t>(t)] = static_cast<std::uint8_t>(t);
  }
  const auto masks =
      test::cache_with_masks(MaskParams{256, 1, 1, 1.5f, 5}, all, dir.path().string());
  int exact_cases = 0;
  for (int step = -1; step <= 1; ++step) {
    std::vector<float> row(256, 0.0f);
    std::vector<int> expected(256, 0);
    // Columns 0 and 255 keep the value 0, which gives level 0 at any threshold.
    for (int t = 1; t < 255; ++t) {
      const float threshold = static_cast<float>(t) / 255.0f;
      float f = threshold;
      if (step != 0) {
        f = std::nextafter(threshold, step < 0 ? 0.0f : 1.0f);
      }
      float v = 0.0f;
      if (value_with_quotient(f, v)) {
        row[static_cast<std::size_t>(t)] = v;
        // Only the fraction one float above t / 255 steps the dot. A fraction equal to the
        // threshold does not, because the step needs a strictly greater fraction.
        expected[static_cast<std::size_t>(t)] = step > 0 ? 1 : 0;
        ++exact_cases;
      }
    }
    std::vector<std::uint8_t> levels(256);
    screen_row(row, levels, *masks, 0, 0);
    for (int t = 0; t < 256; ++t) {
      EXPECT_EQ(levels[static_cast<std::size_t>(t)], expected[static_cast<std::size_t>(t)])
          << "t=" << t << " step=" << step;
      EXPECT_EQ(screen_level(row[static_cast<std::size_t>(t)], static_cast<std::uint8_t>(t)),
                expected[static_cast<std::size_t>(t)]);
    }
  }
  // At most 3 × 254 = 762 cases exist. Requiring more than 300 keeps the test from passing with
  // few exact values found.
  EXPECT_GT(exact_cases, 300);
}

class ScreeningWithMasks : public ::testing::Test {
protected:
  // 2 masks of 5 x 3 with known thresholds: mask m, row y, column x holds 17 * (m * 15 + y * 5 +
  // x) mod 256.
  ScreeningWithMasks() {
    // Byte i is 17 × i mod 256, with i = m × 15 + y × 5 + x: mask-major, then row, then column.
    // expected() reads the same layout back.
    std::vector<std::uint8_t> bytes(2 * 15);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>((17 * i) % 256);
    }
    masks_ = test::cache_with_masks(params_, bytes, dir_.path().string());
  }
  static std::uint8_t expected(int m, int x, int y) {
    return static_cast<std::uint8_t>((17 * (m * 15 + y * 5 + x)) % 256);
  }

  test::TempFolder dir_;
  MaskParams params_{5, 3, 2, 1.5f, 5};
  std::unique_ptr<MaskCache> masks_;
};

TEST_F(ScreeningWithMasks, ThresholdWrapsEveryCoordinate) {
  ASSERT_TRUE(masks_->ready());
  struct Case {
    int m, x, y;
    int fm, fx, fy;
  };
  // Each case lists the folded coordinates it expects. x = 5 folds to 0, x = −1 to 4, y = −1 to 2,
  // m = 2 to 0, m = −1 to 1, and 1003, 1000 fold to 3, 1. For INT_MIN, 2147483648 leaves remainder
  // 3 mod 5, so x folds to 2; y = 7 folds to 1.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},  {1, 4, 2, 1, 4, 2},       {0, 5, 0, 0, 0, 0},
      {0, -1, 0, 0, 4, 0}, {0, 0, -1, 0, 0, 2},      {2, 1, 1, 0, 1, 1},
      {-1, 2, 2, 1, 2, 2}, {1, 1003, 1000, 1, 3, 1}, {0, -2147483647 - 1, 7, 0, 2, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(masks_->threshold(c.m, c.x, c.y), expected(c.fm, c.fx, c.fy))
        << c.m << " " << c.x << " " << c.y;
  }
}

TEST_F(ScreeningWithMasks, RowMatchesTheLevelRuleOnTheSheetGrid) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  // 23 = four 5-wide tiles plus 3 columns.
  const std::uint32_t width = 23; // several tile repetitions and a partial one
  std::vector<float> row(width);
  for (auto &v : row) {
    v = value(rng);
  }
  // Pins the band edges 0, 85 and 255 into every run.
  row[0] = 0.0f;
  row[1] = 85.0f;
  row[2] = 255.0f;
  // 0xEE is no valid level, so any output slot that screen_row leaves unwritten fails the
  // comparison.
  std::vector<std::uint8_t> levels(width, 0xEE);
  for (int mask = 0; mask < 3; ++mask) {
    // Mask 2 and rows 2, 1000 and −1 check that screen_row wraps the same way threshold() does.
    for (int device_row : {0, 2, 1000, -1}) {
      screen_row(row, levels, *masks_, mask, device_row);
      for (std::uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(levels[x],
                  screen_level(row[x], masks_->threshold(mask, static_cast<int>(x), device_row)))
            << "mask " << mask << " row " << device_row << " x " << x;
      }
    }
  }
}

TEST(Screening, WideTilesAreScreenedAcrossChunks) {
  // A tile wider than the screening chunk, and a row that ends inside the second repetition.
  test::TempFolder dir;
  const MaskParams params{1500, 2, 1, 1.5f, 5};
  std::vector<std::uint8_t> bytes(1500 * 2);
  std::mt19937 rng(11);
  for (auto &b : bytes) {
    b = static_cast<std::uint8_t>(rng() & 0xFF);
  }
  const auto masks = test::cache_with_masks(params, bytes, dir.path().string());
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  std::vector<float> row(2600);
  for (auto &v : row) {
    v = value(rng);
  }
  std::vector<std::uint8_t> levels(row.size());
  screen_row(row, levels, *masks, 0, 1);
  for (std::uint32_t x = 0; x < row.size(); ++x) {
    // The tile is 1500 × 2, so device row 1 uses bytes 1500..2999. Column 2600 lies 1100 columns
    // into the second repetition.
    ASSERT_EQ(levels[x], screen_level(row[x], bytes[1500 + x % 1500])) << x;
  }
}

TEST(ScreenKey, GivesTheLevelOfEveryFloatInRangeAgainstEveryThreshold) {
  // Every float from 0 to 255, keyed in blocks by the row kernel. The level falls as t grows, so
  // matching it on both sides of t = above covers all 256 thresholds.
  constexpr std::size_t kBlock = 4096;
  // Positive floats sort in the same order as their bit patterns. Walking bits from 0 up to those
  // of 255.0 therefore visits every float in range, subnormals included.
  std::uint32_t bits = 0;
  std::uint32_t last = 0;
  const float top = 255.0f;
  std::memcpy(&last, &top, sizeof last);
  std::vector<float> values(kBlock);
  std::vector<std::uint8_t> band(kBlock);
  std::vector<std::uint8_t> above(kBlock);
  std::uint64_t mismatches = 0;
  while (bits <= last) {
    // The final block may be short. The count is taken in 64 bits.
    const std::size_t n = std::min<std::uint64_t>(kBlock, std::uint64_t{last} - bits + 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t b = bits + static_cast<std::uint32_t>(i);
      std::memcpy(&values[i], &b, sizeof b);
    }
    screen_keys(values.data(), band.data(), above.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const float v = values[i];
      const int a = above[i];
      // `above` is read as the lowest threshold at which the level equals the band. Since the
      // level never rises as t grows, checking a − 1 (band + 1) and a (band) fixes the level at
      // every threshold. When a = 0, the band holds everywhere.
      bool ok = band[i] + (a > 0 ? 1 : 0) <= 3;
      if (a > 0) {
        ok = ok && screen_level(v, static_cast<std::uint8_t>(a - 1)) == band[i] + 1;
      }
      ok = ok && screen_level(v, static_cast<std::uint8_t>(a)) == band[i];
      // Reports only the first nine mismatches; the total is checked after the loop.
      if (!ok && ++mismatches < 10) {
        ADD_FAILURE() << "v=" << v << " band=" << int{band[i]} << " above=" << a;
      }
    }
    bits += static_cast<std::uint32_t>(n);
  }
  EXPECT_EQ(mismatches, 0u);
  // The scalar form agrees with the row kernel.
  for (const float v : {0.0f, 1e-30f, 42.5f, 85.0f, 127.5f, 170.0f, 254.99998f, 255.0f}) {
    const ScreenKey k = screen_key(v);
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    screen_keys(&v, &b, &a, 1);
    EXPECT_EQ(k.band, b) << v;
    EXPECT_EQ(k.above, a) << v;
  }
}

TEST(Screening, KeyedRowsScreenAsValueRows) {
  // Odd tile width and rows ending inside a repetition, with and without a keep row.
  test::TempFolder dir;
  const MaskParams params{37, 3, 2, 1.5f, 5};
  std::mt19937 rng(17);
  std::vector<std::uint8_t> bytes(37 * 3 * 2);
  for (auto &b : bytes) {
    b = static_cast<std::uint8_t>(rng() & 0xFF);
  }
  const auto masks = test::cache_with_masks(params, bytes, dir.path().string());
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  for (const std::size_t width : {1u, 36u, 37u, 100u, 1200u}) {
    std::vector<float> row(width);
    std::vector<std::uint8_t> keep(width);
    for (std::size_t x = 0; x < width; ++x) {
      // Every fifth value is a whole number 0..255, so band edges turn up in each row.
      row[x] = x % 5 == 0 ? static_cast<float>(rng() % 256) : value(rng);
      // About a third of the keep bytes are 0; the rest are 1..255.
      keep[x] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 255);
    }
    std::vector<std::uint8_t> band(width);
    std::vector<std::uint8_t> above(width);
    screen_keys(row.data(), band.data(), above.data(), width);
    std::vector<std::uint8_t> expected(width);
    std::vector<std::uint8_t> levels(width);
    for (const int device_row : {0, 1, 5, -1}) {
      screen_row(row, expected, *masks, 1, device_row);
      // A null keep row must give exactly screen_row's levels.
      screen_keyed_row(band.data(), above.data(), nullptr, levels, *masks, 1, device_row);
      ASSERT_EQ(levels, expected) << width << " " << device_row;
      screen_keyed_row(band.data(), above.data(), keep.data(), levels, *masks, 1, device_row);
      for (std::size_t x = 0; x < width; ++x) {
        // Any non-zero keep byte passes the level through, and 0 forces level 0.
        ASSERT_EQ(levels[x], keep[x] != 0 ? expected[x] : 0) << width << " " << x;
      }
    }
  }
}

TEST(Screening, RefusesRowsOfDifferentWidths) {
  test::TempFolder dir;
  const auto masks =
      test::cache_with_masks(MaskParams{2, 1, 1, 1.5f, 5}, {0, 255}, dir.path().string());
  std::vector<float> values(4, 100.0f);
  std::vector<std::uint8_t> levels(3);
  // Four values against three output slots must throw std::invalid_argument.
  EXPECT_THROW(screen_row(values, levels, *masks, 0, 0), std::invalid_argument);
}

} // namespace
} // namespace pelmo
