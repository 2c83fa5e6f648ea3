/*
 * Evaluates tone and linearization curves. output_for_tone maps a requested tone percent to a
 * device value 0..255, through a channel's 256-entry table or, without one, through its gamma and
 * limit. ToneCurve holds measured points (x ascending, y lightness) read through
 * interpolate_linear. tone_percent_from_measurement turns a lightness into a percent of the way
 * from paper to solid, and predict_printed_tone chains these to estimate the tone a request
 * actually prints.
 */
#include "color/tone_curve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace pelmo {

namespace {

constexpr std::size_t kLutSize = 256;

bool usable(const ToneCurve &curve, std::size_t min_points) {
  return curve.x.size() == curve.y.size() && curve.x.size() >= min_points;
}

} // namespace

// Any size other than 256, including an empty table, means the gamma/limit formula is used.
bool LinearizationChannel::lacks_custom_lut(const ChannelCurve &curve) {
  return curve.lut.size() != kLutSize;
}

float LinearizationChannel::output_for_tone(const ChannelCurve &curve, float tone_percent) {
  float t = tone_percent / 100.0F;
  // A NaN tone is treated as full tone, and t is kept within 0..1.
  t = std::isnan(t) ? 1.0F : std::min(t, 1.0F);
  t = std::max(t, 0.0F);
  float r = 0.0F;
  if (curve.lut.size() == kLutSize) {
    const float p = std::clamp(t * 255.0F, 0.0F, 255.0F);
    const auto i = static_cast<std::size_t>(std::floor(p));
    const std::size_t j = std::min<std::size_t>(i + 1, 255);
    // Example: tone 50 gives p 127.5, so the result is halfway between lut[127] and lut[128].
    // Without a table, gamma 2 and limit 255 give 63.75.
    r = curve.lut[i] + (curve.lut[j] - curve.lut[i]) * (p - static_cast<float>(i));
  } else {
    r = std::pow(t, curve.gamma) * curve.limit;
  }
  if (std::isnan(r)) {
    return 255.0F;
  }
  return std::clamp(r, 0.0F, 255.0F);
}

float ToneCurve::value_at(float position) const { return interpolate_linear(x, y, position); }

float ToneCurve::tone_percent(float value) const {
  if (!usable(*this, 3)) {
    return 0.0F;
  }
  // Uses the lightest y as paper and the darkest as solid, wherever they lie on the curve.
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  return tone_percent_from_measurement(*hi, *lo, value);
}

float ToneCurve::tone_percent_between(float value, float solid) const {
  if (!usable(*this, 3)) {
    return 0.0F;
  }
  // Takes paper as the first point and the solid from the caller.
  return tone_percent_from_measurement(y.front(), solid, value);
}

void reset_linearization_channels(std::array<ChannelCurve, kRipChannelCount> &channels) {
  for (ChannelCurve &curve : channels) {
    // Limit 255 and gamma 1 with no table make output_for_tone the identity t * 255.
    curve.limit = 255.0F;
    curve.gamma = 1.0F;
    curve.lut.clear();
  }
}

void reset_linearization_channels(RipSettings &settings) {
  reset_linearization_channels(settings.channels);
}

void sample_channel_lut(std::vector<float> &out, const ChannelCurve &curve) {
  out.resize(kLutSize);
  for (std::size_t i = 0; i < kLutSize; ++i) {
    const float tone = static_cast<float>(i) / 255.0F * 100.0F;
    out[i] = LinearizationChannel::output_for_tone(curve, tone);
  }
}

// xs must be ascending. Values outside the range take the end y. A NaN v fails every test and
// reaches the final return of the last y.
float interpolate_linear(const std::vector<float> &xs, const std::vector<float> &ys, float v) {
  if (xs.empty() || ys.size() != xs.size()) {
    return 0.0F;
  }
  if (xs.front() >= v) {
    return ys.front();
  }
  if (v >= xs.back() || xs.size() == 1) {
    return ys.back();
  }
  for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
    if (xs[k] <= v && v <= xs[k + 1]) {
      const float d = xs[k + 1] - xs[k];
      // A zero-width segment returns its left y rather than dividing by zero.
      if (!(d > 0.000001F)) {
        return ys[k];
      }
      return ys[k] + (ys[k + 1] - ys[k]) * (v - xs[k]) / d;
    }
  }
  return ys.back();
}

float tone_percent_from_measurement(float white, float solid, float value) {
  if (std::fabs(white - solid) < 0.000001F) {
    return 0.0F;
  }
  // Example: white 95, solid 20, value 57.5 gives 37.5 / 75 * 100 = 50.
  const float p = (white - value) / (white - solid) * 100.0F;
  if (std::isnan(p)) {
    return 100.0F;
  }
  return std::clamp(p, 0.0F, 100.0F);
}

float predict_printed_tone(const ToneCurve &measured, const ToneCurve *device_curve,
                           const ChannelCurve &channel, float requested_percent) {
  if (!usable(measured, 3)) {
    return 0.0F;
  }
  const float d = LinearizationChannel::output_for_tone(channel, requested_percent);
  const float d_max = LinearizationChannel::output_for_tone(channel, 100.0F);
  float a = 0.0F;
  float b = 0.0F;
  // A device curve is indexed by device value 0..255. The measured curve is indexed by percent, so
  // d is rescaled to percent in the other branch.
  if (device_curve != nullptr && usable(*device_curve, 2)) {
    a = device_curve->value_at(d);
    b = device_curve->value_at(d_max);
  } else {
    a = measured.value_at(d / 255.0F * 100.0F);
    b = measured.value_at(d_max / 255.0F * 100.0F);
  }
  // The result is relative to the paper (first measured y) and to what a 100% request prints.
  return tone_percent_from_measurement(measured.y.front(), b, a);
}

ToneCurve build_corrected_curve_points(const ToneCurve &measured, const ChannelCurve &channel) {
  ToneCurve out;
  if (!usable(measured, 3)) {
    return out;
  }
  std::vector<std::pair<float, float>> pairs;
  pairs.reserve(measured.x.size());
  for (std::size_t i = 0; i < measured.x.size(); ++i) {
    pairs.emplace_back(LinearizationChannel::output_for_tone(channel, measured.x[i]),
                       measured.y[i]);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::size_t start = 0;
  // Points whose device value lies within 0.0001 of the group's first point merge into one point
  // at that first x, with their average y.
  while (start < pairs.size()) {
    const float x0 = pairs[start].first;
    float sum = 0.0F;
    std::size_t end = start;
    while (end < pairs.size() && std::fabs(pairs[end].first - x0) <= 0.0001F) {
      sum += pairs[end].second;
      ++end;
    }
    out.x.push_back(x0);
    out.y.push_back(sum / static_cast<float>(end - start));
    start = end;
  }
  return out;
}

} // namespace pelmo
