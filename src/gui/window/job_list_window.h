#pragma once

// The job list in the desktop program: the list logic over its toolkit view, beside the shell's
// main window. The shell's services hand it the file results and the Add files command.

#include <memory>

#include "gui/shell/job_list.h"
#include "gui/shell/shell_services.h"
#include "gui/window/shell_app.h"
#include "platform/gtk/job_list_view.h"

namespace pelmo {

class JobListWindow final : public JobListPort {
public:
  // The shell's window must be open.
  JobListWindow(ShellState &state, ShellApp &app, ProjectServices &services,
                JobListController::Submit submit);
  ~JobListWindow() override;
  JobListWindow(const JobListWindow &) = delete;
  JobListWindow &operator=(const JobListWindow &) = delete;

  JobListController &controller() { return controller_; }
  ProjectState &project() { return project_; }
  platform::JobListView &view() { return *view_; }
  bool handle_event(UiEvent &event) { return controller_.handle_event(event); }
  void add_files_command();

  // JobListPort
  void set_status_text(const std::string &text) override;
  void post_log_line(const std::string &text) override;
  void repaint_list() override;
  void invalidate_preview(bool erase) override;
  void invalidate_sidebar_header() override;
  void relayout_main_window() override;
  void show_scrollbar(bool shown) override;
  void set_timer(int id, int milliseconds, bool on) override;
  std::uint32_t show_context_menu(const std::vector<ContextMenuItem> &items, Point point) override;
  void open_copies_editor(const Rect &cell, const std::string &text) override;
  std::string close_copies_editor() override;
  void set_cursor(ListCursor cursor) override;
  void capture_mouse(bool on) override;
  void focus_list() override;
  std::uint64_t clock_ms() override;

private:
  ShellState &state_;
  ShellApp &app_;
  ProjectServices &services_;
  ProjectState project_;
  JobListController controller_;
  std::unique_ptr<platform::JobListView> view_;
};

// The shell's services with the job list attached: file results and Add files go to it.
class ProjectShellServices : public ShellServices {
public:
  void attach(JobListWindow *list) { list_ = list; }
  void handle_event(UiEvent &event) override;
  void run_menu_command(MenuCommand command) override;

private:
  JobListWindow *list_ = nullptr;
};

} // namespace pelmo
