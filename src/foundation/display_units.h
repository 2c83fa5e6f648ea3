#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmo {

// Unit in which lengths are shown; stored lengths are always inches. Other values act as inches.
enum class DisplayUnits : std::int32_t { Inches = 0, Millimeters = 1, Centimeters = 2, Meters = 3 };

// ASCII lower-cased, whitespace, '-' and '_' removed.
std::string normalize_units_token(std::string_view text);
bool parse_display_units_token(std::string_view text, DisplayUnits &out);
// Unknown words log a WARN line and give inches.
DisplayUnits display_units_from_token(std::string_view text);
const char *display_units_token(DisplayUnits units);

double length_to_inches(double value, DisplayUnits units);
double length_from_inches(double inches, DisplayUnits units);

// "%.*f %s" and "%.*f x %.*f %s" in the unit; decimals clamped to 0..6.
std::string format_length(double inches, DisplayUnits units, int decimals);
std::string format_size(double width_inches, double height_inches, DisplayUnits units,
                        int decimals);

} // namespace pelmo
