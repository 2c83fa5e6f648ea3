#pragma once

// Installs an extracted, verified release over the installation folder: every staged file must
// pass the payload allow-list, every program and library to be replaced is made free first,
// then an on-disk journal names every target, each target is backed up beside it and replaced
// through a temporary file and an atomic rename. On any failure the replacements are undone in
// reverse order with the same retrying replace; a restore that fails is named, with where the
// backup is kept, in the error text and the trace, and the journal stays for the next start.

#include <cstdint>
#include <string>

#include "updater/updater_config.h"

namespace pelmo {

class FileOps;
class UpdaterProgressWindow;

bool is_allowed_payload_path(const std::string &relative_path);
bool has_executable_extension(const std::string &path);
bool needs_lock_probe(const std::string &target);
// The mode a staged file is installed with: 0755 for the programs, 0644 otherwise.
unsigned install_mode_for(const std::string &relative_path);

std::string make_replace_temp_name(const std::string &target, int attempt, int index);
bool replace_file_atomically(const std::string &source, const std::string &target,
                             const std::string &context, std::string *error, unsigned mode,
                             const UpdaterConfig &config = {});

bool apply_staged_update(const std::string &payload_root, const std::string &target_dir,
                         std::uint32_t pid, UpdaterProgressWindow *window, std::string *error,
                         const UpdaterConfig &config = {});

// Path of the running updater in canonical form (or config.own_executable); empty when unknown.
std::string own_executable_path(const UpdaterConfig &config);

} // namespace pelmo
