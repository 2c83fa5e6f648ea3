/*
 * Checks the pieces under the linearization dialogs without a window. These are number parsing and
 * range checks, cutting and escaping UTF-8, and strict and lenient reads of the page's JSON into a
 * LinearizationPageModel. They also cover applying that model to RipSettings, the model's JSON for
 * the page, and RXF import into the settings and an RxfImportCache. The last group is the fallback
 * form's clamping and its end codes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "color/tone_curve.h"
#include "gui/dialogs/linearization/form_number.h"
#include "gui/dialogs/linearization/linearization_settings_model.h"
#include "support/rxf_generator.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

// Like the page test helper, but the limit and gamma are raw JSON values, so non-text values can
// be sent; rows carry no visible flag.
nlohmann::json form_with(std::size_t row, const nlohmann::json &limit, const nlohmann::json &gamma) {
  nlohmann::json channels = nlohmann::json::array();
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    channels.push_back({{"limitText", "100.0"}, {"gammaText", "1.00"}});
  }
  channels[row]["limitText"] = limit;
  channels[row]["gammaText"] = gamma;
  return {{"channels", channels}};
}

// parse_number_prefix accepts a leading number followed by anything, while parse_number_whole
// allows only surrounding whitespace. Both reject NaN, infinities, empty text and "1e39", which
// overflows a float.
TEST(FormNumber, OnlyFiniteFloatsParse) {
  struct Case {
    const char *text;
    std::optional<float> prefix, whole;
  };
  const Case cases[] = {
      {"50", 50.0F, 50.0F},       {"  2.2\t\r\n", 2.2F, 2.2F}, {"90abc", 90.0F, std::nullopt},
      {"nan", {}, {}},            {"inf", {}, {}},             {"-inf", {}, {}},
      {"1e39", {}, {}},           {"", {}, {}},                {"abc", {}, {}},
      {"+5", 5.0F, 5.0F},         {"--5", {}, {}},             {"1,5", 1.0F, std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(parse_number_prefix(c.text), c.prefix) << c.text;
    EXPECT_EQ(parse_number_whole(c.text), c.whole) << c.text;
  }
  // NaN fails the range check even though it is not below or above either bound.
  EXPECT_FALSE(number_in_range(std::nanf(""), 0.0F, 100.0F));
}

// cut_utf8 keeps at most the given byte count without splitting a character. At 3 bytes "é" would
// be split, leaving "ab"; at 6 the partial "€" is dropped.
TEST(FormNumber, CutsUtf8AtCharacterBoundaries) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC"; // "abé€"
  EXPECT_EQ(cut_utf8(text, 3), "ab");
  EXPECT_EQ(cut_utf8(text, 4), "ab\xC3\xA9");
  EXPECT_EQ(cut_utf8(text, 6), "ab\xC3\xA9");
  EXPECT_EQ(cut_utf8(text, 7), text);
  // A stray byte such as 0xFF becomes the four characters \xFF, while valid multibyte characters
  // pass through.
  EXPECT_EQ(escape_invalid_utf8("a\xFF" "b\xC3\xA9"), "a\\xFFb\xC3\xA9");
}

// A strict read names the first bad value as channel letter, field and allowed range. Limits
// accept 0..100 and gammas 0.1..5.0, both bounds included. A JSON number instead of text is
// refused, while "90abc" passes on its leading number.
TEST(LinearizationForm, StrictReadNamesTheFirstBadValue) {
  struct Case {
    std::size_t row;
    nlohmann::json limit, gamma;
    const char *error; // empty: accepted
  };
  const Case cases[] = {
      {0, "150", "1.00", "C limit must be in range 0..100."},
      {1, "50", "0.05", "M gamma must be in range 0.1..5.0."},
      {2, "nan", "1.00", "Y limit must be in range 0..100."},
      {3, "inf", "1.00", "K limit must be in range 0..100."},
      {4, "1e39", "1.00", "W limit must be in range 0..100."},
      {0, "", "1.00", "C limit must be in range 0..100."},
      {0, "50", "nan", "C gamma must be in range 0.1..5.0."},
      {1, 50, "1.00", "M limit must be in range 0..100."},
      {0, "0", "0.1", ""},
      {0, "100", "5", ""},
      {0, "90abc", "2", ""},
  };
  for (const Case &c : cases) {
    LinearizationPageModel model = build_linearization_model(RipSettings{}, RxfImportCache{});
    std::string error;
    const bool ok = read_linearization_form(form_with(c.row, c.limit, c.gamma), model, true, &error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << c.limit << " " << c.gamma;
    EXPECT_EQ(error, c.error);
  }
}

// A lenient read never fails on a bad value. Such a row shows the text of its current setting
// again: default 220 on 0..255 shows as "86.3". Valid text such as "60" is kept as typed.
TEST(LinearizationForm, LenientReadKeepsTheRowsTextForBadValues) {
  LinearizationPageModel model = build_linearization_model(RipSettings{}, RxfImportCache{});
  nlohmann::json form = form_with(0, "nan", "2.5");
  form["channels"][1]["limitText"] = 40; // not a text
  form["channels"][2]["limitText"] = "60";
  ASSERT_TRUE(read_linearization_form(form, model, false, nullptr));
  EXPECT_EQ(model.rows[0].limit_text, "86.3"); // 220 / 255
  EXPECT_EQ(model.rows[0].gamma_text, "2.5");
  EXPECT_EQ(model.rows[1].limit_text, "86.3");
  EXPECT_EQ(model.rows[2].limit_text, "60");
}

// None of these inputs has five channel rows. A strict read refuses them with one message; a
// lenient read accepts them and leaves every row unchanged.
TEST(LinearizationForm, ChannelListsShorterThanFiveRows) {
  for (const char *text : {R"([])", R"({})", R"({"channels":[{},{},{},{}]})",
                           R"({"channels":"x"})"}) {
    LinearizationPageModel model = build_linearization_model(RipSettings{}, RxfImportCache{});
    const auto before = model.rows[0].limit_text;
    std::string error;
    EXPECT_FALSE(read_linearization_form(nlohmann::json::parse(text), model, true, &error));
    EXPECT_EQ(error, "Linearization form returned invalid channel values.");
    EXPECT_TRUE(read_linearization_form(nlohmann::json::parse(text), model, false, nullptr));
    EXPECT_EQ(model.rows[0].limit_text, before);
  }
}

// Applying converts row 1's 50 % to 127.5 and row 0's 100.0 to 255. A 10-entry LUT is not treated
// as a custom table, and apply leaves it in place.
TEST(LinearizationForm, AcceptedValuesReachTheSettings) {
  RipSettings settings;
  settings.channels[1].lut.assign(10, 0.5F);
  LinearizationPageModel model = build_linearization_model(settings, RxfImportCache{});
  ASSERT_TRUE(read_linearization_form(form_with(1, "50", "2.2"), model, true, nullptr));
  apply_linearization_form(model, settings);
  EXPECT_FLOAT_EQ(settings.channels[1].limit, 127.5F);
  EXPECT_FLOAT_EQ(settings.channels[1].gamma, 2.2F);
  EXPECT_EQ(settings.channels[1].lut.size(), 10U); // not a custom table, but kept
  EXPECT_FLOAT_EQ(settings.channels[0].limit, 255.0F);
}

// Only a 256-entry LUT counts as a table. C with one shows the RXF status and disables manual
// entry, W shows its custom-LUT status, and Y with 255 entries stays manual. K's default 150 shows
// as "58.8".
TEST(LinearizationModel, RowsShowLimitsGammasAndLutStatus) {
  RipSettings settings;
  settings.channels[0].lut.assign(256, 1.0F);
  settings.channels[4].lut.assign(256, 1.0F);
  settings.channels[2].lut.assign(255, 1.0F);
  const nlohmann::json json =
      linearization_model_json(build_linearization_model(settings, RxfImportCache{}), "");
  const auto &rows = json["channels"];
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[0]["statusText"], "CMYK recommendation from RXF (LUT)");
  EXPECT_EQ(rows[0]["manualEnabled"], false);
  EXPECT_EQ(rows[2]["statusText"], "Manual (limit + gamma)");
  EXPECT_EQ(rows[2]["manualEnabled"], true);
  EXPECT_EQ(rows[3]["limitText"], "58.8");
  EXPECT_EQ(rows[3]["gammaText"], "1.50");
  EXPECT_EQ(rows[4]["statusText"], "White is manual (custom LUT)");
  EXPECT_EQ(json["status"], "Import RXF to view imported/final CMYK graphs. White is manual.");
  EXPECT_EQ(json["labels"]["applyText"], "OK");
  EXPECT_EQ(json["importedLoaded"], false);
}

// The file has C and K patch sets only, so just those two LUTs are set; the other channels and C's
// limit stay as they were.
TEST(RxfImport, CAndKOnlyChangeTheirTablesAndFillTheCache) {
  test::TempFolder folder;
  const std::string path =
      test::write_rxf_file(folder.path().string(), "ck.rxf", test::rxf_text(test::RxfShape::c_and_k));
  RipSettings settings;
  settings.channels[4].lut.assign(256, 3.0F);
  const RipSettings before = settings;
  RxfImportCache cache;
  std::string error;
  ASSERT_TRUE(import_rxf_linearization(path, settings, cache, &error)) << error;
  EXPECT_EQ(settings.channels[0].lut.size(), 256U);
  EXPECT_EQ(settings.channels[3].lut.size(), 256U);
  EXPECT_EQ(settings.channels[1], before.channels[1]);
  EXPECT_EQ(settings.channels[2], before.channels[2]);
  EXPECT_EQ(settings.channels[4], before.channels[4]);
  EXPECT_FLOAT_EQ(settings.channels[0].limit, before.channels[0].limit);
  EXPECT_TRUE(cache.loaded);
  EXPECT_EQ(cache.path, path);
  // The responses are taken under the curves in force before the import.
  EXPECT_EQ(cache.responses[0], build_corrected_curve_points(cache.curves.curves[0],
                                                             before.channels[0]));
  const LinearizationPageModel model = build_linearization_model(settings, cache);
  EXPECT_EQ(model.status,
            "RXF: ck.rxf | CMYK channels loaded: 2 | Final graph predicts "
            "requested->correction->printed response (y normalized to effective corrected "
            "max). White is manual.");
  EXPECT_EQ(model.rows[0].status_text, "CMYK recommendation from RXF (LUT)");
  EXPECT_FALSE(model.rows[0].manual_enabled);
  EXPECT_EQ(model.rows[1].status_text, "Manual (limit + gamma)");
  EXPECT_EQ(model.rows[4].status_text, "White is manual (custom LUT)");
  EXPECT_FALSE(model.rows[0].ink_points.empty());
  EXPECT_TRUE(model.rows[1].ink_points.empty());
  EXPECT_TRUE(model.rows[4].ink_points.empty());
}

// Each case starts from a cache already loaded from "earlier.rxf". A failure leaves both that
// cache path and default settings untouched. A missing file reports the same text as a malformed
// one.
TEST(RxfImport, FailuresLeaveSettingsAndCacheAlone) {
  test::TempFolder folder;
  const std::string dir = folder.path().string();
  struct Case {
    std::string path;
    const char *error_start;
  };
  const Case cases[] = {
      {test::write_rxf_file(dir, "bad.rxf", test::malformed_rxf_text()), "Cannot open/parse RXF"},
      {test::write_rxf_file(dir, "empty.rxf", ""), "Empty RXF XML"},
      {test::write_rxf_file(dir, "two.rxf", test::rxf_text(test::RxfShape::two_patches)),
       "RXF parsed, but no CMYK single-channel patch sets were matched."},
      {dir + "/missing.rxf", "Cannot open/parse RXF"},
  };
  for (const Case &c : cases) {
    RipSettings settings;
    RxfImportCache cache;
    cache.loaded = true;
    cache.path = "earlier.rxf";
    std::string error;
    EXPECT_FALSE(import_rxf_linearization(c.path, settings, cache, &error)) << c.path;
    EXPECT_EQ(error.rfind(c.error_start, 0), 0U) << error;
    EXPECT_EQ(settings, RipSettings{});
    EXPECT_EQ(cache.path, "earlier.rxf");
  }
}

// The fallback edits clamp numbers that parse and keep the setting when a value does not. "150"
// becomes 255 and "7" becomes 5.0, while "letters", "nan" and "inf" keep 220, 190 and 1.4. "90abc"
// uses its leading 90, and "-5" clamps to 0.
TEST(LinearizationFallback, EditsAreClampedOrKept) {
  RipSettings settings;
  read_channel_edits({"150", "letters", "nan", "90abc", "-5"}, {"0.05", "7", "inf", "2", ""},
                     settings);
  EXPECT_FLOAT_EQ(settings.channels[0].limit, 255.0F);
  EXPECT_FLOAT_EQ(settings.channels[0].gamma, 0.1F);
  EXPECT_FLOAT_EQ(settings.channels[1].limit, 220.0F);
  EXPECT_FLOAT_EQ(settings.channels[1].gamma, 5.0F);
  EXPECT_FLOAT_EQ(settings.channels[2].limit, 190.0F); // "nan" does not parse
  EXPECT_FLOAT_EQ(settings.channels[2].gamma, 1.4F);
  EXPECT_FLOAT_EQ(settings.channels[3].limit, 90.0F / 100.0F * 255.0F);
  EXPECT_FLOAT_EQ(settings.channels[4].limit, 0.0F);
  EXPECT_FLOAT_EQ(settings.channels[4].gamma, 1.0F);
  // Codes 0 and 7 both map to 404, and only 2 maps to 722.
  EXPECT_EQ(linearization_dialog_end_code(0), 404);
  EXPECT_EQ(linearization_dialog_end_code(2), 722);
  EXPECT_EQ(linearization_dialog_end_code(7), 404);
}

} // namespace
} // namespace pelmo
