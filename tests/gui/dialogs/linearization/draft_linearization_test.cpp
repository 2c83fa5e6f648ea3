/*
 * Checks the draft linearization logic: the rules that recommend an ink limit and a gamma from one
 * channel's measured lightness ramp, the mapping between draft state and channel curves, loading
 * an RXF file into draft state, and reading and writing the dialog's JSON form. Small helpers
 * build channels with chosen ink and lightness points, so each expected number can be traced by
 * hand. The load tests write generated RXF files into a temporary folder and then call
 * load_draft_rxf on a state whose rxf_path points at them. The form tests round-trip the JSON that
 * draft_model_json produces through read_draft_form.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/dialogs/linearization/draft_linearization.h"
#include "support/rxf_generator.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Builds a channel marked as having RXF data from parallel ink and lightness vectors, so the
// recommendation functions treat it as measured.
DraftLinearizationChannel channel_of(std::vector<float> ink, std::vector<float> lightness) {
  DraftLinearizationChannel c;
  c.ink_points = std::move(ink);
  c.lightness_points = std::move(lightness);
  c.has_rxf_data = true;
  return c;
}

// A ramp that falls linearly to `flat_from` % and stays flat after it.
DraftLinearizationChannel flattening_at(float flat_from) {
  // Eleven samples at 0, 10, …, 100 % ink. With flat_from 20 the lightness is 95, 60, 25 and then
  // stays at 25 from 30 % on.
  std::vector<float> ink, l;
  for (int i = 0; i <= 10; ++i) {
    const float t = static_cast<float>(i) * 10.0F;
    ink.push_back(t);
    l.push_back(t <= flat_from ? 95.0F - 70.0F * t / flat_from : 25.0F);
  }
  return channel_of(ink, l);
}

TEST(DraftRecommendation, LimitRuleExitsFloorsAndCaps) {
  // Early exits: too few points, no lightness drop.
  EXPECT_FLOAT_EQ(recommend_draft_ink_limit(channel_of({0, 100}, {95, 50}), 0), 85.0F);
  EXPECT_FLOAT_EQ(recommend_draft_ink_limit(channel_of({0, 50, 100}, {90, 90, 90}), 0), 85.0F);
  // The first flat segment ends at 30 %: 32, floored at 35 for K and 55 for the others.
  EXPECT_FLOAT_EQ(recommend_draft_ink_limit(flattening_at(20.0F), 3), 35.0F);
  EXPECT_FLOAT_EQ(recommend_draft_ink_limit(flattening_at(20.0F), 0), 55.0F);
  // Flat from 60 %, so the first flat segment ends at 70 %; 70 + 2 = 72 is already above the 55
  // floor.
  EXPECT_FLOAT_EQ(recommend_draft_ink_limit(flattening_at(60.0F), 0), 72.0F);
  // Never flat and no point from 40 % on: the last ink plus 2, capped back to the last ink.
  EXPECT_FLOAT_EQ(recommend_draft_ink_limit(channel_of({0, 12, 25, 38}, {95, 80, 65, 50}), 3),
                  38.0F);
}

TEST(DraftRecommendation, GammaRuleAndItsClamps) {
  // The whole ramp loses only 0.8 L*, so the gamma rule keeps its default of 1.5.
  EXPECT_FLOAT_EQ(recommend_draft_gamma(channel_of({0, 50, 100}, {95, 94.5F, 94.2F}), 100.0F),
                  1.5F); // drop below 1
  // Linear lightness: half the drop at half the limit is gamma 1.
  EXPECT_NEAR(recommend_draft_gamma(channel_of({0, 50, 100}, {95, 60, 25}), 100.0F), 1.0F,
              1e-4F);
  // Half the drop already at 5 % ink: ln(0.05)/ln(0.5) = 4.3, clamped to 3.5.
  EXPECT_FLOAT_EQ(recommend_draft_gamma(channel_of({0, 5, 10, 100}, {95, 60, 26, 25}), 100.0F),
                  3.5F);
  // Half the drop only at 80 %: 0.32, clamped to 0.6.
  EXPECT_FLOAT_EQ(recommend_draft_gamma(channel_of({0, 80, 90, 100}, {95, 94, 60, 25}), 100.0F),
                  0.6F);
}

TEST(DraftRecommendation, InkAtLightnessIgnoresRisingPoints) {
  // The last point rises from 25 back to 40, so only the falling part up to 80 % is searched and
  // L* 25 is found at 80 %.
  const auto c = channel_of({0, 50, 80, 100}, {95, 60, 25, 40});
  EXPECT_NEAR(draft_ink_at_lightness(c, 25.0F), 80.0F, 1e-3F);
  // The lightness never falls, so no crossing exists and the full 100 % ink is returned; a channel
  // with no points gives 50 % instead.
  EXPECT_FLOAT_EQ(draft_ink_at_lightness(channel_of({0, 50, 100}, {95, 96, 97}), 60.0F), 100.0F);
  EXPECT_FLOAT_EQ(draft_ink_at_lightness(DraftLinearizationChannel{}, 60.0F), 50.0F);
}

TEST(DraftState, CurvesInAndOut) {
  // The limits are in device units out of 255: 255 and the over-range 300 both read as 100 %, and
  // -5 reads as 0 %. Gamma 0 is raised to 0.1 and 7 is lowered to 5. The value 216.75 is 85 % of
  // 255.
  std::array<ChannelCurve, kRipChannelCount> curves{
      ChannelCurve{255, 0, {}}, ChannelCurve{300, 7, {}}, ChannelCurve{-5, 1, {}},
      ChannelCurve{216.75F, 1.5F, {}}, ChannelCurve{255, 1, {}}};
  DraftLinearizationState state;
  init_draft_state_from_curves(state, curves);
  EXPECT_FLOAT_EQ(state.channels[0].limit_percent, 100.0F);
  EXPECT_FLOAT_EQ(state.channels[0].gamma, 0.1F);
  EXPECT_FLOAT_EQ(state.channels[1].limit_percent, 100.0F);
  EXPECT_FLOAT_EQ(state.channels[1].gamma, 5.0F);
  EXPECT_FLOAT_EQ(state.channels[2].limit_percent, 0.0F);
  // Writing 85 % back gives 216.75 again, and any existing LUT on that curve is cleared by the
  // apply step.
  state.channels[3].limit_percent = 85.0F;
  curves[3].lut.assign(256, 1.0F);
  apply_draft_state_to_curves(state, curves);
  EXPECT_FLOAT_EQ(curves[3].limit, 216.75F);
  EXPECT_TRUE(curves[3].lut.empty());
}

TEST(DraftLoad, RecommendsCmykAndKeepsWhite) {
  test::TempFolder folder;
  DraftLinearizationState state;
  // White (index 4) is set by hand beforehand, to show that loading only computes C, M, Y and K
  // and leaves white as it was.
  state.channels[4].limit_percent = 42.0F;
  state.rxf_path = test::write_rxf_file(folder.path().string(), "draft.rxf",
                                        test::rxf_text(test::RxfShape::cmyk));
  load_draft_rxf(state);
  ASSERT_TRUE(state.recommendations_ready) << state.status;
  EXPECT_EQ(state.status, "Loaded draft.rxf. CMYK recommendations from RXF computed for 4 "
                          "channel(s). White is manual.");
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(state.channels[i].has_rxf_data);
    // Each CMYK limit must respect the floors of the limit rule (35 for K, 55 for the others) and
    // stay within 100 %.
    EXPECT_GE(state.channels[i].limit_percent, i == 3 ? 35.0F : 55.0F);
    EXPECT_LE(state.channels[i].limit_percent, 100.0F);
  }
  EXPECT_FLOAT_EQ(state.channels[4].limit_percent, 42.0F);
}

TEST(DraftLoad, ShapesOfMeasurement) {
  test::TempFolder folder;
  const std::string dir = folder.path().string();
  {
    DraftLinearizationState state;
    // Two patches cannot be matched to any CMYK channel, so nothing is recommended and the default
    // 85 % stays.
    state.rxf_path = test::write_rxf_file(dir, "two.rxf", test::rxf_text(test::RxfShape::two_patches));
    load_draft_rxf(state);
    EXPECT_FALSE(state.recommendations_ready);
    EXPECT_EQ(state.status, "RXF parsed, but no CMYK single-channel patch sets were matched.");
    EXPECT_FLOAT_EQ(state.channels[0].limit_percent, 85.0F);
  }
  {
    DraftLinearizationState state;
    // A flat measurement loads, but both rules take their early exits: limit 85 and gamma 1.5.
    state.rxf_path = test::write_rxf_file(dir, "flat.rxf", test::rxf_text(test::RxfShape::flat));
    load_draft_rxf(state);
    ASSERT_TRUE(state.recommendations_ready) << state.status;
    EXPECT_FLOAT_EQ(state.channels[0].limit_percent, 85.0F);
    EXPECT_FLOAT_EQ(state.channels[0].gamma, 1.5F);
  }
  {
    DraftLinearizationState state;
    // A ramp that reaches its end at 60 % must give limits no higher than 60; for C, the 55 floor
    // bounds the limit from below.
    state.rxf_path = test::write_rxf_file(dir, "sixty.rxf", test::rxf_text(test::RxfShape::to_60_percent));
    load_draft_rxf(state);
    ASSERT_TRUE(state.recommendations_ready) << state.status;
    EXPECT_LE(state.channels[0].limit_percent, 60.0F);
    EXPECT_GE(state.channels[0].limit_percent, 55.0F);
    EXPECT_LE(state.channels[3].limit_percent, 60.0F);
  }
  {
    DraftLinearizationState state;
    state.rxf_path = test::write_rxf_file(dir, "bad.rxf", test::malformed_rxf_text());
    // A limit set before a failed parse must survive it, so the failure path leaves the channel
    // values unchanged.
    state.channels[0].limit_percent = 70.0F;
    load_draft_rxf(state);
    EXPECT_FALSE(state.recommendations_ready);
    EXPECT_EQ(state.status.rfind("Cannot open/parse RXF", 0), 0U) << state.status;
    EXPECT_FLOAT_EQ(state.channels[0].limit_percent, 70.0F);
  }
}

TEST(DraftLoad, LongNonAsciiNameIsCutOnACharacterBoundary) {
  test::TempFolder folder;
  std::string name;
  // Sixty two-byte characters make a 120-byte name before ".rxf", long enough to force the status
  // text to be shortened.
  for (int i = 0; i < 60; ++i) {
    name += "\xD0\xB6"; // "ж"
  }
  name += ".rxf";
  DraftLinearizationState state;
  state.rxf_path = test::write_rxf_file(folder.path().string(), name,
                                        test::rxf_text(test::RxfShape::c_and_k));
  load_draft_rxf(state);
  ASSERT_TRUE(state.recommendations_ready);
  EXPECT_LE(state.status.size(), 191U);
  EXPECT_GE(state.status.size(), 190U);
  // The cut must not split a two-byte character. Otherwise the status would hold invalid UTF-8,
  // and nlohmann::json's dump would throw when the model is serialized.
  EXPECT_EQ(state.status.rfind("Loaded \xD0\xB6", 0), 0U);
  EXPECT_NO_THROW((void)draft_model_json(state, "").dump());
}

// Gives a form with every channel visible at "80.0" and "1.20", then overrides one row's limit and
// gamma with raw JSON values, which need not be strings.
nlohmann::json draft_form(std::size_t row, const nlohmann::json &limit, const nlohmann::json &gamma) {
  nlohmann::json channels = nlohmann::json::array();
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    channels.push_back({{"visible", true}, {"limitText", "80.0"}, {"gammaText", "1.20"}});
  }
  channels[row]["limitText"] = limit;
  channels[row]["gammaText"] = gamma;
  return {{"channels", channels}, {"rxfPath", "x.rxf"}};
}

TEST(DraftForm, StrictAndLenientReads) {
  struct Case {
    std::size_t row;
    nlohmann::json limit, gamma;
    const char *error;
  };
  // Strict reads reject a limit of 0 or one above 100, text that is not wholly numeric, NaN, a
  // value that overflows float, an empty string and a JSON number instead of text. A gamma of 0 or
  // inf is rejected too; 100 and 5 are accepted at the top of their ranges. Messages name the
  // channel by its row letter C, M, Y, K, W.
  const Case cases[] = {
      {0, "0", "1", "C limit must be in range 0..100."},
      {1, "100.5", "1", "M limit must be in range 0..100."},
      {2, "abc", "1", "Y limit must be in range 0..100."},
      {3, "90abc", "1", "K limit must be in range 0..100."},
      {4, "nan", "1", "W limit must be in range 0..100."},
      {0, "1e39", "1", "C limit must be in range 0..100."},
      {0, "", "1", "C limit must be in range 0..100."},
      {0, 50, "1", "C limit must be in range 0..100."},
      {1, "50", "0", "M gamma must be in range 0..5."},
      {1, "50", "inf", "M gamma must be in range 0..5."},
      {0, "100", "5", ""},
  };
  for (const Case &c : cases) {
    DraftLinearizationState state;
    std::string error;
    // read_draft_form returns true exactly when no error message is expected, and the message
    // matches case by case.
    EXPECT_EQ(read_draft_form(draft_form(c.row, c.limit, c.gamma), state, true, &error),
              std::string(c.error).empty());
    EXPECT_EQ(error, c.error) << c.limit;
  }
  DraftLinearizationState state;
  nlohmann::json form = draft_form(2, "nan", "2");
  form["channels"][3]["visible"] = false;
  // In lenient mode the bad "nan" limit is skipped, leaving the state's default 85, while the
  // valid gamma 2 and the other rows' 80 are still taken.
  ASSERT_TRUE(read_draft_form(form, state, false, nullptr));
  EXPECT_FLOAT_EQ(state.channels[2].limit_percent, 85.0F);
  EXPECT_FLOAT_EQ(state.channels[2].gamma, 2.0F);
  EXPECT_FLOAT_EQ(state.channels[0].limit_percent, 80.0F);
  EXPECT_FALSE(state.visible[3]);
  EXPECT_EQ(state.rxf_path, "x.rxf");

  std::string error;
  // A form that is not an object with channels fails a strict read with a fixed message, but a
  // lenient read with no error pointer still returns true.
  EXPECT_FALSE(read_draft_form(nlohmann::json::array(), state, true, &error));
  EXPECT_EQ(error, "Draft linearization form returned invalid channel data.");
  EXPECT_TRUE(read_draft_form(nlohmann::json::array(), state, false, nullptr));
}

TEST(DraftForm, ModelCarriesMeasuredPointsOnly) {
  DraftLinearizationState state;
  state.channels[0] = channel_of({0, 50, 100}, {95, 60, 25});
  // Fitted points are set but must not reach the model: inkPoints carries the measured 0, 50, 100
  // only.
  state.channels[0].fitted_ink_points = {1, 2, 3};
  state.rxf_path = "/a/\xFF.rxf";
  const nlohmann::json json = draft_model_json(state, "oops");
  EXPECT_EQ(json["channels"][0]["inkPoints"], nlohmann::json({0.0, 50.0, 100.0}));
  // With no load, the default limit and gamma are formatted to one and two decimals: "85.0" and
  // "1.50".
  EXPECT_EQ(json["channels"][0]["limitText"], "85.0");
  EXPECT_EQ(json["channels"][0]["gammaText"], "1.50");
  // The invalid 0xFF byte is written as the text "\xFF", so the JSON stays valid UTF-8; reading
  // the form back turns it into the raw byte again.
  EXPECT_EQ(json["rxfPath"], "/a/\\xFF.rxf");
  EXPECT_EQ(json["errorText"], "oops");
  EXPECT_EQ(json["labels"]["windowCaption"], "Draft Linearization");
  // The escaped path read back is still the chosen path.
  nlohmann::json form = json;
  ASSERT_TRUE(read_draft_form(form, state, true, nullptr));
  EXPECT_EQ(state.rxf_path, "/a/\xFF.rxf");
}

} // namespace
} // namespace pelmo
