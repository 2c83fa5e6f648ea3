#pragma once

// The per-user settings folder PELMO_RIP under $XDG_CONFIG_HOME (else ~/.config), with
// fallbacks. Nothing is cached: every call looks at the environment again.

#include <string>
#include <vector>

namespace pelmo {

// Path of settings.json in the settings folder, creating the folder on the way.
std::string settings_json_path();

// Fallback folder: $XDG_RUNTIME_DIR/PELMO_RIP, else a private PELMO_RIP-<uid> in the temporary
// folder, else the relative "./PELMO_RIP".
std::string temp_settings_dir();

// The file `file_name` beside settings.json: the last `marker` in the path is replaced.
std::string settings_file_path(const std::string &settings_json, const std::string &marker,
                               const std::string &file_name);

// The settings folder (created when missing), or an empty text when unknown.
std::string settings_directory_utf8();

// Removes what saves killed before their move left in the settings folder and the folders
// below it: temporary files of this user whose writing process is gone. Each is logged.
std::vector<std::string> remove_orphaned_settings_temp_files();

} // namespace pelmo
