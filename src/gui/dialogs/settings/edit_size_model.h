#pragma once

// The Edit Size dialog without a window: the file's size in display units, the proportions the
// page keeps, and the strict reading of the two typed sizes.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "foundation/display_units.h"
#include "gui/shell/project_services.h"

namespace pelmo {

inline constexpr const char *kEditSizeCaption = "Edit file size";
inline constexpr const char *kEditSizeInvalidText = "Enter valid positive width and height values.";

DisplayUnits edit_size_units(const EditSizeRequest &request);
std::string format_display_length(float inches, DisplayUnits units);
// The whole text must be one number (no blanks, no plus sign, nothing after it), above 0 and
// finite, and so must its inches as a 32-bit float.
bool parse_display_length(std::string_view text, DisplayUnits units, float &inches);

nlohmann::json build_edit_size_model(const EditSizeRequest &request);
// Both texts valid and a size the RIP prints (the width across the roll, the height along it):
// the result holds the new size and true. Otherwise false with the text to show.
bool read_edit_size_texts(const std::string &width_text, const std::string &height_text,
                          DisplayUnits units, EditSizeResult &result, std::string &error);

} // namespace pelmo
