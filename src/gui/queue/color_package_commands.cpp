/*
 * Runs the four colour-package menu commands. Each one asks the port for a file path, calls
 * ColorConfigPackage to write or read the package, and reports the outcome through a message box,
 * the status bar and the event log. Imports read into local copies and replace the ShellState
 * settings only after the package call succeeds, then save them through the injected savers. A
 * failed import therefore leaves the running settings as they were. A cancelled dialog or an empty
 * path returns without any message or status change.
 */
#include "gui/queue/color_package_commands.h"

#include <vector>

#include "color/color_config_package.h"
#include "gui/queue/ui_poster.h"
#include "settings/job_settings_file.h"

namespace pelmo {
namespace {

// Built once, on the first call, and returned by reference, so every dialog gets the same list.
// The second entry lets the user pick a file of any extension.
const std::vector<FileFilter> &color_config_filters() {
  static const std::vector<FileFilter> filters{
      {"PELMO Color Config (*.pelmocolor)", "*.pelmocolor"}, {"All Files", "*.*"}};
  return filters;
}

const std::vector<FileFilter> &linearization_filters() {
  static const std::vector<FileFilter> filters{{"PELMO Linearization (*.pelmolin)", "*.pelmolin"},
                                               {"All Files", "*.*"}};
  return filters;
}

} // namespace

// The default savers for ColorPackageEnvironment. Each lambda forwards to the file-backed save
// function and returns its success flag, which the import commands turn into a warning.
SettingsSavers SettingsSavers::files() {
  SettingsSavers savers;
  savers.job = [](const JobSettings &settings) { return save_job_settings(settings); };
  savers.icc = [](const IccSettings &settings) { return save_icc_settings(settings); };
  savers.rip = [](const RipSettings &settings) { return save_rip_settings(settings); };
  return savers;
}

// Keeps the shell state's copy of the status text in step with what the port shows.
void ColorPackageCommands::set_status(const std::string &text) {
  env_.state.status_text = text;
  env_.port.set_status_text(text);
}

// Logs by posting a line to the shell's event queue, which is handed over together with the
// shutting_down flag.
void ColorPackageCommands::log(const std::string &line) const {
  UiPoster{&env_.state.events, &env_.state.shutting_down}.log(line);
}

// After running one of the four package commands this returns true, whatever that command's
// outcome. Any other command returns false, so the caller can pass it on.
bool ColorPackageCommands::run_command(MenuCommand command) {
  switch (command) {
  case MenuCommand::ExportLinearization:
    export_linearization_package();
    return true;
  case MenuCommand::ImportLinearization:
    import_linearization_package();
    return true;
  case MenuCommand::ExportColorConfig:
    export_color_config_package();
    return true;
  case MenuCommand::ImportColorConfig:
    import_color_config_package();
    return true;
  default:
    return false;
  }
}

void ColorPackageCommands::export_color_config_package() {
  const std::string title = "Export Color Config";
  std::string path;
  // A false return, as from a cancelled dialog, and an empty path both end the command without any
  // message.
  if (!env_.port.choose_save_file(title, color_config_filters(), "pelmocolor",
                                  "color_config.pelmocolor", path) ||
      path.empty()) {
    return;
  }
  std::string error;
  // Exports the current rip and job settings as they stand; nothing in the shared state changes.
  if (!ColorConfigPackage::export_color_config(path, env_.state.rip_settings,
                                               env_.state.job_settings, &error)) {
    // Falls back to a generic text when the package call failed without filling error.
    env_.port.show_message(error.empty() ? "Color config export failed." : error, title,
                           MessageKind::Error);
    set_status("Color config export failed.");
    return;
  }
  set_status("Color config exported.");
  log("[INFO] Color config exported: " + path);
}

void ColorPackageCommands::export_linearization_package() {
  const std::string title = "Export Linearization";
  std::string path;
  if (!env_.port.choose_save_file(title, linearization_filters(), "pelmolin",
                                  "linearization.pelmolin", path) ||
      path.empty()) {
    return;
  }
  std::string error;
  // Only the rip settings go into a linearization package.
  if (!ColorConfigPackage::export_linearization(path, env_.state.rip_settings, &error)) {
    env_.port.show_message(error.empty() ? "Linearization export failed." : error, title,
                           MessageKind::Error);
    set_status("Linearization export failed.");
    return;
  }
  set_status("Linearization exported.");
  log("[INFO] Linearization exported: " + path);
}

void ColorPackageCommands::import_color_config_package() {
  const std::string title = "Import Color Config";
  std::string path;
  if (!env_.port.choose_open_file(title, color_config_filters(), path) || path.empty()) {
    return;
  }
  // The package call writes into these locals, so env_.state is untouched when it fails.
  RipSettings received_rip;
  JobSettings received_job;
  ColorConfigImportReport report;
  std::string error;
  if (!ColorConfigPackage::import_color_config_default(path, env_.state.rip_settings,
                                                       env_.state.job_settings, received_rip,
                                                       received_job, &report, &error)) {
    env_.port.show_message(error.empty() ? "Color config import failed." : error, title,
                           MessageKind::Error);
    set_status("Color config import failed.");
    return;
  }
  // Moved in only after success. Both are assigned before the sync, so the sync works on the
  // imported pair.
  env_.state.rip_settings = std::move(received_rip);
  env_.state.job_settings = std::move(received_job);
  sync_rip_settings_from_job_settings(env_.state.rip_settings, env_.state.job_settings);
  // All three are attempted even when one fails.
  const bool job_saved = env_.savers.job(env_.state.job_settings);
  const bool icc_saved = env_.savers.icc(env_.state.job_settings.icc);
  const bool rip_saved = env_.savers.rip(env_.state.rip_settings);
  // The project views are redrawn even when a save failed, because the in-memory settings have
  // already changed.
  env_.project.relayout_all_nests();
  env_.project.refresh_job_list();
  env_.project.repaint_preview();
  env_.port.repaint();
  // A failed save is only a warning; the import itself stands in memory.
  if (!job_saved || !icc_saved || !rip_saved) {
    env_.port.show_message(
        "Color config imported, but one of the settings files could not be saved.", title,
        MessageKind::Warning);
  }
  set_status("Color config imported.");
  log("[INFO] Color config imported: " + path);
  // Each ICC profile that the import report lists gets its own log line after the summary line.
  for (const std::string &profile : report.imported_profile_paths) {
    log("[INFO] Imported ICC profile: " + profile);
  }
}

void ColorPackageCommands::import_linearization_package() {
  const std::string title = "Import Linearization";
  std::string path;
  if (!env_.port.choose_open_file(title, linearization_filters(), path) || path.empty()) {
    return;
  }
  RipSettings received;
  std::string error;
  if (!ColorConfigPackage::import_linearization(path, env_.state.rip_settings, received, &error)) {
    env_.port.show_message(error.empty() ? "Linearization import failed." : error, title,
                           MessageKind::Error);
    set_status("Linearization import failed.");
    return;
  }
  // As with the colour config, this is replaced only after success. Here only the rip saver runs,
  // so a failure names settings.json alone.
  env_.state.rip_settings = std::move(received);
  sync_rip_settings_from_job_settings(env_.state.rip_settings, env_.state.job_settings);
  if (!env_.savers.rip(env_.state.rip_settings)) {
    env_.port.show_message("Linearization imported, but saving settings.json failed.", title,
                           MessageKind::Warning);
  }
  set_status("Linearization imported.");
  log("[INFO] Linearization imported: " + path);
}

} // namespace pelmo
