#pragma once

// The filename copies dialog without a window: the page's model, and the form read back into
// settings with the checks of OK (a marker the settings file cannot hold, extraction without
// markers).

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/ui_text.h"
#include "settings/filename_copies.h"

namespace pelmo {

inline constexpr const char *kMarkerTooLongText = "Marker is too long (at most 32768 bytes).";

// Labels in `language`; `builtin_labels` gives the page's own English texts (the self-tests).
nlohmann::json build_filename_copies_model(const FilenameCopiesSettings &settings,
                                           UiLanguage language, bool builtin_labels = false);
// {enabled, markers (normalised), position} of settings, keys in order.
nlohmann::json filename_copies_settings_json(const FilenameCopiesSettings &settings);

enum class FilenameCopiesCheck { Accepted, MarkerTooLong, NeedMarker };

// Settings from a page form or the fallback's controls: markers normalised; a wrong type is a
// missing key.
FilenameCopiesSettings filename_copies_from_form(const nlohmann::json &form);
FilenameCopiesCheck check_filename_copies(const FilenameCopiesSettings &settings);

} // namespace pelmo
