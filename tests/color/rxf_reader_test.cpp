/*
 * Tests parse_rxf_file and spectrum_to_lightness on charts built by the fixture. The cases cover
 * how targets pair with measurements, first by page/row/column tags and else by id and name, and
 * which measurement wins when several match. They also cover which patches count as single-ink
 * points, how near tones merge, how bad colour text is handled, and which error texts come back
 * for unusable files. Each parse goes through a temporary file, and the helper also checks that
 * the returned bool agrees with result.ok.
 */
#include "color/rxf_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "color/rxf_fixture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::rxf_measurement;
using test::rxf_target;
using test::RxfObject;

// Each ink has its own slope (cyan 0.5, magenta 0.6, yellow 0.7 per percent), so curves swapped
// between inks would not match.
float reader_linear_lightness(int ink, float tone) { return 95.0F - tone * (0.5F + 0.1F * ink); }

class RxfReaderTest : public ::testing::Test {
protected:
  RxfParseResult parse(const std::vector<RxfObject> &objects) {
    const std::string path = folder_.write_file("chart.rxf", test::make_rxf_document(objects));
    RxfParseResult result;
    // A failed check here is non-fatal, so the result is still returned to the test.
    EXPECT_EQ(parse_rxf_file(path, result), result.ok);
    return result;
  }

  // Cyan ramp 0, 50, 100 around the extra objects.
  static std::vector<RxfObject> cyan_ramp_with(std::vector<RxfObject> extra) {
    // The ramp uses row A, columns 1 to 3. Extras use other rows or columns, so they do not pair
    // with these patches.
    std::vector<RxfObject> objects = {
        rxf_target("A", 1, {0, 0, 0, 0}),   rxf_measurement("A", 1, 95),
        rxf_target("A", 2, {50, 0, 0, 0}),  rxf_measurement("A", 2, 70),
        rxf_target("A", 3, {100, 0, 0, 0}), rxf_measurement("A", 3, 40),
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return objects;
  }

  test::TempFolder folder_;
};

TEST_F(RxfReaderTest, ReadsOneCurvePerInkFromSingleInkRampsInAnyOrder) {
  const std::vector<float> tones = {0, 25, 50, 75, 100};
  auto objects = test::rxf_ramps({tones, tones, tones, {}}, reader_linear_lightness);
  const RxfParseResult forward = parse(objects);
  // Reversing the list puts each measurement before its target. This checks that pairing does not
  // depend on document order.
  std::reverse(objects.begin(), objects.end());
  const RxfParseResult backward = parse(objects);
  ASSERT_TRUE(forward.ok) << forward.error;
  EXPECT_TRUE(forward.error.empty());
  for (int ink = 0; ink < 3; ++ink) {
    const ToneCurve &curve = forward.curves[static_cast<std::size_t>(ink)];
    // The paper patches of the other ramps are 0 % points of this ink too.
    ASSERT_EQ(curve.x, tones) << ink;
    for (std::size_t i = 0; i < tones.size(); ++i) {
      EXPECT_NEAR(curve.y[i], reader_linear_lightness(ink, tones[i]), 0.01F) << ink << " " << i;
    }
  }
  // Black has no ramp, so only the 0 % paper points reach it, which is too few for a curve.
  EXPECT_TRUE(forward.curves[3].x.empty());
  EXPECT_EQ(forward.curves, backward.curves);
}

TEST_F(RxfReaderTest, PairsByIdAndNameWhenThePositionTagsAreIncomplete) {
  RxfObject target = rxf_target("B", 1, {0, 0, 0, 30});
  RxfObject measured = rxf_measurement("B", 1, 50);
  for (RxfObject *o : {&target, &measured}) {
    // Tags are Page, Row, Column, so pop_back removes Column.
    o->tags.pop_back(); // no Column
    o->id = "7";
    o->name = "patch";
  }
  RxfObject unnamed = rxf_target("B", 2, {0, 0, 0, 60});
  // With no tags, id or name, these two cannot be paired. The 60 % point is therefore absent from
  // the curve.
  unnamed.tags.clear();
  RxfObject unnamed_measured = rxf_measurement("B", 2, 30);
  unnamed_measured.tags.clear();
  const auto result = parse({rxf_target("B", 3, {0, 0, 0, 0}), rxf_measurement("B", 3, 90), target,
                             measured, rxf_target("B", 4, {0, 0, 0, 100}),
                             rxf_measurement("B", 4, 10), unnamed, unnamed_measured});
  ASSERT_TRUE(result.ok) << result.error;
  // The 0 and 100 points come from tags, and the 30 point comes from the id and name pair.
  EXPECT_EQ(result.curves[3].x, (std::vector<float>{0, 30, 100}));
}

TEST_F(RxfReaderTest, KeepsTheHighestConditionAndTheLaterOfEqualOnes) {
  const auto m0_then_m2 =
      parse(cyan_ramp_with({rxf_target("Z", 1, {25, 0, 0, 0}), rxf_measurement("Z", 1, 10, "M0"),
                            rxf_measurement("Z", 1, 80, "M2")}));
  const auto m2_then_m0 =
      parse(cyan_ramp_with({rxf_measurement("Z", 1, 80, "M2"), rxf_measurement("Z", 1, 10, "M0"),
                            rxf_target("Z", 1, {25, 0, 0, 0})}));
  const auto two_m1 =
      parse(cyan_ramp_with({rxf_target("Z", 1, {25, 0, 0, 0}), rxf_measurement("Z", 1, 10, "M1"),
                            rxf_measurement("Z", 1, 80, "M1")}));
  // Each order must keep the 80 reading at 25 %. In the first two, M2 beats M0 wherever it stands;
  // in the third, the later of two M1 readings wins.
  for (const auto *result : {&m0_then_m2, &m2_then_m0, &two_m1}) {
    ASSERT_TRUE(result->ok);
    ASSERT_EQ(result->curves[0].x, (std::vector<float>{0, 25, 50, 100}));
    EXPECT_NEAR(result->curves[0].y[1], 80.0F, 0.01F);
  }
}

TEST_F(RxfReaderTest, CountsOnlySingleInkPatchesAndClampsTheirTone) {
  // 25 % cyan with 0.1 magenta and -0.15 black still counts as a cyan point. 75 % cyan with 0.2
  // magenta does not.
  const auto result = parse(cyan_ramp_with({
      rxf_target("Z", 1, {25, 0.1F, 0, -0.15F}),
      rxf_measurement("Z", 1, 80),
      rxf_target("Z", 2, {75, 0.2F, 0, 0}), // two inks: no curve
      rxf_measurement("Z", 2, 20),
      rxf_target("Y", 1, {0, 0, 0, 120}),
      rxf_measurement("Y", 1, 5),
      rxf_target("Y", 2, {0, 0, 0, -8}),
      rxf_measurement("Y", 2, 93),
      rxf_target("Y", 3, {0, 0, 0, 60}),
      rxf_measurement("Y", 3, 45),
  }));
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.curves[0].x, (std::vector<float>{0, 25, 50, 100}));
  // Black: 0 % from the paper patch and from -8 (merged), 60, 120 read as 100.
  EXPECT_EQ(result.curves[3].x, (std::vector<float>{0, 60, 100}));
  // The 0 % point is the mean of the two paper readings: (95 + 93) / 2 = 94.
  EXPECT_NEAR(result.curves[3].y[0], 94.0F, 0.01F);
  // Magenta and yellow only have the paper patch.
  EXPECT_TRUE(result.curves[1].x.empty());
  EXPECT_TRUE(result.curves[2].x.empty());
}

TEST_F(RxfReaderTest, MergesTonesCloserThanAHundredthOfTheRunningMean) {
  const struct {
    std::vector<float> tones;
    std::size_t points;
  } cases[] = {{{50, 50.04F}, 3}, {{50, 50.1F}, 4}, {{50, 50.04F, 50.08F}, 4}, {{50}, 3}};
  for (const auto &c : cases) {
    std::vector<RxfObject> extra;
    int column = 1;
    for (const float tone : c.tones) {
      extra.push_back(rxf_target("Z", column, {tone, 0, 0, 0}));
      extra.push_back(rxf_measurement("Z", column, 60));
      ++column;
    }
    // There is no 50 % patch here, so the extra tones are the only middle points.
    std::vector<RxfObject> objects = {rxf_target("A", 1, {0, 0, 0, 0}), rxf_measurement("A", 1, 95),
                                      rxf_target("A", 3, {100, 0, 0, 0}),
                                      rxf_measurement("A", 3, 40)};
    objects.insert(objects.end(), extra.begin(), extra.end());
    const auto result = parse(objects);
    ASSERT_TRUE(result.ok);
    // In the third case, 50.08 is only 0.04 above 50.04, the same gap that merged in the first
    // case. It stays separate once 50 and 50.04 have become one point.
    EXPECT_EQ(result.curves[0].x.size(), c.points) << c.tones.size();
  }
}

TEST_F(RxfReaderTest, AnInkWithTwoDistinctTonesKeepsAnEmptyCurve) {
  const auto result =
      parse(cyan_ramp_with({rxf_target("M", 1, {0, 100, 0, 0}), rxf_measurement("M", 1, 50),
                            rxf_target("M", 2, {0, 100.01F, 0, 0}), rxf_measurement("M", 2, 50)}));
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.curves[1].x.empty());
}

TEST_F(RxfReaderTest, MatchesObjectTypesExactlyAndElementNamesWithoutPrefix) {
  auto objects = cyan_ramp_with({});
  // Index 2 is the 50 % target and index 4 the 100 % target. Losing the 50 % point leaves cyan
  // with two tones and no curve.
  objects[2].object_type = "target"; // the 50 % target is lost
  objects[4].element = "i1:Object";
  const auto result = parse(objects);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "RXF parsed, but no CMYK single-channel patch sets were matched.");
  objects[2].object_type = "Target";
  // With the type restored, the file parses, which shows that the prefixed 100 % target was
  // accepted.
  EXPECT_TRUE(parse(objects).ok);
}

TEST_F(RxfReaderTest, ColourTextWithoutANumberSkipsThePatchAndEmptyTextCountsAsZero) {
  RxfObject garbage = rxf_target("Z", 1, {25, 0, 0, 0});
  (*garbage.cmyk_text)[0] = "abc";
  RxfObject huge = rxf_target("Z", 2, {30, 0, 0, 0});
  (*huge.cmyk_text)[0] = "1e39";
  RxfObject empty = rxf_target("Z", 3, {60, 0, 0, 0});
  (*empty.cmyk_text)[1] = "";
  const auto result =
      parse(cyan_ramp_with({garbage, rxf_measurement("Z", 1, 80), huge, rxf_measurement("Z", 2, 80),
                            empty, rxf_measurement("Z", 3, 60)}));
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.curves[0].x, (std::vector<float>{0, 50, 60, 100}));
}

TEST(SpectrumToLightness, WeighsThirtySixFactors) {
  auto factors = [](const char *value, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      // Factors separated by a newline and a space test how the reader handles mixed whitespace.
      text += std::string(value) + "\n ";
    }
    return text;
  };
  EXPECT_NEAR(spectrum_to_lightness(factors("1", 36)), 100.0F, 1e-3F);
  EXPECT_FLOAT_EQ(spectrum_to_lightness(factors("0", 36)), 0.0F);
  // Fewer than 36 factors give 0, while extra factors beyond 36 leave the result unchanged.
  EXPECT_FLOAT_EQ(spectrum_to_lightness(factors("1", 35)), 0.0F);
  EXPECT_NEAR(spectrum_to_lightness(factors("1", 40)), 100.0F, 1e-3F);
  // Y = 0.001 is below the cube-root threshold, so L* = 903.3 * 0.001.
  EXPECT_NEAR(spectrum_to_lightness(factors("0.001", 36)), 0.9033F, 1e-3F);
  EXPECT_NEAR(spectrum_to_lightness(test::spectrum_for_lightness(42.0F)), 42.0F, 1e-3F);
}

TEST_F(RxfReaderTest, RefusesUnusableFilesWithTheReadersTexts) {
  RxfObject no_spectrum = rxf_measurement("A", 1, 50);
  no_spectrum.spectrum.reset();
  const struct {
    std::string content;
    std::string error; // "@" stands for the path
  } cases[] = {
      {"", "Empty RXF XML"},
      {"<RXF><Objects>", "Cannot open/parse RXF: @"},
      {"<!-- nothing -->", "Empty RXF XML"},
      {test::make_rxf_document({rxf_measurement("A", 1, 50)}), "No Target objects found in RXF"},
      {test::make_rxf_document({rxf_target("A", 1, {0, 0, 0, 0}), no_spectrum}),
       "No Measurement objects found in RXF"},
      {test::make_rxf_document({rxf_target("A", 1, {0, 0, 0, 0}), rxf_measurement("B", 1, 50)}),
       "RXF parsed, but no CMYK single-channel patch sets were matched."},
  };
  for (const auto &c : cases) {
    const std::string path = folder_.write_file("bad.rxf", c.content);
    std::string expected = c.error;
    if (const auto at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, path);
    }
    RxfParseResult result;
    // The curve is filled in advance to prove that each refusal clears it.
    result.curves[0].x = {1};
    EXPECT_FALSE(parse_rxf_file(path, result)) << c.content;
    EXPECT_EQ(result.error, expected);
    EXPECT_TRUE(result.curves[0].x.empty());
  }
  RxfParseResult result;
  EXPECT_FALSE(parse_rxf_file(folder_.file("missing.rxf"), result));
  EXPECT_EQ(result.error, "Cannot open/parse RXF: " + folder_.file("missing.rxf"));
}

TEST_F(RxfReaderTest, RefusesFilesAboveTheSizeCapUnread) {
  const std::string path =
      folder_.write_file("huge.rxf", test::make_rxf_document(cyan_ramp_with({})));
  // Extending the file past kMaxRxfFileBytes must refuse it with the same text as an unreadable
  // file.
  std::filesystem::resize_file(path, kMaxRxfFileBytes + 1);
  RxfParseResult result;
  EXPECT_FALSE(parse_rxf_file(path, result));
  EXPECT_EQ(result.error, "Cannot open/parse RXF: " + path);
}

} // namespace
} // namespace pelmo
