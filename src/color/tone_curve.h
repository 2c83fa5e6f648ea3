#pragma once

// Channel-curve maths (requested tone in percent to device value 0..255) and maths on measured
// tone curves (position against CIE L*). Every function is pure; all arithmetic is in floats.

#include <array>
#include <vector>

#include "settings/rip_settings.h"

namespace pelmo {

// Operations on the settings model's ChannelCurve.
struct LinearizationChannel {
  // True unless the curve holds a custom table of exactly 256 entries.
  static bool lacks_custom_lut(const ChannelCurve &curve);
  // Device value 0..255 for a requested tone in percent; NaN tones count as 100 %.
  static float output_for_tone(const ChannelCurve &curve, float tone_percent);
};

// A measured curve (x = tone percent) or a device-domain curve (x = device value); y is L*.
// x and y of different lengths count as an empty curve.
struct ToneCurve {
  std::vector<float> x;
  std::vector<float> y;

  float value_at(float position) const;
  // Between the largest and the smallest y; 0 with fewer than 3 points.
  float tone_percent(float value) const;
  // Between the first y (paper) and the given solid; 0 with fewer than 3 points.
  float tone_percent_between(float value, float solid) const;

  friend bool operator==(const ToneCurve &, const ToneCurve &) = default;
};

void reset_linearization_channels(std::array<ChannelCurve, kRipChannelCount> &channels);
void reset_linearization_channels(RipSettings &settings);

// The channel's present response as 256 device values.
void sample_channel_lut(std::vector<float> &out, const ChannelCurve &curve);

// Piecewise linear, end values held outside the range.
float interpolate_linear(const std::vector<float> &xs, const std::vector<float> &ys, float v);

// 0 % at white, 100 % at solid, clamped; 0 when white and solid coincide.
float tone_percent_from_measurement(float white, float solid, float value);

// Printed tone, in percent of what a requested 100 % prints, under the channel setting.
float predict_printed_tone(const ToneCurve &measured, const ToneCurve *device_curve,
                           const ChannelCurve &channel, float requested_percent);

// The measured curve re-expressed in the device domain of the channel setting.
ToneCurve build_corrected_curve_points(const ToneCurve &measured, const ChannelCurve &channel);

} // namespace pelmo
