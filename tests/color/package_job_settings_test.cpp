/*
 * Checks the job-settings section of a package. job_settings_from_package_json lays a JSON section
 * over base settings. Each member is type-checked and bounded, and a bad one falls back to the
 * base or a default; some members also have alias keys. job_settings_to_package_json writes the
 * effective settings, and reading that output back restores them. icc_settings_from_package_json
 * reads the ICC part the same way. Warnings are checked through captured log lines.
 */
#include "color/package_job_settings.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

#include "settings/job_settings_override.h"
#include "support/log_capture.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;

// The defaults with no override, as a program starts with them.
JobSettings running() { return apply_job_settings_override(JobSettings{}, std::nullopt); }

JobSettings import(const Json &section, const JobSettings &base = running()) {
  return job_settings_from_package_json(section, base);
}

// A null, array or string section returns the base unchanged, custom sheet width included.
TEST(PackageJobSettings, ASectionThatIsNoObjectLeavesTheRunningSettings) {
  JobSettings base = running();
  base.sheet_width_in = 17.0F;
  for (const Json &section : {Json(nullptr), Json::array({1, 2}), Json("text")}) {
    EXPECT_EQ(import(section, base), base) << section.dump();
  }
}

// An id unknown under the head falls back to the head's default, xp600_720x720, which is also what
// a default base gives. A base mode valid under the head is kept. The custom base mode is replaced
// by xp600_720x1440.
TEST(PackageJobSettings, ResolvesThePrintModeUnderTheImportedHead) {
  EXPECT_EQ(import({{"print_head", "xp600"}, {"print_mode_id", "720x1800_6pass"}}).print_mode.id,
            "xp600_720x720");
  EXPECT_EQ(import({{"print_head", "xp600"}, {"print_mode_id", "xp600_360x540"}}).print_mode.id,
            "xp600_360x540");

  JobSettings base = running();
  base.print_mode = *find_print_mode(PrintHead::xp600, "xp600_360x540");
  EXPECT_EQ(import({{"print_head", "xp600"}}, base).print_mode.id, "xp600_360x540");
  base.print_mode = PrintMode{"custom", "", 720, 1440, 16, 2};
  EXPECT_EQ(import({{"print_head", "xp600"}}, base).print_mode.id, "xp600_720x1440");
  EXPECT_EQ(import({{"print_head", "xp600"}}).print_mode.id, "xp600_720x720");
}

// The number 5 is no channel token; the expected map is what results from reading this array over
// the head's default.
TEST(PackageJobSettings, ReadsTheChannelMapTokenByTokenOverTheHeadsDefault) {
  const JobSettings r = import({{"output_channel_map", Json::array({"K", 5, "C"})}});
  EXPECT_EQ(r.output_channel_map,
            (OutputChannelMap{OutputChannel::K, OutputChannel::C, OutputChannel::M,
                              OutputChannel::Y, OutputChannel::W, OutputChannel::W}));
}

// Out-of-range or mistyped values mostly fall back to defaults (23 for width, 120 for max length,
// 300 for ink budget) rather than being clamped. Width accepts up to 500, and 0 means no printable
// sheet. The nesting gap and choke amount clamp up to 0, and the lightness threshold clamps to
// 100. A min white of 50 over a max of 30 is pulled to 30, and the alias key fills a missing
// threshold.
TEST(PackageJobSettings, BoundsNumbersAndIgnoresMistypedMembers) {
  const struct {
    Json section;
    // A pointer-to-member lets one table check different float fields.
    float JobSettings::*field;
    float expected;
  } cases[] = {
      {{{"sheet_width_in", 0}}, &JobSettings::sheet_width_in, 23.0F}, // no printable sheet
      {{{"sheet_width_in", -3}}, &JobSettings::sheet_width_in, 23.0F},
      {{{"sheet_width_in", "30"}}, &JobSettings::sheet_width_in, 23.0F},
      {{{"sheet_width_in", 1e300}}, &JobSettings::sheet_width_in, 23.0F},
      {{{"sheet_width_in", 500}}, &JobSettings::sheet_width_in, 500.0F},
      {{{"nesting_gap_in", -1}}, &JobSettings::nesting_gap_in, 0.0F},
      {{{"sheet_margin_top_in", 0.25}}, &JobSettings::sheet_margin_top_in, 0.25F},
      {{{"max_length_in", -1e300}}, &JobSettings::max_length_in, 120.0F},
      {{{"max_length_in", 10000}}, &JobSettings::max_length_in, 10000.0F},
      {{{"white_choke_amount_px_at_300dpi", -2}},
       &JobSettings::white_choke_amount_px_at_300dpi,
       0.0F},
      {{{"min_white_pct", 50}, {"max_white_pct", 30}}, &JobSettings::min_white_pct, 30.0F},
      {{{"total_ink_budget_pct", true}}, &JobSettings::total_ink_budget_pct, 300.0F},
      {{{"white_choke_adaptive_lightness_threshold", 1e300}},
       &JobSettings::white_choke_adaptive_lightness_threshold,
       100.0F},
      {{{"adaptive_white_choke_lightness_threshold", 40}},
       &JobSettings::white_choke_adaptive_lightness_threshold,
       40.0F},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(import(c.section).*c.field, c.expected) << c.section.dump();
  }
}

TEST(PackageJobSettings, ASheetTheRipCannotPrintKeepsTheRunningSizeWithAWarning) {
  test::LogCapture log;
  // Only the width is out of range, so exactly one warning is logged; it states the range
  // 0.01..500 and the value used.
  EXPECT_EQ(import({{"sheet_width_in", 1e30}, {"max_length_in", 12.5}}).sheet_width_in, 23.0F);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "ColorConfigPackage: sheet_width_in 1e+30 is outside 0.01..500; using 23."});
}

// Values round half up (2.5 to 3) and clamp to 1..16. The string "7" is ignored and gives the
// default 3, while a mistyped "x" lets the alias's 9 through.
TEST(PackageJobSettings, RoundsAndBoundsTheMinimumChokeWidth) {
  const struct {
    Json value;
    std::int32_t expected;
  } cases[] = {{0, 1}, {2.5, 3}, {40, 16}, {-1e300, 1}, {1e300, 16}, {"7", 3}};
  for (const auto &c : cases) {
    EXPECT_EQ(import({{"white_choke_adaptive_min_width_dots", c.value}})
                  .white_choke_adaptive_min_width_dots,
              c.expected)
        << c.value.dump();
  }
  EXPECT_EQ(import({{"white_choke_adaptive_min_width_dots", "x"},
                    {"adaptive_white_choke_min_width_dots", 9}})
                .white_choke_adaptive_min_width_dots,
            9);
}

TEST(PackageJobSettings, ReadsAliasesOnlyInPlaceOfAMissingOrMistypedKey) {
  // The number 3 is mistyped, so the alias strategy "adaptive" is read; a valid primary word wins
  // over the alias, and both words map to production.
  EXPECT_EQ(import({{"white_choke_algorithm", 3}, {"white_choke_strategy", "adaptive"}})
                .white_choke_algorithm,
            WhiteChokeAlgorithm::adaptive);
  for (const char *word : {"baseline", "legacy_same_grid_distance_mask"}) {
    EXPECT_EQ(import({{"white_choke_algorithm", word}, {"white_choke_strategy", "adaptive"}})
                  .white_choke_algorithm,
              WhiteChokeAlgorithm::production);
  }
  // white_resampling_mode is the primary key here, so its "hard" beats the alias's "smooth"; the
  // protect-light alias fills the missing primary.
  const JobSettings r = import({{"color_resampling", "hard"},
                                {"white_resampling", "smooth"},
                                {"white_resampling_mode", "hard"},
                                {"adaptive_white_choke_protect_light_enabled", false}});
  EXPECT_EQ(r.color_resampling_mode, ResamplingMode::hard);
  EXPECT_EQ(r.white_resampling_mode, ResamplingMode::hard);
  EXPECT_FALSE(r.white_choke_adaptive_protect_light_enabled);
}

// Intents 0 to 3 are accepted, unsigned included. Out-of-range values warn and keep the base's
// intent (1 for default IccSettings). A float is refused by type even when its value is whole.
TEST(PackageJobSettings, KeepsTheRunningIntentWhenTheImportedOneIsUnusable) {
  const struct {
    Json intent;
    std::int32_t expected;
    const char *warning;
  } cases[] = {
      {2, 2, nullptr},
      {3U, 3, nullptr},
      {4, 1,
       "ColorConfigPackage: unsupported ICC intent value 4 in imported package; keeping "
       "fallback intent."},
      {-1, 1,
       "ColorConfigPackage: unsupported ICC intent value -1 in imported package; keeping "
       "fallback intent."},
      {1.0, 1, "ColorConfigPackage: ignoring invalid ICC intent type in imported package."},
      {"2", 1, "ColorConfigPackage: ignoring invalid ICC intent type in imported package."},
  };
  for (const auto &c : cases) {
    test::LogCapture log;
    const IccSettings r = icc_settings_from_package_json({{"intent", c.intent}}, IccSettings{});
    EXPECT_EQ(r.intent, c.expected) << c.intent.dump();
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.contains(c.warning)) << c.intent.dump();
    } else {
      EXPECT_TRUE(log.messages().empty());
    }
  }
  const IccSettings r = icc_settings_from_package_json(
      {{"enabled", true}, {"output_profile", "/p/out.icc"}, {"use_bpc", "no"}}, IccSettings{});
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.output_profile, "/p/out.icc");
  // The string "no" is mistyped, so use_bpc keeps its default of true.
  EXPECT_TRUE(r.use_bpc);
}

// Export writes a fixed board name and a display text for the mode. It pads the channel map to
// seven slots ({C, K} becomes C, K, M, Y, Off, Off, W), writes baseline as "production" and keeps
// the minimum width an integer.
TEST(PackageJobSettings, ExportWritesTheEffectiveSettingsAndReadsBackTheSame) {
  JobSettings s = running();
  s.print_head = PrintHead::xp600;
  s.print_mode = *find_print_mode(PrintHead::xp600, "xp600_720x1440");
  s.output_channel_map = {OutputChannel::C, OutputChannel::K};
  s.icc.enabled = true;
  s.icc.output_profile = "/profiles/out.icc";
  s.icc.intent = 3;
  s.sheet_width_in = 1.2F;
  s.sheet_margin_left_in = 0.3F;
  s.sheet_placement_mode = SheetPlacementMode::AlignRight;
  s.white_choke_amount_px_at_300dpi = 9.0F; // normalised to 2.5
  s.white_choke_algorithm = WhiteChokeAlgorithm::baseline;
  s.white_choke_adaptive_min_width_dots = 7;
  s.white_choke_adaptive_lightness_threshold = 61.5F;
  s.color_resampling_mode = ResamplingMode::hard;
  s.color_resampling_linear_light = false;
  s.white_resampling_mode = ResamplingMode::smooth;
  s.white_ink_limit_enabled = true;
  s.total_ink_budget_pct = 250.0F;
  s.max_white_pct = 90.0F;
  s.min_white_pct = 5.5F;

  const Json section = job_settings_to_package_json(s);
  EXPECT_EQ(section["device_board"], "Hoson");
  EXPECT_EQ(section["print_head"], "xp600");
  EXPECT_EQ(section["print_mode_display"], "720x1440 16PASS");
  EXPECT_EQ(section["output_channel_map"], Json::array({"C", "K", "M", "Y", "Off", "Off", "W"}));
  EXPECT_EQ(section["white_choke_algorithm"], "production");
  EXPECT_EQ(section["color_resampling"], "hard");
  EXPECT_EQ(section["white_resampling_mode"], "smooth");
  EXPECT_TRUE(section["white_choke_adaptive_min_width_dots"].is_number_integer());
  EXPECT_FALSE(section.contains("white_generation_mode"));

  // Read over different running settings, the section restores the exported ones.
  JobSettings other = running();
  other.sheet_width_in = 40.0F;
  other.icc = IccSettings{};
  // Compared with the override-normalised settings, because export writes effective values such as
  // the choke amount of 2.5.
  EXPECT_EQ(import(section, other), apply_job_settings_override(s, std::nullopt));
}

// Board and display are written for people only, so changing them does not change the imported
// settings.
TEST(PackageJobSettings, DisplayAndBoardAreNeverRead) {
  const Json section = job_settings_to_package_json(running());
  Json edited = section;
  edited["device_board"] = "Other";
  edited["print_mode_display"] = "anything";
  EXPECT_EQ(import(edited), import(section));
}

} // namespace
} // namespace pelmo
