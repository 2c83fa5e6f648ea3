#pragma once

// The desktop program's start: the switches, version mode (no toolkit, no display needed), the
// two page probes, and loading what the ordinary start needs before the window exists.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/logger.h"
#include "gui/shell/shell_state.h"
#include "platform/file_lock.h"
#include "settings/filename_copies.h"

namespace pelmo {

struct GuiArguments {
  bool print_version = false;
  std::string version_path;
  bool probe_page = false;
  bool probe_persistence = false;
  bool show_update_status = false;
  bool help = false;          // "--help" or "-h"
  std::string unknown_option; // the first unknown argument that starts with '-'
  bool option_needs_value = false; // unknown_option lacks its value (a path)
};

// Arguments after the program name; unknown ones that do not start with '-' are ignored.
// "--write-app-version-json" without a path (last, or before an empty argument) counts as an
// unknown option.
GuiArguments parse_gui_arguments(const std::vector<std::string> &arguments);
bool is_version_mode(const GuiArguments &arguments);

// "--help": the usage on standard output, 0. An unknown option: its name and the usage on
// standard error, 2. Otherwise none: the program goes on.
std::optional<int> run_usage_mode(const GuiArguments &arguments, std::FILE *out = stdout,
                                  std::FILE *err = stderr);

// Without a settings folder: the reason on `err`, 1. Otherwise none: the program goes on.
std::optional<int> refuse_without_settings_folder(std::FILE *err = stderr);

// Write the text and one "\n" to standard output or standard error; errors are ignored.
void write_stdout(const std::string &text);
void write_stderr(const std::string &text);

// Prints and/or writes the version JSON (through an atomic replace); 1 when the file could not
// be written (its folder is never made), with what failed said through `complain`.
int run_version_mode(const GuiArguments &arguments,
                     const std::function<void(const std::string &)> &print = write_stdout,
                     const std::function<void(const std::string &)> &complain = write_stderr);

// The page-side halves of the probes belong to the Filename Copies dialog.
struct PageProbeReport {
  bool ok = false;
  std::string details;
  std::string model_json;
};

class FilenameCopiesProbes {
public:
  virtual ~FilenameCopiesProbes() = default;
  virtual PageProbeReport page_probe() = 0;
  // Runs the scripted dialog on `settings`; the model it returned in `model_json`.
  virtual PageProbeReport dialog_probe(const FilenameCopiesSettings &settings,
                                       UiLanguage language) = 0;
  virtual PageProbeReport reload_page_probe(const FilenameCopiesSettings &settings,
                                            UiLanguage language) = 0;
};

// Each prints its JSON report and returns the exit code.
int run_page_probe(FilenameCopiesProbes &probes,
                   const std::function<void(const std::string &)> &print = write_stdout);
int run_persistence_probe(FilenameCopiesProbes &probes, UiLanguage language,
                          const std::function<void(const std::string &)> &print = write_stdout);
// A probe that could not begin (no display): its failed report; returns 1.
int report_failed_probe(const std::string &details,
                        const std::function<void(const std::string &)> &print = write_stdout);

// Keeps what is logged during its lifetime in `lines` as well as on the console, for the log
// panel that does not exist yet. One at a time: two would each echo every line.
class StartupLogCapture {
public:
  explicit StartupLogCapture(std::vector<std::string> &lines);
  StartupLogCapture(const StartupLogCapture &) = delete;
  StartupLogCapture &operator=(const StartupLogCapture &) = delete;

private:
  std::shared_ptr<std::mutex> lines_mutex_ = std::make_shared<std::mutex>();
  ScopedLogSink sink_;
};

// Start-up loading into the state (settings, language, job settings, their sync); what the
// loaders log is kept in `state.startup_log_lines` too.
void load_shell_settings(ShellState &state);

// The command socket of this settings folder (settings_command_socket_path).
std::string command_socket_path();

// The socket line that asks the running program to come to the front.
inline constexpr const char *kBringToFrontSocketLine = "command front";

// "PELMO_RIP_Main.lock" in the settings folder; empty when there is no settings folder.
std::string program_lock_path();

struct ProgramLockOutcome {
  bool first = true; // this program holds the lock (or none could be made) and goes on
  int exit_code = 0; // for a program that ends
  std::string message;
};

// How long a second program waits for the first to listen: the first takes its lock at once
// but opens its command socket only once its window is built.
struct ProgramHandOverWait {
  std::chrono::milliseconds limit{10000};
  std::chrono::milliseconds step{100};
  // Called before each further attempt, with its number (2, 3, ...); empty in the program.
  std::function<void(int attempt)> before_retry;
};

// One desktop program serves a settings folder: its hot folder, queue and state files. The
// program that finds the lock held hands its request to the holder over the command socket
// ("command 210" with --show-update-status, else the request to come to the front) and ends:
// exit 0 when the holder took it, 1 when it could not be reached within `wait`. While nothing
// listens yet it tries again; a holder that ends meanwhile leaves this program the first. A
// lock that cannot be made at all lets the program go on, with a message that says so.
ProgramLockOutcome take_program_lock(platform::ExclusiveFileLock &lock,
                                     const GuiArguments &arguments, const std::string &socket_path,
                                     const ProgramHandOverWait &wait = {});

} // namespace pelmo
