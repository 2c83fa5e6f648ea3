#pragma once

// The printer settings dialog without a window: board, head, print mode and channel map of a
// JobSettings, as the page shows them and as its form comes back.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/ui_text.h"
#include "settings/job_settings.h"

namespace pelmo {

std::string printer_settings_caption(UiLanguage language);
// The request's settings with print mode and channel map resolved.
JobSettings printer_settings_working(const JobSettings &settings);
nlohmann::json build_printer_settings_model(const JobSettings &working, UiLanguage language);
// The copy of `working` with the form's printer fields; false when the form is no object.
bool read_printer_settings_form(const nlohmann::json &form, const JobSettings &working,
                                JobSettings &out);

} // namespace pelmo
