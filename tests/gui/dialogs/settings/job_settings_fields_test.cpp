/*
 * Tests the text readers behind the job settings fields, the white-ink field parser, name and
 * label helpers, and the edit-size model. Numbers are read as doubles and then refused if they are
 * not finite once stored as float inches, so unit conversion decides which large values fit.
 * Readers differ in strictness: read_leading_number takes a numeric prefix, read_whole_integer
 * allows blanks around a signed integer, and parse_display_length refuses any text but a bare
 * number. The white-ink and edit-size checks report the first failing field as one message string.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "gui/dialogs/settings/edit_size_model.h"
#include "gui/dialogs/settings/job_settings_fields.h"
#include "settings/print_modes.h"

namespace pelmo {
namespace {

// Like strtod, a numeric prefix is taken and the rest ignored ("12abc" gives 12), but infinities,
// NaN and overflow ("1e400") give no value, while underflow ("1e-400") reads as zero.
TEST(JobSettingsFields, LeadingNumberReadsLikeStrtodButRefusesWhatIsNotFinite) {
  struct Case {
    const char *text;
    std::optional<double> value;
  } const cases[] = {
      {"12abc", 12.0}, {"  1.5", 1.5},  {"+2", 2.0},          {"-0.5", -0.5},   {".5", 0.5},
      {"1e1", 10.0},   {"abc", {}},     {"", {}},             {"inf", {}},      {"nan", {}},
      {"1e400", {}},   {"--1", {}},     {"1e-400", 0.0},      {"infinity", {}}, {"0", 0.0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(read_leading_number(c.text), c.value) << c.text;
  }
}

// The result is float inches, so the limit depends on units: 1e38 m is about 3.9e39 in, beyond the
// float maximum near 3.4e38, while 1e39 mm is about 3.9e37 in and fits.
TEST(JobSettingsFields, LengthFieldRefusesValuesNotFiniteAsStoredFloats) {
  EXPECT_EQ(read_length_field("1e39", DisplayUnits::Inches), std::nullopt);
  EXPECT_EQ(read_length_field("1e38", DisplayUnits::Meters), std::nullopt);
  ASSERT_TRUE(read_length_field("600", DisplayUnits::Millimeters));
  // 600 mm divided by 25.4 mm per inch.
  EXPECT_FLOAT_EQ(*read_length_field("600", DisplayUnits::Millimeters), 600.0F / 25.4F);
  // A thousand millimetres beyond the float range in inches, but not in millimetres.
  EXPECT_TRUE(read_length_field("1e39", DisplayUnits::Millimeters));
}

// Blanks may surround the number, but any other trailing text, a decimal point or blank-only text
// is refused; values past the int64 range saturate to its limits instead of failing.
TEST(JobSettingsFields, WholeIntegersAllowBlanksAndSignOnly) {
  struct Case {
    const char *text;
    std::optional<std::int64_t> value;
  } const cases[] = {
      {" 4 ", 4}, {"-1", -1}, {"+3", 3}, {"3x", {}}, {"", {}}, {"2.5", {}}, {" ", {}},
      {"99999999999999999999999", INT64_MAX}, {"-99999999999999999999999", INT64_MIN},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(read_whole_integer(c.text), c.value) << c.text;
  }
}

// Each row checks one field in order: choke level first, then total budget, max white and min
// white, and lastly that min does not exceed max; the first failure gives the error.
TEST(JobSettingsFields, WhiteFieldsCheckTheLevelAndPercentages) {
  struct Case {
    bool choke;
    bool limit;
    const char *level;
    const char *budget;
    const char *max;
    const char *min;
    const char *error; // empty: accepted
  } const cases[] = {
      {true, false, "-1", "", "", "", "Invalid choke level. Use an integer from 0 to 5."},
      {true, false, "6", "", "", "", "Invalid choke level. Use an integer from 0 to 5."},
      {true, false, "2.5", "", "", "", "Invalid choke level. Use an integer from 0 to 5."},
      {true, false, "3x", "", "", "", "Invalid choke level. Use an integer from 0 to 5."},
      {true, false, "", "", "", "", "Invalid choke level. Use an integer from 0 to 5."},
      {true, false, " 4 ", "", "", "", ""},
      {false, false, "garbage", "", "", "", ""},
      {false, true, "", "12abc", "1", "0", "Invalid total ink budget %. Use a non-negative number."},
      {false, true, "", "-1", "1", "0", "Invalid total ink budget %. Use a non-negative number."},
      {false, true, "", "inf", "1", "0", "Invalid total ink budget %. Use a non-negative number."},
      {false, true, "", "nan", "1", "0", "Invalid total ink budget %. Use a non-negative number."},
      {false, true, "", "1e39", "1", "0", "Invalid total ink budget %. Use a non-negative number."},
      {false, true, "", "300  ", "x", "0", "Invalid max white %. Use a non-negative number."},
      {false, true, "", "300", "40", "", "Invalid minimum white %. Use a non-negative number."},
      {false, true, "", "300", "40", "50",
       "Minimum white % must be less than or equal to max white %."},
      {false, true, "", "300", "40", "40", ""},
  };
  // With the choke off the level text is not read ("garbage" passes), and with the ink limit off
  // none of the percentage texts are read.
  for (const Case &c : cases) {
    WhiteSettingsFields fields;
    fields.choke_enabled = c.choke;
    fields.ink_limit_enabled = c.limit;
    fields.choke_level_text = c.level;
    fields.total_ink_budget_text = c.budget;
    fields.max_white_text = c.max;
    fields.min_white_text = c.min;
    // The previously stored level, used when the level text is not read.
    fields.choke_level = 3;
    WhiteSettingsValues values;
    std::string error;
    // The parser returns true exactly when it leaves the error empty.
    EXPECT_EQ(parse_white_settings_fields(fields, values, error), std::string(c.error).empty())
        << c.level << "|" << c.budget << "|" << c.max << "|" << c.min;
    EXPECT_EQ(error, c.error);
  }
}

// With the ink limit off, the stored percentages are repaired instead of refused: a negative
// budget becomes 0 and a min above max is lowered to the max (50 becomes 30).
TEST(JobSettingsFields, WhiteFieldsKeepAndRepairTheUnreadValues) {
  WhiteSettingsFields fields;
  fields.choke_enabled = true;
  fields.choke_level_text = " 4 ";
  fields.choke_level = 9;
  fields.total_ink_budget_pct = -5.0F;
  fields.max_white_pct = 30.0F;
  fields.min_white_pct = 50.0F;
  WhiteSettingsValues values;
  std::string error;
  ASSERT_TRUE(parse_white_settings_fields(fields, values, error));
  EXPECT_EQ(values.choke_level, 4);
  // The choke amount is half the level in pixels at 300 dpi: level 4 gives 2.0.
  EXPECT_FLOAT_EQ(values.white_choke_amount_px_at_300dpi, 2.0F);
  EXPECT_FLOAT_EQ(values.total_ink_budget_pct, 0.0F);
  EXPECT_FLOAT_EQ(values.max_white_pct, 30.0F);
  EXPECT_FLOAT_EQ(values.min_white_pct, 30.0F);

  fields.choke_enabled = false; // the previous level, clamped
  ASSERT_TRUE(parse_white_settings_fields(fields, values, error));
  // Previous level 9 is clamped to 5, so the amount is 5 × 0.5 = 2.5.
  EXPECT_EQ(values.choke_level, 5);
  EXPECT_FLOAT_EQ(values.white_choke_amount_px_at_300dpi, 2.5F);
}

TEST(JobSettingsFields, NamesAndLabels) {
  // An intent number outside the known names yields "Unknown".
  EXPECT_EQ(rendering_intent_name(7), "Unknown");
  EXPECT_EQ(rendering_intent_name(1), "Relative Colorimetric");
  EXPECT_EQ(unit_suffixed_label(UiStringId::JobSettingsLabelSheetWidth, DisplayUnits::Millimeters,
                                UiLanguage::English),
            "Sheet width (mm):");
  JobSettings xp600;
  xp600.print_head = PrintHead::xp600;
  // The default mode is looked up in the XP600 catalogue, and the test pins it to entry 8.
  const std::size_t index = find_default_print_mode(xp600);
  ASSERT_LT(index, print_mode_catalog_for_head(PrintHead::xp600).size());
  EXPECT_EQ(index, 8U);
  EXPECT_EQ(print_mode_catalog_for_head(PrintHead::xp600)[index].label,
            "720x720 8PASS (XP600 standard)");
}

// Only a bare number is a size: no leading or trailing blanks, no sign, no comma, no trailing
// text. It must be positive and finite as float inches, so "1e-50", which underflows to zero as a
// float, is refused like "0".
TEST(EditSizeParse, OnlyAWholePositiveFiniteNumberIsASize) {
  struct Case {
    const char *text;
    DisplayUnits units;
    std::optional<float> inches;
  } const cases[] = {
      {"10", DisplayUnits::Inches, 10.0F},
      {"1e1", DisplayUnits::Inches, 10.0F},
      {"254", DisplayUnits::Millimeters, 10.0F},
      {"1,5", DisplayUnits::Inches, {}},
      {" 1", DisplayUnits::Inches, {}},
      {"+1", DisplayUnits::Inches, {}},
      {"1 ", DisplayUnits::Inches, {}},
      {"12abc", DisplayUnits::Inches, {}},
      {"-1", DisplayUnits::Inches, {}},
      {"0", DisplayUnits::Inches, {}},
      {"", DisplayUnits::Inches, {}},
      {"inf", DisplayUnits::Inches, {}},
      {"infinity", DisplayUnits::Inches, {}},
      {"nan", DisplayUnits::Inches, {}},
      {"1e39", DisplayUnits::Inches, {}},
      {"1e400", DisplayUnits::Inches, {}},
      {"1e38", DisplayUnits::Meters, {}}, // a float in metres, not in inches
      {"1e-50", DisplayUnits::Inches, {}},
  };
  for (const Case &c : cases) {
    // Starts at -1 so a missed write would show, though the value is checked only on success.
    float inches = -1.0F;
    const bool ok = parse_display_length(c.text, c.units, inches);
    EXPECT_EQ(ok, c.inches.has_value()) << c.text;
    if (ok && c.inches) {
      EXPECT_FLOAT_EQ(inches, *c.inches) << c.text;
    }
  }
}

// A text that does not parse gives the "invalid" message; a parsed size outside 0.01–500 in wide
// or 0.01–10000 in high gives the "range" message. "1e39" is invalid because it is not a finite
// float, while "1e30" and "1e-9" parse and fail the range.
TEST(EditSizeModel, TakesOnlySizesTheRipPrints) {
  const char *const invalid = "Enter valid positive width and height values.";
  const char *const range = "Enter a width from 0.01 to 500 in and a height from 0.01 to 10000 in.";
  struct Case {
    const char *width;
    const char *height;
    const char *error; // empty: accepted
  } const cases[] = {
      {"10", "5", ""},       {"0.01", "0.01", ""},    {"500", "10000", ""},
      {"0", "5", invalid},   {"-1", "5", invalid},    {"nan", "5", invalid},
      {"inf", "5", invalid}, {"1e39", "5", invalid},  {"0.001", "5", range},
      {"10", "1e-9", range}, {"500.001", "5", range}, {"10", "10000.01", range},
      {"1e30", "5", range},  {"5", "1e30", range},    {"10000", "5", range},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.width) + " x " + c.height);
    // Starts unchanged with placeholder sizes; the test expects changed to become true only on
    // success.
    EditSizeResult result{false, 1.0F, 1.0F};
    std::string error;
    const bool ok = read_edit_size_texts(c.width, c.height, DisplayUnits::Inches, result, error);
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(result.changed, ok);
    if (ok) {
      // In inches no conversion happens, so the stored width equals strtof of the text exactly.
      EXPECT_EQ(result.width_in, std::strtof(c.width, nullptr));
      EXPECT_EQ(result.height_in, std::strtof(c.height, nullptr));
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  EditSizeResult result;
  std::string error;
  // The range message gives the inch bounds in the chosen units: 0.01 in is 0.000254 m, 500 in is
  // 12.7 m and 10000 in is 254 m.
  EXPECT_FALSE(read_edit_size_texts("13", "1", DisplayUnits::Meters, result, error));
  EXPECT_EQ(error, "Enter a width from 0.000254 to 12.7 m and a height from 0.000254 to 254 m.");
}

TEST(EditSizeModel, ShowsTheSizeInUnitsWithItsProportions) {
  EditSizeRequest request;
  request.file_name = "a.png";
  request.width_in = 10.0F;
  request.height_in = 5.0F;
  request.display_units = "mm";
  const nlohmann::json model = build_edit_size_model(request);
  // 10 in × 25.4 = 254 mm, shown with three decimals; heightPerWidth is 5 / 10 = 0.5.
  EXPECT_EQ(model["widthText"], "254.000");
  EXPECT_EQ(model["heightText"], "127.000");
  EXPECT_EQ(model["unitsText"], "mm");
  EXPECT_DOUBLE_EQ(model["heightPerWidth"].get<double>(), 0.5);
  EXPECT_EQ(model["labels"]["hintText"], "Override the printable size for the selected file.");

  // A zero side makes both ratios 0 instead of dividing by zero.
  request.height_in = 0.0F; // no proportions: the fields are independent
  const nlohmann::json flat = build_edit_size_model(request);
  EXPECT_EQ(flat["widthPerHeight"], 0.0);
  EXPECT_EQ(flat["heightPerWidth"], 0.0);
}

} // namespace
} // namespace pelmo
