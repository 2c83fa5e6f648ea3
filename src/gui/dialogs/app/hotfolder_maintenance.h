#pragma once

// The hot folder maintenance dialog: live diagnostics and history of the hot folder, the
// operator actions, the watched and managed folders, copies and exports, and the advanced scan
// limits. Everything it does to the service goes through the callbacks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui_text.h"
#include "gui/shell/dialog_port.h"
#include "hotfolder/hotfolder_actions.h"
#include "hotfolder/hotfolder_settings.h"

namespace pelmo {

// Each member may be empty: "not available". Actions return false with an optional reason.
struct HotFolderDialogCallbacks {
  using Action = std::function<bool(std::string *error)>;
  std::function<HotFolderDialogDiagnostics()> diagnostics;
  Action pause_service;
  Action resume_service;
  Action scan_now;
  Action clear_processed_journal;
  Action prune_managed_cache;
  Action flush_deferred_removals;
  Action drop_stale_intents;
  Action reset_counters;
  Action reset_perf;
  Action reset_runtime_diagnostics;
  Action clear_history;
  std::function<std::string()> managed_imports_folder;
  std::function<std::string()> text_snapshot;
  std::function<std::string()> json_snapshot;
};

// The state of one run of the hot folder settings form or of the maintenance dialog.
struct HotFolderDialogContext {
  HotFolderSettings working;
  HotFolderSettings *target = nullptr; // accepted settings are also written here
  const HotFolderDialogCallbacks *callbacks = nullptr;
  HotFolderDialogDiagnostics last_diagnostics;
  // The status line the maintenance texts go to (the settings form's); empty: nowhere.
  std::function<void(const std::string &)> status;
  UiLanguage language = UiLanguage::English;
};

inline constexpr const char *kNoHotFolderEvents = "No Hot Folder events yet.";

// The diagnostics text, lines joined by CR LF; the last scan in local time.
std::string hotfolder_diagnostics_text(const HotFolderDialogDiagnostics &diagnostics);

// Control id and whether it is enabled, for every operation, history and snapshot button.
std::vector<std::pair<int, bool>> maintenance_button_states(
    const HotFolderSettings &working, const HotFolderDialogDiagnostics &diagnostics,
    const HotFolderDialogCallbacks *callbacks);

// Opens an existing directory in the file manager; false for anything else.
bool open_existing_folder(DialogPort &port, const std::string &path);

FormLayout maintenance_layout();

// The form over `context`: ends with 962 (OK, the advanced values taken into `working`) or 963.
std::unique_ptr<FormHandler> make_maintenance_form(HotFolderDialogContext &context);

// Runs the dialog over `owner` on a copy of `settings`; true (and `settings` replaced) when it
// ended with OK.
bool run_hotfolder_maintenance(DialogPort &port, const DialogOwner &owner,
                               HotFolderSettings &settings,
                               const HotFolderDialogCallbacks *callbacks,
                               std::function<void(const std::string &)> status);

} // namespace pelmo
