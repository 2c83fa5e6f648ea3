#pragma once

// Proof that the downloaded file is the package the desktop program verified (SHA-256 against
// the signed manifest's value), the ZIP format gate, extraction into the staging folder through
// a temporary folder, and the payload root of a flat or single-wrapper-folder package.

#include <string>
#include <vector>

namespace pelmo {

class FileOps;
class UpdaterProgressWindow;
struct UpdaterLaunchRequest;

// The programs every package must carry at its payload root.
const std::vector<std::string> &required_package_files();

bool sha256_file_hex(const std::string &path, std::string &hex, std::string *error = nullptr);
bool verify_package_sha256(const std::string &package_path, const std::string &expected,
                           std::string *error = nullptr);
bool verify_package_checksum_stage(UpdaterProgressWindow *window,
                                   const UpdaterLaunchRequest &request,
                                   const std::string &package_path, std::string *error,
                                   const std::string &role);

bool package_has_zip_extension(const std::string &url);
bool package_has_zip_signature(const std::string &path);

// Extracts into "<destination>_tmp", then moves it to `destination` in place of what was there.
bool extract_zip_to_directory(const std::string &package_path, const std::string &destination,
                              std::string *error = nullptr, FileOps *ops = nullptr);
bool resolve_package_payload_root(const std::string &staging_path, std::string &payload_root,
                                  std::string *error = nullptr);
bool check_package_layout(const std::string &staging_path, std::string &payload_root,
                          std::string *error = nullptr);
bool find_missing_package_files(const std::string &folder, std::vector<std::string> &missing);

} // namespace pelmo
