#pragma once

// The "profiles" object of colour-config packages: the ICC profiles named by the job settings,
// embedded as Base64 with their SHA-256, and written back as files of their own on import.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "settings/icc_settings.h"
#include "settings/job_settings.h"

namespace pelmo {

// The "profiles" object, or JSON null when a named profile cannot be read or is no ICC profile.
nlohmann::json export_embedded_profiles(const IccSettings &icc, std::string *error);

// Writes every embedded profile into <folder or default>/<package tag or "package">/ and points
// the job settings' profile paths at the written files. A non-object value imports nothing.
bool import_embedded_profiles(const nlohmann::json &profiles, const std::string &package_tag,
                              const std::string &folder, JobSettings &job_settings,
                              std::vector<std::string> *written_paths, std::string *error);

// <settings folder>/profiles/imported; empty when the settings folder is unknown or not an
// absolute path, which the import then reports.
std::string default_imported_profiles_folder();

// Reads a whole profile file of at most 32 MiB (an empty file gives no bytes).
bool read_profile_bytes(const std::string &path, std::string &bytes, std::string *error);

// True for bytes that can be an ICC profile: at least a header, with the "acsp" signature.
bool looks_like_icc_profile(const std::string &bytes);

// ASCII letters, digits, ".", "-" and "_" kept, any other byte "_", leading ".", "_", "-" cut;
// "profile.icc" when nothing is left.
std::string sanitize_profile_file_name(const std::string &name);

std::string sha256_hex_of_bytes(const std::string &bytes);
std::string encode_base64(const std::string &bytes);
bool decode_base64_strict(const std::string &text, std::string &bytes, std::string *error);
bool write_bytes_atomic(const std::string &path, const std::string &bytes, std::string *error);

} // namespace pelmo
