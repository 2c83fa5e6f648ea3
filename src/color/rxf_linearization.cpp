/*
 * Turns a measured RXF chart into 256-entry correction tables for C, M, Y and K. For each ink,
 * derive_table maps the chart's requested tones through the curve the chart was printed with, fits
 * the measured lightness against device value, inverts that fit and samples it at evenly spaced
 * lightness targets. When the data are too thin, a table falls back to the channel's present
 * response. The paper lightness is the largest lightness measured on any ink.
 */
#include "color/rxf_linearization.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "color/curve_fit.h"
#include "color/rxf_reader.h"
#include "color/tone_curve.h"

namespace pelmo {

namespace {

std::vector<float> present_response(const ChannelCurve &channel) {
  std::vector<float> lut;
  sample_channel_lut(lut, channel);
  return lut;
}

std::vector<float> derive_table(const ToneCurve &measured, const ChannelCurve &channel,
                                float paper_lightness) {
  std::vector<CurvePoint> points;
  // Fewer than 3 points, or x and y of unequal length, leave points empty and lead to the
  // present-response fallback.
  if (measured.x.size() >= 3 && measured.x.size() == measured.y.size()) {
    for (std::size_t i = 0; i < measured.x.size(); ++i) {
      points.push_back(
          {LinearizationChannel::output_for_tone(channel, measured.x[i]), measured.y[i]});
    }
  }
  if (points.size() < 2) {
    return present_response(channel);
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const CurvePoint &a, const CurvePoint &b) { return a.x < b.x; });
  // With no patch near device value 0, the paper point (0, paper_lightness) is appended and the
  // reverse rotate moves it to the front, keeping the order sorted.
  if (points.front().x > 0.001F) {
    points.push_back(CurvePoint{0.0F, paper_lightness});
    std::rotate(points.rbegin(), points.rbegin() + 1, points.rend());
  }
  const std::vector<CurvePoint> fitted = fit_curve_points(points, CurveFitParams{0.25F, 2});
  if (fitted.size() < 2) {
    return present_response(channel);
  }
  const float l0 = fitted.front().y;
  const float ln = fitted.back().y;

  // Negated lightness rises as the response darkens; flat stretches keep their lowest value.
  std::vector<float> keys;
  std::vector<float> values;
  for (const CurvePoint &p : fitted) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      continue;
    }
    const float k = -p.y;
    if (keys.empty()) {
      keys.push_back(k);
      values.push_back(p.x);
    } else if (std::fabs(keys.back() - k) <= 0.0001F) {
      values.back() = std::min(values.back(), p.x);
    } else if (keys.back() < k) {
      keys.push_back(k);
      values.push_back(p.x);
    }
  }
  if (keys.size() < 2) {
    return present_response(channel);
  }
  std::vector<float> lut(256);
  for (std::size_t i = 0; i < lut.size(); ++i) {
    // Example: with l0 = 95 and ln = 15, i = 128 targets 95 - 128/255 * 80, about 54.84.
    const float target = l0 - (static_cast<float>(i) / 255.0F) * (l0 - ln);
    const float v = interpolate_curve(keys, values, -target);
    lut[i] = std::isnan(v) ? 255.0F : std::clamp(v, 0.0F, 255.0F);
  }
  // Entry 0 is pinned to 0, and the running max then makes the table non-falling.
  lut[0] = 0.0F;
  for (std::size_t i = 1; i < lut.size(); ++i) {
    lut[i] = std::max(lut[i], lut[i - 1]);
  }
  return lut;
}

} // namespace

void derive_rxf_linearization(RxfLinearizationResult &result, const std::string &path,
                              const std::array<ChannelCurve, 4> &channels) {
  result = RxfLinearizationResult{};
  RxfParseResult measured;
  if (!parse_rxf_file(path, measured)) {
    result.error = measured.error;
    return;
  }
  // Paper lightness comes from all four inks together, because a single ink's curve may have no
  // light patch.
  float l_max = 0.0F;
  for (const ToneCurve &curve : measured.curves) {
    for (const float y : curve.y) {
      if (y > l_max) {
        l_max = y;
      }
    }
  }
  // No curve data, or only values below 1, fall back to 100.
  if (l_max < 1.0F) {
    l_max = 100.0F;
  }
  for (std::size_t ink = 0; ink < 4; ++ink) {
    result.luts[ink] = derive_table(measured.curves[ink], channels[ink], l_max);
  }
  // ok is set even when some inks had no curve; those inks got their present-response table.
  result.ok = true;
}

RxfLinearizationResult
derive_rxf_linearization(const std::string &path,
                         const std::array<ChannelCurve, kRipChannelCount> &channels) {
  RxfLinearizationResult result;
  // Only the first four curves are copied, in C, M, Y, K order.
  derive_rxf_linearization(result, path, {channels[0], channels[1], channels[2], channels[3]});
  return result;
}

} // namespace pelmo
