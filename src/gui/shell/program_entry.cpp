/*
 * Decides, before any window exists, how the desktop program runs. It parses the switches into
 * GuiArguments, and the usage, version and probe modes each print a result and return an exit
 * code. The version JSON is written with an atomic replace. The persistence probe round-trips
 * filename-copies settings through a file in a private temporary folder and checks them against
 * the dialog's model. An ordinary start loads its settings while StartupLogCapture keeps the log
 * lines, and take_program_lock either keeps this program as the first for its settings folder or
 * passes its request to the running holder over the command socket.
 */
#include "gui/shell/program_entry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "foundation/build_info.h"
#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "platform/command_socket.h"
#include "platform/file_system.h"
#include "platform/private_temp_folder.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"

namespace pelmo {

// Example: {"--write-app-version-json", "-x"} takes "-x" as the path, because any non-empty next
// argument is consumed. A lone "-" is neither used nor treated as unknown.
GuiArguments parse_gui_arguments(const std::vector<std::string> &arguments) {
  GuiArguments out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &a = arguments[i];
    if (a == "--print-app-version-json") {
      out.print_version = true;
    } else if (a == "--write-app-version-json") {
      if (i + 1 < arguments.size() && !arguments[i + 1].empty()) {
        // The ++i consumes the path, so it is never read as an option in its own right.
        out.version_path = arguments[++i];
      } else if (out.unknown_option.empty()) {
        // Taken for an ordinary start, it would start the whole program.
        out.unknown_option = a;
        out.option_needs_value = true;
      }
    } else if (a == "--probe-filename-copies-sciter-json") {
      out.probe_page = true;
    } else if (a == "--probe-filename-copies-full-persistence-json") {
      out.probe_persistence = true;
    } else if (a == "--show-update-status") {
      out.show_update_status = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a.size() > 1 && a[0] == '-' && out.unknown_option.empty()) {
      out.unknown_option = a;
    }
  }
  return out;
}

std::optional<int> run_usage_mode(const GuiArguments &arguments, std::FILE *out, std::FILE *err) {
  static constexpr const char *kUsage =
      "Usage: pelmo_rip_gui [--show-update-status]\n"
      "       pelmo_rip_gui --print-app-version-json | --write-app-version-json <path>\n"
      "       pelmo_rip_gui --help\n"
      "\n"
      "  --show-update-status      open the Update Status dialog once the window is up\n"
      "  --print-app-version-json  print the build identity as JSON and exit\n"
      "  --write-app-version-json  write the build identity as JSON to <path> and exit\n"
      "  --help, -h                show this text and exit\n";
  // Help is checked first, so "--help --bogus" still prints the usage and exits 0.
  if (arguments.help) {
    std::fputs(kUsage, out);
    std::fflush(out);
    return 0;
  }
  if (!arguments.unknown_option.empty()) {
    // Example: a trailing --write-app-version-json gives "pelmo_rip_gui: a path must follow
    // --write-app-version-json", a newline, then the usage.
    std::fprintf(err, "pelmo_rip_gui: %s %s\n%s",
                 arguments.option_needs_value ? "a path must follow" : "unknown option",
                 arguments.unknown_option.c_str(), kUsage);
    std::fflush(err);
    return 2;
  }
  return std::nullopt;
}

bool is_version_mode(const GuiArguments &arguments) {
  // Either switch alone selects version mode; with both, the JSON is printed and also written.
  return arguments.print_version || !arguments.version_path.empty();
}

void write_stdout(const std::string &text) {
  // Writing by length keeps embedded NUL bytes. The newline and the flush make each call one
  // complete, visible line.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void write_stderr(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

int run_version_mode(const GuiArguments &arguments,
                     const std::function<void(const std::string &)> &print,
                     const std::function<void(const std::string &)> &complain) {
  const std::string text = app_version_json();
  if (arguments.print_version) {
    print(text);
  }
  if (!arguments.version_path.empty()) {
    // The file goes into a folder that is there; a mistyped folder is not made.
    std::filesystem::path folder = std::filesystem::path(arguments.version_path).parent_path();
    std::error_code ec;
    // A bare file name has an empty parent, which is checked as the current directory.
    if (!std::filesystem::is_directory(folder.empty() ? "." : folder, ec)) {
      complain("pelmo_rip_gui: cannot write " + arguments.version_path + ": the folder '" +
               folder.string() + "' does not exist");
      return 1;
    }
    std::string error;
    if (!write_file_atomic(arguments.version_path, text, &error)) {
      complain("pelmo_rip_gui: cannot write " + arguments.version_path + ": " + error);
      return 1;
    }
  }
  return 0;
}

std::optional<int> refuse_without_settings_folder(std::FILE *err) {
  // An empty reason means the settings folder can be used.
  const std::string missing = settings_folder_missing_reason();
  if (missing.empty()) {
    return std::nullopt;
  }
  std::fprintf(err, "pelmo_rip_gui: %s\n", missing.c_str());
  std::fflush(err);
  return 1;
}

int run_page_probe(FilenameCopiesProbes &probes,
                   const std::function<void(const std::string &)> &print) {
  const PageProbeReport report = probes.page_probe();
  nlohmann::json out = {{"ok", report.ok}, {"details", report.details}};
  // With allow_exceptions set to false, a malformed model does not throw here.
  if (!report.model_json.empty()) {
    out["model"] = nlohmann::json::parse(report.model_json, nullptr, false);
  }
  // error_handler_t::replace turns invalid UTF-8 into U+FFFD, where dump would otherwise throw.
  print(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return report.ok ? 0 : 1;
}

int report_failed_probe(const std::string &details,
                        const std::function<void(const std::string &)> &print) {
  const nlohmann::json report = {{"ok", false}, {"details", details}};
  print(report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return 1;
}

int run_persistence_probe(FilenameCopiesProbes &probes, UiLanguage language,
                          const std::function<void(const std::string &)> &print) {
  // The report starts as a failure, so after any throw below ok stays false and only details
  // changes.
  nlohmann::json report = {{"ok", false}, {"details", ""}};
  const auto to_json = [](const PageProbeReport &r) {
    return nlohmann::json{{"ok", r.ok}, {"details", r.details}};
  };
  try {
    std::string folder_error;
    const std::string folder =
        platform::make_private_temp_folder("pelmo_filename_copies_probe_", &folder_error);
    if (folder.empty()) {
      // No private folder for the probe file is a failed first save; the reason goes to the log.
      Logger::instance().error("Filename copies probe: no temporary folder: ", folder_error);
      throw std::runtime_error("initial save_to_file failed");
    }
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const std::string path = folder + "/pelmo_filename_copies_persistence_probe_" +
                             std::to_string(platform::current_process_id()) + "_" +
                             std::to_string(ticks) + ".json";
    // The operator's settings with the probe's filename copies; their own file is never written.
    RipSettings settings = load_rip_settings();
    // These starting values all differ from what the reload check requires: enabled,
    // number_before_marker, and markers copies then batch. A passing probe therefore shows that
    // the dialog's choice was saved and read back.
    settings.filename_copies.enabled = false;
    settings.filename_copies.markers = {"copies"};
    settings.filename_copies.position = FilenameCopiesPosition::marker_before_number;
    if (!save_rip_settings_file(settings, path)) {
      throw std::runtime_error("initial save_to_file failed");
    }
    // Reading back the file just written means the dialog starts from saved values, not from
    // values held in memory.
    settings = load_rip_settings_file(path);
    const PageProbeReport dialog = probes.dialog_probe(settings.filename_copies, language);
    report["dialog_probe"] = to_json(dialog);
    if (!dialog.ok) {
      throw std::runtime_error("dialog probe failed: " + dialog.details);
    }
    // This parse throws on malformed JSON, and at() throws on a missing key. Both are caught
    // below, and their message becomes details.
    const nlohmann::json model = nlohmann::json::parse(dialog.model_json);
    report["dialog_model"] = model;
    settings.filename_copies.enabled = model.at("enabled").get<bool>();
    // Any position string other than number_before_marker maps to marker_before_number.
    settings.filename_copies.position =
        model.at("position").get<std::string>() == "number_before_marker"
            ? FilenameCopiesPosition::number_before_marker
            : FilenameCopiesPosition::marker_before_number;
    settings.filename_copies.markers =
        normalize_filename_copies_markers(model.at("markers").get<std::vector<std::string>>());
    if (!save_rip_settings_file(settings, path)) {
      throw std::runtime_error("post-dialog save_to_file failed");
    }
    const RipSettings reloaded = load_rip_settings_file(path);
    const FilenameCopiesSettings &fc = reloaded.filename_copies;
    report["reloaded"] = {{"enabled", fc.enabled},
                          {"position", filename_copies_position_token(fc.position)},
                          {"markers", fc.markers}};
    // The scripted dialog has to turn copies on, pick number_before_marker and add batch after
    // copies; any other reloaded value fails the probe.
    if (!fc.enabled || fc.position != FilenameCopiesPosition::number_before_marker ||
        fc.markers != std::vector<std::string>{"copies", "batch"}) {
      throw std::runtime_error("reloaded settings did not match dialog model");
    }
    const PageProbeReport again = probes.reload_page_probe(fc, language);
    report["reload_page_probe"] = to_json(again);
    if (!again.ok) {
      throw std::runtime_error("reload page probe failed: " + again.details);
    }
    report["saved_file"] = path;
    std::error_code ec;
    // The folder is removed only on this path, so a probe that throws above leaves its folder and
    // file behind.
    std::filesystem::remove_all(folder, ec);
    if (ec) {
      // The probe itself passed; only its folder stays behind.
      Logger::instance().warn("Filename copies probe: cannot remove its temporary folder '", folder,
                              "': ", ec.message());
    }
    report["ok"] = true;
    report["details"] = "ok";
  } catch (const std::exception &e) {
    report["details"] = e.what();
  }
  print(report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return report["ok"].get<bool>() ? 0 : 1;
}

// lines_mutex_ is declared before sink_, so the mutex already exists when the lambda copies the
// shared_ptr, and the sink keeps it alive. lines is captured by reference and must outlive the
// capture. The lock covers only the push_back, and the console echo runs outside it.
StartupLogCapture::StartupLogCapture(std::vector<std::string> &lines)
    : sink_([&lines, guard = lines_mutex_](LogLevel, const std::string &line) {
        {
          const std::lock_guard lock(*guard);
          lines.push_back(line);
        }
        write_stdout(line);
      }) {}

void load_shell_settings(ShellState &state) {
  // The capture lasts for this function's scope, so only lines logged by the loaders below reach
  // startup_log_lines.
  const StartupLogCapture capture(state.startup_log_lines);
  state.rip_settings = load_rip_settings();
  state.ui_language = parse_ui_language_setting(state.rip_settings.ui_language);
  // The setting is written back as the code of the parsed language, so the stored value matches
  // ui_language before job settings load.
  state.rip_settings.ui_language = ui_language_code(state.ui_language);
  state.job_settings = load_job_settings(state.rip_settings);
  // Job settings are loaded from rip_settings and then synced back into them, so the two agree
  // once loading is done.
  sync_rip_settings_from_job_settings(state.rip_settings, state.job_settings);
}

std::string command_socket_path() { return settings_command_socket_path(); }

std::string program_lock_path() {
  const std::string folder = settings_directory_utf8();
  return folder.empty() ? std::string() : folder + "/PELMO_RIP_Main.lock";
}

ProgramLockOutcome take_program_lock(platform::ExclusiveFileLock &lock,
                                     const GuiArguments &arguments, const std::string &socket_path,
                                     const ProgramHandOverWait &wait) {
  ProgramLockOutcome outcome;
  const std::string path = program_lock_path();
  // With no lock path the program goes on, with first still true and a message saying why.
  if (path.empty()) {
    outcome.message = "no settings folder to lock; another program may serve it too.";
    return outcome;
  }
  std::error_code ec;
  // A folder that cannot be created likewise lets the program go on, because there is no lock to
  // take.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) {
    outcome.message = "cannot create the settings folder (" + ec.message() +
                      "); another program may serve it too.";
    return outcome;
  }
  // The deadline is fixed once, so all attempts and the answer wait share one limit.
  const auto give_up = std::chrono::steady_clock::now() + wait.limit;
  const std::string line =
      arguments.show_update_status ? std::string("command 210") : kBringToFrontSocketLine;
  std::string reason;
  for (int attempt = 1;; ++attempt) {
    int error = 0;
    switch (lock.take(path, error)) {
    case platform::ExclusiveFileLock::Result::Taken:
      return ProgramLockOutcome{}; // the first, or the holder ended while this one waited
    case platform::ExclusiveFileLock::Result::Failed:
      outcome.message = "cannot lock the settings folder (" + std::to_string(error) + ", " +
                        std::generic_category().message(error) +
                        "); another program may serve it too.";
      return outcome;
    case platform::ExclusiveFileLock::Result::HeldByOther:
      break;
    }
    // From here on this program is the second one, and any return below ends it.
    outcome.first = false;
    bool reached = false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    // A holder that took the connection gets the rest of the wait to answer; asking twice
    // could act twice.
    const int answer_wait = static_cast<int>(std::max<std::int64_t>(1000, left.count()));
    if (!socket_path.empty() &&
        platform::send_command_socket_line(socket_path, line, &reason, &reached, answer_wait)) {
      // exit_code stays 0 and first is false, so the program ends normally.
      outcome.message = "PELMO RIP is already running for this settings folder; the request went "
                        "to it.";
      return outcome;
    }
    // Once a connection was reached, a failed answer ends the attempts instead of asking again.
    // Without a socket path there is nothing to retry.
    if (reached || socket_path.empty() || std::chrono::steady_clock::now() >= give_up) {
      break;
    }
    if (wait.before_retry) {
      // The callback gets the number of the coming attempt, so the first retry passes 2.
      wait.before_retry(attempt + 1);
    }
    std::this_thread::sleep_for(wait.step);
  }
  // Ends with exit 1 and adds the last send error, if there is one.
  outcome.exit_code = 1;
  outcome.message = "PELMO RIP is already running for this settings folder and cannot be reached" +
                    (reason.empty() ? std::string(".") : ": " + reason);
  return outcome;
}

} // namespace pelmo
