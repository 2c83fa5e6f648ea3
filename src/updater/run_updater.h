#pragma once

// The updater's entry: the command line, the start without options, and the run sequence from
// the download to the restart. Every failure ends with exit code 2 and one message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "updater/updater_config.h"

namespace pelmo {

class UpdaterUi;
class UpdaterProgressWindow;
struct UpdaterLaunchRequest;

// What the command line alone decides, before any window: the version JSON or the usage on
// `out` (exit 0), or an unknown option and the usage on `err` (exit 2). None for a run.
std::optional<int> run_updater_usage_mode(const std::vector<std::string> &arguments,
                                          std::ostream &out, std::ostream &err);

// The value of "key=value" when the argument starts with `key` and "="; empty otherwise.
std::string read_option_value(const std::string &argument, const std::string &key);

int run_updater(const std::vector<std::string> &arguments, UpdaterUi *ui,
                const UpdaterConfig &config = {});
int run_without_arguments(UpdaterUi *ui, const UpdaterConfig &config = {});
int run_update_sequence(const UpdaterLaunchRequest &request, UpdaterUi *ui,
                        const UpdaterConfig &config = {});

bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout, std::string *error,
                           UpdaterProgressWindow *pump_window);

// The desktop program's command socket of this settings folder (settings_command_socket_path).
std::string desktop_command_socket_path();

} // namespace pelmo
