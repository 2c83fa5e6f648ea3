/*
 * Converts filename-copies settings to and from the page's JSON. A fixed label table supplies
 * every label either translated or in built-in English. The model is the settings' JSON plus the
 * labels and an initial status. Reading a form maps the position token and normalises the markers.
 * The OK check then refuses markers the settings file cannot store and extraction with no markers.
 */
#include "gui/dialogs/settings/filename_copies_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "gui/dialogs/host/form_json.h"
#include "settings/json_fields.h"

namespace pelmo {

namespace {

// One label: the page's key, the string id used for translation, and the English text used when
// built-in labels are asked for.
struct LabelRow {
  const char *key;
  UiStringId id;
  const char *english;
};

constexpr LabelRow kLabels[] = {
    {"windowCaption", UiStringId::FilenameCopiesDialogCaption, "Filename Copies"},
    {"enable", UiStringId::FilenameCopiesEnable, "Extract copies from filename"},
    {"markersLabel", UiStringId::FilenameCopiesMarkersLabel, "Markers:"},
    {"newMarkerLabel", UiStringId::FilenameCopiesNewMarkerLabel, "New marker:"},
    {"addMarker", UiStringId::FilenameCopiesAddMarker, "Add marker"},
    {"removeMarker", UiStringId::FilenameCopiesRemoveMarker, "Remove marker"},
    {"positionLabel", UiStringId::FilenameCopiesPositionLabel, "Number position:"},
    {"afterMarker", UiStringId::FilenameCopiesPositionAfterMarker, "After marker: copies 20"},
    {"beforeMarker", UiStringId::FilenameCopiesPositionBeforeMarker, "Before marker: 20 copies"},
    {"examples", UiStringId::FilenameCopiesExamples, "Examples: copies 20, 20 copies"},
    {"noMarkers", UiStringId::FilenameCopiesNoMarkers, "No markers yet."},
    {"okText", UiStringId::CommonOk, "OK"},
    {"cancelText", UiStringId::CommonCancel, "Cancel"},
    {"statusHint", UiStringId::FilenameCopiesStatusHint, "Add one marker per row."},
};

} // namespace

nlohmann::json build_filename_copies_model(const FilenameCopiesSettings &settings,
                                           UiLanguage language, bool builtin_labels) {
  nlohmann::json labels = nlohmann::json::object();
  for (const LabelRow &row : kLabels) {
    // With built-in labels the language is ignored, which keeps test expectations independent of
    // translations.
    labels[row.key] = builtin_labels ? std::string(row.english) : ui_text(row.id, language);
  }
  nlohmann::json model = filename_copies_settings_json(settings);
  // Read before the next line moves labels into the model; swapping the two lines would read from
  // a moved-from object.
  model["statusText"] = labels["statusHint"];
  model["labels"] = std::move(labels);
  return model;
}

nlohmann::json filename_copies_settings_json(const FilenameCopiesSettings &settings) {
  // Markers are normalised on the way out as well, so the page only ever receives a normalised
  // list.
  return {{"enabled", settings.enabled},
          {"markers", normalize_filename_copies_markers(settings.markers)},
          {"position", filename_copies_position_token(settings.position)}};
}

FilenameCopiesSettings filename_copies_from_form(const nlohmann::json &form) {
  FilenameCopiesSettings out;
  out.enabled = form_flag(form, "enabled", false);
  // Only the exact token "number_before_marker" selects that position; a missing, misspelt or
  // non-text value gives marker_before_number.
  out.position = form_text(form, "position") == "number_before_marker"
                     ? FilenameCopiesPosition::number_before_marker
                     : FilenameCopiesPosition::marker_before_number;
  out.markers = normalize_filename_copies_markers(form_strings(form, "markers"));
  return out;
}

FilenameCopiesCheck check_filename_copies(const FilenameCopiesSettings &settings) {
  // The settings file refuses a longer marker; storing it would lose every setting.
  if (std::any_of(settings.markers.begin(), settings.markers.end(),
                  [](const std::string &m) { return m.size() > kMaxSettingsTextBytes; })) {
    // The length check comes first, so a too-long marker is reported even when extraction is off.
    return FilenameCopiesCheck::MarkerTooLong;
  }
  // Disabled extraction may have no markers; enabled extraction needs at least one.
  if (settings.enabled && settings.markers.empty()) {
    return FilenameCopiesCheck::NeedMarker;
  }
  return FilenameCopiesCheck::Accepted;
}

} // namespace pelmo
