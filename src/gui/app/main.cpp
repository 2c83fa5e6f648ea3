// The desktop program: version mode runs before the toolkit; the probes and an ordinary start
// need a display.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "foundation/thread_pool.h"
#include "gui/app/hotfolder_wiring.h"
#include "gui/dialogs/app/app_dialogs.h"
#include "gui/dialogs/app/hotfolder_command.h"
#include "gui/dialogs/linearization/linearization_dialogs.h"
#include "gui/dialogs/performance/performance_dialog.h"
#include "gui/dialogs/settings/filename_copies_probes.h"
#include "gui/dialogs/settings/settings_family.h"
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
#include "gui/window/window_dialog_port.h"
#include "update/pre_rip_guard.h"
#include "update/update_journal.h"
#include "update/update_leftovers.h"

namespace {

std::string_view page_archive() {
  return {reinterpret_cast<const char *>(pelmo::ui_asset_archive_data()),
          pelmo::ui_asset_archive_size()};
}

// The Filename Copies self-tests: the real page in a window that is never mapped, through the
// program's own dialog port; no main window, and nothing loaded into the program.
int run_filename_copies_probe(const pelmo::GuiArguments &args) {
  using namespace pelmo;
  std::string error;
  if (!platform::toolkit_start(&error)) {
    return report_failed_probe("no display: " + error);
  }
  PageHost pages(page_archive());
  install_app_scheme(pages);
  WindowDialogHooks hooks;
  hooks.dpi = platform::screen_font_dpi();
  WindowDialogPort port(std::move(hooks));
  DialogFilenameCopiesProbes probes(port);
  ShellState probe_state;
  return args.probe_page ? run_page_probe(probes)
                         : run_persistence_probe(probes, current_ui_language(probe_state));
}

} // namespace

int main(int argc, char **argv) {
  using namespace pelmo;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const GuiArguments args = parse_gui_arguments(arguments);
  if (const std::optional<int> code = run_usage_mode(args)) {
    return *code;
  }
  if (is_version_mode(args)) {
    return run_version_mode(args);
  }
  if (const std::optional<int> code = refuse_without_settings_folder()) {
    return *code;
  }
  // An update that a crash interrupted is finished (or undone) before anything else; printing
  // the version changes nothing and keeps its output clean. The log panel shows the outcome
  // again once it exists.
  const UpdateRecovery recovery = recover_own_installation();
  log_update_recovery(recovery);
  sweep_ended_update_runs();
  if (args.probe_page || args.probe_persistence) {
    return run_filename_copies_probe(args);
  }
  // Held until the program ends: a second program of this settings folder would serve the same
  // hot folder and print every file twice.
  platform::ExclusiveFileLock program_lock;
  const ProgramLockOutcome start = take_program_lock(program_lock, args, command_socket_path());
  if (!start.message.empty()) {
    std::fprintf(stderr, "pelmo_rip_gui: %s\n", start.message.c_str());
  }
  if (!start.first) {
    return start.exit_code;
  }
  std::string error;
  if (!platform::toolkit_start(&error)) {
    std::fprintf(stderr, "pelmo_rip_gui: %s\n", error.c_str());
    return 1;
  }
  ShellState state;
  state.screen_dpi = platform::screen_font_dpi();
  load_shell_settings(state);
  PageHost pages(page_archive());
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
  // Page dialogs are served from the program's archive.
  app.dialogs().set_page_host(&pages);
  wiring.dialogs().install(std::make_unique<PortSettingsDialogs>(
      app.dialogs(), [&state] { return current_ui_language(state); },
      [&app](const std::string &line) { app.controller().post_ui_log_line(line); }));
  wiring.dialogs().install(std::make_unique<PagePerformanceDialogs>(app.dialogs(), state));
  ProgramHotFolderProject list_project;
  HotFolderGui hot_folder(HotFolderGuiEnvironment{
      state, app, list_project, updates, app.controller().update_lock(), hotfolder_unix_now, {}});
  HotFolderShellServices hot_folder_services(hot_folder, wiring.shell_services());
  QueueServices services(state, hot_folder_services, updates, runner, hot_folder);
  window_services.retarget(services);
  HotFolderListHooks list_hooks(hot_folder, list_project);
  wiring.set_hot_folder_hooks(&list_hooks);

  // Before the window: what killed saves and autotunes left, the hot folder's settings and
  // journal, history, saved state, old imports.
  {
    const StartupLogCapture capture(state.startup_log_lines);
    remove_orphaned_settings_temp_files();
    remove_abandoned_autotune_runs(autotune_temp_root({}));
    hot_folder.load_settings_and_journal();
    hot_folder.load_hotfolder_history_at_startup();
    hot_folder.restore_hotfolder_runtime_state();
    hot_folder.prune_managed_imports({}, "startup");
  }

  // The application dialogs over the window's dialog port.
  wiring.dialogs().install(std::make_unique<AppDialogFamily>(
      app.dialogs(), AppDialogEnvironment{
                         [&state] { return current_ui_language(state); },
                         [&app, &services] {
                           std::lock_guard lock(app.controller().update_lock());
                           return services.update_commands() != nullptr
                                      ? services.update_commands()->build_update_dialog_view_model()
                                      : UpdateDialogViewModel{};
                         },
                         [&hot_folder] { return hotfolder_dialog_callbacks(hot_folder); }}));
  wiring.set_release_notes_source(
      [&services](UiLanguage language, ReleaseNotesText &notes, std::string &reason) {
        return services.update_commands() != nullptr &&
               current_release_notes_text(*services.update_commands(), language, notes, reason);
      });

  app.open(command_socket_path(), args.show_update_status);
  wiring.open(app);
  log_update_recovery(recovery);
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
  services.attach(app, app.controller(), queue_project,
                  [&wiring](const ReleaseNotes &) { wiring.commands().open_whats_new_dialog(); });
  hot_folder.attach(services.queue(), services.sender());
  services.update_commands()->show_whats_new_after_update();
  app.run();
  wiring.set_hot_folder_hooks(nullptr);
  list_project.bind(nullptr);
  wiring.close();
  return 0;
}
