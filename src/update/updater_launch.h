#pragma once

// Hands an update to the separate updater program: validates the request (the updater checks the
// same record again with the same function), finds pelmo_updater beside the desktop program,
// stages a copy in a fresh private folder so that the installation holds no running file, and
// starts it detached with one argument per option.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmo {

struct UpdaterLaunchRequest {
  std::uint32_t pid = 0;
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0; // the manifest's package size, which caps the download; 0: none
  std::string target_dir;
  std::string restart_exe;
  std::string restart_args; // must be empty
};

struct ParsedUpdateUrl {
  bool ok = false;
  bool secure = false;
  std::uint16_t port = 443;
  std::string host;
  std::string path;
  std::string error;
};

bool launch_updater_helper(const UpdaterLaunchRequest &request, std::string *error = nullptr);
bool validate_updater_launch_request(const UpdaterLaunchRequest &request,
                                     std::string *error = nullptr);
// The same checks with the download hosts given (an empty list means the built-in allow-list).
bool validate_updater_launch_request(const UpdaterLaunchRequest &request,
                                     const std::vector<std::string> &allowed_hosts,
                                     std::string *error);
std::string update_trace_log_path();

ParsedUpdateUrl parse_https_update_url(const std::string &url);
bool path_from_utf8(const std::string &text, std::filesystem::path &out, std::string *error,
                    const std::string &label);
bool normalize_path(const std::filesystem::path &path, std::filesystem::path &out,
                    std::string *error, const std::string &label);
bool is_restart_exe_name(const std::filesystem::path &path, const std::string &name);
bool locate_updater_helper(const std::string &restart_exe, std::filesystem::path &helper,
                           std::string *error = nullptr);
// Folders are made under the temporary folder ($TMPDIR, else /tmp).
std::string make_staging_folder();
bool copy_file_with_retry(const std::filesystem::path &source, const std::filesystem::path &target,
                          const std::string &context, std::string *error = nullptr);
std::string format_copy_retry_failure(const std::string &context, const std::string &source,
                                      const std::string &target, int error_code, int attempts);
bool stage_updater_helper(const std::filesystem::path &helper, std::filesystem::path &staged_helper,
                          std::filesystem::path &staging_folder,
                          std::vector<std::string> &copied_libraries, std::string *error = nullptr);
// The updater's argument vector: the staged program, then one "--name=value" per option.
std::vector<std::string> updater_arguments(const UpdaterLaunchRequest &request,
                                           const std::string &staged_helper);

} // namespace pelmo
