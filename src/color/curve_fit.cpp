/*
 * Turns noisy measured (x, y) samples into a smooth, non-increasing response, and evaluates such
 * curves between their points. fit_curve_points drives the fit: prepare_curve_points cleans, sorts
 * and merges the samples; lowess_smooth gives one locally weighted linear fit per point,
 * reweighting outliers on later passes; fit_non_increasing pools neighbours until no value rises.
 * interpolate_curve stands apart, building monotone cubic Hermite slopes from plain x and y
 * arrays. No state is shared between calls.
 */
#include "color/curve_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pelmo {

namespace {

int sign_of(float v) { return v > 0.0F ? 1 : (v < 0.0F ? -1 : 0); }

// Takes the vector by value because nth_element reorders it. For even n the lower middle is the
// largest element left before mid, e.g. {4, 1, 3, 2}: upper 3, lower 2, median 2.5.
float median_of(std::vector<float> values) {
  const std::size_t n = values.size();
  const std::size_t mid = n / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const float upper = values[mid];
  if (n % 2 == 1) {
    return upper;
  }
  const float lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) * 0.5F;
}

} // namespace

std::vector<CurvePoint> prepare_curve_points(const std::vector<CurvePoint> &points) {
  std::vector<CurvePoint> finite;
  finite.reserve(points.size());
  for (const CurvePoint &p : points) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) {
      finite.push_back(p);
    }
  }
  std::sort(finite.begin(), finite.end(), [](const CurvePoint &a, const CurvePoint &b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  std::vector<CurvePoint> out;
  std::size_t start = 0;
  while (start < finite.size()) {
    const float x0 = finite[start].x;
    double sx = 0.0;
    double sy = 0.0;
    std::size_t end = start;
    // Groups are measured from their first x, not chained: 0.5, 0.50005 and 0.50012 merge the
    // first two and start a new group with the third.
    while (end < finite.size() && std::fabs(finite[end].x - x0) <= 0.0001F) {
      sx += finite[end].x;
      sy += finite[end].y;
      ++end;
    }
    const auto count = static_cast<double>(end - start);
    out.push_back({static_cast<float>(sx / count), static_cast<float>(sy / count)});
    start = end;
  }
  return out;
}

std::vector<CurvePoint> fit_curve_points(const std::vector<CurvePoint> &points,
                                         const CurveFitParams &params) {
  std::vector<CurvePoint> cleaned = prepare_curve_points(points);
  if (cleaned.size() < 3) {
    return cleaned;
  }
  const std::vector<float> fitted = fit_non_increasing(lowess_smooth(cleaned, params));
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    cleaned[i].y = fitted[i];
  }
  return cleaned;
}

std::vector<float> lowess_smooth(const std::vector<CurvePoint> &points,
                                 const CurveFitParams &params) {
  const std::size_t n = points.size();
  std::vector<float> fitted(n, 0.0F);
  if (n == 0) {
    return fitted;
  }
  if (n <= 2) {
    for (std::size_t i = 0; i < n; ++i) {
      fitted[i] = points[i].y;
    }
    return fitted;
  }
  // span is clamped to [0.05, 1] (NaN becomes 1) and turned into a neighbour count k in [3, n]:
  // span 0.25 gives k 5 for n 20, while for n 8 ceil(2) is raised to 3.
  float span = std::isnan(params.span) ? 1.0F : std::min(params.span, 1.0F);
  span = std::max(span, 0.05F);
  auto k = static_cast<std::size_t>(std::ceil(span * static_cast<float>(n)));
  k = std::max<std::size_t>(std::min(k, n), 3);

  std::vector<double> robust(n, 1.0);
  const int passes = std::max(params.robust_iterations, 0) + 1;
  std::vector<float> distances(n);
  std::vector<float> residuals(n);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t i = 0; i < n; ++i) {
      const float xi = points[i].x;
      for (std::size_t j = 0; j < n; ++j) {
        distances[j] = std::fabs(points[j].x - xi);
      }
      // The k-th smallest distance, counting the point itself at 0, is the bandwidth h; that k-th
      // neighbour gets u = 1 and so weight 0.
      std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(k - 1),
                       distances.end());
      float h = distances[k - 1];
      // When all k neighbours share xi, h would be zero; it widens to the span between the first
      // and last points' x, at least 1.
      if (h <= 0.000001F) {
        h = std::max(1.0F, std::fabs(points.back().x - points.front().x));
      }
      double s0 = 0.0;
      double s1 = 0.0;
      double sy = 0.0;
      double s2 = 0.0;
      double s1y = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const float dx = points[j].x - xi;
        const float u = std::fabs(dx / h);
        float w = 0.0F;
        if (u < 1.0F) {
          const float a = 1.0F - u * u * u;
          w = a * a * a;
        }
        const double c = robust[j] * static_cast<double>(w);
        if (c > 0.0) {
          const double ddx = dx;
          const double yj = points[j].y;
          s0 += c;
          s1 += c * ddx;
          sy += c * yj;
          s2 += ddx * (c * ddx);
          s1y += (c * ddx) * yj;
        }
      }
      if (s0 <= 1e-12) {
        fitted[i] = points[i].y;
        continue;
      }
      const double d = s2 * s0 - s1 * s1;
      // The weighted line is centred on xi, so its intercept (s2·sy − s1·s1y) / d is the fitted
      // value; a near-zero determinant falls back to the weighted mean.
      fitted[i] = std::fabs(d) <= 1e-12 ? static_cast<float>(sy / s0)
                                        : static_cast<float>((s2 * sy - s1y * s1) / d);
    }
    if (pass + 1 == passes) {
      break;
    }
    for (std::size_t j = 0; j < n; ++j) {
      residuals[j] = std::fabs(points[j].y - fitted[j]);
    }
    // Bisquare weights scaled by six times the median residual: median 0.02 gives s 0.12, so a
    // residual of 0.06 weighs (1 − 0.25)^2 = 0.5625 and residuals of 0.12 or more weigh 0.
    const float m = median_of(residuals);
    if (m > 0.000001F && std::isfinite(m)) {
      const float s = 6.0F * m;
      for (std::size_t j = 0; j < n; ++j) {
        const float r = residuals[j] / s;
        if (r < 1.0F) {
          const float b = 1.0F - r * r;
          robust[j] = static_cast<double>(b * b);
        } else {
          robust[j] = 0.0;
        }
      }
    } else {
      std::fill(robust.begin(), robust.end(), 1.0);
    }
  }
  return fitted;
}

std::vector<float> fit_non_increasing(const std::vector<float> &values) {
  struct Block {
    std::size_t first;
    std::size_t end;
    double weight;
    double sum;
  };
  std::vector<Block> blocks;
  blocks.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    blocks.push_back({i, i + 1, 1.0, static_cast<double>(values[i])});
    // The newest block merges into the previous one while the previous mean is lower: {5, 3, 4}
    // yields {5, 3.5, 3.5}. A NaN mean compares false and never merges.
    while (blocks.size() >= 2) {
      Block &last = blocks.back();
      Block &prev = blocks[blocks.size() - 2];
      if (!(prev.sum / prev.weight < last.sum / last.weight)) {
        break;
      }
      prev.end = last.end;
      prev.weight += last.weight;
      prev.sum += last.sum;
      blocks.pop_back();
    }
  }
  std::vector<float> out(values.size());
  for (const Block &b : blocks) {
    const auto mean = static_cast<float>(b.sum / b.weight);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(b.first),
              out.begin() + static_cast<std::ptrdiff_t>(b.end), mean);
  }
  return out;
}

// One-sided three-point end slope, kept monotone: zero when its sign differs from the first
// secant, capped at three times that secant when the secants differ in sign. With h0 = h1 = 1, m0
// = 1, m1 = 2 it is 0.5.
float pchip_end_slope(float h0, float h1, float m0, float m1) {
  const float d = ((2.0F * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
  if (sign_of(d) != sign_of(m0)) {
    return 0.0F;
  }
  if (sign_of(m0) == sign_of(m1)) {
    return d;
  }
  if (std::fabs(d) > std::fabs(3.0F * m0)) {
    return 3.0F * m0;
  }
  return d;
}

float interpolate_curve(const std::vector<float> &xs, const std::vector<float> &ys, float v) {
  const std::size_t n = xs.size();
  if (n == 0 || ys.size() != n) {
    return 0.0F;
  }
  if (n == 1 || xs[0] >= v) {
    return ys[0];
  }
  if (v >= xs[n - 1]) {
    return ys[n - 1];
  }
  std::vector<float> h(n - 1);
  std::vector<float> m(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    h[k] = xs[k + 1] - xs[k];
    // A step that does not rise or is not finite stops evaluation at that step's left y.
    if (!(h[k] > 0.0F) || !std::isfinite(h[k])) {
      return ys[k];
    }
    m[k] = (ys[k + 1] - ys[k]) / h[k];
  }
  std::vector<float> d(n);
  if (n == 2) {
    d[0] = d[1] = m[0];
  } else {
    d[0] = pchip_end_slope(h[0], h[1], m[0], m[1]);
    d[n - 1] = pchip_end_slope(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
    for (std::size_t k = 1; k + 1 < n; ++k) {
      // A zero slope at a flat side or turning point prevents overshoot; otherwise a weighted
      // harmonic mean, e.g. equal h with secants 1 and 3 gives 6 / (3 + 1) = 1.5.
      if (m[k - 1] == 0.0F || m[k] == 0.0F || sign_of(m[k - 1]) != sign_of(m[k])) {
        d[k] = 0.0F;
      } else {
        const float w1 = 2.0F * h[k] + h[k - 1];
        const float w2 = h[k] + 2.0F * h[k - 1];
        d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
      }
    }
  }
  // Here xs[0] < v < xs[n-1], so j lies from 1 to n-1 and i names a valid interval.
  const auto j = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), v) - xs.begin());
  const std::size_t i = j - 1;
  const float t = (v - xs[i]) / h[i];
  const float t2 = t * t;
  const float t3 = t2 * t;
  return (2.0F * t3 - 3.0F * t2 + 1.0F) * ys[i] + (t3 - 2.0F * t2 + t) * h[i] * d[i] +
         (3.0F * t2 - 2.0F * t3) * ys[i + 1] + (t3 - t2) * h[i] * d[i + 1];
}

} // namespace pelmo
