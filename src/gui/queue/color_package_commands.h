#pragma once

// The Color menu's package commands: colour-config and linearization packages exported from
// and imported into the running settings, which are then saved.

#include <functional>
#include <string>

#include "gui/queue/queue_project.h"
#include "gui/shell/menu_commands.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

struct SettingsSavers {
  std::function<bool(const JobSettings &)> job;
  std::function<bool(const IccSettings &)> icc;
  std::function<bool(const RipSettings &)> rip;
  static SettingsSavers files(); // job_settings.json, icc_settings.json, settings.json
};

struct ColorPackageEnvironment {
  ShellState &state;
  UiPort &port;
  QueueProject &project;
  SettingsSavers savers = SettingsSavers::files();
};

class ColorPackageCommands {
public:
  explicit ColorPackageCommands(ColorPackageEnvironment env) : env_(std::move(env)) {}

  void export_color_config_package();
  void import_color_config_package();
  void export_linearization_package();
  void import_linearization_package();
  // The package export and import commands; false for any other command.
  bool run_command(MenuCommand command);

private:
  void set_status(const std::string &text);
  void log(const std::string &line) const;

  ColorPackageEnvironment env_;
};

} // namespace pelmo
