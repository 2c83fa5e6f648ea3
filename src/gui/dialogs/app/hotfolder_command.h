#pragma once

// The main window's side of the hot folder dialogs: the callbacks over the desktop program's
// hot folder, and the Hot Folder command that saves and restarts with what was accepted.

#include <functional>
#include <string>

#include "gui/dialogs/app/hotfolder_maintenance.h"
#include "gui/queue/hotfolder_gui.h"

namespace pelmo {

// Diagnostics, the ten operator actions (source "hotfolder_dialog"), clearing the history, the
// managed import cache and the operational snapshots, all over `gui`.
HotFolderDialogCallbacks hotfolder_dialog_callbacks(HotFolderGui &gui);

struct HotFolderCommandHooks {
  std::function<bool(const HotFolderSettings &)> save = [](const HotFolderSettings &settings) {
    return HotFolderSettings::save_default(settings);
  };
  std::function<void(const std::string &)> set_status;
  std::function<void(const std::string &)> log_line;
};

// Command 208: the dialog over `owner`; when accepted the settings are taken, saved and the
// service restarted with them (and automatic RIPs dispatched in auto-RIP mode).
void run_hotfolder_command(DialogPort &port, const DialogOwner &owner, HotFolderGui &gui,
                           UiLanguage language, const HotFolderCommandHooks &hooks);

} // namespace pelmo
