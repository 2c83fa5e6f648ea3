/*
 * Converts lengths between the stored inches and a display unit, and parses and prints unit words.
 * Parsing normalizes a word, then looks it up in a fixed table; unknown words fall back to inches
 * with a warning. Formatting converts from inches through units_per_inch and prints fixed-point
 * with to_chars, so the output does not depend on the locale.
 */
#include "foundation/display_units.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "foundation/logger.h"

namespace pelmo {
namespace {

double units_per_inch(DisplayUnits units) {
  switch (units) {
  case DisplayUnits::Millimeters:
    return 25.4;
  case DisplayUnits::Centimeters:
    return 2.54;
  case DisplayUnits::Meters:
    return 0.0254;
  default:
    return 1.0;
  }
}

// Space plus the range '\t' to '\r', which covers \t \n \v \f \r.
bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Fixed notation with the decimal point whatever the process locale is.
void append_fixed(std::string &out, double value, int decimals) {
  // Large enough for the widest fixed-notation double, about 309 integer digits, plus a sign, a
  // point and 6 decimals.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // If conversion fails, nothing is appended, and the result keeps only the unit text.
  out.append(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

int clamp_decimals(int decimals) { return std::clamp(decimals, 0, 6); }

} // namespace

std::string normalize_units_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_c_space(c) || c == '-' || c == '_') {
      continue;
    }
    // Only ASCII letters are lowered and other bytes are kept, so "Milli-Meters" becomes
    // "millimeters".
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool parse_display_units_token(std::string_view text, DisplayUnits &out) {
  struct Word {
    std::string_view word;
    DisplayUnits units;
  };
  static constexpr Word kWords[] = {
      {"in", DisplayUnits::Inches},
      {"inch", DisplayUnits::Inches},
      {"inches", DisplayUnits::Inches},
      {"mm", DisplayUnits::Millimeters},
      {"millimeter", DisplayUnits::Millimeters},
      {"millimeters", DisplayUnits::Millimeters},
      {"cm", DisplayUnits::Centimeters},
      {"centimeter", DisplayUnits::Centimeters},
      {"centimeters", DisplayUnits::Centimeters},
      {"m", DisplayUnits::Meters},
      {"meter", DisplayUnits::Meters},
      {"meters", DisplayUnits::Meters},
  };
  // Matching happens after normalization, so "MM", " mm " and "milli_meter" all give Millimeters;
  // empty text matches nothing.
  const std::string word = normalize_units_token(text);
  for (const Word &entry : kWords) {
    if (entry.word == word) {
      out = entry.units;
      return true;
    }
  }
  return false;
}

DisplayUnits display_units_from_token(std::string_view text) {
  DisplayUnits units = DisplayUnits::Inches;
  if (parse_display_units_token(text, units)) {
    return units;
  }
  Logger::instance().warn("DisplayUnits: unknown display_units token '", std::string(text),
                          "'; using in.");
  return DisplayUnits::Inches;
}

const char *display_units_token(DisplayUnits units) {
  switch (units) {
  case DisplayUnits::Millimeters:
    return "mm";
  case DisplayUnits::Centimeters:
    return "cm";
  case DisplayUnits::Meters:
    return "m";
  default:
    return "in";
  }
}

double length_to_inches(double value, DisplayUnits units) { return value / units_per_inch(units); }

double length_from_inches(double inches, DisplayUnits units) {
  return inches * units_per_inch(units);
}

std::string format_length(double inches, DisplayUnits units, int decimals) {
  std::string out;
  // format_length(1.0, Millimeters, 2) gives "25.40 mm".
  append_fixed(out, length_from_inches(inches, units), clamp_decimals(decimals));
  out += ' ';
  out += display_units_token(units);
  if (out.size() > 63) {
    out.resize(63);
  }
  return out;
}

std::string format_size(double width_inches, double height_inches, DisplayUnits units,
                        int decimals) {
  const int digits = clamp_decimals(decimals);
  std::string out;
  append_fixed(out, length_from_inches(width_inches, units), digits);
  out += " x ";
  // format_size(2, 1, Centimeters, 1) gives "5.1 x 2.5 cm".
  append_fixed(out, length_from_inches(height_inches, units), digits);
  out += ' ';
  out += display_units_token(units);
  if (out.size() > 95) {
    out.resize(95);
  }
  return out;
}

} // namespace pelmo
