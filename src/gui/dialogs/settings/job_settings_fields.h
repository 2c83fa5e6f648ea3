#pragma once

// Field readers and small pickers shared by the job settings page and its plain fallback: number
// texts as the operator types them, the white-ink fields, the ICC profile chooser, the intent
// names, unit-suffixed labels and print-mode look-ups.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/display_units.h"
#include "foundation/ui_text.h"
#include "gui/shell/dialog_port.h"
#include "settings/job_settings.h"
#include "settings/print_size_range.h"

namespace pelmo {

// The leading number of a text, read like strtod in the C locale: leading white space skipped,
// trailing characters ignored. None when no number starts the text or it is not finite.
std::optional<double> read_leading_number(std::string_view text);

// A base-10 integer with optional leading white space and sign and nothing but white space
// after the digits; values beyond 64 bits saturate. None otherwise.
std::optional<std::int64_t> read_whole_integer(std::string_view text);

// A length typed in `units` as inches, stored as a 32-bit float: none when the text holds no
// leading number or the stored value is not finite ("1e39" inches is +inf as a float).
std::optional<float> read_length_field(std::string_view text, DisplayUnits units);

// "from 0.254 to 12700 mm": a printable size range in the operator's units.
std::string print_range_text(PrintSizeRange range, DisplayUnits units);

struct WhiteSettingsFields {
  bool choke_enabled = false;
  bool ink_limit_enabled = false;
  std::string choke_level_text;
  std::string total_ink_budget_text;
  std::string max_white_text;
  std::string min_white_text;
  std::int32_t choke_level = 0;
  float total_ink_budget_pct = 0.0F;
  float max_white_pct = 0.0F;
  float min_white_pct = 0.0F;
};

struct WhiteSettingsValues {
  std::int32_t choke_level = 0;
  float white_choke_amount_px_at_300dpi = 0.0F;
  float total_ink_budget_pct = 0.0F;
  float max_white_pct = 0.0F;
  float min_white_pct = 0.0F;
};

bool parse_white_settings_fields(const WhiteSettingsFields &fields, WhiteSettingsValues &out,
                                 std::string &error);
// Blanks around the number allowed, nothing else after it; finite as a float and not negative.
bool parse_non_negative_percent(std::string_view text, float &out);

// The ICC profile open chooser over `owner`, starting at `path`; on true `path` is the choice.
bool browse_icc_profile(DialogPort &port, const DialogOwner &owner, std::string &path);

std::string rendering_intent_name(std::int64_t intent);
// "Sheet width (mm):"
std::string unit_suffixed_label(UiStringId id, DisplayUnits units, UiLanguage language);

// Position of the first entry of the settings' head catalogue whose id is the head's default
// print mode id; the catalogue's size when none.
std::size_t find_default_print_mode(const JobSettings &settings);
// Position of the first entry whose id equals `id`; 0 when none.
std::size_t print_mode_index(PrintHead head, const std::string &id);

// 0 i3200, 1 i1600, 2 xp600; any other head 0.
int print_head_index(PrintHead head);
// Head for a position: 0, 1, 2; anything else i3200.
PrintHead print_head_from_index(std::int64_t index);

} // namespace pelmo
