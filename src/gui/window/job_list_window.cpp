/*
 * Connects the toolkit list view to JobListController in both directions. The constructor fills a
 * callback set that forwards paint, resize, pointer, key, drop, scrollbar, timer and copies-editor
 * events to the controller, then creates the view and runs a first refresh. As the controller's
 * JobListPort, the window turns its requests for repaints, timers, menus, the copies editor and
 * cursors into calls on the view or on ShellApp. ProjectShellServices passes shell events and the
 * Add image files command to the attached window, and does nothing while none is attached.
 */
#include "gui/window/job_list_window.h"

#include "gui/shell/job_list_painter.h"

namespace pelmo {

JobListWindow::JobListWindow(ShellState &state, ShellApp &app, ProjectServices &services,
                             JobListController::Submit submit)
    : state_(state), app_(app), services_(services),
      controller_(state, project_, *this, services, std::move(submit)) {
  platform::JobListViewCallbacks callbacks;
  // Each paint reads fresh inputs: the running jobs from the services, the current clock, the
  // language and the display units. The width and height arguments are ignored.
  callbacks.paint_list = [this](platform::Canvas &canvas, int, int) {
    JobListPaintInput input;
    input.jobs = services_.running_jobs();
    input.now_ms = clock_ms();
    input.language = current_ui_language(state_);
    input.units_token = state_.rip_settings.display_units;
    paint_job_list(canvas, controller_, input);
  };
  callbacks.paint_scrollbar = [this](platform::Canvas &canvas, int width, int) {
    paint_list_scrollbar(canvas, controller_, width);
  };
  callbacks.list_resized = [this](int width, int height) {
    controller_.set_client_size(width, height);
  };
  callbacks.press = [this](int x, int y, bool shift, bool ctrl) {
    controller_.on_button_down({x, y}, {shift, ctrl});
  };
  callbacks.double_click = [this](int x, int y) { controller_.on_double_click({x, y}); };
  callbacks.right_press = [this](int x, int y) { controller_.on_right_button_down({x, y}); };
  callbacks.motion = [this](int x, int y, bool left) { controller_.on_mouse_move({x, y}, left); };
  callbacks.release = [this](int x, int y) { controller_.on_button_up({x, y}); };
  callbacks.leave = [this] { controller_.on_mouse_leave(); };
  callbacks.capture_lost = [this] { controller_.on_capture_lost(); };
  callbacks.wheel = [this](int delta) { controller_.on_wheel(delta); };
  // Only Delete and A are told apart; every other key becomes Other. The controller's result is
  // returned to the view.
  callbacks.key = [this](platform::ListViewKey key, bool ctrl) {
    const ListKey named = key == platform::ListViewKey::Delete ? ListKey::Delete
                          : key == platform::ListViewKey::A    ? ListKey::A
                                                               : ListKey::Other;
    return controller_.on_key(named, ctrl);
  };
  callbacks.drop = [this](const std::vector<std::string> &paths) {
    controller_.add_paths(usable_dropped_paths(paths));
  };
  callbacks.bar_press = [this](int y) { controller_.scrollbar_button_down(y); };
  callbacks.bar_motion = [this](int y) { controller_.scrollbar_mouse_move(y); };
  callbacks.bar_release = [this] { controller_.scrollbar_button_up(); };
  callbacks.timer = [this](int id) { controller_.on_timer(id); };
  callbacks.edit_key = [this](bool enter) { controller_.copies_edit_key(enter); };
  callbacks.edit_focus_out = [this] { controller_.end_copies_edit(true); };
  // The view reports list-local points; adding the list area's left and top gives client
  // coordinates for the resize-border test. For example, (3, 5) in a list at left 10, top 40 is
  // tested as (13, 45).
  callbacks.border_zone = [this](int x, int y) {
    const Rect &list = state_.geometry.layout.list_area;
    return resize_border_zone(state_.geometry.layout.client, {x + list.left, y + list.top},
                              state_.geometry.metrics.resize_border, app_.is_maximized());
  };
  // The bar is always computed as a strip of the scrollbar width at the list's right edge, and the
  // list is narrowed only when the bar is shown. For example, with right 800 and width 16 the bar
  // spans 784 to 800, and a visible bar moves the list's right edge to 784.
  callbacks.placement = [this](platform::CanvasRect &list, platform::CanvasRect &bar,
                               bool &bar_visible) {
    list = state_.geometry.layout.list_area;
    bar_visible = controller_.list().scrollbar_shown;
    const int width = state_.geometry.metrics.list_scrollbar_width;
    bar = {list.right - width, list.top, list.right, list.bottom};
    if (bar_visible) {
      list.right = bar.left;
    }
  };
  // Created only after every callback is set, because the view receives the whole set at once.
  view_ = std::make_unique<platform::JobListView>(app_.window(), state_.screen_dpi,
                                                  std::move(callbacks));
  // Runs after view_ exists, because a refresh can reach port methods that use the view.
  controller_.refresh_job_list(false);
}

JobListWindow::~JobListWindow() = default;

void JobListWindow::add_files_command() {
  std::vector<platform::FileTypeFilter> filters;
  for (const AddFilesFilter &filter : add_files_filters()) {
    filters.push_back({filter.label, filter.extensions});
  }
  const UiLanguage language = current_ui_language(state_);
  // The dialog title is the menu text without its access keys; the chosen paths go through the
  // same add_paths as dropped files.
  controller_.add_paths(
      view_->choose_files(without_access_keys(ui_text(UiStringId::MenuFileAddImageFiles, language)),
                          filters));
}

// ShellApp::set_status_text ignores its text and only repaints, so the text is stored in the state
// first for that repaint to show.
void JobListWindow::set_status_text(const std::string &text) {
  state_.status_text = text;
  app_.set_status_text(text);
}

void JobListWindow::post_log_line(const std::string &text) {
  app_.controller().post_ui_log_line(text);
}

void JobListWindow::repaint_list() { view_->queue_repaint(); }

// The preview and the header are painted with the chrome until the preview has its own view.
void JobListWindow::invalidate_preview(bool) { app_.repaint(); }
void JobListWindow::invalidate_sidebar_header() { app_.repaint(); }

void JobListWindow::relayout_main_window() { view_->queue_relayout(); }

// The flag is unused: the placement callback reads scrollbar_shown from the list itself, so only
// the bar needs repainting.
void JobListWindow::show_scrollbar(bool) { view_->queue_repaint_bar(); }

void JobListWindow::set_timer(int id, int milliseconds, bool on) {
  view_->set_timer(id, milliseconds, on);
}

// ProgramWiring::loose_file_menu treats a result of 0 as no choice.
std::uint32_t JobListWindow::show_context_menu(const std::vector<ContextMenuItem> &items,
                                               Point point) {
  std::vector<platform::MenuEntry> entries;
  for (const ContextMenuItem &item : items) {
    entries.push_back({item.id, item.label});
  }
  return view_->popup_menu(entries, point.x, point.y);
}

void JobListWindow::open_copies_editor(const Rect &cell, const std::string &text) {
  view_->open_editor(cell, text);
}

std::string JobListWindow::close_copies_editor() { return view_->close_editor(); }

// Any cursor other than Move or Hand shows the arrow.
void JobListWindow::set_cursor(ListCursor cursor) {
  view_->set_cursor(cursor == ListCursor::Move   ? platform::CursorKind::Move
                    : cursor == ListCursor::Hand ? platform::CursorKind::Hand
                                                 : platform::CursorKind::Arrow);
}

// The toolkit holds the pointer for the pressed widget by itself.
void JobListWindow::capture_mouse(bool) {}

void JobListWindow::focus_list() { view_->grab_focus(); }

std::uint64_t JobListWindow::clock_ms() { return platform::monotonic_ms(); }

// ProgramWiring::close detaches the list before destroying it, so events that arrive later are
// dropped here.
void ProjectShellServices::handle_event(UiEvent &event) {
  if (list_ != nullptr) {
    list_->handle_event(event);
  }
}

void ProjectShellServices::run_menu_command(MenuCommand command) {
  // Add image files is the only command handled here; all others are ignored.
  if (command == MenuCommand::AddImageFiles && list_ != nullptr) {
    list_->add_files_command();
  }
}

} // namespace pelmo
