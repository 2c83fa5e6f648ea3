/*
 * Builds the JSON model the printer settings page shows, and reads that page's form back into
 * JobSettings. The model is built from a resolved copy of the settings. It lists the print mode
 * labels of the head's catalogue, gives the head's index and the mode's index into those lists,
 * and carries the current and default channel maps as tokens. Reading the form lays the page's
 * printer fields over a copy of the working settings with apply_printer_settings_json. The model's
 * field names must match what the page and that reader expect.
 */
#include "gui/dialogs/settings/printer_settings_model.h"

#include <nlohmann/json.hpp>

#include "gui/dialogs/settings/job_settings_fields.h"
#include "gui/dialogs/settings/job_settings_model.h"
#include "settings/print_modes.h"

namespace pelmo {

std::string printer_settings_caption(UiLanguage language) {
  return pick_text(language, "Printer Settings", "Настройки принтера");
}

// The print mode is resolved first, so the channel map is then resolved against settings that
// already carry the resolved mode.
JobSettings printer_settings_working(const JobSettings &settings) {
  JobSettings working = settings;
  working.print_mode = resolve_print_mode(working);
  working.output_channel_map = resolve_output_channel_map(working, working.output_channel_map);
  return working;
}

nlohmann::json build_printer_settings_model(const JobSettings &working, UiLanguage language) {
  // Works on a resolved copy, so the mode index and the channel tokens below see the resolved mode
  // and map whatever state the caller passes in.
  const JobSettings s = printer_settings_working(working);
  const auto t = [language](UiStringId id) { return ui_text(id, language); };
  const std::string caption = printer_settings_caption(language);
  nlohmann::json labels = {{"windowCaption", caption},
                           {"title", caption},
                           {"board", t(UiStringId::JobSettingsLabelBoard)},
                           {"head", t(UiStringId::JobSettingsLabelHead)},
                           {"resolution", t(UiStringId::JobSettingsLabelResolution)},
                           {"channelConfigTitle", t(UiStringId::JobSettingsChannelConfigTitle)},
                           {"channelConfigReset",
                            t(UiStringId::JobSettingsChannelConfigResetDefault)},
                           {"channelConfigChannelPrefix",
                            t(UiStringId::JobSettingsChannelConfigChannelPrefix)},
                           {"channelConfigOff", t(UiStringId::JobSettingsChannelConfigOptionOff)},
                           {"okText", t(UiStringId::CommonOk)},
                           {"cancelText", t(UiStringId::CommonCancel)}};
  // The labels keep catalogue order, so printModeIndex below is a position in this list.
  std::vector<std::string> modes;
  for (const PrintMode &mode : print_mode_catalog_for_head(s.print_head)) {
    modes.push_back(mode.label);
  }
  nlohmann::json model = nlohmann::json::object();
  model["labels"] = std::move(labels);
  // A single board entry, so boardIndex is always 0.
  model["boardOptions"] = {t(UiStringId::JobSettingsBoardHosonOnlySupported)};
  model["boardIndex"] = 0;
  model["headOptions"] = head_options(language);
  model["headIndex"] = print_head_index(s.print_head);
  // Gives the page each head's modes, default map, default mode index and slot count. The page
  // then has the data for any head, not only the current one.
  model["headProfiles"] = head_profiles_json();
  model["printModes"] = std::move(modes);
  model["printModeIndex"] = print_mode_index(s.print_head, s.print_mode.id);
  model["channelMap"] = channel_tokens(s.output_channel_map);
  // The head's default map, kept beside the current one for the page's reset action.
  model["defaultChannelMap"] = channel_tokens(default_output_channel_map(s));
  return model;
}

bool read_printer_settings_form(const nlohmann::json &form, const JobSettings &working,
                                JobSettings &out) {
  // A form that is not a JSON object is rejected, and out is left untouched.
  if (!form.is_object()) {
    return false;
  }
  // The form is applied to a copy and only then assigned. This keeps it correct even when out and
  // working are the same object.
  JobSettings copy = working;
  apply_printer_settings_json(form, copy);
  out = copy;
  return true;
}

} // namespace pelmo
