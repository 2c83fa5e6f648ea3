#pragma once

// The desktop program's project: the job list, the sheet preview, the nest layout refresh and
// the main-window commands, joined to the shell's services and to each other.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/main_commands.h"
#include "gui/shell/nest_relayout.h"
#include "gui/shell/program_dialogs.h"
#include "gui/shell/project_services.h"
#include "gui/window/job_list_window.h"
#include "gui/window/preview_pane.h"
#include "gui/window/shell_app.h"

namespace pelmo {

class ProgramWiring final : public ProjectShellServices, public HotFolderCallsRelay {
public:
  // `planner` lays out a file's repeated copies (the RIP queue's, so the preview shows what prints).
  ProgramWiring(ShellState &state, CopiesPlanner planner);
  ~ProgramWiring() override;
  ProgramWiring(const ProgramWiring &) = delete;
  ProgramWiring &operator=(const ProgramWiring &) = delete;

  // The shell's services, handed to ShellApp before it opens.
  ShellServices &shell_services() { return *this; }
  // After the shell's window opened: creates the list, the preview and the commands.
  void open(ShellApp &app);
  // After the window was destroyed and before the ShellApp goes: frees the preview's bitmaps,
  // the thumbnails and the caches.
  void close();

  JobListWindow &list() { return *list_; }
  PreviewPane &pane() { return *pane_; }
  MainCommands &commands() { return *commands_; }
  NestRelayout &relayout() { return relayout_; }
  // Every dialog of the program: install a family's dialogs here in place of its stand-in.
  ProgramDialogs &dialogs() { return dialogs_; }

  // ShellServices
  void handle_event(UiEvent &event) override;
  void run_menu_command(MenuCommand command) override;
  void preview_zoom(MenuCommand command) override;
  PageDialogResult show_linearization_dialog(bool draft, RipSettings &copy) override;
  PageDialogResult show_output_dialog(OutputDialogSettings &settings) override;
  PageDialogResult show_performance_dialog(RipPerformanceSettings &working) override;
  void show_update_status_dialog() override;
  PageDialogResult run_linearization_wizard() override;
  PageDialogResult show_hot_folder_dialog(const HotFolderSettings &input,
                                          HotFolderSettings &output) override;

  // ProjectServices
  void relayout_nest(ProjectState &project, NestEntry &nest) override;
  void forget_file_previews(const std::string &file_id) override;
  void render_nest_sheet_bitmaps(NestEntry &nest) override;
  void forget_nest(const std::string &nest_id) override;
  PageDialogResult edit_size(const EditSizeRequest &request, EditSizeResult &result) override;
  void file_override_dialog(const std::string &file_id) override;
  void nest_override_dialog(const std::string &nest_id) override;
  void loose_file_menu(const std::string &file_id, Point point) override;
  std::vector<ListJobProgress> running_jobs() override;
  // The shell's ask as well as the list's: both bases name it.
  void persist_hotfolder_runtime_state() override {
    HotFolderCallsRelay::persist_hotfolder_runtime_state();
  }

  // Where the list's hot-folder calls go (the hot folder of the desktop program); none: nowhere.
  void set_hot_folder_hooks(ProjectServices *hooks) { relay_hot_folder_calls(hooks); }

  // Where the What's New command reads the running build's notes; none: no notes.
  void set_release_notes_source(
      std::function<bool(UiLanguage, ReleaseNotesText &, std::string &)> source) {
    release_notes_source_ = std::move(source);
  }

  // Where the list reads the progress of running jobs (the RIP queue).
  void set_running_jobs_source(std::function<std::vector<ListJobProgress>()> source) {
    running_jobs_source_ = std::move(source);
  }

private:
  ShellState &state_;
  CopiesPlanner planner_;
  ShellApp *app_ = nullptr;
  NestRelayout relayout_;
  ProgramDialogs dialogs_;
  std::unique_ptr<JobListWindow> list_;
  std::unique_ptr<PreviewPane> pane_;
  std::unique_ptr<MainCommands> commands_;
  Point menu_point_{};
  std::function<std::vector<ListJobProgress>()> running_jobs_source_;
  std::function<bool(UiLanguage, ReleaseNotesText &, std::string &)> release_notes_source_;
};

} // namespace pelmo
