#pragma once

// The per-user settings folder PELMO_RIP under $XDG_CONFIG_HOME (else ~/.config), with a private
// fallback. Never a relative folder, and never one that cannot be made or written: without a
// usable one there is no settings folder, and the programs say so and end. Nothing is cached:
// every call looks at the environment again; each ERROR is logged once per process.

#include <string>
#include <vector>

namespace pelmo {

// Path of settings.json in the settings folder, creating the folder on the way; empty (and
// logged) when there is no settings folder.
std::string settings_json_path();

// Empty when there is a settings folder (made on the way), else what a program says before it
// ends. Logs nothing.
std::string settings_folder_missing_reason();

// Fallback folder: $XDG_RUNTIME_DIR/PELMO_RIP, else a private PELMO_RIP-<uid> in the temporary
// folder, else empty with the reason in `why`.
std::string temp_settings_dir(std::string *why = nullptr);

// The file `file_name` beside settings.json: the last `marker` in the path is replaced. Empty
// for an empty `settings_json`.
std::string settings_file_path(const std::string &settings_json, const std::string &marker,
                               const std::string &file_name);

// The settings folder (created when missing), or an empty text when there is none.
std::string settings_directory_utf8();

// The desktop program's command socket for this settings folder: "PELMO_RIP_Main-" and 16 hex
// digits of the SHA-256 of the folder's path, ".sock", in $XDG_RUNTIME_DIR (an absolute one),
// else in the settings folder. Empty when there is no settings folder. The path may be longer
// than a socket address holds (a long home folder): the command socket reaches it all the same.
std::string settings_command_socket_path();

// Removes what saves killed before their move left in the settings folder and the folders
// below it: temporary files of this user whose writing process is gone. Each is logged.
std::vector<std::string> remove_orphaned_settings_temp_files();

} // namespace pelmo
