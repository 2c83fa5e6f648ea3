#pragma once

// Smoothing of measured responses (robust LOWESS, then a non-increasing fit) and shape-preserving
// monotone cubic interpolation (PCHIP). Pure functions.

#include <cstdint>
#include <vector>

namespace pelmo {

struct CurvePoint {
  float x = 0.0F;
  float y = 0.0F;

  friend bool operator==(const CurvePoint &, const CurvePoint &) = default;
};

struct CurveFitParams {
  float span = 0.25F;                 // share of the points each local fit uses
  std::int32_t robust_iterations = 2; // robustness passes after the first fit
};

// Cleaned points with fitted, non-increasing y; fewer than 3 cleaned points come back unfitted.
std::vector<CurvePoint> fit_curve_points(const std::vector<CurvePoint> &points,
                                         const CurveFitParams &params);

// Finite points only, sorted by x (then y), points within 0.0001 in x merged into their mean.
std::vector<CurvePoint> prepare_curve_points(const std::vector<CurvePoint> &points);

// One fitted value per cleaned point.
std::vector<float> lowess_smooth(const std::vector<CurvePoint> &points,
                                 const CurveFitParams &params);

// Pool adjacent violators towards a non-increasing sequence.
std::vector<float> fit_non_increasing(const std::vector<float> &values);

float pchip_end_slope(float h0, float h1, float m0, float m1);

// Monotone piecewise cubic Hermite value at v; xs must rise strictly.
float interpolate_curve(const std::vector<float> &xs, const std::vector<float> &ys, float v);

} // namespace pelmo
