/*
 * Builds the Edit Size page model and reads the two typed sizes back strictly. Lengths are stored
 * in inches and shown in the request's display units with three decimals. Width-per-height and
 * height-per-width ratios are passed so the page can keep proportions. read_edit_size_texts parses
 * both texts, then checks them against the print ranges before touching the result.
 */
#include "gui/dialogs/settings/edit_size_model.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "foundation/ui_text.h"
#include "gui/dialogs/settings/job_settings_fields.h"
#include "settings/print_size_range.h"

namespace pelmo {

// An empty or unknown units token falls back to inches, whatever the parser left in units.
DisplayUnits edit_size_units(const EditSizeRequest &request) {
  DisplayUnits units = DisplayUnits::Inches;
  return parse_display_units_token(request.display_units, units) ? units : DisplayUnits::Inches;
}

// For example, 12.5 inches in inches is shown as "12.500"; snprintf truncates to the 64-byte
// buffer and never writes past it.
std::string format_display_length(float inches, DisplayUnits units) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f",
                length_from_inches(static_cast<double>(inches), units));
  return buffer;
}

bool parse_display_length(std::string_view text, DisplayUnits units, float &inches) {
  // from_chars would accept a leading minus on its own, so both signs are refused here; leading
  // blanks fail inside from_chars.
  if (text.empty() || text.front() == '+' || text.front() == '-') {
    return false;
  }
  float value = 0.0F;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The end check refuses trailing text such as "12 " or "12cm"; isfinite refuses "inf" and "nan",
  // and !(value > 0) refuses zero and any NaN.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      !(value > 0.0F)) {
    return false;
  }
  // "1e38" metres is a float, but its inches are not.
  const auto converted = static_cast<float>(length_to_inches(static_cast<double>(value), units));
  // The double-to-float narrowing can overflow to infinity or underflow to zero, so the converted
  // value is checked again.
  if (!std::isfinite(converted) || !(converted > 0.0F)) {
    return false;
  }
  inches = converted;
  return true;
}

nlohmann::json build_edit_size_model(const EditSizeRequest &request) {
  const DisplayUnits units = edit_size_units(request);
  const auto language = static_cast<UiLanguage>(request.ui_language);
  nlohmann::json labels = {{"windowCaption", kEditSizeCaption},
                           {"title", kEditSizeCaption},
                           {"targetPrefix", "File:"},
                           {"widthLabel", "Width"},
                           {"heightLabel", "Height"},
                           {"hintText", "Override the printable size for the selected file."},
                           {"okText", ui_text(UiStringId::CommonOk, language)},
                           {"cancelText", ui_text(UiStringId::CommonCancel, language)}};
  // Both ratios stay 0 unless both sides are positive and finite. For example, 24 by 36 inches
  // gives 0.667 and 1.5.
  double width_per_height = 0.0;
  double height_per_width = 0.0;
  const auto w = static_cast<double>(request.width_in);
  const auto h = static_cast<double>(request.height_in);
  if (w > 0.0 && h > 0.0 && std::isfinite(w) && std::isfinite(h)) {
    width_per_height = w / h;
    height_per_width = h / w;
  }
  nlohmann::json model = nlohmann::json::object();
  model["labels"] = std::move(labels);
  model["targetLabel"] = request.file_name;
  model["unitsText"] = display_units_token(units);
  model["widthText"] = format_display_length(request.width_in, units);
  model["heightText"] = format_display_length(request.height_in, units);
  model["widthPerHeight"] = width_per_height;
  model["heightPerWidth"] = height_per_width;
  model["errorText"] = "";
  return model;
}

// On any failure the result is left untouched and only error is set. Success also sets changed.
bool read_edit_size_texts(const std::string &width_text, const std::string &height_text,
                          DisplayUnits units, EditSizeResult &result, std::string &error) {
  float width = 0.0F;
  float height = 0.0F;
  if (!parse_display_length(width_text, units, width) ||
      !parse_display_length(height_text, units, height)) {
    error = kEditSizeInvalidText;
    return false;
  }
  // The width is checked against the width range and the height against the length range, and the
  // message quotes both in the user's units.
  if (!in_print_range(width, kPrintWidthRange) || !in_print_range(height, kPrintLengthRange)) {
    error = "Enter a width " + print_range_text(kPrintWidthRange, units) + " and a height " +
            print_range_text(kPrintLengthRange, units) + ".";
    return false;
  }
  result.changed = true;
  result.width_in = width;
  result.height_in = height;
  return true;
}

} // namespace pelmo
