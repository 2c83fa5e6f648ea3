/*
 * Runs menu and context-menu commands. Each opens a dialog through `ProgramDialogs`, writes an
 * accepted choice into `ShellState` or `ProjectState`, persists it through the `CommandSeams`
 * callbacks, and then refreshes the list, preview and status. Each seam is tested before it is
 * called: a missing one skips its step, and a missing save callback counts as a failed save.
 * Status text goes both to the shell state and to the port.
 */
#include "gui/shell/main_commands.h"

#include <utility>

#include "foundation/build_info.h"
#include "foundation/display_units.h"
#include "foundation/text.h"
#include "jobs/output_paths.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"

namespace pelmo {
namespace {

// An unknown or unsupported setting is sanitized into a language that can be shown.
UiLanguage setting_language(const std::string &text) {
  return sanitize_ui_language(parse_ui_language_setting(text));
}

// After a saved choice: what is now shown, never a language whose texts are missing.
std::string language_saved_status(UiLanguage chosen, UiLanguage in_use) {
  // Resolves choices such as a system setting to a concrete language. When that differs from the
  // one in use, the message is in English.
  const UiLanguage wanted = sanitize_ui_language(resolve_ui_language(chosen));
  if (wanted == in_use) {
    return ui_text(UiStringId::LanguageSaved, in_use);
  }
  return "Language setting saved. " + ui_language_display_name(wanted, UiLanguage::English) +
         " texts are not installed; English stays in use.";
}

// The stored setting, so "system" reads as such, and beside it the language actually shown
// when that is another.
std::string about_language_text(UiLanguage stored, UiLanguage in_use) {
  std::string text = ui_language_display_name(stored, in_use);
  if (stored != in_use) {
    text += " (in use: " + ui_language_display_name(in_use, in_use) + ")";
  }
  return text;
}

} // namespace

// Only the two save callbacks are filled; every other seam stays empty, so its steps are skipped.
CommandSeams default_command_seams() {
  CommandSeams seams;
  seams.save_job_settings = [](const JobSettings &settings) { return save_job_settings(settings); };
  seams.save_rip_settings = [](const RipSettings &settings) { return save_rip_settings(settings); };
  return seams;
}

MainCommands::MainCommands(ShellState &state, ProjectState &project, UiPort &port,
                           ProgramDialogs &dialogs, CommandSeams seams)
    : state_(state), project_(project), port_(port), dialogs_(dialogs), seams_(std::move(seams)) {}

// Returns false for commands it does not handle, so the caller can route them elsewhere.
bool MainCommands::run_menu_command(MenuCommand command) {
  switch (command) {
  case MenuCommand::JobSettings:
    edit_default_job_settings();
    return true;
  case MenuCommand::WhatsNew:
    open_whats_new_dialog();
    return true;
  case MenuCommand::LanguageUnits:
    edit_language_settings();
    return true;
  case MenuCommand::About:
    show_about_dialog();
    return true;
  case MenuCommand::PrinterSettings:
    edit_printer_settings();
    return true;
  case MenuCommand::FilenameCopies:
    edit_filename_copies_settings();
    return true;
  default:
    return false;
  }
}

void MainCommands::set_status(const std::string &text) {
  state_.status_text = text;
  port_.set_status_text(text);
}

void MainCommands::log_line(const std::string &text) {
  if (seams_.post_log_line) {
    seams_.post_log_line(text);
  }
}

void MainCommands::relayout_all_nests() {
  if (!seams_.relayout_nest) {
    return;
  }
  for (NestEntry &nest : project_.nest_entries) {
    seams_.relayout_nest(nest);
  }
}

// `rows_dirty` is set even without a refresh seam, so the next reader still rebuilds the rows.
void MainCommands::refresh_list() {
  project_.rows_dirty = true;
  if (seams_.refresh_list) {
    seams_.refresh_list();
  }
}

void MainCommands::invalidate_preview(bool erase) {
  if (seams_.invalidate_preview) {
    seams_.invalidate_preview(erase);
  }
}

void MainCommands::report_not_saved(const std::string &what) {
  set_status(what + " could not be saved.");
  log_line("[WARN] " + what + " could not be saved.");
}

// The base is always the current default settings. `override_enabled` starts true, and the dialog
// writes the operator's choice back into it.
JobSettingsDialogRequest
MainCommands::request_for(JobSettingsDialogMode mode, const std::string &label,
                          const std::optional<JobSettingsOverride> &item) const {
  JobSettingsDialogRequest request;
  request.mode = mode;
  request.target_label = label;
  request.base = state_.job_settings;
  request.item_override = item;
  request.override_enabled = true;
  request.display_units = state_.rip_settings.display_units;
  request.ui_language = current_ui_language(state_);
  return request;
}

void MainCommands::show_about_dialog() {
  const UiLanguage language = current_ui_language(state_);
  const AppBuildInfo info = app_build_info();
  AboutDialogModel model;
  model.caption = ui_text(UiStringId::AboutDialogCaption, language);
  model.title = ui_text(UiStringId::AboutDialogTitle, language);
  model.version_line = ui_text(UiStringId::AboutDialogLabelVersion, language) + ": " + info.version;
  model.build_line = ui_text(UiStringId::AboutDialogLabelBuildId, language) + ": " + info.build_id;
  model.channel_line = ui_text(UiStringId::AboutDialogLabelChannel, language) + ": " +
                       info.channel + " | " +
                       ui_text(UiStringId::AboutDialogLabelLanguage, language) + ": " +
                       about_language_text(sanitize_ui_language(state_.ui_language), language);
  model.vendor_line = ui_text(UiStringId::AboutDialogVendorLine, language);
  model.close_text = ui_text(UiStringId::AboutDialogClose, language);
  dialogs_.application().about(model);
}

void MainCommands::edit_filename_copies_settings() {
  const FilenameCopiesSettings current = state_.rip_settings.filename_copies;
  FilenameCopiesSettings chosen = current;
  if (dialogs_.settings().filename_copies(current, current_ui_language(state_), chosen) !=
      PageDialogResult::Accepted) {
    return;
  }
  // Markers are normalized before storing. The state keeps the new choice even if the save fails,
  // and the "updated" info line is logged either way.
  chosen.markers = normalize_filename_copies_markers(chosen.markers);
  state_.rip_settings.filename_copies = chosen;
  const bool saved = seams_.save_rip_settings && seams_.save_rip_settings(state_.rip_settings);
  const UiLanguage language = current_ui_language(state_);
  if (saved) {
    set_status(ui_text(chosen.enabled ? UiStringId::FilenameCopiesStatusEnabled
                                      : UiStringId::FilenameCopiesStatusDisabled,
                       language));
  } else {
    set_status(ui_text(UiStringId::FilenameCopiesStatusSaveFailed, language));
    log_line("[WARN] Filename copies settings could not be saved.");
  }
  log_line("[INFO] Filename copies settings updated.");
}

// Job settings are saved first, then rip settings are synced from them and saved. The rip save
// runs before `&& saved`, so it is tried even when the first save failed. Nest relayout, list
// refresh and a full preview erase happen whatever the save outcome.
void MainCommands::save_default_settings(const char *updated, const char *what) {
  bool saved = seams_.save_job_settings && seams_.save_job_settings(state_.job_settings);
  sync_rip_settings_from_job_settings(state_.rip_settings, state_.job_settings);
  saved = (seams_.save_rip_settings && seams_.save_rip_settings(state_.rip_settings)) && saved;
  relayout_all_nests();
  refresh_list();
  invalidate_preview(true);
  if (saved) {
    set_status(updated);
  } else {
    report_not_saved(what);
  }
}

void MainCommands::edit_default_job_settings() {
  JobSettingsDialogRequest request = request_for(JobSettingsDialogMode::Defaults, {}, std::nullopt);
  JobSettingsDialogResult result;
  // The result starts from the current defaults, so the dialog edits a copy of them.
  result.settings = state_.job_settings;
  if (dialogs_.settings().job_settings(request, result) != PageDialogResult::Accepted) {
    return;
  }
  state_.job_settings = result.settings;
  save_default_settings("Default job settings updated.", "Default job settings");
}

// Returns the entry only when the dialog was accepted and the entry still exists. Otherwise it
// returns nullptr, which tells callers to skip their refresh.
template <typename Entry, typename Find>
Entry *MainCommands::edit_item_override(const std::string &id, JobSettingsDialogMode mode,
                                        Find find, const char *applied, const char *removed) {
  Entry *entry = find(project_, id);
  if (entry == nullptr) {
    return nullptr;
  }
  JobSettingsDialogRequest request = request_for(mode, entry->name, entry->job_settings_override);
  JobSettingsDialogResult result;
  if (dialogs_.settings().job_settings(request, result) != PageDialogResult::Accepted) {
    return nullptr;
  }
  // The dialog may have changed the project through its own callbacks; look the entry up again.
  entry = find(project_, id);
  if (entry == nullptr) {
    return nullptr;
  }
  // `override_enabled` now holds the operator's choice; false removes the override, so the
  // defaults apply.
  if (request.override_enabled) {
    entry->job_settings_override = result.item_override;
    set_status(applied);
  } else {
    entry->job_settings_override.reset();
    set_status(removed);
  }
  return entry;
}

void MainCommands::edit_file_job_settings(const std::string &file_id) {
  const auto find = [](ProjectState &project, const std::string &id) {
    return find_file_entry(project, id);
  };
  if (edit_item_override<FileEntry>(file_id, JobSettingsDialogMode::FileOverride, find,
                                    "File override settings applied.",
                                    "File override removed (using defaults).") == nullptr) {
    return;
  }
  refresh_list();
  invalidate_preview(false);
}

void MainCommands::edit_nest_job_settings(const std::string &nest_id) {
  const auto find = [](ProjectState &project, const std::string &id) {
    return find_nest_entry(project, id);
  };
  NestEntry *nest = edit_item_override<NestEntry>(nest_id, JobSettingsDialogMode::NestOverride,
                                                  find, "Nest override settings applied.",
                                                  "Nest override removed (using defaults).");
  if (nest == nullptr) {
    return;
  }
  // The nest is laid out again under its new override, and the preview is erased in full, unlike
  // after a file override.
  if (seams_.relayout_nest) {
    seams_.relayout_nest(*nest);
  }
  refresh_list();
  invalidate_preview(true);
}

void MainCommands::edit_language_settings() {
  const UiLanguage setting = setting_language(state_.rip_settings.ui_language);
  // Round-tripping through the units parser turns the stored token into its canonical form.
  const std::string units =
      display_units_token(display_units_from_token(state_.rip_settings.display_units));
  LanguageDialogChoice choice;
  choice.language = setting;
  choice.units_token = units;
  if (dialogs_.application().language(setting, units, current_ui_language(state_), choice) !=
      PageDialogResult::Accepted) {
    return;
  }
  const UiLanguage chosen = sanitize_ui_language(choice.language);
  state_.ui_language = chosen;
  state_.rip_settings.ui_language = ui_language_code(chosen);
  state_.rip_settings.display_units =
      display_units_token(display_units_from_token(choice.units_token));
  const bool saved = seams_.save_rip_settings && seams_.save_rip_settings(state_.rip_settings);
  // The language is applied before the status is built, so current_ui_language reports the
  // language now shown.
  if (seams_.apply_ui_language) {
    seams_.apply_ui_language();
  }
  refresh_list();
  invalidate_preview(false);
  if (saved) {
    set_status(language_saved_status(chosen, current_ui_language(state_)));
  } else {
    report_not_saved("Language settings");
  }
}

void MainCommands::edit_printer_settings() {
  const JobSettings input = state_.job_settings;
  JobSettings output = input;
  // A page that could not run was reported by the dialog; there is nothing to apply.
  if (dialogs_.settings().printer_settings(input, current_ui_language(state_), output) !=
      PageDialogResult::Accepted) {
    return;
  }
  // Only these four printer fields are taken from the dialog; all other default settings stay as
  // they were.
  state_.job_settings.device_board = output.device_board;
  state_.job_settings.print_head = output.print_head;
  state_.job_settings.print_mode = output.print_mode;
  state_.job_settings.output_channel_map = output.output_channel_map;
  save_default_settings("Default printer settings updated.", "Default printer settings");
}

void MainCommands::show_update_status_dialog() {
  UpdateDialogActions actions = seams_.update_actions;
  // This replaces the copied language callback with one that reads `state_` on each call, so the
  // dialog follows later language changes. It captures `this`, so it must not outlive these
  // commands.
  actions.language = [this] { return current_ui_language(state_); };
  dialogs_.application().update_status(actions);
}

void MainCommands::open_whats_new_dialog() {
  const UiLanguage language = current_ui_language(state_);
  ReleaseNotesText notes;
  std::string error;
  const bool loaded =
      seams_.load_release_notes && seams_.load_release_notes(language, notes, error);
  // The notes key is recorded only when the dialog is accepted and the key is non-empty, and the
  // result of the save is ignored. If nothing was loaded, the loader's error is shown when there
  // is one, otherwise a standard text.
  if (loaded && notes.present) {
    WhatsNewDialogModel model;
    model.caption = ui_text(UiStringId::WhatsNewDialogCaption, language);
    model.title =
        notes.title.empty() ? ui_text(UiStringId::WhatsNewFallbackTitle, language) : notes.title;
    model.body = notes.body;
    model.close_text = ui_text(UiStringId::CommonClose, language);
    if (dialogs_.application().whats_new(model) == PageDialogResult::Accepted &&
        !notes.identity_key.empty()) {
      state_.rip_settings.last_seen_release_notes_key = notes.identity_key;
      if (seams_.save_rip_settings) {
        seams_.save_rip_settings(state_.rip_settings);
      }
    }
    return;
  }
  port_.show_message(error.empty() ? ui_text(UiStringId::WhatsNewNoNotesBody, language) : error,
                     ui_text(UiStringId::WhatsNewNoNotesTitle, language), MessageKind::Information);
}

std::vector<ContextMenuItem> MainCommands::loose_file_menu_items(const std::string &file_id) const {
  std::vector<ContextMenuItem> items;
  // File-specific items appear only when `file_id` names an existing file entry. Add and Remove
  // are always offered, since their commands act on the selection.
  if (!file_id.empty() && find_file_entry(project_, file_id) != nullptr) {
    items.push_back({command_id(MenuCommand::FileJobSettingsOverride), "Job Settings Override..."});
    items.push_back({command_id(MenuCommand::FileEditSize), "Edit Size..."});
    items.push_back({0, {}});
  }
  items.push_back({command_id(MenuCommand::FileAddToNest), "Add to Nest..."});
  items.push_back({0, {}});
  items.push_back({command_id(MenuCommand::FileRemove), "Remove files"});
  return items;
}

void MainCommands::run_loose_file_command(std::uint32_t id, const std::string &file_id) {
  // Unknown ids are ignored. Remove and Add to Nest act on the selection and do not use `file_id`.
  switch (static_cast<MenuCommand>(id)) {
  case MenuCommand::FileJobSettingsOverride:
    edit_file_job_settings(file_id);
    return;
  case MenuCommand::FileEditSize:
    if (seams_.open_edit_size) {
      seams_.open_edit_size(file_id);
    }
    return;
  case MenuCommand::FileRemove:
    if (seams_.remove_selected_files) {
      seams_.remove_selected_files();
    }
    return;
  case MenuCommand::FileAddToNest:
    if (seams_.add_selection_to_nest) {
      seams_.add_selection_to_nest();
    }
    return;
  default:
    return;
  }
}

// Passes when no custom folder is enabled. Otherwise the trimmed path must be non-empty, and
// planning an output path for a probe file must succeed. The probe uses a copy of the settings, so
// the state is not changed, and the planner's own error is preferred when it gives one.
bool MainCommands::probe_output_policy(std::string &error) const {
  error.clear();
  if (!state_.rip_settings.custom_output_folder_enabled) {
    return true;
  }
  const std::string folder = trim(state_.rip_settings.custom_output_folder_path);
  if (folder.empty()) {
    error = "Custom output folder is enabled, but folder path is empty. Open Settings > Output...";
    return false;
  }
  RipSettings probe = state_.rip_settings;
  probe.custom_output_folder_path = folder;
  std::string path;
  std::string planner_error;
  if (!plan_file_output_path(".", "output_policy_probe", probe, state_.job_settings, path,
                             planner_error)) {
    error = planner_error.empty() ? "Cannot prepare custom output folder. Open Settings > Output..."
                                  : planner_error;
    return false;
  }
  return true;
}

} // namespace pelmo
