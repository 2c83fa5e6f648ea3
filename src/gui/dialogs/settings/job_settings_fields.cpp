/*
 * Reads the numbers, lengths and percentages the operator types into the job settings fields, and
 * maps heads, print modes, rendering intents and labels to the positions and texts the page shows.
 * The text readers build on one another: leading_number skips blanks and a single sign, then reads
 * with std::from_chars. read_leading_number adds the finiteness check, read_length_field adds the
 * unit conversion, and parse_non_negative_percent adds the rule that only blanks may follow.
 * parse_white_settings_fields combines the integer and percent readers with fallback numbers for
 * the groups that are switched off. The head and print-mode look-ups use the same positions that
 * the page model and the form reader use.
 */
#include "gui/dialogs/settings/job_settings_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "settings/print_modes.h"

namespace pelmo {

namespace {

// The six C-locale white-space characters, tested directly so the result never depends on the
// process locale.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns the text from its first non-blank character on; an all-blank or empty text gives an
// empty view.
std::string_view skip_blanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) {
    ++i;
  }
  return text.substr(i);
}

// True for an empty text too, so a number that ends the text passes the "nothing after it" checks.
bool only_blanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_blank);
}

// The number at the start of `text` (after blanks) and where it ended; locale-independent, so
// a decimal point reads the same under every desktop language.
std::optional<double> leading_number(std::string_view text, std::string_view *rest) {
  // The sign is handled here because std::from_chars does not accept a leading '+'.
  text = skip_blanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // A second sign is refused. Without this check, "+-5" would read as -5 and "--5" as 5, since
    // from_chars itself accepts the inner '-'.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      return std::nullopt;
    }
  }
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars consumed nothing, so there is no number at the start, as with "abc" or an empty
  // text.
  if (end == text.data()) {
    return std::nullopt;
  }
  // On out_of_range, from_chars leaves `value` untouched, so it is set here: "1e-400" gives 0 and
  // "1e400" gives infinity, which read_leading_number then refuses.
  if (ec == std::errc::result_out_of_range) {
    // Like strtod: overflow is infinite (refused later), underflow (a negative exponent) zero.
    const std::string_view number = text.substr(0, static_cast<std::size_t>(end - text.data()));
    const std::size_t e = number.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  if (rest != nullptr) {
    *rest = text.substr(static_cast<std::size_t>(end - text.data()));
  }
  return negative ? -value : value;
}

} // namespace

// Trailing text is ignored here: "12.5mm" reads as 12.5. Infinity from overflow gives none.
std::optional<double> read_leading_number(std::string_view text) {
  const std::optional<double> value = leading_number(text, nullptr);
  if (!value || !std::isfinite(*value)) {
    return std::nullopt;
  }
  return value;
}

// Digits must be followed only by blanks: "  -12  " gives -12, while "12a", "+" and "+-5" give
// none.
std::optional<std::int64_t> read_whole_integer(std::string_view text) {
  text = skip_blanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || !only_blanks(text.substr(digits))) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, magnitude);
  (void)end;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Saturates instead of failing: "99999999999999999999" gives INT64_MAX, and
  // "-9223372036854775808" (magnitude 2^63, one above kMax) gives INT64_MIN.
  if (ec == std::errc::result_out_of_range || magnitude > kMax) {
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

std::optional<float> read_length_field(std::string_view text, DisplayUnits units) {
  const std::optional<double> value = read_leading_number(text);
  if (!value) {
    return std::nullopt;
  }
  // The conversion is done in double and narrowed afterwards, so only the stored float can
  // overflow, and that case is caught by the check below.
  const auto inches = static_cast<float>(length_to_inches(*value, units));
  if (!std::isfinite(inches)) {
    return std::nullopt;
  }
  return inches;
}

std::string print_range_text(PrintSizeRange range, DisplayUnits units) {
  // Six significant digits: 0.01 in is 0.000254 m, which "%.3f" would show as nothing.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "from %.6g to %.6g %s",
                length_from_inches(static_cast<double>(range.min_in), units),
                length_from_inches(static_cast<double>(range.max_in), units),
                display_units_token(units));
  return buffer;
}

// "12.5 " is accepted, but "12.5%" is refused because the '%' is left over. A double that
// overflows as a float, such as "1e39", is also refused. `out` is written only on success.
bool parse_non_negative_percent(std::string_view text, float &out) {
  std::string_view rest;
  const std::optional<double> value = leading_number(text, &rest);
  if (!value || !only_blanks(rest) || !std::isfinite(*value) || *value < 0.0) {
    return false;
  }
  const auto stored = static_cast<float>(*value);
  if (!std::isfinite(stored)) {
    return false;
  }
  out = stored;
  return true;
}

// The numeric members are the current values, made sane first: the level is clamped to 0..5, the
// percents are made finite and non-negative, and min is capped at max. They are kept for any group
// that is switched off. An enabled group must parse its texts instead. The first bad field sets
// `error` and returns false with `out` untouched.
bool parse_white_settings_fields(const WhiteSettingsFields &fields, WhiteSettingsValues &out,
                                 std::string &error) {
  WhiteSettingsValues values;
  values.choke_level = std::clamp(fields.choke_level, 0, 5);
  // Each choke level is half a pixel at 300 dpi: level 3 gives 1.5.
  values.white_choke_amount_px_at_300dpi = static_cast<float>(values.choke_level) * 0.5F;
  const auto non_negative = [](float v) { return std::isfinite(v) ? std::max(v, 0.0F) : 0.0F; };
  values.total_ink_budget_pct = non_negative(fields.total_ink_budget_pct);
  values.max_white_pct = non_negative(fields.max_white_pct);
  values.min_white_pct = std::min(non_negative(fields.min_white_pct), values.max_white_pct);

  if (fields.choke_enabled) {
    const std::optional<std::int64_t> level = read_whole_integer(fields.choke_level_text);
    if (!level || *level < 0 || *level > 5) {
      error = "Invalid choke level. Use an integer from 0 to 5.";
      return false;
    }
    values.choke_level = static_cast<std::int32_t>(*level);
    values.white_choke_amount_px_at_300dpi = static_cast<float>(*level) * 0.5F;
  }
  if (fields.ink_limit_enabled) {
    float budget = 0.0F;
    float max_white = 0.0F;
    float min_white = 0.0F;
    if (!parse_non_negative_percent(fields.total_ink_budget_text, budget)) {
      error = "Invalid total ink budget %. Use a non-negative number.";
      return false;
    }
    if (!parse_non_negative_percent(fields.max_white_text, max_white)) {
      error = "Invalid max white %. Use a non-negative number.";
      return false;
    }
    if (!parse_non_negative_percent(fields.min_white_text, min_white)) {
      error = "Invalid minimum white %. Use a non-negative number.";
      return false;
    }
    // This is compared only after all three percents have parsed, so a malformed number is
    // reported before an ordering error.
    if (min_white > max_white) {
      error = "Minimum white % must be less than or equal to max white %.";
      return false;
    }
    values.total_ink_budget_pct = budget;
    values.max_white_pct = max_white;
    values.min_white_pct = min_white;
  }
  out = values;
  return true;
}

// The start folder is everything before the last '/': "C:/p/a.icc" starts in "C:/p", and a path
// without '/' starts with an empty folder. A cancelled or empty choice returns false and leaves
// `path` as it was.
bool browse_icc_profile(DialogPort &port, const DialogOwner &owner, std::string &path) {
  const std::vector<FileFilter> filters{{"ICC Profiles (*.icc;*.icm)", "*.icc;*.icm"},
                                        {"All Files", "*.*"}};
  std::string folder;
  if (!path.empty()) {
    const std::size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  std::string chosen = path;
  if (!port.choose_open_file(owner, "Select ICC Profile", filters, folder, chosen) ||
      chosen.empty()) {
    return false;
  }
  path = chosen;
  return true;
}

// The order 0..3 is the order of the model's "intents" list, whose position is stored as
// icc.intent.
std::string rendering_intent_name(std::int64_t intent) {
  switch (intent) {
  case 0:
    return "Perceptual";
  case 1:
    return "Relative Colorimetric";
  case 2:
    return "Saturation";
  case 3:
    return "Absolute Colorimetric";
  default:
    return "Unknown";
  }
}

std::string unit_suffixed_label(UiStringId id, DisplayUnits units, UiLanguage language) {
  // The texts end in a colon of their own; the unit goes before it.
  std::string text = ui_text(id, language);
  // Strips every trailing colon and blank, so "Sheet width:" with millimetres becomes "Sheet width
  // (mm):".
  while (!text.empty() && (text.back() == ':' || is_blank(text.back()))) {
    text.pop_back();
  }
  return text + " (" + display_units_token(units) + "):";
}

std::size_t find_default_print_mode(const JobSettings &settings) {
  const std::vector<PrintMode> &catalog = print_mode_catalog_for_head(settings);
  const std::string &id = default_print_mode_for_head(settings).id;
  const auto it = std::find_if(catalog.begin(), catalog.end(),
                               [&](const PrintMode &mode) { return mode.id == id; });
  // Returns the catalogue's size when no entry matches, so callers must range-check it before
  // using it as an index.
  return static_cast<std::size_t>(it - catalog.begin());
}

std::size_t print_mode_index(PrintHead head, const std::string &id) {
  const std::vector<PrintMode> &catalog = print_mode_catalog_for_head(head);
  const auto it = std::find_if(catalog.begin(), catalog.end(),
                               [&](const PrintMode &mode) { return mode.id == id; });
  return it == catalog.end() ? 0 : static_cast<std::size_t>(it - catalog.begin());
}

// These positions follow the order of head_options and head_profiles_json in the model, and
// print_head_from_index below reverses them.
int print_head_index(PrintHead head) {
  switch (head) {
  case PrintHead::i1600:
    return 1;
  case PrintHead::xp600:
    return 2;
  default:
    return 0;
  }
}

PrintHead print_head_from_index(std::int64_t index) {
  switch (index) {
  case 1:
    return PrintHead::i1600;
  case 2:
    return PrintHead::xp600;
  default:
    return PrintHead::i3200;
  }
}

} // namespace pelmo
