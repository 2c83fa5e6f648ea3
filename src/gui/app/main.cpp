// The desktop program: version mode and the probes run before the toolkit; an ordinary start
// needs a display.

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "gui/queue/pipeline_job_runner.h"
#include "gui/queue/queue_services.h"
#include "gui/shell/program_entry.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/shell_app.h"
#include "gui/window/web_page_channel.h"

int main(int argc, char **argv) {
  using namespace pelmo;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const GuiArguments args = parse_gui_arguments(arguments);
  if (is_version_mode(args)) {
    return run_version_mode(args);
  }
  if (args.probe_page || args.probe_persistence) {
    StandInFilenameCopiesProbes probes;
    ShellState probe_state;
    return args.probe_page ? run_page_probe(probes)
                           : run_persistence_probe(probes, current_ui_language(probe_state));
  }
  std::string error;
  if (!platform::toolkit_start(&error)) {
    std::fprintf(stderr, "pelmo_rip_gui: %s\n", error.c_str());
    return 1;
  }
  ShellState state;
  state.screen_dpi = platform::screen_font_dpi();
  load_shell_settings(state);
  PageHost pages(std::string_view(reinterpret_cast<const char *>(ui_asset_archive_data()),
                                  ui_asset_archive_size()));
  install_app_scheme(pages);

  ShellServices fallback;
  ManagerUpdateService updates;
  EmptyQueueProject project;
  QueueHotFolder hot_folder;
  PipelineJobRunner runner;
  QueueServices services(state, fallback, updates, runner, project, hot_folder);
  ShellApp app(state, services, updates, BackgroundTasks::process_pool());
  services.attach(app, app.controller());
  app.open(command_socket_path(), args.show_update_status);
  services.update_commands()->show_whats_new_after_update();
  app.run();
  return 0;
}
