#pragma once

// What update runs leave in the temporary folder: the desktop program's launch folders (the
// staged updater it started) and the updater's workspaces (the package and its staging folder).
// Each is named after the process that owns it, so that the next start of either program can
// remove those of runs that have ended; and the staged new updater a killed self-update left.

#include <string>
#include <vector>

namespace pelmo {

inline constexpr const char *kUpdaterLaunchFolderPrefix = "pelmo_updater_launch_";
inline constexpr const char *kUpdaterWorkspacePrefix = "pelmo_rip_updater_";
inline constexpr const char *kStagedUpdaterName = "pelmo_updater.next";

struct UpdateLeftovers {
  int launch_folders_removed = 0;
  int workspaces_removed = 0;
  int live_workspaces = 0;         // of other updaters that still run
  std::vector<std::string> errors; // one per folder that could not be removed
};

// The folder both kinds are made in: `temp_folder` when given, else $TMPDIR, else /tmp; empty
// when none is known.
std::string update_temp_parent(const std::string &temp_folder = {});
// "pelmo_updater_launch_<ticks>_<pid>_" for a folder this process makes now.
std::string launch_folder_name_prefix();
// "pelmo_rip_updater_<ticks>_<pid>_<start time>_" for a workspace this process makes now.
std::string workspace_name_prefix();

// Removes this user's launch folders and workspaces in the temporary folder whose owner has
// ended (launch folders a week old and workspaces of an earlier release a day old whatever
// their owner), except the folder `keep`.
UpdateLeftovers remove_ended_update_folders(const std::string &temp_folder = {},
                                            const std::string &keep = {});
// The same at a program's start, with what was removed and what failed in the log.
void sweep_ended_update_runs();

// Removes the staged new updater of a self-update that did not finish (`removed` says whether
// one was there); false with the reason when it is there and cannot be removed.
bool remove_staged_updater(const std::string &install_folder, bool *removed = nullptr,
                           std::string *error = nullptr);

// Removes the launch folder a finished updater ran from (`own_executable` inside it); anything
// else is left alone. False with the reason when it could not be removed.
bool remove_own_launch_folder(const std::string &own_executable, const std::string &temp_folder,
                              std::string *error = nullptr);

} // namespace pelmo
