/*
 * Unit tests for the tone-curve functions. They cover how a channel maps a tone percent to a
 * device value through its limit and gamma or a 256-entry table, and how such a table is sampled
 * and reset. They also test linear interpolation, tone percents read from measured lightness
 * curves, and the predicted and corrected curve points built from those curves.
 */
#include "color/tone_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pelmo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a channel from its limit and gamma with no table.
ChannelCurve straight(float limit = 255.0F, float gamma = 1.0F) { return {limit, gamma, {}}; }

std::vector<float> table(float (*f)(int)) {
  std::vector<float> lut(256);
  for (int i = 0; i < 256; ++i) {
    lut[static_cast<std::size_t>(i)] = f(i);
  }
  return lut;
}

TEST(LinearizationChannel, OutputForToneClampsTheToneAndUsesLimitAndGamma) {
  const struct {
    float limit, gamma, tone, expected;
  } cases[] = {
      {255, 1, 50, 127.5F}, {255, 1, 0, 0},      {255, 1, 100, 255}, {255, 1, -10, 0},
      {255, 1, 150, 255},   {255, 1, kNaN, 255}, {200, 2, 50, 50},   {300, 1, 100, 255},
  };
  for (const auto &c : cases) {
    EXPECT_FLOAT_EQ(LinearizationChannel::output_for_tone(straight(c.limit, c.gamma), c.tone),
                    c.expected)
        << c.limit << " " << c.gamma << " " << c.tone;
  }
}

TEST(LinearizationChannel, OnlyATableOfExactly256EntriesIsACustomCurve) {
  ChannelCurve curve = straight(100.0F);
  // Tables of any size other than 256 are ignored, so 100 % gives the limit of 100.
  for (const std::size_t size : {0U, 255U, 257U}) {
    curve.lut.assign(size, 7.0F);
    EXPECT_TRUE(LinearizationChannel::lacks_custom_lut(curve));
    EXPECT_FLOAT_EQ(LinearizationChannel::output_for_tone(curve, 100.0F), 100.0F);
  }
  curve.lut = table([](int i) { return static_cast<float>(i * i) / 255.0F; });
  EXPECT_FALSE(LinearizationChannel::lacks_custom_lut(curve));
  EXPECT_FLOAT_EQ(LinearizationChannel::output_for_tone(curve, 100.0F), curve.lut[255]);
  // 50 % falls at position 127.5, halfway between entries 127 and 128.
  EXPECT_NEAR(LinearizationChannel::output_for_tone(curve, 50.0F),
              curve.lut[127] + (curve.lut[128] - curve.lut[127]) * 0.5F, 1e-4F);

  // Table values are clamped to 0..255, and NaN reads as 255.
  curve.lut.assign(256, 300.0F);
  EXPECT_FLOAT_EQ(LinearizationChannel::output_for_tone(curve, 40.0F), 255.0F);
  curve.lut.assign(256, kNaN);
  EXPECT_FLOAT_EQ(LinearizationChannel::output_for_tone(curve, 40.0F), 255.0F);
  curve.lut.assign(256, -3.0F);
  EXPECT_FLOAT_EQ(LinearizationChannel::output_for_tone(curve, 40.0F), 0.0F);
}

TEST(SampleChannelLut, GivesThePresentResponseWhateverTheVectorHeld) {
  // The vector starts with three stale entries and must come back with exactly 256.
  std::vector<float> out(3, 99.0F);
  sample_channel_lut(out, straight(200.0F));
  ASSERT_EQ(out.size(), 256U);
  EXPECT_FLOAT_EQ(out[0], 0.0F);
  EXPECT_FLOAT_EQ(out[255], 200.0F);
  ChannelCurve custom = straight();
  custom.lut = table([](int i) { return 255.0F - static_cast<float>(i); });
  sample_channel_lut(out, custom);
  ASSERT_EQ(out.size(), 256U);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_NEAR(out[i], custom.lut[i], 1e-3F) << i;
  }
}

TEST(ResetLinearizationChannels, StraightensAllFiveChannels) {
  RipSettings settings;
  // channels[4] exists, so the settings hold five channels, and the table set here must be cleared
  // too.
  settings.channels[4].lut.assign(256, 1.0F);
  reset_linearization_channels(settings);
  for (const ChannelCurve &curve : settings.channels) {
    EXPECT_EQ(curve, straight());
  }
}

TEST(InterpolateLinear, HoldsEndValuesAndInterpolatesSegments) {
  const std::vector<float> xs = {0, 10, 10.0000005F, 20};
  const std::vector<float> ys = {100, 50, 40, 0};
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, -5), 100);
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, 25), 0);
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, 5), 75);
  // The query lies inside the 0.0000005-wide segment, which is treated as a step.
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, 10.0000002F), 50); // segment too short: left value
  // Interpolating from 40 at 10.0000005 to 0 at 20 gives 20 at 15.
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, 15), 20);
  // Coordinate lists of different lengths give 0.
  EXPECT_FLOAT_EQ(interpolate_linear(xs, {1, 2}, 5), 0);
  EXPECT_FLOAT_EQ(interpolate_linear({}, {}, 5), 0);
  EXPECT_FLOAT_EQ(interpolate_linear({3}, {7}, 5), 7);
}

TEST(ToneCurve, TonePercentsNeedThreePointsAndClamp) {
  EXPECT_FLOAT_EQ(tone_percent_from_measurement(90, 90, 50), 0);
  EXPECT_FLOAT_EQ(tone_percent_from_measurement(90, 20, 95), 0);
  EXPECT_FLOAT_EQ(tone_percent_from_measurement(90, 20, 10), 100);
  // (90 - 55) / (90 - 20) = 0.5 gives 50; lightness above paper clamps to 0 and below solid to
  // 100.
  EXPECT_FLOAT_EQ(tone_percent_from_measurement(90, 20, 55), 50);

  const ToneCurve measured{{0, 50, 100}, {90, 60, 20}};
  // The result matches the span between the curve's end points, 90 and 20, not the 60-to-20
  // segment.
  EXPECT_FLOAT_EQ(measured.tone_percent(55), 50);
  EXPECT_FLOAT_EQ(measured.tone_percent_between(60, 30), 50);
  EXPECT_FLOAT_EQ(measured.value_at(25), 75);

  const ToneCurve two{{0, 100}, {90, 20}};
  // A curve of two points gives 0 everywhere and no corrected points.
  EXPECT_FLOAT_EQ(two.tone_percent(55), 0);
  EXPECT_FLOAT_EQ(two.tone_percent_between(55, 20), 0);
  EXPECT_FLOAT_EQ(predict_printed_tone(two, nullptr, straight(), 50), 0);
  EXPECT_TRUE(build_corrected_curve_points(two, straight()).x.empty());
  const ToneCurve mismatched{{0, 50, 100}, {90, 60}};
  EXPECT_FLOAT_EQ(mismatched.tone_percent(55), 0);
}

TEST(PredictPrintedTone, ReadsTheMeasuredOrTheDeviceCurve) {
  const ToneCurve measured{{0, 50, 100}, {90, 60, 20}};
  EXPECT_FLOAT_EQ(predict_printed_tone(measured, nullptr, straight(), 100), 100);
  // At 50 % the curve reads 60, and (90 - 60) / (90 - 20) = 3/7, which is about 42.86 %.
  EXPECT_FLOAT_EQ(predict_printed_tone(measured, nullptr, straight(), 50), 300.0F / 7.0F);
  for (const float tone : {0.0F, 50.0F, 100.0F}) {
    EXPECT_FLOAT_EQ(predict_printed_tone(measured, nullptr, straight(0.0F), tone), 0);
  }
  // Under a limit of 127.5 the device curve spans only half the measured range.
  const ChannelCurve half = straight(127.5F);
  // With a limit of 127.5, the device curve's points lie at half the device values.
  const ToneCurve device = build_corrected_curve_points(measured, half);
  EXPECT_FLOAT_EQ(predict_printed_tone(measured, &device, half, 100), 100);
  EXPECT_FLOAT_EQ(predict_printed_tone(measured, &device, half, 50), 300.0F / 7.0F);
  const ToneCurve too_short{{0}, {90}};
  // A one-point device curve is ignored, and the measured curve is read instead.
  EXPECT_FLOAT_EQ(predict_printed_tone(measured, &too_short, half, 100), 100);
}

TEST(BuildCorrectedCurvePoints, SortsByDeviceValueAndMergesNearEqualOnes) {
  const ToneCurve measured{{0, 50, 100}, {90, 60, 20}};
  // A limit of 0 maps every tone to device 0, so the three points merge into one. Its lightness is
  // the mean (90 + 60 + 20) / 3.
  const ToneCurve flat = build_corrected_curve_points(measured, straight(0.0F));
  EXPECT_EQ(flat.x, std::vector<float>{0.0F});
  ASSERT_EQ(flat.y.size(), 1U);
  EXPECT_FLOAT_EQ(flat.y[0], (90.0F + 60.0F + 20.0F) / 3.0F);

  ChannelCurve falling = straight();
  falling.lut = table([](int i) { return 255.0F - static_cast<float>(i); });
  // The falling table sends 100 % to device 0, so sorting by device value reverses the lightness
  // order.
  const ToneCurve reversed = build_corrected_curve_points(measured, falling);
  EXPECT_EQ(reversed.x, (std::vector<float>{0.0F, 127.5F, 255.0F}));
  EXPECT_EQ(reversed.y, (std::vector<float>{20.0F, 60.0F, 90.0F}));

  // The 50 and 50.00001 tones land on nearly equal device values and merge with lightness (60 +
  // 58) / 2 = 59.
  const ToneCurve near{{0, 50, 50.00001F, 100}, {90, 60, 58, 20}};
  const ToneCurve merged = build_corrected_curve_points(near, straight());
  EXPECT_EQ(merged.x.size(), 3U);
  EXPECT_FLOAT_EQ(merged.y[1], 59.0F);
}

} // namespace
} // namespace pelmo
