/*
 * Tests job_settings.json. Defaults are built from the application and ICC settings; the reader
 * tolerates aliases, wrong types and unknown tokens, clamps numbers, resolves head, print mode and
 * channel map together, migrates a legacy white mode and logs what it ignores; the writer emits
 * every key and alias, sorted. The fixture redirects the settings folder and gives a scratch
 * folder where load_text writes one file and reads it over defaults from a given RipSettings and
 * default ICC settings. Round trips save and reload to show the writer's output passes the reader
 * unchanged, apart from the reader's own clamps.
 */
#include "settings/job_settings_file.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/job_settings_override.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using C = OutputChannel;
using nlohmann::json;

class JobSettingsFile : public testing::Test {
protected:
  // Reads a job_settings.json holding `text` over the defaults of the given application settings.
  JobSettings load_text(const std::string &text, const RipSettings &app = RipSettings{}) {
    const std::string path = dir_.write_file("job_settings.json", text);
    // The ICC part of the defaults is IccSettings{} here, whereas load_job_settings reads
    // icc_settings.json for it.
    return load_job_settings_file(path, app, IccSettings{});
  }

  test::ScopedSettingsHome home_;
  test::TempFolder dir_;
};

TEST_F(JobSettingsFile, PathsBesideSettingsJson) {
  EXPECT_EQ(job_settings_path(), home_.settings_dir() + "/job_settings.json");
}

TEST_F(JobSettingsFile, DefaultsFromApplicationSettings) {
  RipSettings app;
  app.print_mode_id = "720x1200_4pass";
  app.nesting_gap_in = 0.25F;
  app.sheet_width_in = 0.0F;
  app.max_length_in = 300.0F;
  IccSettings icc;
  icc.enabled = true;
  // Head i3200, six channels, the mode and gap from the application; a sheet width of 0 rises only
  // to 0.01, and the given ICC settings are carried over.
  const JobSettings d = job_settings_defaults_from(app, icc);
  EXPECT_EQ(d.print_head, PrintHead::i3200);
  EXPECT_EQ(d.print_mode.id, "720x1200_4pass");
  EXPECT_EQ(d.output_channel_map, (OutputChannelMap{C::K, C::C, C::M, C::Y, C::W, C::W}));
  EXPECT_EQ(d.nesting_gap_in, 0.25F);
  EXPECT_EQ(d.sheet_width_in, 0.01F);
  EXPECT_EQ(d.max_length_in, 300.0F);
  EXPECT_EQ(d.sheet_placement_mode, SheetPlacementMode::AlignCenter);
  EXPECT_TRUE(d.icc.enabled);
  EXPECT_EQ(d.white_choke_algorithm, WhiteChokeAlgorithm::adaptive);
  // With no mode id in the application settings the mode falls back to "720x1800_6pass".
  app.print_mode_id = "";
  EXPECT_EQ(job_settings_defaults_from(app, icc).print_mode.id, "720x1800_6pass");

  // Without a job_settings.json these are the loaded settings, silently.
  test::LogCapture log;
  app.print_mode_id = "720x1200_4pass";
  // IccSettings{} matches because the fresh home has no icc_settings.json either.
  EXPECT_EQ(load_job_settings(app), job_settings_defaults_from(app, IccSettings{}));
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(JobSettingsFile, LoadJobSettingsTakesTheIccFile) {
  IccSettings icc;
  icc.enabled = true;
  icc.intent = 2;
  ASSERT_TRUE(save_icc_settings(icc));
  // The icc block of the loaded job settings is what icc_settings.json holds.
  EXPECT_EQ(load_job_settings(RipSettings{}).icc, icc);
}

TEST_F(JobSettingsFile, HeadModeAndMapResolution) {
  struct Case {
    const char *text;
    const char *mode;
    OutputChannelMap map;
  };
  // Each case gives the resolved mode id and channel map; the map has seven channels for xp600 and
  // six for the i-series heads, an i3200 id given with head i1600 becomes its i1600 counterpart,
  // and "XP-600" is read as xp600.
  const Case cases[] = {
      // The i3200 map of the defaults is laid over the XP600 default map.
      {R"({"print_head": "xp600"})", "xp600_720x720", {C::K, C::C, C::M, C::Y, C::W, C::W, C::W}},
      {R"({"print_head": "i1600", "print_mode_id": "720x1800_6pass"})",
       "i1600_720x1800_observed",
       {C::K, C::C, C::M, C::Y, C::W, C::W}},
      {R"({"print_head": "i1600", "print_mode_id": "i1600_720x900_observed",
           "output_channel_map": "x"})",
       "i1600_720x900_observed",
       {C::K, C::C, C::M, C::Y, C::W, C::Off}},
      // Neither the head's nor an i3200 id: the mode of the defaults stays.
      {R"({"print_head": "i3200", "print_mode_id": "xp600_720x720"})",
       "720x1200_4pass",
       {C::K, C::C, C::M, C::Y, C::W, C::W}},
      {R"({"print_head": "XP-600", "print_mode_id": "xp600_360x720",
           "output_channel_map": ["K", "C", "M", "Y", "Off", "Off", "Off"]})",
       "xp600_360x720",
       {C::K, C::C, C::M, C::Y, C::Off, C::Off, C::W}},
  };
  RipSettings app;
  app.print_mode_id = "720x1200_4pass";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const JobSettings s = load_text(c.text, app);
    EXPECT_EQ(s.print_mode.id, c.mode);
    EXPECT_EQ(s.output_channel_map, c.map);
  }
  // That i1600 counterpart of "720x1800_6pass" prints in 12 passes.
  EXPECT_EQ(
      load_text(R"({"print_head": "i1600", "print_mode_id": "720x1800_6pass"})").print_mode.passes,
      12U);
}

TEST_F(JobSettingsFile, AliasesTypesAndClamps) {
  // A string "0.3" is no number, so the alias repeated_file_gap_in supplies the gap; a negative
  // width and a boolean length give the defaults 23 and 120; the negative margin rises to 0; min
  // width 2.5 rounds to 3; threshold 120 falls to 100; white_choke_strategy sets the algorithm
  // where the number 7 does not; min_white_pct 500 falls to max_white_pct 200 and the negative
  // budget rises to 0.
  const JobSettings s = load_text(R"({
    "nesting_gap_in": "0.3", "repeated_file_gap_in": 0.4,
    "sheet_width_in": -3, "max_length_in": true, "sheet_margin_top_in": -1,
    "sheet_margin_left_in": 0.5, "sheet_placement_mode": "left",
    "white_choke_enabled": "no", "use_color_expansion_over_white": false,
    "expansion_amount_px_at_300dpi": 4,
    "white_choke_algorithm": 7, "white_choke_strategy": "Adaptive-White",
    "adaptive_white_choke_min_width_dots": 2.5,
    "white_choke_adaptive_lightness_threshold": 120,
    "color_resampling": "nearest", "white_resampling_mode": "box",
    "color_resampling_linear_light": 0,
    "min_white_pct": 500, "max_white_pct": 200, "total_ink_budget_pct": -5,
    "unknown_key": {}})");
  EXPECT_EQ(s.nesting_gap_in, 0.4F);
  EXPECT_EQ(s.sheet_width_in, 23.0F); // no sheet is that narrow: the default
  EXPECT_EQ(s.max_length_in, 120.0F);
  EXPECT_EQ(s.sheet_margin_top_in, 0.0F);
  EXPECT_EQ(s.sheet_margin_left_in, 0.5F);
  EXPECT_EQ(s.sheet_placement_mode, SheetPlacementMode::AlignLeft);
  EXPECT_FALSE(s.white_choke_enabled);
  EXPECT_EQ(s.white_choke_amount_px_at_300dpi, 2.5F);
  EXPECT_EQ(s.white_choke_algorithm, WhiteChokeAlgorithm::adaptive);
  EXPECT_EQ(s.white_choke_adaptive_min_width_dots, 3);
  EXPECT_EQ(s.white_choke_adaptive_lightness_threshold, 100.0F);
  EXPECT_EQ(s.color_resampling_mode, ResamplingMode::hard);
  EXPECT_EQ(s.white_resampling_mode, ResamplingMode::smooth);
  EXPECT_TRUE(s.color_resampling_linear_light);
  EXPECT_EQ(s.min_white_pct, 200.0F);
  EXPECT_EQ(s.max_white_pct, 200.0F);
  EXPECT_EQ(s.total_ink_budget_pct, 0.0F);

  // When nesting_gap_in itself is a number it wins over the alias, and with neither the default is
  // 0.5.
  EXPECT_EQ(load_text(R"({"nesting_gap_in": 0.2, "repeated_file_gap_in": 0.4})").nesting_gap_in,
            0.2F);
  EXPECT_EQ(load_text(R"({})").nesting_gap_in, 0.5F);
}

TEST_F(JobSettingsFile, HugeAndOddNumbersStayDefined) {
  // 1e300 pushes min width to its cap of 16 and -1e300 to 1, while the threshold gives 85 and the
  // negative amount 0; "baseline" reads as production, and inside icc the out-of-range intent and
  // wrongly typed members are dropped while enabled is still taken.
  const JobSettings s = load_text(R"({
    "white_choke_adaptive_min_width_dots": 1e300,
    "white_choke_adaptive_lightness_threshold": 1e300,
    "white_choke_amount_px_at_300dpi": -1e300,
    "white_choke_algorithm": "baseline",
    "icc": {"intent": 99, "enabled": true, "use_bpc": "x", "output_profile": 5}})");
  EXPECT_EQ(s.white_choke_adaptive_min_width_dots, 16);
  EXPECT_EQ(s.white_choke_adaptive_lightness_threshold, 85.0F);
  EXPECT_EQ(s.white_choke_amount_px_at_300dpi, 0.0F);
  EXPECT_EQ(s.white_choke_algorithm, WhiteChokeAlgorithm::production);
  EXPECT_EQ(s.icc.intent, 1);
  EXPECT_TRUE(s.icc.enabled);
  EXPECT_TRUE(s.icc.use_bpc);
  EXPECT_EQ(load_text(R"({"white_choke_adaptive_min_width_dots": -1e300})")
                .white_choke_adaptive_min_width_dots,
            1);
}

TEST_F(JobSettingsFile, HugeSheetNumbersStayFiniteThroughASave) {
  // Width and length past what the RIP prints fall back to their defaults; margin and white
  // percentages saturate at the largest float instead of becoming infinite.
  const JobSettings s = load_text(R"({"sheet_width_in": 1e300, "max_length_in": 1e300,
    "sheet_margin_left_in": 1e300, "max_white_pct": 1e300, "min_white_pct": 1e300})");
  const float largest = std::numeric_limits<float>::max();
  EXPECT_EQ(s.sheet_width_in, 23.0F); // beyond what the RIP prints: the defaults
  EXPECT_EQ(s.max_length_in, 120.0F);
  EXPECT_EQ(s.sheet_margin_left_in, largest);
  EXPECT_EQ(s.min_white_pct, largest);
  const std::string path = dir_.file("saved.json");
  ASSERT_TRUE(save_job_settings_file(path, s));
  // JSON has no infinity, so a finite value is what lets the saved file hold a number and reload
  // equal.
  EXPECT_TRUE(json::parse(test::read_whole_file(path))["sheet_width_in"].is_number());
  EXPECT_EQ(load_job_settings_file(path, RipSettings{}, IccSettings{}), s);
}

TEST(JobIccBlock, IntentOutsideTheRangeIsIgnored) {
  IccSettings current;
  current.intent = 2;
  current.output_profile = "/keep.icc";
  // Every value here is out of range, not an integer, or past 32- or 64-bit limits; with only
  // intent given, the result equals current.
  for (const char *text : {R"({"intent": 4})", R"({"intent": -1})", R"({"intent": 1.0})",
                           R"({"intent": 4294967296})", R"({"intent": 18446744073709551615})"}) {
    EXPECT_EQ(parse_job_icc_settings(json::parse(text), current), current) << text;
  }
  // Valid members override current and absent ones such as output_profile keep current's value,
  // unlike icc_settings_from_json, which resets absent members to defaults.
  const IccSettings s = parse_job_icc_settings(
      json::parse(R"({"intent": 0, "input_rgb_profile": "/a.icc", "use_bpc": false})"), current);
  EXPECT_EQ(s.intent, 0);
  EXPECT_EQ(s.input_rgb_profile, "/a.icc");
  EXPECT_EQ(s.output_profile, "/keep.icc");
  EXPECT_FALSE(s.use_bpc);
  // Input that is not an object leaves current as it is.
  EXPECT_EQ(parse_job_icc_settings(json::array(), current), current);
}

TEST_F(JobSettingsFile, LegacyWhiteGenerationMigration) {
  struct Case {
    const char *text;
    bool limit;
    std::vector<std::string> lines;
  };
  // Each known legacy value becomes SourceCoverage with a log line; InkBudget also turns on
  // white_ink_limit_enabled unless the file sets it; the match is case-sensitive, so "inkbudget"
  // is logged as unknown; SourceCoverage itself logs nothing.
  const Case cases[] = {
      {R"({"white_generation_mode": "InkBudget"})",
       true,
       {"JobSettings: legacy white_generation_mode 'InkBudget' migrated to SourceCoverage",
        "JobSettings: legacy InkBudget maps to white_ink_limit_enabled."}},
      {R"({"white_generation_mode": "InkBudget", "white_ink_limit_enabled": false})",
       false,
       {"JobSettings: legacy white_generation_mode 'InkBudget' migrated to SourceCoverage",
        "JobSettings: legacy InkBudget maps to white_ink_limit_enabled."}},
      {R"({"white_generation_mode": "SolidUnderbase"})",
       false,
       {"JobSettings: legacy white_generation_mode 'SolidUnderbase' migrated to SourceCoverage"}},
      {R"({"white_generation_mode": "inkbudget"})",
       false,
       {"JobSettings: unknown legacy white_generation_mode 'inkbudget' ignored; using "
        "SourceCoverage."}},
      {R"({"white_generation_mode": "SourceCoverage"})", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    const JobSettings s = load_text(c.text);
    EXPECT_EQ(s.white_ink_limit_enabled, c.limit);
    EXPECT_EQ(s.white_generation_mode, WhiteGenerationMode::SourceCoverage);
    EXPECT_EQ(log.messages(), c.lines);
  }
}

TEST_F(JobSettingsFile, UnknownTokensLogWithTheirKey) {
  test::LogCapture log;
  // Each unknown token falls back to its own key's default, white resampling to hard and colour
  // resampling to smooth.
  const JobSettings s = load_text(
      R"({"white_resampling_mode": "bicubic", "color_resampling": "bicubic",
          "print_head": "epson", "white_choke_strategy": "fancy"})");
  EXPECT_EQ(s.white_resampling_mode, ResamplingMode::hard);
  EXPECT_EQ(s.color_resampling_mode, ResamplingMode::smooth);
  EXPECT_EQ(s.print_head, PrintHead::i3200);
  EXPECT_EQ(s.white_choke_algorithm, WhiteChokeAlgorithm::production);
  // One line per key, in the reader's order rather than the file's.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "JobSettings: unknown print_head token 'epson'; using i3200.",
                "JobSettings: unknown white_choke_strategy token 'fancy'; using production.",
                "JobSettings: unknown color_resampling token 'bicubic'; using smooth.",
                "JobSettings: unknown white_resampling_mode token 'bicubic'; using hard."}));
}

TEST_F(JobSettingsFile, UnusableFiles) {
  RipSettings app;
  app.sheet_width_in = 30.0F;
  const JobSettings defaults = job_settings_defaults_from(app, IccSettings{});
  {
    test::LogCapture log;
    // Valid JSON that is not an object gives the defaults without a log line.
    EXPECT_EQ(load_text("[1, 2]", app), defaults);
    EXPECT_TRUE(log.messages().empty());
  }
  // 1,048,577 bytes is one past the size limit; an oversized file and broken JSON each give the
  // defaults with one line.
  for (const std::string &text : {std::string(1'048'577, ' '), std::string("{bad")}) {
    test::LogCapture log;
    EXPECT_EQ(load_text(text, app), defaults);
    ASSERT_EQ(log.messages().size(), 1U);
    EXPECT_EQ(log.messages()[0].rfind("JobSettings: falling back to defaults for '", 0), 0U);
  }
}

TEST_F(JobSettingsFile, WritesEveryKeyAndAliasSorted) {
  JobSettings s;
  s.print_head = PrintHead::xp600;
  // No id is given: the writer still writes "xp600_720x1440", built from the head and this mode's
  // resolution.
  s.print_mode = PrintMode{"", "", 720, 1440, 0, 2};
  s.white_generation_mode = WhiteGenerationMode::InkBudget;
  s.white_resampling_mode = ResamplingMode::hard;
  s.sheet_width_in = 23.1F;
  ASSERT_TRUE(save_job_settings(s));
  const std::string text = test::read_whole_file(job_settings_path());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  const json doc = json::parse(text);
  // 29 members, the first in sorted order "color_resampling", with aliases written alongside their
  // keys, legacy InkBudget written as SourceCoverage with the ink limit on, and 23.1F written as
  // exactly its double value.
  EXPECT_EQ(doc.size(), 29U);
  EXPECT_EQ(doc.begin().key(), "color_resampling");
  EXPECT_EQ(doc["device_board"], "Hoson");
  EXPECT_EQ(doc["print_head"], "xp600");
  EXPECT_EQ(doc["print_mode_id"], "xp600_720x1440");
  EXPECT_EQ(doc["output_channel_map"], json({"K", "C", "M", "Y", "Off", "Off", "W"}));
  EXPECT_EQ(doc["white_generation_mode"], "SourceCoverage");
  EXPECT_EQ(doc["white_ink_limit_enabled"], true);
  EXPECT_EQ(doc["white_resampling"], "hard");
  EXPECT_EQ(doc["white_resampling_mode"], "hard");
  EXPECT_EQ(doc["white_choke_adaptive_min_width_dots"], 3);
  EXPECT_EQ(doc["sheet_width_in"].get<double>(), static_cast<double>(23.1F));
  EXPECT_EQ(doc["icc"].size(), 6U);
  // Two-space indent; the text has no trailing newline.
  EXPECT_NE(text.find("\n  \"color_resampling\": \"smooth\",\n"), std::string::npos);
}

TEST_F(JobSettingsFile, SaveAndLoadRoundTrip) {
  JobSettings s = apply_job_settings_override(JobSettings{}, std::nullopt);
  s.print_head = PrintHead::i1600;
  s.print_mode = *find_print_mode(PrintHead::i1600, "i1600_720x1200_observed");
  s.output_channel_map = {C::K, C::C, C::M, C::Y, C::Off, C::W};
  s.icc.enabled = true;
  s.icc.output_profile = "/p/out.icc";
  s.icc.intent = 3;
  s.sheet_margin_bottom_in = 0.125F;
  s.sheet_placement_mode = SheetPlacementMode::AlignRight;
  s.white_choke_algorithm = WhiteChokeAlgorithm::production;
  s.white_choke_adaptive_lightness_threshold = 42.5F;
  s.color_resampling_linear_light = false;
  s.min_white_pct = 450.0F; // written as it is, lowered to the maximum on loading
  ASSERT_TRUE(save_job_settings(s));
  test::LogCapture log;
  const JobSettings back = load_job_settings(RipSettings{});
  EXPECT_TRUE(log.messages().empty());
  JobSettings expected = s;
  // The reader lowers the minimum to the maximum, so that is the expected value.
  expected.min_white_pct = s.max_white_pct;
  EXPECT_EQ(back, expected);
}

TEST_F(JobSettingsFile, FailedSaveIsLogged) {
  const std::string path = dir_.file("job_settings.json");
  std::filesystem::create_directories(path);
  test::LogCapture log;
  // A folder at the path makes the write fail, with one log line naming it.
  EXPECT_FALSE(save_job_settings_file(path, JobSettings{}));
  ASSERT_EQ(log.messages().size(), 1U);
  EXPECT_EQ(log.messages()[0].rfind("JobSettings: save failed for '" + path + "': ", 0), 0U);
  JobSettings bad;
  bad.icc.output_profile = "\xFF";
  log.clear();
  // A profile holding an invalid byte also makes the save fail and log rather than write.
  EXPECT_FALSE(save_job_settings_file(dir_.file("other.json"), bad));
  EXPECT_EQ(log.count_containing("JobSettings: save failed for '"), 1U);
}

TEST_F(JobSettingsFile, OverlongIccTextsNeverCostTheOtherSettings) {
  JobSettings s = apply_job_settings_override(JobSettings{}, std::nullopt);
  s.sheet_width_in = 30.0F;
  // The saved file must stay within the 1,048,576-byte read limit even with a 1 MiB profile, or
  // the whole file, width included, would be refused on loading.
  s.icc.output_profile = std::string(1'048'576, 'p');
  s.icc.input_rgb_profile = std::string(32767, 'a') + "é"; // 32769 bytes
  ASSERT_TRUE(save_job_settings(s));
  EXPECT_LE(std::filesystem::file_size(job_settings_path()), 1'048'576U);
  test::LogCapture log;
  const JobSettings back = load_job_settings(RipSettings{});
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(back.sheet_width_in, 30.0F);
  EXPECT_EQ(back.icc.output_profile, std::string(32768, 'p'));
  // The writer cuts texts to 32768 bytes; 32767 'a' plus the two-byte "é" make 32769, and the cut
  // stops before the character it would split, leaving 32767.
  EXPECT_EQ(back.icc.input_rgb_profile, std::string(32767, 'a')); // cut before the split character

  // A longer text than the writer writes counts as a wrong type; the rest still loads.
  const JobSettings loaded = load_text(R"({"sheet_width_in": 30, "icc": {"enabled": true,
      "output_profile": ")" + std::string(32769, 'p') +
                                       "\"}}");
  // The 32769-byte profile is refused as a wrong type, so output_profile stays empty while the
  // width and enabled still load.
  EXPECT_EQ(loaded.sheet_width_in, 30.0F);
  EXPECT_TRUE(loaded.icc.enabled);
  EXPECT_EQ(loaded.icc.output_profile, "");
}

} // namespace
} // namespace pelmo
