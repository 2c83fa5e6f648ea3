// The desktop program: version mode and the probes run before the toolkit; an ordinary start
// needs a display.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "foundation/thread_pool.h"
#include "gui/app/hotfolder_wiring.h"
#include "gui/dialogs/linearization/linearization_dialogs.h"
#include "gui/queue/job_list_project.h"
#include "gui/queue/pipeline_job_runner.h"
#include "gui/queue/queue_services.h"
#include "gui/queue/repeated_copies.h"
#include "gui/shell/background_check.h"
#include "gui/shell/program_entry.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/program_wiring.h"
#include "gui/window/shell_app.h"
#include "gui/window/web_page_channel.h"
#include "update/pre_rip_guard.h"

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

  // The queue handles its commands and messages, then the hot folder its own, then the
  // project's services the rest.
  ProgramWiring wiring(state, [](const FileEntry &file, const JobSettings &settings,
                                 NestingResult &layout, std::string &plan_error) {
    return plan_repeated_copies_sheet(file, settings, layout, &plan_error);
  });
  ManagerUpdateService updates;
  PipelineJobRunner runner;
  LateShellServices window_services(wiring.shell_services());
  ShellApp app(state, window_services, updates, BackgroundTasks::process_pool());
  ProgramHotFolderProject list_project;
  HotFolderGui hot_folder(HotFolderGuiEnvironment{
      state, app, list_project, updates, app.controller().update_lock(), hotfolder_unix_now, {}});
  HotFolderShellServices hot_folder_services(hot_folder, wiring.shell_services());
  QueueServices services(state, hot_folder_services, updates, runner, hot_folder);
  window_services.retarget(services);
  HotFolderListHooks list_hooks(hot_folder, list_project);
  wiring.set_hot_folder_hooks(&list_hooks);

  // Before the window: what killed saves left, the hot folder's settings and journal, history,
  // saved state, old imports.
  remove_orphaned_settings_temp_files();
  hot_folder.load_settings_and_journal();
  hot_folder.load_hotfolder_history_at_startup();
  hot_folder.restore_hotfolder_runtime_state();
  hot_folder.prune_managed_imports({}, "startup");

  app.open(command_socket_path(), args.show_update_status);
  wiring.open(app);
  wiring.dialogs().install(make_linearization_dialogs(
      app.dialogs(), state, app,
      [&window_services](const RipSettings &settings) {
        return window_services.save_rip_settings(settings);
      },
      [&state, &updates, &app] {
        const UpdateSnapshot snapshot =
            checked_update_snapshot(updates, app.controller().update_lock());
        const PreRipGuardResult guard =
            evaluate_pre_rip_guard(snapshot.detail, current_ui_language(state));
        return guard.allowed ? std::string() : format_pre_rip_guard_log(guard);
      }));
  wiring.set_running_jobs_source([&services] {
    return services.queue() != nullptr ? list_job_progress(*services.queue())
                                       : std::vector<ListJobProgress>{};
  });
  list_project.bind(std::make_unique<JobListProject>(wiring.list().project(),
                                                     wiring.list().controller(), wiring.list()));
  HotFolderProjectLink queue_project(list_project, hot_folder);
  services.attach(app, app.controller(), queue_project);
  hot_folder.attach(services.queue(), services.sender());
  services.update_commands()->show_whats_new_after_update();
  app.run();
  wiring.set_hot_folder_hooks(nullptr);
  list_project.bind(nullptr);
  wiring.close();
  return 0;
}
