/*
 * Runs the updater from its command line. run_updater sends an empty command line to
 * run_without_arguments and answers version and help requests. Otherwise it reads the --key=value
 * options into an UpdaterLaunchRequest, validates it, finishes any interrupted install and calls
 * run_update_sequence. That sequence clears leftovers, makes a workspace, downloads and verifies
 * the package with one optional fallback, and extracts it. It then stages a new updater when
 * appropriate, waits for the desktop program to exit, applies the files, schedules the updater
 * replacement and restarts the program. Each step is traced, and failures inside the sequence
 * leave through the window's failure helpers with exit code 2.
 */
#include "updater/run_updater.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "foundation/build_info.h"
#include "foundation/checks.h"
#include "foundation/settings_folder.h"
#include "platform/command_socket.h"
#include "platform/file_system.h"
#include "platform/process_files.h"
#include "update/file_ops.h"
#include "update/update_journal.h"
#include "update/update_leftovers.h"
#include "update/update_trace.h"
#include "update/updater_launch.h"
#include "updater/package_download.h"
#include "updater/package_verify.h"
#include "updater/progress_window.h"
#include "updater/staged_apply.h"
#include "updater/updater_restart.h"

namespace fs = std::filesystem;

namespace pelmo {

namespace {

constexpr const char *kLaunchedAutomatically =
    "PELMO RIP Updater is launched automatically by VANTOR PELMO RIP.";

// The whole text must be a decimal number that fits in 64 bits: "123" passes, while "12a", "-1", "
// 5" or a value past the range fail.
bool parse_package_size(const std::string &text, std::uint64_t &size) {
  const char *end = text.data() + text.size();
  const auto [stop, code] = std::from_chars(text.data(), end, size);
  return code == std::errc() && stop == end;
}

// What ended runs left: their launch folders and workspaces (the launch folder this updater runs
// from is its own), and the staged new updater of a self-update that did not finish, unless
// another updater still runs and may be about to use it.
void remove_leftovers(const UpdaterLaunchRequest &request, const UpdaterConfig &config) {
  // The folder holding this executable is passed, so remove_ended_update_folders does not treat
  // this run's own launch folder as ended.
  const std::string own_folder = fs::path(own_executable_path(config)).parent_path().string();
  const UpdateLeftovers left = remove_ended_update_folders(config.temp_folder, own_folder);
  std::string errors;
  // Errors are joined with "; " into one trace field.
  for (const std::string &error : left.errors) {
    errors += (errors.empty() ? "" : "; ") + error;
  }
  // A trace event is written only when something was removed or failed.
  if (left.workspaces_removed + left.launch_folders_removed > 0 || !errors.empty()) {
    append_update_trace_event(
        "workspace_cleanup",
        {{"removed", std::to_string(left.workspaces_removed)},
         {"launch_folders_removed", std::to_string(left.launch_folders_removed)},
         {"errors", errors}});
  }
  // A live workspace means another updater may still run, so the staged updater is kept.
  if (left.live_workspaces > 0) {
    return;
  }
  bool removed = false;
  std::string error;
  // A failure here only goes to the trace; leftovers never stop the run.
  if (!remove_staged_updater(request.target_dir, &removed, &error)) {
    append_update_trace_event("staged_updater_cleanup", {{"error", error}});
  } else if (removed) {
    append_update_trace_event(
        "staged_updater_cleanup",
        {{"removed", (fs::path(request.target_dir) / kStagedUpdaterName).string()}});
  }
}

// Flattens a failed download's result into trace fields, with numbers as decimal text.
std::vector<UpdateTraceField> failure_fields(const DownloadResult &result) {
  return {{"error", result.error},
          {"failure_kind", download_failure_kind_name(result.failure_kind)},
          {"transport_error_code", std::to_string(result.transport_error_code)},
          {"http_status", std::to_string(result.http_status)},
          {"bytes_downloaded", std::to_string(result.bytes_downloaded)},
          {"elapsed_ms", std::to_string(result.elapsed_ms)},
          {"avg_throughput_bps", std::to_string(result.avg_throughput_bps)}};
}

constexpr const char *kUsage =
    "Usage: pelmo_updater --pid=<id> --download-url=<url> [--fallback-download-url=<url>]\n"
    "                     --sha256=<hex> [--size-bytes=<bytes>] --target-dir=<folder>\n"
    "                     --restart-exe=<program>\n"
    "       pelmo_updater --print-app-version-json\n"
    "       pelmo_updater --help\n"
    "\n"
    "VANTOR PELMO RIP starts the updater with these options to install an update. Started\n"
    "without options it opens the update status of VANTOR PELMO RIP.\n"
    "\n"
    "  --print-app-version-json  print the build identity as JSON and exit\n"
    "  --help, -h                show this text and exit\n";

// Options that take a value; "--restart-args" is accepted though the usage text does not list it.
const char *const kValueKeys[] = {"--pid",         "--download-url", "--fallback-download-url",
                                  "--sha256",      "--size-bytes",   "--target-dir",
                                  "--restart-exe", "--restart-args"};

// True for "<key>=" followed by anything, even nothing. "--pid=" is a value option, while a bare
// "--pid" or "--pidx=1" is unknown.
bool is_value_option(const std::string &argument) {
  for (const char *key : kValueKeys) {
    const std::size_t length = std::char_traits<char>::length(key);
    if (argument.size() > length && argument.compare(0, length, key) == 0 &&
        argument[length] == '=') {
      return true;
    }
  }
  return false;
}

} // namespace

// arguments[0] is the program name and is skipped. --print-app-version-json wins wherever it
// stands, because it returns as soon as it is seen. Otherwise --help wins over an unknown option,
// and only the first unknown option is reported. With neither, nullopt lets the install run go on.
std::optional<int> run_updater_usage_mode(const std::vector<std::string> &arguments,
                                          std::ostream &out, std::ostream &err) {
  bool help = false;
  std::string unknown;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--print-app-version-json") {
      out << app_version_json() << "\n" << std::flush;
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (!is_value_option(argument) && unknown.empty()) {
      unknown = argument;
    }
  }
  if (help) {
    out << kUsage << std::flush;
    return 0;
  }
  if (!unknown.empty()) {
    err << "pelmo_updater: unknown option " << unknown << "\n" << kUsage << std::flush;
    return 2;
  }
  return std::nullopt;
}

// The key must be followed directly by '='. An empty value comes back empty, and run_updater
// treats it as absent.
std::string read_option_value(const std::string &argument, const std::string &key) {
  if (argument.size() <= key.size() || argument.compare(0, key.size(), key) != 0 ||
      argument[key.size()] != '=') {
    return {};
  }
  return argument.substr(key.size() + 1);
}

std::string desktop_command_socket_path() { return settings_command_socket_path(); }

bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout, std::string *error,
                           UpdaterProgressWindow *pump_window) {
  // A pid of 0 means there is nothing to wait for.
  if (pid == 0) {
    return true;
  }
  const auto pump = [pump_window] {
    if (pump_window != nullptr) {
      pump_window->pump();
    }
  };
  // The wait polls every 100 ms and is given the pump, so the window keeps handling events, Force
  // close included, while waiting.
  if (platform::wait_for_process_end(pid, timeout, std::chrono::milliseconds(100), pump)) {
    return true;
  }
  return set_error(error, "Timed out waiting for main process to exit.");
}

int run_without_arguments(UpdaterUi *ui, const UpdaterConfig &config) {
  // An interrupted install next to this executable is finished first; its outcome is not checked
  // on this path.
  if (const std::string self = own_executable_path(config); !self.empty()) {
    recover_interrupted_update(fs::path(self).parent_path().string(), config.file_ops);
  }
  // Without a settings folder the desktop program would end at once, unseen.
  if (const std::string missing = settings_folder_missing_reason(); !missing.empty()) {
    show_updater_error(ui, std::string(kLaunchedAutomatically) +
                               "\n\nVANTOR PELMO RIP cannot start: " + missing + ".");
    return 2;
  }
  const std::string socket =
      config.command_socket.empty() ? desktop_command_socket_path() : config.command_socket;
  // When the line reaches the running desktop program the run ends with 0. Otherwise the program
  // next to the updater is started.
  if (!socket.empty() && platform::send_command_socket_line(socket, "command 210")) {
    return 0;
  }
  const std::string self = own_executable_path(config);
  if (self.empty()) {
    show_updater_error(ui, std::string(kLaunchedAutomatically) +
                               "\n\nPlease open VANTOR PELMO RIP and use Settings > Update.");
    return 2;
  }
  // Only a regular file named pelmo_rip_gui beside the updater is started; fs::status follows
  // links.
  const fs::path candidate = fs::path(self).parent_path() / "pelmo_rip_gui";
  std::error_code ec;
  if (fs::status(candidate, ec).type() != fs::file_type::regular) {
    show_updater_error(ui, std::string(kLaunchedAutomatically) +
                               "\n\nCannot find pelmo_rip_gui next to the updater. Please open "
                               "VANTOR PELMO RIP and use Settings > Update.");
    return 2;
  }
  std::string error;
  if (start_process(candidate.string(), "--show-update-status", &error)) {
    return 0;
  }
  show_updater_error(ui, error.empty() ? "Cannot open VANTOR PELMO RIP update window." : error);
  return 2;
}

int run_updater(const std::vector<std::string> &arguments, UpdaterUi *ui,
                const UpdaterConfig &config) {
  // Only the program name is present, so no install was requested.
  if (arguments.size() < 2) {
    return run_without_arguments(ui, config);
  }
  if (const std::optional<int> code = run_updater_usage_mode(arguments, std::cout, std::cerr)) {
    return *code;
  }
  UpdaterLaunchRequest request;
  std::string pid_text;
  std::string size_text;
  // Each argument is matched against the keys in order and fills the first one with a non-empty
  // value. A repeated key overwrites, so "--pid=1 --pid=2" leaves 2.
  const std::pair<const char *, std::string *> keys[] = {
      {"--pid", &pid_text},
      {"--download-url", &request.download_url},
      {"--fallback-download-url", &request.fallback_download_url},
      {"--sha256", &request.sha256},
      {"--size-bytes", &size_text},
      {"--target-dir", &request.target_dir},
      {"--restart-exe", &request.restart_exe},
      {"--restart-args", &request.restart_args}};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    for (const auto &[key, field] : keys) {
      std::string value = read_option_value(arguments[i], key);
      if (!value.empty()) {
        *field = std::move(value);
        break;
      }
    }
  }
  // strtoul yields 0 for text without leading digits, and for a missing --pid.
  request.pid = static_cast<std::uint32_t>(std::strtoul(pid_text.c_str(), nullptr, 10));
  std::string error;
  // Without --size-bytes the size stays 0, which download_update_package takes as no declared
  // size.
  if (!size_text.empty() && !parse_package_size(size_text, request.size_bytes)) {
    show_updater_error(ui, "Update package size must be a whole number of bytes: " + size_text);
    return 2;
  }
  // Validation runs before anything is traced or written.
  if (!validate_updater_launch_request(request, config.allowed_hosts, &error)) {
    show_updater_error(ui, error.empty() ? "Updater arguments are invalid." : error);
    return 2;
  }
  // The run's record goes to the settings folder; the working folder never stands in for it.
  if (const std::string missing = settings_folder_missing_reason(); !missing.empty()) {
    show_updater_error(ui, "Cannot run the update: " + missing + ".");
    return 2;
  }
  // An install that a crash interrupted is finished before anything else.
  const UpdateRecovery recovery = recover_interrupted_update(request.target_dir, config.file_ops);
  // Only busy and failed stop the run; any other outcome goes on to the update.
  if (recovery.outcome == UpdateRecoveryOutcome::busy ||
      recovery.outcome == UpdateRecoveryOutcome::failed) {
    show_updater_error(ui, recovery.message);
    return 2;
  }
  return run_update_sequence(request, ui, config);
}

int run_update_sequence(const UpdaterLaunchRequest &request, UpdaterUi *ui,
                        const UpdaterConfig &config) {
  UpdaterProgressWindow window(ui);
  // Without an injected FileOps, the real file system is used for every removal and copy below.
  FileOps &ops = config.file_ops != nullptr ? *config.file_ops : real_file_ops();
  append_update_trace_event(
      "updater_run_start",
      {{"pid", std::to_string(request.pid)},
       {"download_url", strip_url_query(request.download_url)},
       {"fallback_download_url", strip_url_query(request.fallback_download_url)},
       {"target_dir", request.target_dir},
       {"restart_exe", request.restart_exe},
       {"trace_log_path", resolve_update_trace_log_path()}});
  // The window is shown before leftovers are removed, so progress is visible during that cleanup.
  window.set_stage("Preparing update...", "Creating temporary workspace.", 0);
  remove_leftovers(request, config);
  const std::string workspace = create_updater_workspace(config);
  if (workspace.empty()) {
    return fail_with_updater_error(window, "Cannot create updater temp directory.");
  }
  // Every way out but success drops the package and the staging folder.
  struct FailedRunCleanup {
    std::string workspace;
    FileOps &ops;
    ~FailedRunCleanup() { discard_failed_workspace(workspace, ops); }
  } cleanup{workspace, ops};
  const std::string package = (fs::path(workspace) / "update_package.zip").string();
  const std::string stage = (fs::path(workspace) / "stage").string();
  std::string selected_url = request.download_url;
  // A fallback equal to the primary URL does not count: the same source would only be downloaded
  // twice.
  const bool fallback_available = !request.fallback_download_url.empty() &&
                                  request.fallback_download_url != request.download_url;

  std::string error;
  DownloadResult primary;
  bool use_fallback = false;
  // A download that succeeds must still pass the checksum. On a checksum failure with a fallback,
  // the bad file is removed and the fallback is tried; without a fallback the run ends.
  if (download_update_package(request.download_url, package, "primary", primary, &error, &window,
                              config, request.size_bytes)) {
    if (!verify_package_checksum_stage(&window, request, package, &error, "primary")) {
      if (!fallback_available) {
        return fail_with_updater_error(window, "Update checksum validation failed: " + error);
      }
      append_update_trace_event(
          "checksum_primary_fail",
          {{"error", error}, {"bytes_downloaded", std::to_string(primary.bytes_downloaded)}});
      remove_or_trace(ops, package, "failed package");
      window.set_stage("Primary package failed verification.", "Trying RF fallback download.", 0);
      use_fallback = true;
    }
  } else {
    append_update_trace_event("download_primary_fail", failure_fields(primary));
    // A failed download moves to the fallback only when one exists and should_try_fallback accepts
    // the result.
    if (!fallback_available || !should_try_fallback(primary)) {
      return fail_with_updater_error(window, "Update download failed: " + error);
    }
    use_fallback = true;
  }
  if (use_fallback) {
    DownloadResult fallback;
    // The fallback writes to the same package path.
    if (!download_update_package(request.fallback_download_url, package, "rf_fallback", fallback,
                                 &error, &window, config, request.size_bytes)) {
      append_update_trace_event("download_fallback_fail", failure_fields(fallback));
      return fail_with_updater_error(window,
                                     "Update download failed on primary and RF fallback: " + error);
    }
    // selected_url now names the fallback, which the format check and the manual-install link then
    // use.
    selected_url = request.fallback_download_url;
    if (!verify_package_checksum_stage(&window, request, package, &error, "rf_fallback")) {
      return fail_with_updater_error(window,
                                     "Update checksum validation failed on RF fallback: " + error);
    }
    append_update_trace_event(
        "download_fallback_ok",
        {{"selected_url", strip_url_query(selected_url)},
         {"bytes_downloaded", std::to_string(fallback.bytes_downloaded)},
         {"elapsed_ms", std::to_string(fallback.elapsed_ms)},
         {"avg_throughput_bps", std::to_string(fallback.avg_throughput_bps)}});
  }
  append_update_trace_event("download_selected", {{"selected_url", strip_url_query(selected_url)}});

  // Either a URL ending in ".zip" or a file starting with the ZIP signature is enough.
  if (!package_has_zip_extension(selected_url) && !package_has_zip_signature(package)) {
    return fail_with_updater_error(
        window, "Unsupported update package format. Only .zip packages are supported.");
  }
  window.set_stage("Extracting update package...",
                   "Unpacking files into a temporary staging folder.", 100);
  append_update_trace_event("extract_start", {{"package", package}, {"stage_dir", stage}});
  // Extraction screens the entries first and replaces the stage folder only when every entry was
  // written.
  if (!extract_zip_to_directory(package, stage, &error, &ops)) {
    append_update_trace_event("extract_fail", {{"error", error}});
    return fail_with_updater_error(window, "Cannot extract update package: " + error);
  }
  std::string payload_root;
  // payload_root is either the stage folder itself or its single wrapper folder.
  if (!resolve_package_payload_root(stage, payload_root, &error)) {
    append_update_trace_event("extract_fail",
                              {{"error", error}, {"reason", "package_layout_contract"}});
    return fail_with_updater_error(window, "Update package contract validation failed: " + error);
  }
  append_update_trace_event("extract_ok", {{"payload_root", payload_root}});

  // Self-update: only when the running updater is the installed one.
  std::string staged_copy;
  std::string updater_target;
  {
    // A new updater is staged only when the package carries pelmo_updater and the installed
    // pelmo_updater, resolved by weakly_canonical, is the running executable. An updater run from
    // any other path is not replaced.
    const fs::path source = fs::path(payload_root) / "pelmo_updater";
    const fs::path target = fs::path(request.target_dir) / "pelmo_updater";
    std::error_code ec;
    const bool source_exists = fs::exists(source, ec) && !ec;
    const std::string self = own_executable_path(config);
    const fs::path target_canonical = fs::weakly_canonical(target, ec);
    if (source_exists && !self.empty() && !ec && target_canonical.string() == self) {
      updater_target = target.string();
      staged_copy = (fs::path(request.target_dir) / kStagedUpdaterName).string();
      // The copy is made next to the target under kStagedUpdaterName with mode 0755. A non-zero
      // code is reported with its generic error message.
      const int code = ops.copy(source.string(), staged_copy, true, 0755);
      if (code != 0) {
        return fail_with_updater_error(
            window, "Cannot stage deferred updater self-update copy: target='" + staged_copy +
                        "', code=" + std::to_string(code) + ", message='" +
                        std::generic_category().message(code) + "'.");
      }
    }
  }

  window.set_stage("Waiting for application to close...",
                   "The updater will continue automatically.", 100);
  // Files are replaced only after the desktop program has exited. Running out of
  // config.main_exit_timeout ends the run.
  if (!wait_for_process_exit(request.pid, config.main_exit_timeout, &error, &window)) {
    append_update_trace_event("apply_wait_main_process_fail",
                              {{"error", error}, {"pid", std::to_string(request.pid)}});
    return fail_with_updater_error(window, error);
  }

  window.set_stage("Installing update...", "Replacing application files safely.", 100);
  append_update_trace_event("apply_start",
                            {{"payload_root", payload_root}, {"target_dir", request.target_dir}});
  // Whatever the outcome of apply_staged_update, the Force close button is withdrawn right after
  // it.
  const bool applied =
      apply_staged_update(payload_root, request.target_dir, request.pid, &window, &error, config);
  window.set_force_close_available(false);
  if (!applied) {
    // A failed apply removes the staged updater copy, so it is not left in the installation
    // folder.
    if (!staged_copy.empty()) {
      remove_or_trace(ops, staged_copy, "staged updater");
    }
    append_update_trace_event("apply_fail", {{"error", error}, {"target_dir", request.target_dir}});
    // The selected URL is offered as the manual-install link.
    return fail_with_apply_failure_dialog(window, "Cannot apply update safely: " + error,
                                          selected_url);
  }
  append_update_trace_event("apply_ok", {{"target_dir", request.target_dir}});

  // Replacing the running updater is handed to replace_updater_deferred with the staged copy. On
  // failure the copy is removed and the run fails even though the files were already applied.
  if (!staged_copy.empty() && !updater_target.empty()) {
    if (!replace_updater_deferred(staged_copy, updater_target, &error, &ops)) {
      remove_or_trace(ops, staged_copy, "staged updater");
      append_update_trace_event("apply_fail",
                                {{"error", error}, {"reason", "deferred_self_replace"}});
      return fail_with_updater_error(window, "Cannot schedule updater self-update: " + error);
    }
  }

  window.set_stage("Restarting application...", "Update installed. Launching VANTOR PELMO RIP.",
                   100);
  append_update_trace_event("restart_start", {{"restart_exe", request.restart_exe},
                                              {"restart_args", request.restart_args}});
  // The program is restarted before the workspace is removed. A failed start ends the run, and the
  // guard discards the workspace.
  if (!start_process(request.restart_exe, request.restart_args, &error)) {
    append_update_trace_event("restart_fail",
                              {{"error", error}, {"restart_exe", request.restart_exe}});
    return fail_with_updater_error(window, error);
  }
  append_update_trace_event("restart_ok", {{"restart_exe", request.restart_exe}});
  // On success the window closes and the workspace is removed directly. The guard's destructor
  // still runs on return, now with an empty path.
  window.destroy();
  remove_or_trace(ops, workspace, "workspace");
  cleanup.workspace.clear();
  // The folder the desktop program staged this updater in is no longer needed by anyone.
  if (!remove_own_launch_folder(own_executable_path(config), config.temp_folder, &error)) {
    append_update_trace_event("launch_folder_cleanup_fail", {{"error", error}});
  }
  return 0;
}

} // namespace pelmo
