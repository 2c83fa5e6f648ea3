/*
 * Creates and tears down the desktop project's parts and routes shell and project service calls
 * among them. open builds the job list (with this object as its services), a preview pane sharing
 * the list's project, and MainCommands, whose seams are lambdas that reach list_, pane_ and app_
 * when called. It attaches the list to the services last. close undoes this in reverse order, and
 * calls that need the pane are skipped once it is gone.
 */
#include "gui/window/program_wiring.h"

#include <algorithm>

#include "foundation/thread_pool.h"
#include "gui/shell/preview_cache.h"
#include "jobs/nesting_layout.h"

namespace pelmo {

namespace {

// The same task submitter is handed to both the list and the preview.
bool submit_task(std::function<void()> task) { return submit_background_task(std::move(task)); }

} // namespace

ProgramWiring::ProgramWiring(ShellState &state, CopiesPlanner planner)
    : state_(state), planner_(std::move(planner)) {}

// close returns at once when list_ is already null, so an explicit close followed by destruction
// is fine.
ProgramWiring::~ProgramWiring() { close(); }

void ProgramWiring::open(ShellApp &app) {
  app_ = &app;
  // The list is made first because the pane is given the list's project.
  list_ = std::make_unique<JobListWindow>(state_, app, *this, submit_task);
  pane_ =
      std::make_unique<PreviewPane>(state_, list_->project(), app.window(), planner_, submit_task);
  // set_preview_pane also runs ShellApp::apply_layout, so the pane is placed at once.
  app.set_preview_pane(pane_.get());
  // A file whose copies were just edited shows "updating" until the list's refresh runs.
  pane_->preview().set_pending_refresh_files(&list_->controller().list().pending_refresh_file_ids);

  CommandSeams seams = default_command_seams();
  seams.post_log_line = [this](const std::string &text) { list_->post_log_line(text); };
  seams.refresh_list = [this] { list_->controller().refresh_job_list(false); };
  seams.invalidate_preview = [this](bool erase) { pane_->invalidate(erase); };
  seams.apply_ui_language = [this] { app_->controller().apply_ui_language(); };
  seams.relayout_nest = [this](NestEntry &nest) { relayout_nest(list_->project(), nest); };
  seams.open_edit_size = [this](const std::string &id) { list_->controller().open_edit_size(id); };
  // A copy of the selection is passed, so the removal works on a set that its own edits to
  // selected_ids cannot change.
  seams.remove_selected_files = [this] {
    const std::set<std::string> ids = list_->project().selected_ids;
    list_->controller().remove_file_entries(ids, 0);
  };
  // menu_point_ holds the point of the last loose_file_menu call.
  seams.add_selection_to_nest = [this] { list_->controller().add_to_nest_command(menu_point_); };
  seams.update_actions.check_now = [this](std::string *message) {
    return app_->controller().update_check_now(message);
  };
  seams.update_actions.install_now = [this](std::string *message) {
    return app_->controller().update_install_now(message);
  };
  seams.load_release_notes = [this](UiLanguage language, ReleaseNotesText &notes,
                                    std::string &error) {
    // Without a source the call reports failure and fills nothing.
    return release_notes_source_ && release_notes_source_(language, notes, error);
  };
  commands_ =
      std::make_unique<MainCommands>(state_, list_->project(), app, dialogs_, std::move(seams));
  // Attached last, so shell events reach the list only after every part exists.
  attach(list_.get());
}

std::vector<ListJobProgress> ProgramWiring::running_jobs() {
  // Returns an empty list until a source is set.
  return running_jobs_source_ ? running_jobs_source_() : std::vector<ListJobProgress>{};
}

void ProgramWiring::close() {
  if (list_ == nullptr) {
    return;
  }
  // Detached first, so no shell event reaches the list while it is being torn down.
  attach(nullptr);
  if (app_ != nullptr) {
    app_->set_preview_pane(nullptr);
  }
  pane_->preview().release_all();
  for (FileEntry &file : list_->project().file_entries) {
    file.thumbnail.reset();
  }
  // The commands go first because their seams call into the pane and the list; the pane goes
  // before the list because it points into the list's data.
  commands_.reset();
  pane_.reset();
  list_.reset();
}

void ProgramWiring::handle_event(UiEvent &event) {
  // Preview bitmap events are consumed here even when the payload is not a PreviewBitmapNotice;
  // once the pane is gone they fall through to the list.
  if (event.message == UiMessage::PreviewBitmap && pane_ != nullptr) {
    if (auto *notice = dynamic_cast<PreviewBitmapNotice *>(event.payload.get())) {
      pane_->preview().on_preview_bitmap(*notice);
    }
    return;
  }
  ProjectShellServices::handle_event(event);
}

void ProgramWiring::run_menu_command(MenuCommand command) {
  // The main commands get the first try; only commands they don't handle reach the base, which
  // knows just Add image files.
  if (commands_ != nullptr && commands_->run_menu_command(command)) {
    return;
  }
  ProjectShellServices::run_menu_command(command);
}

void ProgramWiring::preview_zoom(MenuCommand command) {
  if (pane_ != nullptr) {
    pane_->preview().run_zoom_command(command);
  }
}

PageDialogResult ProgramWiring::show_linearization_dialog(bool draft, RipSettings &copy) {
  return dialogs_.linearization().linearization(draft, copy);
}

PageDialogResult ProgramWiring::show_output_dialog(OutputDialogSettings &settings) {
  return dialogs_.application().output(settings);
}

PageDialogResult ProgramWiring::show_performance_dialog(RipPerformanceSettings &working) {
  return dialogs_.performance().performance(working);
}

void ProgramWiring::show_update_status_dialog() {
  if (commands_ != nullptr) {
    commands_->show_update_status_dialog();
  }
}

PageDialogResult ProgramWiring::run_linearization_wizard() {
  return dialogs_.linearization().wizard();
}

PageDialogResult ProgramWiring::show_hot_folder_dialog(const HotFolderSettings &input,
                                                       HotFolderSettings &output) {
  return dialogs_.application().hot_folder(input, output, current_ui_language(state_));
}

PageDialogResult ProgramWiring::edit_size(const EditSizeRequest &request, EditSizeResult &result) {
  return dialogs_.settings().edit_size(request, result);
}

void ProgramWiring::relayout_nest(ProjectState &project, NestEntry &nest) {
  RelayoutReports reports;
  reports.post_log_line = [this](const std::string &text) { list_->post_log_line(text); };
  reports.set_status_text = [this](const std::string &text) { list_->set_status_text(text); };
  // Reports go to the list's log and status; the sheets are re-rendered only while the pane
  // exists.
  relayout_.relayout_nest(project, nest, state_.job_settings, reports, [this](NestEntry &n) {
    if (pane_ != nullptr) {
      pane_->preview().render_nest_sheet_bitmaps(n, true);
    }
  });
}

void ProgramWiring::forget_file_previews(const std::string &file_id) {
  if (pane_ != nullptr) {
    pane_->preview().forget_file_previews(file_id);
  }
}

void ProgramWiring::render_nest_sheet_bitmaps(NestEntry &nest) {
  if (pane_ != nullptr) {
    pane_->preview().render_nest_sheet_bitmaps(nest, true);
  }
}

void ProgramWiring::forget_nest(const std::string &nest_id) { relayout_.forget_nest(nest_id); }

void ProgramWiring::file_override_dialog(const std::string &file_id) {
  commands_->edit_file_job_settings(file_id);
}

void ProgramWiring::nest_override_dialog(const std::string &nest_id) {
  commands_->edit_nest_job_settings(nest_id);
}

void ProgramWiring::loose_file_menu(const std::string &file_id, Point point) {
  // The point is stored before the menu opens, so the add-to-nest seam can place its own popup
  // there.
  menu_point_ = point;
  const std::uint32_t choice =
      list_->show_context_menu(commands_->loose_file_menu_items(file_id), point);
  // A choice of 0 means the menu closed without a pick.
  if (choice != 0) {
    commands_->run_loose_file_command(choice, file_id);
  }
}

} // namespace pelmo
