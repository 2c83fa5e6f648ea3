/*
 * Tests derive_rxf_linearization end to end. Each case writes a chart through the RXF fixture into
 * a temporary folder, derives four 256-entry tables against the given channel curves and checks
 * them. The lightness functions map tone percent to L* in closed form, so the expected correction
 * can be worked out by hand. The cases cover the identity, a curved response, the ink limit, paper
 * lightness taken from another patch or assumed, inks kept on their present response, an
 * unreadable file and the settings overload.
 */
#include "color/rxf_linearization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "color/rxf_fixture.h"
#include "color/tone_curve.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using Channels = std::array<ChannelCurve, 4>;

const std::vector<float> kTones = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
const std::vector<float> kNone;

// Runs from L* 90 at 0 % to 20 at 100 % in equal steps, so equal lightness steps need equal tone
// steps and the table is the identity.
float linear_lightness(int, float tone) { return 90.0F - 0.7F * tone; }
// Runs from 0.9 down to 0.1, so every patch is darker than L* 1.
float dark_lightness(int, float tone) { return 0.9F - 0.008F * tone; }
// Runs from 90 at 0 % to 20 at 100 %, falling fastest near 0 %.
float curved_lightness(int, float tone) {
  return 20.0F + 70.0F * (1.0F - tone / 100.0F) * (1.0F - tone / 100.0F);
}
float flat_lightness(int, float) { return 50.0F; }

class RxfLinearizationTest : public ::testing::Test {
protected:
  RxfLinearizationResult derive(const std::vector<test::RxfObject> &objects,
                                const Channels &channels = {}) {
    // Every call writes the same file name, replacing the chart from the previous call.
    const std::string path = folder_.write_file("chart.rxf", test::make_rxf_document(objects));
    RxfLinearizationResult result;
    derive_rxf_linearization(result, path, channels);
    return result;
  }

  // A fatal ASSERT here only returns from this helper; the calling test carries on with its later
  // checks.
  static void expect_valid_table(const std::vector<float> &lut) {
    ASSERT_EQ(lut.size(), 256U);
    EXPECT_EQ(lut[0], 0.0F);
    for (std::size_t i = 1; i < lut.size(); ++i) {
      EXPECT_GE(lut[i], lut[i - 1]) << i;
      EXPECT_LE(lut[i], 255.0F) << i;
    }
  }

  test::TempFolder folder_;
};

TEST_F(RxfLinearizationTest, LinearResponseUnderNeutralChannelsGivesTheIdentity) {
  const auto result = derive(test::rxf_ramps({kTones, kTones, kTones, kTones}, linear_lightness));
  ASSERT_TRUE(result.ok) << result.error;
  for (const auto &lut : result.luts) {
    expect_valid_table(lut);
    for (std::size_t i = 0; i < 256; ++i) {
      // The tolerance is half a device step.
      EXPECT_NEAR(lut[i], static_cast<float>(i), 0.5F) << i;
    }
  }
}

TEST_F(RxfLinearizationTest, CorrectsACurvedResponseTowardsEqualLightnessSteps) {
  const auto result = derive(test::rxf_ramps({kTones, kNone, kNone, kNone}, curved_lightness));
  ASSERT_TRUE(result.ok);
  const auto &lut = result.luts[0];
  expect_valid_table(lut);
  // Lightness falls fast at first, so the middle tone needs less than half the ink.
  for (const int i : {64, 128, 192}) {
    // The device value is turned back into a tone percent and then into lightness, which must land
    // on the straight line from 90 to 20. For example, i = 128 aims at 90 - 70 * 128 / 255 ≈ 54.9.
    const float device = lut[static_cast<std::size_t>(i)];
    const float lightness = curved_lightness(0, device / 255.0F * 100.0F);
    EXPECT_NEAR(lightness, 90.0F - 70.0F * static_cast<float>(i) / 255.0F, 1.5F) << i;
  }
  // Halfway in lightness lies at (1 - t)^2 = 1/2 here, far below half the ink.
  EXPECT_NEAR(lut[128], 75.0F, 1.5F);
}

TEST_F(RxfLinearizationTest, NeverExceedsTheLimitInForce) {
  Channels channels;
  // This caps magenta at 200 while the other inks keep their values. The top entry must reach the
  // cap, not merely stay below it.
  channels[1].limit = 200.0F;
  const auto result =
      derive(test::rxf_ramps({kNone, kTones, kNone, kNone}, linear_lightness), channels);
  ASSERT_TRUE(result.ok);
  expect_valid_table(result.luts[1]);
  EXPECT_LE(*std::max_element(result.luts[1].begin(), result.luts[1].end()), 200.0F);
  EXPECT_NEAR(result.luts[1][255], 200.0F, 0.5F);
}

TEST_F(RxfLinearizationTest, AnInkWithoutPaperPatchGetsTheLightestPatchOfTheFileAsPaper) {
  // Dropping tone 0 makes the cyan ramp start at 10 %, so it has no paper patch.
  const std::vector<float> no_paper(kTones.begin() + 1, kTones.end());
  auto without = test::rxf_ramps({no_paper, kNone, kNone, kNone}, linear_lightness);
  auto paper_elsewhere = without;
  // A yellow ramp carries the file's lightest patch; it is not a cyan patch (yellow 5 %).
  for (const float tone : {5.0F, 50.0F, 100.0F}) {
    const int column = static_cast<int>(tone);
    paper_elsewhere.push_back(test::rxf_target("Y", column, {0, 0, tone, 0}));
    // The 5 % yellow patch reads 96, lighter than any cyan patch, whose lightest is 83 at 10 %.
    paper_elsewhere.push_back(test::rxf_measurement("Y", column, tone == 5.0F ? 96.0F : 60.0F));
  }
  auto explicit_paper = paper_elsewhere;
  explicit_paper.push_back(test::rxf_target("A", 99, {0, 0, 0, 0}));
  explicit_paper.push_back(test::rxf_measurement("A", 99, 96.0F));

  const auto assumed = derive(paper_elsewhere);
  const auto measured = derive(explicit_paper);
  ASSERT_TRUE(assumed.ok && measured.ok);
  // Taking the 96 patch as paper must match an explicit paper patch of 96.
  EXPECT_EQ(assumed.luts[0], measured.luts[0]);
  // Without any lighter patch, the paper falls back to something else, and the table must differ.
  EXPECT_NE(derive(without).luts[0], assumed.luts[0]);
}

TEST_F(RxfLinearizationTest, AssumesPaperOfLightness100WhenEveryPatchIsDarkerThan1) {
  const std::vector<float> no_paper(kTones.begin() + 1, kTones.end());
  // The patches run from 0.82 at 10 % down to 0.1 at 100 %.
  auto dark = test::rxf_ramps({no_paper, kNone, kNone, kNone}, dark_lightness);
  auto with_paper = dark;
  with_paper.push_back(test::rxf_target("A", 99, {0, 0, 0, 0}));
  with_paper.push_back(test::rxf_measurement("A", 99, 100.0F));
  const auto assumed = derive(dark);
  ASSERT_TRUE(assumed.ok);
  // The assumed paper of L* 100 must give the same table as a measured paper patch of 100.
  EXPECT_EQ(assumed.luts[0], derive(with_paper).luts[0]);
}

TEST_F(RxfLinearizationTest, UnusableInksKeepTheirPresentResponse) {
  Channels channels;
  // The values are limit, gamma and an empty table, so each ink follows its limit and gamma.
  channels[1] = ChannelCurve{180.0F, 1.3F, {}};
  channels[2] = ChannelCurve{210.0F, 0.8F, {}};
  channels[3] = ChannelCurve{150.0F, 1.5F, {}};
  // This is the table each channel produces now, against which the kept inks are compared.
  const auto present = [&](std::size_t ink) {
    std::vector<float> lut;
    sample_channel_lut(lut, channels[ink]);
    return lut;
  };
  // No paper patch anywhere: it would be a 0 % point of every ink.
  const std::vector<float> no_paper(kTones.begin() + 1, kTones.end());
  auto objects = test::rxf_ramps({no_paper, kNone, kNone, kNone}, linear_lightness);
  // Magenta has two tones only, yellow and black none.
  for (const float tone : {50.0F, 100.0F}) {
    objects.push_back(test::rxf_target("B", static_cast<int>(tone), {0, tone, 0, 0}));
    // Magenta gets only two tones, both at 40, which is too few and too flat to invert.
    objects.push_back(test::rxf_measurement("B", static_cast<int>(tone), 40.0F));
  }
  const auto sparse = derive(objects, channels);
  ASSERT_TRUE(sparse.ok);
  expect_valid_table(sparse.luts[0]);
  for (std::size_t ink = 1; ink < 4; ++ink) {
    EXPECT_EQ(sparse.luts[ink], present(ink)) << ink;
  }
  // A flat response, as light as the assumed paper, cannot be inverted.
  const auto flat =
      derive(test::rxf_ramps({kNone, kNone, no_paper, kNone}, flat_lightness), channels);
  ASSERT_TRUE(flat.ok);
  EXPECT_EQ(flat.luts[2], present(2));
}

TEST_F(RxfLinearizationTest, AFileThatCannotBeReadLeavesNoTables) {
  RxfLinearizationResult result;
  // The table is filled in advance to prove that a failed read clears it.
  result.luts[0] = {1, 2};
  derive_rxf_linearization(result, folder_.file("missing.rxf"), {});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Cannot open/parse RXF: " + folder_.file("missing.rxf"));
  for (const auto &lut : result.luts) {
    EXPECT_TRUE(lut.empty());
  }
}

TEST_F(RxfLinearizationTest, TakesTheFirstFourOfTheSettingsCurves) {
  const std::string path = folder_.write_file(
      "chart.rxf",
      test::make_rxf_document(test::rxf_ramps({kTones, kNone, kNone, kNone}, linear_lightness)));
  RipSettings settings;
  // RipSettings holds five channels, and this overload must use only the first four.
  const RxfLinearizationResult from_settings = derive_rxf_linearization(path, settings.channels);
  RxfLinearizationResult direct;
  derive_rxf_linearization(
      direct, path,
      {settings.channels[0], settings.channels[1], settings.channels[2], settings.channels[3]});
  ASSERT_TRUE(from_settings.ok);
  EXPECT_EQ(from_settings.luts, direct.luts);
}

} // namespace
} // namespace pelmo
