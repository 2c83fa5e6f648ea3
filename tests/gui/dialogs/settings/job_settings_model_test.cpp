/*
 * Tests the job settings dialog model: building the page model from a request and working
 * settings, and accepting the form the page returns into a result. A test builds a form by copying
 * the model's own field values with form_of, changes one or a few keys, and checks either the
 * accepted settings or the first error message. accept_job_settings_form takes the request by
 * reference and updates its override_enabled flag, so the request in each case starts fresh or is
 * copied from a base. Override modes yield an item override holding only the fields that differ
 * from the base; the printer settings model has its own form reader with similar index clamping.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "gui/dialogs/settings/job_settings_model.h"
#include "gui/dialogs/settings/printer_settings_model.h"
#include "settings/job_settings_file.h"
#include "settings/job_settings_override.h"
#include "settings/print_modes.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Builds a request whose base is the default settings with no override applied, shown in the given
// units.
JobSettingsDialogRequest request_for(JobSettingsDialogMode mode, const std::string &units = "in") {
  JobSettingsDialogRequest request;
  request.mode = mode;
  request.base = apply_job_settings_override(JobSettings{}, std::nullopt);
  request.display_units = units;
  request.target_label = "shirt.png";
  return request;
}

// The form the page returns for unchanged settings.
nlohmann::json form_of(const JobSettingsDialogRequest &request, const JobSettings &working) {
  // model.at throws if the model lacks any of the listed keys, so every form field the page
  // returns must appear in the model.
  const nlohmann::json model = build_job_settings_model(request, working);
  nlohmann::json form = nlohmann::json::object();
  for (const char *key :
       {"printModeIndex", "headIndex", "intentIndex", "placementIndex", "colorResamplingIndex",
        "whiteResamplingIndex", "whiteChokeModeIndex", "iccEnabled", "bpc",
        "colorResamplingLinearLight", "whiteChokeEnabled", "whiteChokeAdaptiveProtectLightEnabled",
        "whiteLimitEnabled", "iccRgbPath", "iccCmykPath", "iccOutPath", "nestGap", "sheetWidth",
        "maxLength", "marginLeft", "marginRight", "marginTop", "marginBottom", "whiteChokeLevel",
        "whiteChokeAdaptiveMinWidthDots", "whiteChokeAdaptiveLightnessThreshold", "whiteTotal",
        "whiteMax", "whiteMin", "channelMap"}) {
    form[key] = model.at(key);
  }
  // Set so the form is read in override modes too; the tests that clear it set the key themselves.
  form["overrideEnabled"] = true;
  return form;
}

TEST(JobSettingsModel, ShowsLengthsInTheOperatorsUnits) {
  JobSettingsDialogRequest request = request_for(JobSettingsDialogMode::Defaults, "mm");
  const JobSettings working = job_settings_working(request);
  const nlohmann::json model = build_job_settings_model(request, working);
  // The default sheet width of 23 in is 23 × 25.4 = 584.2 mm.
  EXPECT_EQ(model["sheetWidth"], "584.200");
  EXPECT_EQ(model["labels"]["sheetWidth"], "Sheet width (mm):");
  EXPECT_EQ(model["labels"]["windowCaption"], ui_text(UiStringId::JobSettingsDefaultHeader, UiLanguage::English));
  EXPECT_EQ(model["overrideEnabled"], true);
  EXPECT_EQ(model["isOverrideMode"], false);
  // The third head profile has seven slots, and its default map leaves two of them off.
  EXPECT_EQ(model["headProfiles"].size(), 3U);
  EXPECT_EQ(model["headProfiles"][2]["slotCount"], 7);
  EXPECT_EQ(model["headProfiles"][2]["defaultChannelMap"],
            nlohmann::json({"K", "C", "M", "Y", "Off", "Off", "W"}));

  nlohmann::json form = form_of(request, working);
  form["sheetWidth"] = "600";
  JobSettingsDialogResult result;
  std::string error;
  // Acceptance converts 600 mm back to inches and, in Defaults mode, sets the request's override
  // flag without producing an item override.
  ASSERT_TRUE(accept_job_settings_form(request, working, form, result, error)) << error;
  EXPECT_FLOAT_EQ(result.settings.sheet_width_in, 600.0F / 25.4F);
  EXPECT_TRUE(request.override_enabled);
  EXPECT_FALSE(result.item_override);
}

// Each case changes one key of an otherwise unchanged form. The nesting gap is read as a leading
// number, so "12abc" passes, but it must be a string: the JSON number 5 and a null margin are
// refused like bad text.
TEST(JobSettingsModel, RefusesEachBadFieldWithItsMessage) {
  struct Case {
    const char *key;
    nlohmann::json value;
    const char *error; // empty: accepted
  } const cases[] = {
      {"nestGap", "12abc", ""},
      {"nestGap", "0", ""},
      {"nestGap", "abc", "Invalid nesting gap value. Use a non-negative number."},
      {"nestGap", "", "Invalid nesting gap value. Use a non-negative number."},
      {"nestGap", "inf", "Invalid nesting gap value. Use a non-negative number."},
      {"nestGap", "1e39", "Invalid nesting gap value. Use a non-negative number."},
      {"nestGap", "-0.5", "Invalid nesting gap value. Use a non-negative number."},
      {"nestGap", 5, "Invalid nesting gap value. Use a non-negative number."},
      {"sheetWidth", "0", "Invalid sheet width. Use a positive number."},
      {"sheetWidth", "nan", "Invalid sheet width. Use a positive number."},
      {"sheetWidth", "1e400", "Invalid sheet width. Use a positive number."},
      {"maxLength", "-1", "Invalid max length. Use a positive number."},
      {"marginLeft", "x", "Invalid left margin. Use a non-negative number."},
      {"marginRight", "-1", "Invalid right margin. Use a non-negative number."},
      {"marginTop", "1e39", "Invalid top margin. Use a non-negative number."},
      {"marginBottom", nullptr, "Invalid bottom margin. Use a non-negative number."},
      {"marginLeft", "23", "Left + right margins must be less than sheet width."},
      {"whiteChokeAdaptiveMinWidthDots", "3x",
       "Invalid adaptive min width. Use an integer from 1 to 16."},
      {"whiteChokeAdaptiveMinWidthDots", "",
       "Invalid adaptive min width. Use an integer from 1 to 16."},
      {"whiteChokeAdaptiveLightnessThreshold", "x",
       "Invalid lightness threshold. Use a number from 0 to 100."},
      {"whiteChokeLevel", "6", "Invalid choke level. Use an integer from 0 to 5."},
  };
  // Built once; each case copies it because acceptance writes the request's override flag.
  const JobSettingsDialogRequest base = request_for(JobSettingsDialogMode::Defaults);
  const JobSettings working = job_settings_working(base);
  for (const Case &c : cases) {
    JobSettingsDialogRequest request = base;
    nlohmann::json form = form_of(request, working);
    form[c.key] = c.value;
    JobSettingsDialogResult result;
    std::string error;
    EXPECT_EQ(accept_job_settings_form(request, working, form, result, error),
              std::string(c.error).empty())
        << c.key << "=" << c.value;
    EXPECT_EQ(error, c.error) << c.key << "=" << c.value;
  }
}

// Sheet width and max length are refused as "positive" when not positive or not a number, and
// refused as out of range outside 0.01–500 in and 0.01–10000 in. The range message shows the
// bounds in the chosen units, for example 500 in = 12700 mm and 10000 in = 25400 cm.
TEST(JobSettingsModel, SheetSizesAreOnlyWhatTheRipPrints) {
  const char *const width_positive = "Invalid sheet width. Use a positive number.";
  const char *const width_range = "Invalid sheet width. Use a number from 0.01 to 500 in.";
  const char *const length_range = "Invalid max length. Use a number from 0.01 to 10000 in.";
  struct Case {
    const char *key;
    const char *units;
    const char *text;
    const char *error; // empty: accepted, and the settings file keeps it as typed
  } const cases[] = {
      {"sheetWidth", "in", "0", width_positive},
      {"sheetWidth", "in", "-3", width_positive},
      {"sheetWidth", "in", "nan", width_positive},
      {"sheetWidth", "in", "inf", width_positive},
      {"sheetWidth", "in", "1e-9", width_range},
      {"sheetWidth", "in", "0.0099", width_range},
      {"sheetWidth", "in", "0.01", ""},
      {"sheetWidth", "in", "500", ""},
      {"sheetWidth", "in", "500.001", width_range},
      {"sheetWidth", "in", "1e30", width_range},
      {"sheetWidth", "in", "1e39", width_range},
      {"sheetWidth", "mm", "0.254", ""},
      {"sheetWidth", "mm", "12700", ""},
      {"sheetWidth", "mm", "12700.1", "Invalid sheet width. Use a number from 0.254 to 12700 mm."},
      {"sheetWidth", "m", "13", "Invalid sheet width. Use a number from 0.000254 to 12.7 m."},
      {"maxLength", "in", "0", "Invalid max length. Use a positive number."},
      {"maxLength", "in", "0.001", length_range},
      {"maxLength", "in", "600", ""},
      {"maxLength", "in", "10000", ""},
      {"maxLength", "in", "10000.01", length_range},
      {"maxLength", "in", "1e30", length_range},
      {"maxLength", "cm", "25400", ""},
      {"maxLength", "cm", "25401", "Invalid max length. Use a number from 0.0254 to 25400 cm."},
  };
  // One file is reused and overwritten by each accepted case.
  test::TempFolder dir;
  const std::string path = dir.file("job_settings.json");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text + " " + c.units);
    JobSettingsDialogRequest request = request_for(JobSettingsDialogMode::Defaults, c.units);
    const JobSettings working = job_settings_working(request);
    nlohmann::json form = form_of(request, working);
    form[c.key] = c.text;
    JobSettingsDialogResult result;
    std::string error;
    const bool accepted = accept_job_settings_form(request, working, form, result, error);
    EXPECT_EQ(error, c.error);
    if (!accepted) {
      continue;
    }
    ASSERT_TRUE(save_job_settings_file(path, result.settings));
    // Each accepted value must survive a save and reload unchanged.
    EXPECT_EQ(load_job_settings_file(path, RipSettings{}, IccSettings{}), result.settings);
  }
}

// Indexes and adaptive fields out of range are clamped or replaced rather than refused, and
// margins that sum to just under the 20 in sheet width are accepted.
TEST(JobSettingsModel, ClampsIndexesAndAdaptiveFields) {
  JobSettingsDialogRequest request = request_for(JobSettingsDialogMode::Defaults);
  request.base.sheet_width_in = 20.0F;
  const JobSettings working = job_settings_working(request);
  nlohmann::json form = form_of(request, working);
  form["placementIndex"] = 7;
  form["headIndex"] = 5;
  form["printModeIndex"] = 99;
  // The largest unsigned 64-bit value as an intent index; the test expects intent 3.
  form["intentIndex"] = 18446744073709551615ULL;
  form["marginLeft"] = "9.999";
  form["marginRight"] = "10";
  form["whiteChokeModeIndex"] = 1;
  form["whiteChokeAdaptiveMinWidthDots"] = "40";
  // A lightness threshold too large for a float is clamped to 100, not refused.
  form["whiteChokeAdaptiveLightnessThreshold"] = "1e39";
  form["whiteChokeEnabled"] = true;
  form["whiteChokeLevel"] = "4";
  form["channelMap"] = {"K", 3, "X"};
  JobSettingsDialogResult result;
  std::string error;
  ASSERT_TRUE(accept_job_settings_form(request, working, form, result, error)) << error;
  const JobSettings &s = result.settings;
  EXPECT_EQ(s.sheet_placement_mode, SheetPlacementMode::AlignCenter);
  EXPECT_EQ(s.print_head, PrintHead::i3200);
  EXPECT_EQ(s.print_mode, print_mode_catalog_for_head(PrintHead::i3200).back());
  EXPECT_EQ(s.icc.intent, 3);
  // Min width 40 is clamped to the top of 1–16, and 0 below is clamped to 1.
  EXPECT_EQ(s.white_choke_adaptive_min_width_dots, 16);
  EXPECT_FLOAT_EQ(s.white_choke_adaptive_lightness_threshold, 100.0F);
  EXPECT_FLOAT_EQ(s.white_choke_amount_px_at_300dpi, 2.0F);
  EXPECT_EQ(s.output_channel_map[0], OutputChannel::K);
  EXPECT_EQ(s.output_channel_map[1], OutputChannel::Off); // "X"; the number was skipped

  form["whiteChokeAdaptiveMinWidthDots"] = "0";
  ASSERT_TRUE(accept_job_settings_form(request, working, form, result, error)) << error;
  EXPECT_EQ(result.settings.white_choke_adaptive_min_width_dots, 1);

  form["whiteChokeModeIndex"] = 0; // production: a garbage min width is not read
  form["whiteChokeAdaptiveMinWidthDots"] = "3x";
  // With mode index 0 the min width text is not read, so "3x" is accepted.
  ASSERT_TRUE(accept_job_settings_form(request, working, form, result, error)) << error;
}

// A disabled choke ignores the level text and stores a zero amount.
TEST(JobSettingsModel, ChokeSwitchedOffStoresNoAmount) {
  JobSettingsDialogRequest request = request_for(JobSettingsDialogMode::Defaults);
  const JobSettings working = job_settings_working(request);
  nlohmann::json form = form_of(request, working);
  form["whiteChokeEnabled"] = false;
  form["whiteChokeLevel"] = "garbage";
  JobSettingsDialogResult result;
  std::string error;
  ASSERT_TRUE(accept_job_settings_form(request, working, form, result, error)) << error;
  EXPECT_FLOAT_EQ(result.settings.white_choke_amount_px_at_300dpi, 0.0F);
  EXPECT_FALSE(result.settings.white_choke_enabled);

  form["whiteChokeEnabled"] = true; // level 0 switches the choke off
  form["whiteChokeLevel"] = "0";
  ASSERT_TRUE(accept_job_settings_form(request, working, form, result, error)) << error;
  // Level 0 with the choke switched on stores the choke as disabled.
  EXPECT_FALSE(result.settings.white_choke_enabled);
}

// In file override mode the override box starts cleared; an accepted form identical to the base
// clears the flag and removes the item override, and a changed field produces an override holding
// just that field.
TEST(JobSettingsModel, OverrideModesStoreOnlyWhatDiffers) {
  JobSettingsDialogRequest request = request_for(JobSettingsDialogMode::FileOverride);
  const JobSettings working = job_settings_working(request);
  const nlohmann::json model = build_job_settings_model(request, working);
  EXPECT_EQ(model["labels"]["modeContext"], "File: shirt.png");
  EXPECT_EQ(model["overrideEnabled"], false);

  // Unchanged: the item's override is removed.
  JobSettingsDialogResult result;
  std::string error;
  ASSERT_TRUE(accept_job_settings_form(request, working, form_of(request, working), result, error))
      << error;
  EXPECT_FALSE(request.override_enabled);
  EXPECT_FALSE(result.item_override);

  // Changed: just that field.
  request.override_enabled = true;
  nlohmann::json form = form_of(request, working);
  form["nestGap"] = "0.25";
  ASSERT_TRUE(accept_job_settings_form(request, working, form, result, error)) << error;
  EXPECT_TRUE(request.override_enabled);
  ASSERT_TRUE(result.item_override);
  EXPECT_EQ(result.item_override->nesting_gap_in, 0.25F);
  // Fields equal to the base stay unset in the override.
  EXPECT_FALSE(result.item_override->sheet_width_in);

  // The override box cleared: the base, nothing read.
  request.override_enabled = true;
  // A form holding only a cleared override box is accepted, and the result equals the base.
  ASSERT_TRUE(accept_job_settings_form(request, working, {{"overrideEnabled", false}}, result,
                                       error));
  EXPECT_FALSE(request.override_enabled);
  EXPECT_EQ(result.settings, request.base);
}

// The caption and context text follow the mode and the UI language; an empty target label gives an
// empty context line.
TEST(JobSettingsModel, CaptionsFollowModeAndLanguage) {
  JobSettingsDialogRequest request = request_for(JobSettingsDialogMode::NestOverride);
  request.ui_language = UiLanguage::Russian;
  EXPECT_EQ(job_settings_window_caption(request), "Переопределение параметров неста");
  EXPECT_EQ(job_settings_mode_context_text(request), "Нест: shirt.png");
  request.target_label.clear();
  EXPECT_EQ(job_settings_mode_context_text(request), "");
  request.ui_language = UiLanguage::English;
  request.mode = JobSettingsDialogMode::FileOverride;
  EXPECT_EQ(job_settings_window_caption(request), "File Job Settings Override");
}

// The printer model from default settings shows a six-slot map and a Russian caption. Head indexes
// 5, -1 and the string "2" all give the i3200 head with its default map, while a valid index 2
// gives xp600 with the given map except that the test expects its seventh slot to be W. A map
// longer than the head's slot count keeps only the first six entries.
TEST(PrinterSettingsModel, ReadsHeadModeAndMapWithClamps) {
  JobSettings working = printer_settings_working(JobSettings{});
  const nlohmann::json model = build_printer_settings_model(working, UiLanguage::Russian);
  EXPECT_EQ(model["labels"]["windowCaption"], "Настройки принтера");
  EXPECT_EQ(model["channelMap"], nlohmann::json({"K", "C", "M", "Y", "W", "W"}));

  struct Case {
    nlohmann::json form;
    PrintHead head;
    std::size_t mode_index;
    OutputChannelMap map;
  } const cases[] = {
      {{{"headIndex", 5}}, PrintHead::i3200, 0, default_output_channel_map(PrintHead::i3200)},
      {{{"headIndex", -1}, {"printModeIndex", -3}}, PrintHead::i3200, 0,
       default_output_channel_map(PrintHead::i3200)},
      {{{"headIndex", "2"}}, PrintHead::i3200, 0, default_output_channel_map(PrintHead::i3200)},
      {{{"headIndex", 2}, {"channelMap", {"K", "C", "M", "Y", "Off", "Off", "Off"}}},
       PrintHead::xp600, 0,
       {OutputChannel::K, OutputChannel::C, OutputChannel::M, OutputChannel::Y,
        OutputChannel::Off, OutputChannel::Off, OutputChannel::W}},
      {{{"headIndex", 0}, {"channelMap", {"C", "C", "C", "C", "C", "C", "K", "K"}}},
       PrintHead::i3200, 0, OutputChannelMap(6, OutputChannel::C)},
  };
  for (const Case &c : cases) {
    JobSettings out;
    ASSERT_TRUE(read_printer_settings_form(c.form, working, out)) << c.form;
    EXPECT_EQ(out.print_head, c.head) << c.form;
    EXPECT_EQ(out.output_channel_map, c.map) << c.form;
  }
  JobSettings out;
  // A print mode index past the end selects the last mode of the head's catalogue.
  ASSERT_TRUE(read_printer_settings_form({{"printModeIndex", 99}}, working, out));
  EXPECT_EQ(out.print_mode, print_mode_catalog_for_head(PrintHead::i3200).back());
  // A form that is not an object is refused.
  EXPECT_FALSE(read_printer_settings_form(nlohmann::json::array(), working, out));
}

} // namespace
} // namespace pelmo
