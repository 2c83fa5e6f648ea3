/*
 * Tests the curve-fitting helpers. prepare_curve_points drops, sorts and merges raw points, and
 * fit_curve_points fits them. lowess_smooth smooths values, optionally with robust passes against
 * outliers. fit_non_increasing pools values into a non-increasing run. pchip_end_slope and
 * interpolate_curve give monotone cubic interpolation between knots. Most checks use small inputs
 * whose expected output can be worked out by hand, and line provides exact straight-line data.
 */
#include "color/curve_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pelmo {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Gives n points at x = 0, 10, 20, … with y = offset + slope·x, so a correct fit should return
// them unchanged.
std::vector<CurvePoint> line(int n, float slope, float offset) {
  std::vector<CurvePoint> points;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) * 10.0F;
    points.push_back({x, offset + slope * x});
  }
  return points;
}

TEST(PrepareCurvePoints, DropsNonFiniteSortsAndMergesNearEqualPositions) {
  const std::vector<CurvePoint> points = {
      {5, 1}, {std::nanf(""), 2}, {1, kInf}, {2, 8}, {2.00005F, 6}, {3, 4}, {3.0002F, 2}};
  // The NaN position and the infinite value are dropped, and the rest are sorted by x. Points at 2
  // and 2.00005 merge into one at their mean x 2.000025 with mean y 7. Points at 3 and 3.0002 stay
  // apart, so the merge distance lies between those gaps.
  const auto cleaned = prepare_curve_points(points);
  ASSERT_EQ(cleaned.size(), 4U);
  EXPECT_NEAR(cleaned[0].x, 2.000025F, 1e-6F);
  EXPECT_FLOAT_EQ(cleaned[0].y, 7);
  EXPECT_EQ(cleaned[1], (CurvePoint{3, 4}));
  EXPECT_EQ(cleaned[2], (CurvePoint{3.0002F, 2}));
  EXPECT_EQ(cleaned[3], (CurvePoint{5, 1}));
}

TEST(FitCurvePoints, ReturnsFewerThanThreePointsUnsmoothed) {
  // The two positions near 4 merge, y = (1 + 3) / 2 = 2, which leaves two sorted points returned
  // without smoothing.
  const auto fitted = fit_curve_points({{4, 1}, {1, 9}, {4.00001F, 3}}, CurveFitParams{});
  ASSERT_EQ(fitted.size(), 2U);
  EXPECT_EQ(fitted[0], (CurvePoint{1, 9}));
  EXPECT_FLOAT_EQ(fitted[1].y, 2);
}

TEST(FitCurvePoints, ReproducesAFallingLine) {
  for (const int n : {3, 10, 40}) {
    const auto points = line(n, -0.7F, 95.0F);
    // A span of 0.25 with two robust passes must still give a straight line back at each original
    // x.
    const auto fitted = fit_curve_points(points, CurveFitParams{0.25F, 2});
    ASSERT_EQ(fitted.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(fitted[i].x, points[i].x);
      EXPECT_NEAR(fitted[i].y, points[i].y, 1e-3F) << n << " " << i;
    }
  }
}

TEST(LowessSmooth, AnOutlierLosesItsPullAfterARobustPass) {
  // A little noise keeps the median residual above zero, which the robust passes scale by.
  auto points = line(40, -1.0F, 200.0F);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The offsets (i·7 mod 5 − 2)·0.2 range over −0.4..0.4. The line gives y = 10 at index 19 (x =
    // 190) and −10 at index 21 (x = 210).
    points[i].y += static_cast<float>(static_cast<int>(i * 7 % 5) - 2) * 0.2F;
  }
  points[20].y += 60.0F;
  const auto plain = lowess_smooth(points, CurveFitParams{0.25F, 0});
  const auto robust = lowess_smooth(points, CurveFitParams{0.25F, 2});
  const auto negative = lowess_smooth(points, CurveFitParams{0.25F, -3});
  // A negative pass count behaves as zero passes.
  EXPECT_EQ(plain, negative);
  // The neighbours of the outlier are pulled by one pass and freed by the robust passes.
  EXPECT_GT(std::fabs(plain[19] - 10.0F), 5.0F);
  EXPECT_GT(std::fabs(plain[21] + 10.0F), 5.0F);
  EXPECT_NEAR(robust[19], 10.0F, 0.5F);
  EXPECT_NEAR(robust[21], -10.0F, 0.5F);
}

TEST(LowessSmooth, SpanSetsTheWindowWithinItsBounds) {
  // With 10 points, span 0.25 gives a 3-point window: a zig-zag stays partly visible, while a
  // span of 2 behaves as 1 (every point in every window) and a span of 0 as 0.05 (3 points).
  std::vector<CurvePoint> zigzag;
  for (int i = 0; i < 10; ++i) {
    zigzag.push_back({static_cast<float>(i), (i % 2 == 0) ? 10.0F : 0.0F});
  }
  const auto narrow = lowess_smooth(zigzag, CurveFitParams{0.25F, 0});
  const auto zero = lowess_smooth(zigzag, CurveFitParams{0.0F, 0});
  const auto wide = lowess_smooth(zigzag, CurveFitParams{2.0F, 0});
  const auto one = lowess_smooth(zigzag, CurveFitParams{1.0F, 0});
  EXPECT_EQ(narrow, zero);
  EXPECT_EQ(wide, one);
  EXPECT_NE(narrow, wide);
  // An empty input gives an empty result, and two points are returned as their own values.
  EXPECT_TRUE(lowess_smooth({}, CurveFitParams{}).empty());
  EXPECT_EQ(lowess_smooth({{1, 5}, {2, 7}}, CurveFitParams{}), (std::vector<float>{5, 7}));
}

TEST(FitNonIncreasing, PoolsAdjacentViolators) {
  // In {5, 7, 3} the rising pair 5, 7 is pooled to its mean 6. In {1, 2, 3, 6} all four pool to
  // the mean 3, while an already non-increasing run stays as it is.
  EXPECT_EQ(fit_non_increasing({5, 7, 3}), (std::vector<float>{6, 6, 3}));
  EXPECT_EQ(fit_non_increasing({9, 4, 4, 1}), (std::vector<float>{9, 4, 4, 1}));
  EXPECT_EQ(fit_non_increasing({1, 2, 3, 6}), (std::vector<float>{3, 3, 3, 3}));
  EXPECT_TRUE(fit_non_increasing({}).empty());
}

TEST(PchipEndSlope, LimitsTheThreePointEstimate) {
  // The arguments read as h0, h1, m0, m1. The expected values follow ((2·h0 + h1)·m0 − h0·m1) /
  // (h0 + h1), so (1, 1, 1, 2) gives (3 − 2) / 2 = 0.5. A result whose sign differs from m0
  // becomes 0. A result above 3·m0 when m0 and m1 differ in sign becomes 3·m0, so (3, 1, 1, −2)
  // gives 13 / 4 = 3.25, which becomes 3.
  EXPECT_FLOAT_EQ(pchip_end_slope(1, 1, 1, 2), 0.5F);
  EXPECT_FLOAT_EQ(pchip_end_slope(1, 1, 1, 4), 0.0F);  // sign flips against m0
  EXPECT_FLOAT_EQ(pchip_end_slope(1, 1, 2, -1), 3.5F); // below 3 * m0
  EXPECT_FLOAT_EQ(pchip_end_slope(1, 10, 1, -1), 13.0F / 11.0F);
  EXPECT_FLOAT_EQ(pchip_end_slope(3, 1, 1, -2), 3.0F);   // 3.25 capped at 3 * m0
  EXPECT_FLOAT_EQ(pchip_end_slope(10, 1, 1, -30), 3.0F); // capped at 3 * m0
}

TEST(InterpolateCurve, HitsKnotsHoldsEndsAndDrawsALineThroughTwoPoints) {
  const std::vector<float> xs = {0, 1, 3, 4};
  const std::vector<float> ys = {0, 2, 2.5F, 6};
  // Outside the knots the end values are held. Two points give a straight line, so 2.5 maps to 5 +
  // 2·2.5 = 10. Empty or mismatched arrays give 0, and a single knot gives its own value.
  EXPECT_FLOAT_EQ(interpolate_curve(xs, ys, -1), 0);
  EXPECT_FLOAT_EQ(interpolate_curve(xs, ys, 9), 6);
  EXPECT_FLOAT_EQ(interpolate_curve(xs, ys, 1), 2);
  EXPECT_FLOAT_EQ(interpolate_curve(xs, ys, 3), 2.5F);
  EXPECT_FLOAT_EQ(interpolate_curve({0, 10}, {5, 25}, 2.5F), 10);
  EXPECT_FLOAT_EQ(interpolate_curve({}, {}, 1), 0);
  EXPECT_FLOAT_EQ(interpolate_curve({0, 1}, {1}, 0.5F), 0);
  EXPECT_FLOAT_EQ(interpolate_curve({2}, {7}, 5), 7);
  // A repeated position stops the curve at the value where it begins.
  EXPECT_FLOAT_EQ(interpolate_curve({0, 1, 1, 2}, {9, 8, 7, 6}, 0.5F), 8);
  EXPECT_FLOAT_EQ(interpolate_curve({0, 1, 1, 2}, {9, 8, 7, 6}, 1.5F), 8);
}

TEST(InterpolateCurve, StaysMonotoneWithoutOvershoot) {
  // The data rise steeply and flatten, which tempts a cubic to overshoot. Each of 1001 samples
  // must not fall and must stay between the values of its interval's knots.
  const std::vector<float> xs = {0, 1, 2, 5, 6, 10};
  const std::vector<float> ys = {0, 0.1F, 5, 5.2F, 9, 9};
  float previous = -1.0F;
  for (int i = 0; i <= 1000; ++i) {
    const float x = static_cast<float>(i) / 100.0F;
    const float v = interpolate_curve(xs, ys, x);
    EXPECT_GE(v, previous - 1e-5F) << x;
    // k is the interval holding x, found by upper_bound. At x = 10, k is the last knot and the
    // range check is skipped.
    const auto k =
        static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin() - 1);
    if (k + 1 < xs.size()) {
      EXPECT_GE(v, ys[k] - 1e-5F) << x;
      EXPECT_LE(v, ys[k + 1] + 1e-5F) << x;
    }
    previous = v;
  }
  // Secants of opposite sign meet with a flat slope: the peak is the knot value.
  const std::vector<float> px = {0, 1, 2};
  const std::vector<float> py = {0, 4, 0};
  EXPECT_LE(interpolate_curve(px, py, 0.99F), 4.0F);
  EXPECT_LE(interpolate_curve(px, py, 1.01F), 4.0F);
}

} // namespace
} // namespace pelmo
