#pragma once

// The desktop program's start: the switches, version mode (no toolkit, no display needed), the
// two page probes, and loading what the ordinary start needs before the window exists.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
};

// Arguments after the program name; unknown ones are ignored.
GuiArguments parse_gui_arguments(const std::vector<std::string> &arguments);
bool is_version_mode(const GuiArguments &arguments);

// Writes the text and one "\n" to standard output; errors are ignored.
void write_stdout(const std::string &text);

// Prints and/or writes the version JSON; 1 when the file could not be written.
int run_version_mode(const GuiArguments &arguments,
                     const std::function<void(const std::string &)> &print = write_stdout);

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

// Start-up loading into the state (settings, language, job settings, their sync).
void load_shell_settings(ShellState &state);

// The command socket's path: "$XDG_RUNTIME_DIR/PELMO_RIP_Main.sock", else the settings folder.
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
// One desktop program serves a settings folder: its hot folder, queue and state files. The
// program that finds the lock held hands its request to the holder over the command socket
// ("command 210" with --show-update-status, else the request to come to the front) and ends:
// exit 0 when the holder took it, 1 when it could not be reached. A lock that cannot be made at
// all lets the program go on, with a message that says so.
ProgramLockOutcome take_program_lock(platform::ExclusiveFileLock &lock,
                                     const GuiArguments &arguments, const std::string &socket_path);

} // namespace pelmo
