/*
 * Builds the hot folder dialog's callbacks over a HotFolderGui and runs the Hot Folder command.
 * The command shows the dialog and, on acceptance, hands the settings to the gui, saves them
 * through a hook, restarts the service and, in auto-RIP mode, dispatches automatic RIPs. Every
 * callback holds `gui` by reference, so the gui must outlive the callbacks and any dialog that
 * uses them.
 */
#include "gui/dialogs/app/hotfolder_command.h"

#include "gui/dialogs/app/hotfolder_dialog.h"
#include "hotfolder/hotfolder_snapshot.h"
#include "hotfolder/managed_import_cache.h"

namespace pelmo {

HotFolderDialogCallbacks hotfolder_dialog_callbacks(HotFolderGui &gui) {
  // A factory: each call returns an Action bound to one HotFolderAction, and all of them forward
  // to the same gui method with the caller's error slot.
  const auto action = [&gui](HotFolderAction which) {
    return [&gui, which](std::string *error) { return gui.run_hotfolder_dialog_action(which, error); };
  };
  HotFolderDialogCallbacks c;
  c.diagnostics = [&gui] { return gui.build_hotfolder_dialog_diagnostics(); };
  c.pause_service = action(HotFolderAction::pause_service);
  c.resume_service = action(HotFolderAction::resume_service);
  c.scan_now = action(HotFolderAction::scan_now);
  c.clear_processed_journal = action(HotFolderAction::clear_processed_journal);
  c.prune_managed_cache = action(HotFolderAction::prune_managed_cache);
  c.flush_deferred_removals = action(HotFolderAction::flush_deferred_removals);
  c.drop_stale_intents = action(HotFolderAction::drop_stale_intents);
  c.reset_counters = action(HotFolderAction::reset_counters);
  c.reset_perf = action(HotFolderAction::reset_perf);
  c.reset_runtime_diagnostics = action(HotFolderAction::reset_runtime_diagnostics);
  c.clear_history = [&gui](std::string *error) {
    return gui.clear_hotfolder_history_by_operator(error);
  };
  c.managed_imports_folder = [] { return managed_import_cache_root(); };
  c.text_snapshot = [&gui] {
    return format_hotfolder_operational_snapshot_text(gui.hotfolder_dialog_status_text());
  };
  // A name that is not UTF-8 makes the JSON writer throw; the dialog then offers no JSON.
  c.json_snapshot = [&gui] {
    return build_hotfolder_operational_snapshot_json(gui.hotfolder_dialog_status_text());
  };
  return c;
}

void run_hotfolder_command(DialogPort &port, const DialogOwner &owner, HotFolderGui &gui,
                           UiLanguage language, const HotFolderCommandHooks &hooks) {
  // The status and log hooks are optional; these wrappers drop the text when a hook is empty.
  const auto status = [&hooks](const std::string &text) {
    if (hooks.set_status) {
      hooks.set_status(text);
    }
  };
  const auto log = [&hooks](const std::string &text) {
    if (hooks.log_line) {
      hooks.log_line(text);
    }
  };
  const HotFolderSettings input = gui.settings();
  HotFolderSettings chosen = input;
  const HotFolderDialogCallbacks callbacks = hotfolder_dialog_callbacks(gui);
  if (!run_hotfolder_dialog(port, owner, input, chosen, &callbacks, language)) {
    return;
  }
  // The gui takes the chosen settings before the save, so a failed or missing save still leaves
  // them applied in memory; only the restart and the auto-RIP dispatch are skipped.
  gui.set_settings(chosen);
  if (!hooks.save || !hooks.save(chosen)) {
    status("Failed to save Hot Folder settings.");
    log("[WARN] Failed to save hotfolder_settings.json.");
    return;
  }
  // The service starts only after a save that succeeded, and the auto-RIP dispatch comes after the
  // start.
  gui.start_hotfolder_service();
  status("Hot Folder settings saved.");
  log("[INFO] Hot Folder settings updated.");
  if (chosen.incoming_file_mode == HotFolderIncomingFileMode::auto_rip) {
    gui.dispatch_hotfolder_auto_rip();
  }
}

} // namespace pelmo
