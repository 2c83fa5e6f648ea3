/*
 * Tests the job settings record and its helper functions. These cover the defaults it is built
 * with, the resolution of print mode, channel map and file extension from the head, the tolerant
 * word parsers and canonical tokens for the enums, the logging token parsers, and the numeric
 * clamps and choke-level conversions.
 */
#include "settings/job_settings.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace pelmo {
namespace {

// A fresh record holds raw values: a mode with an empty id, an empty channel map and the
// `adaptive` algorithm. `resolve_print_mode` and `default_print_mode_copy` fill in the table id.
TEST(JobSettings, DefaultRecord) {
  const JobSettings s;
  EXPECT_EQ(s.print_head, PrintHead::i3200);
  EXPECT_EQ(s.print_mode, (PrintMode{"", "", 720, 1800, 6, 2}));
  EXPECT_TRUE(s.output_channel_map.empty());
  EXPECT_EQ(s.white_choke_algorithm, WhiteChokeAlgorithm::adaptive);
  EXPECT_EQ(s.white_resampling_mode, ResamplingMode::smooth);
  EXPECT_EQ(s.icc, IccSettings{});
  EXPECT_EQ(resolve_print_mode(s).id, "720x1800_6pass");
  EXPECT_EQ(default_print_mode_copy(s).id, "720x1800_6pass");
  JobSettings xp;
  xp.print_head = PrintHead::xp600;
  // The xp600 has seven output channels, and an empty map resolves to the head's default map.
  EXPECT_EQ(device_channel_count(xp), 7U);
  EXPECT_EQ(resolve_output_channel_map(xp, {}), default_output_channel_map(xp));
  xp.print_head = PrintHead::i1600;
  EXPECT_EQ(device_file_extension(xp), ".prn");
}

// The word parsers ignore case and separators and accept alternate spellings, such as
// `Align-Centre` for centre and `Nearest_Neighbour` or `box` for the resampling modes. An unknown
// word such as `bicubic` returns false.
TEST(JobSettings, TokenWords) {
  SheetPlacementMode placement = SheetPlacementMode::AlignLeft;
  EXPECT_TRUE(parse_sheet_placement_word("Align-Centre", placement));
  EXPECT_EQ(placement, SheetPlacementMode::AlignCenter);
  EXPECT_TRUE(parse_sheet_placement_word("RIGHT", placement));
  EXPECT_EQ(placement, SheetPlacementMode::AlignRight);

  ResamplingMode resampling = ResamplingMode::smooth;
  EXPECT_TRUE(parse_resampling_word("Nearest_Neighbour", resampling));
  EXPECT_EQ(resampling, ResamplingMode::hard);
  EXPECT_TRUE(parse_resampling_word("box", resampling));
  EXPECT_EQ(resampling, ResamplingMode::smooth);
  EXPECT_FALSE(parse_resampling_word("bicubic", resampling));

  const std::pair<const char *, WhiteChokeAlgorithm> algorithms[] = {
      {"Adaptive-White", WhiteChokeAlgorithm::adaptive},
      {"device domain experimental", WhiteChokeAlgorithm::production},
      {"DIST_MASK", WhiteChokeAlgorithm::legacy_same_grid_distance_mask},
      {"baseline", WhiteChokeAlgorithm::baseline},
  };
  for (const auto &[word, value] : algorithms) {
    WhiteChokeAlgorithm out = WhiteChokeAlgorithm::production;
    EXPECT_TRUE(parse_white_choke_algorithm_word(word, out)) << word;
    EXPECT_EQ(out, value) << word;
  }

  // An enum value outside the defined range gives the fallback token for its type rather than
  // failing.
  EXPECT_EQ(sheet_placement_token(static_cast<SheetPlacementMode>(9)), "AlignCenter");
  EXPECT_EQ(white_choke_algorithm_token(static_cast<WhiteChokeAlgorithm>(9)), "production");
  EXPECT_EQ(white_choke_algorithm_token(WhiteChokeAlgorithm::legacy_same_grid_distance_mask),
            "legacy_same_grid_distance_mask");
  EXPECT_EQ(resampling_token(static_cast<ResamplingMode>(9)), "smooth");
  EXPECT_EQ(production_white_choke_algorithm(), WhiteChokeAlgorithm::production);
}

// Token parsers log one message naming the field and the fallback, then return that fallback.
// `parse_white_choke_algorithm` falls back to `baseline`. `left` parses quietly, so only four
// messages appear.
TEST(JobSettings, UnknownTokensLogAndGiveTheDefault) {
  test::LogCapture log;
  EXPECT_EQ(parse_resampling_token("bicubic", "white_resampling_mode", ResamplingMode::hard),
            ResamplingMode::hard);
  EXPECT_EQ(parse_resampling_mode("bicubic", ResamplingMode::smooth), ResamplingMode::smooth);
  EXPECT_EQ(parse_white_choke_algorithm("fancy"), WhiteChokeAlgorithm::baseline);
  EXPECT_EQ(parse_sheet_placement_mode("middle"), SheetPlacementMode::AlignCenter);
  EXPECT_EQ(parse_sheet_placement_mode("left"), SheetPlacementMode::AlignLeft);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "JobSettings: unknown white_resampling_mode token 'bicubic'; using hard.",
                "JobSettings: unknown resampling_mode token 'bicubic'; using smooth.",
                "JobSettings: unknown white_choke_algorithm token 'fancy'; using baseline.",
                "JobSettings: unknown sheet_placement_mode token 'middle'; using AlignCenter."}));
}

// Unlike the other parsers, legacy white generation words must match exactly. A failed parse
// leaves the output at its previous value.
TEST(JobSettings, LegacyWhiteGenerationWordsAreExact) {
  WhiteGenerationMode mode = WhiteGenerationMode::SourceCoverage;
  EXPECT_TRUE(parse_legacy_white_generation_mode("InkBudget", mode));
  EXPECT_EQ(mode, WhiteGenerationMode::InkBudget);
  EXPECT_TRUE(parse_legacy_white_generation_mode("SolidUnderbase", mode));
  EXPECT_EQ(mode, WhiteGenerationMode::SolidUnderbase);
  EXPECT_FALSE(parse_legacy_white_generation_mode("inkbudget", mode));
  EXPECT_EQ(mode, WhiteGenerationMode::SolidUnderbase);
}

// Lightness threshold clamps to 0..100, and non-finite input (NaN or -inf) becomes 85. Minimum
// width is 1..16 dots, choke amount is 0..2.5 and choke level is 0..5.
TEST(JobSettings, ClampsAndChokeLevel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(clamp_lightness_threshold(120.0F), 100.0F);
  EXPECT_EQ(clamp_lightness_threshold(-3.0F), 0.0F);
  EXPECT_EQ(clamp_lightness_threshold(nan), 85.0F);
  EXPECT_EQ(clamp_lightness_threshold(-inf), 85.0F);
  EXPECT_EQ(clamp_min_width_dots(0), 1);
  EXPECT_EQ(clamp_min_width_dots(40), 16);
  EXPECT_EQ(clamp_choke_amount(4.0F), 2.5F);
  EXPECT_EQ(clamp_choke_amount(-1.0F), 0.0F);
  EXPECT_EQ(clamp_choke_level(-2), 0);
  EXPECT_EQ(clamp_choke_level(9), 5);

  // 1.25 px gives level 3 when the choke is enabled and 0 when it is off. NaN gives 0 and a huge
  // amount saturates at 5. In the other direction, level 3 gives 1.5, level 7 clamps to 2.5 and a
  // negative level gives 0.
  EXPECT_EQ(choke_level_from_amount(1.25F, true), 3);
  EXPECT_EQ(choke_level_from_amount(1.25F, false), 0);
  EXPECT_EQ(choke_level_from_amount(0.0F, true), 0);
  EXPECT_EQ(choke_level_from_amount(nan, true), 0);
  EXPECT_EQ(choke_level_from_amount(1e30F, true), 5);
  EXPECT_EQ(choke_amount_from_level(7), 2.5F);
  EXPECT_EQ(choke_amount_from_level(3), 1.5F);
  EXPECT_EQ(choke_amount_from_level(-1), 0.0F);
}

} // namespace
} // namespace pelmo
