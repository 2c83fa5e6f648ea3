/*
 * Validates an update launch request, finds the pelmo_updater helper beside the restart program,
 * copies it and any present runtime libraries into a fresh private temporary folder, and spawns
 * that copy detached. launch_updater_helper runs the steps in a fixed order:
 * validate_updater_launch_request, locate_updater_helper, stage_updater_helper, then
 * platform::spawn_detached with the staging folder as working folder. Every step reports through
 * the optional error string and ends the chain at its first failure, and exceptions are turned
 * into an error text.
 */
#include "update/updater_launch.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "foundation/checks.h"
#include "foundation/text.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "update/update_download_url.h"
#include "update/update_leftovers.h"
#include "update/update_trace.h"

namespace fs = std::filesystem;

namespace pelmo {

namespace {

constexpr const char *kHelperName = "pelmo_updater";
// A copy is tried at most 8 times, 200 ms apart, so a lock gets about 1.4 seconds (seven waits)
// before the copy fails.
constexpr int kCopyAttempts = 8;

// Shared libraries an installation may carry beside its programs; staged with the updater when
// present. Everything else comes from the system.
const char *const kRuntimeLibraries[] = {"libpdfium.so", "libpelmo_system_pdf.so"};

// Accepts either letter case: 64 characters of 0-9, a-f or A-F pass, while 63 characters or a
// single 'g' fail.
bool is_sha256_hex(const std::string &text) {
  if (text.size() != 64) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool is_regular_file_not_link(const fs::path &path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a file reports the symlink type and fails;
  // an error leaves a type that also fails.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool is_directory_not_link(const fs::path &path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Cuts at the last '/' and then drops trailing slashes. "/opt/app/pelmo_rip" gives "/opt/app",
// "/pelmo_rip" gives "/", "a//b" gives "a", and a bare name gives an empty path.
fs::path parent_folder(const fs::path &path) {
  std::string text = path.string();
  const std::size_t separator = text.find_last_of('/');
  if (separator == std::string::npos) {
    return {};
  }
  text.resize(separator);
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text.empty() ? fs::path("/") : fs::path(text);
}

// Codes after which a later copy may succeed; missing paths and every other code fail at once.
bool is_retryable_copy_error(int code) {
  return code == EACCES || code == EPERM || code == EBUSY || code == ETXTBSY;
}

// Parse, scheme and host are checked first, using fallback_text only when the parser left no
// message; the allow-list check then runs on the untouched url.
bool check_url(const std::string &url, const char *fallback_text,
               const std::vector<std::string> &allowed_hosts, std::string *error) {
  const ParsedUpdateUrl parsed = parse_https_update_url(url);
  if (!parsed.ok) {
    return set_error(error, parsed.error.empty() ? fallback_text : parsed.error);
  }
  return check_update_download_url_host(url, allowed_hosts, error);
}

// Order matters: UTF-8, absoluteness, the root test and the file name come first. Normalization
// follows, then existence and type on the normalized paths, and finally the parent comparison.
bool check_paths(const UpdaterLaunchRequest &request, std::string *error) {
  fs::path target;
  fs::path restart;
  if (!path_from_utf8(request.target_dir, target, error, "Update target directory") ||
      !path_from_utf8(request.restart_exe, restart, error, "Restart executable")) {
    return false;
  }
  if (!target.is_absolute()) {
    return set_error(error, "Update target directory must be an absolute path.");
  }
  if (!restart.is_absolute()) {
    return set_error(error, "Restart executable path must be absolute.");
  }
  // "/" or "/." normalizes to a path with an empty relative part and is refused.
  if (target.lexically_normal().relative_path().empty()) {
    return set_error(error, "Update target directory cannot be a filesystem root.");
  }
  // The file name comparison ignores ASCII case.
  if (!is_restart_exe_name(restart, "pelmo_rip_gui") &&
      !is_restart_exe_name(restart, "pelmo_rip")) {
    return set_error(error, "Restart executable must be pelmo_rip_gui or pelmo_rip.");
  }
  fs::path target_normal;
  fs::path restart_normal;
  if (!normalize_path(target, target_normal, error, "Update target directory") ||
      !normalize_path(restart, restart_normal, error, "Restart executable")) {
    return false;
  }
  // weakly_canonical has already resolved links in the existing part, so these tests see the files
  // those links lead to.
  if (!is_directory_not_link(target_normal)) {
    return set_error(error, "Update target directory must exist and be a directory.");
  }
  if (!is_regular_file_not_link(restart_normal)) {
    return set_error(error, "Restart executable must exist and be a regular file.");
  }
  fs::path restart_parent;
  if (!normalize_path(parent_folder(restart_normal), restart_parent, error,
                      "Restart executable parent")) {
    return false;
  }
  // Target "/opt/app" with restart "/opt/app/bin/pelmo_rip" fails here, because the restart parent
  // is "/opt/app/bin".
  if (restart_parent != target_normal) {
    return set_error(error, "Restart executable must be directly inside the update target "
                            "directory.");
  }
  return true;
}

} // namespace

ParsedUpdateUrl parse_https_update_url(const std::string &url) {
  ParsedUpdateUrl parsed;
  const std::string text = trim(url);
  if (text.empty()) {
    parsed.error = "Invalid URL";
    return parsed;
  }
  const platform::UrlParts parts = platform::split_url(text);
  if (!parts.ok) {
    parsed.error = "Cannot parse update URL";
    return parsed;
  }
  if (parts.host.empty()) {
    parsed.error = "Update URL host is empty";
    return parsed;
  }
  if (ascii_lower(parts.scheme) != "https") {
    parsed.error = "Update URL must use HTTPS";
    return parsed;
  }
  parsed.secure = true;
  parsed.host = parts.host;
  // A port of 0 from split_url means none was given, so the HTTPS default 443 is used.
  parsed.port = parts.port == 0 ? 443 : parts.port;
  parsed.path = parts.path.empty() ? "/" : parts.path;
  if (!parts.query.empty()) {
    parsed.path += "?" + parts.query;
  }
  parsed.ok = true;
  return parsed;
}

bool path_from_utf8(const std::string &text, fs::path &out, std::string *error,
                    const std::string &label) {
  // Empty text, invalid UTF-8 and an embedded NUL all give the same message.
  if (text.empty() || !is_valid_utf8(text) || text.find('\0') != std::string::npos) {
    return set_error(error, label + " path is not valid UTF-8.");
  }
  out = fs::path(text);
  return true;
}

bool normalize_path(const fs::path &path, fs::path &out, std::string *error,
                    const std::string &label) {
  std::error_code ec;
  // weakly_canonical tolerates a missing tail of the path; an error or an empty result fails.
  fs::path normal = fs::weakly_canonical(path, ec);
  if (ec || normal.empty()) {
    return set_error(error, label + " path cannot be normalized.");
  }
  out = std::move(normal);
  return true;
}

bool is_restart_exe_name(const fs::path &path, const std::string &name) {
  // Compares whole file names, so neither a suffix nor a different base name matches.
  return ascii_lower(path.filename().string()) == ascii_lower(name);
}

bool locate_updater_helper(const std::string &restart_exe, fs::path &helper, std::string *error) {
  const fs::path restart(restart_exe);
  if (!is_restart_exe_name(restart, "pelmo_rip_gui") &&
      !is_restart_exe_name(restart, "pelmo_rip")) {
    return set_error(error, "Restart executable path is invalid.");
  }
  fs::path restart_normal;
  fs::path folder;
  if (!normalize_path(restart, restart_normal, error, "Restart executable") ||
      !normalize_path(parent_folder(restart_normal), folder, error, "Restart executable parent")) {
    return false;
  }
  const fs::path candidate = folder / kHelperName;
  bool named_exactly = false;
  std::error_code ec;
  // The listing demands an entry named kHelperName byte for byte that is the same file as
  // candidate; the first entry with that name ends the scan.
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == kHelperName) {
      std::error_code same_ec;
      named_exactly = fs::equivalent(it->path(), candidate, same_ec) && !same_ec;
      break;
    }
  }
  // A listing that fails half way counts like a missing helper.
  if (ec || !named_exactly) {
    return set_error(error, "Updater helper must be named exactly pelmo_updater.");
  }
  fs::path helper_normal;
  if (!normalize_path(candidate, helper_normal, error, "Updater helper")) {
    return false;
  }
  if (!is_regular_file_not_link(helper_normal)) {
    return set_error(error, "Updater helper must exist and be a regular file.");
  }
  // A helper that normalizes elsewhere, such as a link resolving into another folder, leaves this
  // parent and is refused.
  if (parent_folder(helper_normal) != folder) {
    return set_error(error, "Updater helper must be next to the restart executable.");
  }
  helper = helper_normal;
  return true;
}

bool validate_updater_launch_request(const UpdaterLaunchRequest &request, std::string *error) {
  // An empty host list means the built-in allow-list.
  return validate_updater_launch_request(request, {}, error);
}

bool validate_updater_launch_request(const UpdaterLaunchRequest &request,
                                     const std::vector<std::string> &allowed_hosts,
                                     std::string *error) {
  // Every required field must be present before any path or URL work starts.
  if (request.download_url.empty() || request.sha256.empty() || request.target_dir.empty() ||
      request.restart_exe.empty()) {
    return set_error(error, "Update payload is incomplete.");
  }
  if (!request.restart_args.empty()) {
    return set_error(error, "Updater restart arguments are not supported.");
  }
  // Checks run in order (paths, primary URL, optional fallback, digest), and the first failure's
  // message is the one returned.
  if (!check_paths(request, error) ||
      !check_url(request.download_url, "Invalid primary download URL.", allowed_hosts, error)) {
    return false;
  }
  if (!request.fallback_download_url.empty() &&
      !check_url(request.fallback_download_url, "Invalid fallback download URL.", allowed_hosts,
                 error)) {
    return false;
  }
  // Surrounding whitespace is trimmed only for this test.
  if (!is_sha256_hex(trim(request.sha256))) {
    return set_error(error, "Update SHA-256 must be a 64-character hex string.");
  }
  return true;
}

std::string update_trace_log_path() { return resolve_update_trace_log_path(); }

std::string make_staging_folder() {
  const std::string temp = update_temp_parent();
  // An empty string is the only failure signal; the platform error code is dropped.
  if (temp.empty()) {
    return {};
  }
  int error = 0;
  return platform::make_private_folder(temp, launch_folder_name_prefix(), error);
}

std::string format_copy_retry_failure(const std::string &context, const std::string &source,
                                      const std::string &target, int error_code, int attempts) {
  std::string reason = "filesystem_error";
  // Maps the code to a reason word. EBUSY after 8 attempts with context "helper staging copy
  // failed" gives "helper staging copy failed: source='…', target='…', reason=lock, code=" plus
  // the EBUSY number, its message and ", attempts=8".
  if (error_code == ENOENT || error_code == ENOTDIR) {
    reason = "missing_path";
  } else if (error_code == EACCES || error_code == EPERM) {
    reason = "permission_or_lock";
  } else if (error_code == EBUSY || error_code == ETXTBSY) {
    reason = "lock";
  }
  std::string text = context + ": ";
  if (!source.empty()) {
    text += "source='" + source + "', ";
  }
  if (!target.empty()) {
    text += "target='" + target + "', ";
  }
  text += "reason=" + reason + ", code=" + std::to_string(error_code);
  const std::string message = std::generic_category().message(error_code);
  if (!message.empty()) {
    text += ", message='" + message + "'";
  }
  // The attempt count appears only when the copy was retried.
  if (attempts > 1) {
    text += ", attempts=" + std::to_string(attempts);
  }
  return text;
}

bool copy_file_with_retry(const fs::path &source, const fs::path &target,
                          const std::string &context, std::string *error) {
  int attempts = 0;
  while (true) {
    // attempts counts from 1, so there are at most kCopyAttempts copies; overwrite_existing
    // replaces an older target.
    ++attempts;
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
      return true;
    }
    if (!is_retryable_copy_error(ec.value()) || attempts >= kCopyAttempts) {
      return set_error(error, format_copy_retry_failure(context, source.string(), target.string(),
                                                        ec.value(), attempts));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool stage_updater_helper(const fs::path &helper, fs::path &staged_helper, fs::path &staging_folder,
                          std::vector<std::string> &copied_libraries, std::string *error) {
  // The outputs are cleared first so that a failure never leaves values from an earlier call.
  // staging_folder is set as soon as the folder exists, so the caller sees it even if a later copy
  // fails.
  staged_helper.clear();
  staging_folder.clear();
  copied_libraries.clear();
  if (!is_regular_file_not_link(helper)) {
    return set_error(error, "Updater helper is missing: " + helper.string());
  }
  // Earlier runs are swept before a new staging folder is created.
  sweep_ended_update_runs();
  const std::string folder = make_staging_folder();
  if (folder.empty()) {
    return set_error(error, "Cannot create temporary updater helper directory.");
  }
  staging_folder = folder;
  const fs::path staged = staging_folder / kHelperName;
  if (!copy_file_with_retry(helper, staged, "helper staging copy failed", error)) {
    return false;
  }
  const fs::path helper_folder = parent_folder(helper);
  // Libraries that are missing or are links are skipped. A present library that fails to copy
  // fails the whole staging, and each copied name is recorded.
  for (const char *library : kRuntimeLibraries) {
    const fs::path source = helper_folder / library;
    if (!is_regular_file_not_link(source)) {
      continue;
    }
    if (!copy_file_with_retry(source, staging_folder / library,
                              "helper runtime DLL staging copy failed", error)) {
      return false;
    }
    copied_libraries.emplace_back(library);
  }
  staged_helper = staged;
  return true;
}

std::vector<std::string> updater_arguments(const UpdaterLaunchRequest &request,
                                           const std::string &staged_helper) {
  // The staged program path comes first, then the options in a fixed order; pid 4321 gives
  // "--pid=4321". Size and restart arguments are added only when nonzero or non-empty.
  std::vector<std::string> arguments = {staged_helper, "--pid=" + std::to_string(request.pid),
                                        "--download-url=" + request.download_url};
  if (!request.fallback_download_url.empty()) {
    arguments.push_back("--fallback-download-url=" + request.fallback_download_url);
  }
  arguments.push_back("--sha256=" + request.sha256);
  if (request.size_bytes != 0) {
    arguments.push_back("--size-bytes=" + std::to_string(request.size_bytes));
  }
  arguments.push_back("--target-dir=" + request.target_dir);
  arguments.push_back("--restart-exe=" + request.restart_exe);
  if (!request.restart_args.empty()) {
    arguments.push_back("--restart-args=" + request.restart_args);
  }
  return arguments;
}

bool launch_updater_helper(const UpdaterLaunchRequest &request, std::string *error) {
  try {
    // Validates with the built-in host list before any filesystem search or copy.
    if (!validate_updater_launch_request(request, error)) {
      return false;
    }
    fs::path helper;
    if (!locate_updater_helper(request.restart_exe, helper, error)) {
      return false;
    }
    fs::path staged;
    fs::path folder;
    std::vector<std::string> libraries;
    if (!stage_updater_helper(helper, staged, folder, libraries, error)) {
      return false;
    }
    // The staging folder is the working folder, so the helper runs outside the installation; a
    // nonzero code names both paths in the error.
    const int rc = platform::spawn_detached(
        staged.string(), updater_arguments(request, staged.string()), folder.string());
    if (rc != 0) {
      return set_error(error, "Cannot launch isolated updater helper process: helper='" +
                                  staged.string() + "', runtime_dir='" + folder.string() + "'.");
    }
    return true;
  } catch (const std::exception &e) {
    return set_error(error, std::string("Cannot launch updater helper: ") + e.what());
  }
}

} // namespace pelmo
