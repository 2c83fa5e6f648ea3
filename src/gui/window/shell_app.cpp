/*
 * Runs the shell's main window on the toolkit and feeds its events to MainWindowController. open
 * builds the window with callbacks into the controller, uses a main-loop waker so each posted UI
 * event leads to drain_events, watches termination signals, and can serve an optional command
 * socket. Closing is deferred: request_close sets a flag and wakes a closer, which runs on_close
 * only when no dialog or message box is running, and the dialog hooks wake it again when the last
 * one ends. destroy_window stops event draining and the socket, destroys the window and quits the
 * main loop, and most other methods do nothing or return a fallback when there is no window.
 */
#include "gui/window/shell_app.h"

#include <algorithm>
#include <cstdio>

#include "foundation/build_info.h"
#include "gui/shell/chrome_painter.h"
#include "gui/shell/log_panel_model.h"
#include "gui/window/preview_pane.h"

namespace pelmo {
namespace {

// Move and None map directly; a resize outcome maps its edge to the matching resize action, and
// any other edge gives None.
platform::PressAction press_action(const PressOutcome &outcome) {
  using platform::PressAction;
  if (outcome.kind == PressOutcome::Kind::Move) {
    return PressAction::Move;
  }
  if (outcome.kind == PressOutcome::Kind::None) {
    return PressAction::None;
  }
  switch (outcome.edge) {
  case HitCode::Left:
    return PressAction::ResizeLeft;
  case HitCode::Right:
    return PressAction::ResizeRight;
  case HitCode::Top:
    return PressAction::ResizeTop;
  case HitCode::Bottom:
    return PressAction::ResizeBottom;
  case HitCode::TopLeft:
    return PressAction::ResizeTopLeft;
  case HitCode::TopRight:
    return PressAction::ResizeTopRight;
  case HitCode::BottomLeft:
    return PressAction::ResizeBottomLeft;
  case HitCode::BottomRight:
    return PressAction::ResizeBottomRight;
  default:
    return PressAction::None;
  }
}

} // namespace

ShellApp::ShellApp(ShellState &state, ShellServices &services, UpdateService &updates,
                   BackgroundTasks tasks)
    : state_(state), controller_(std::make_unique<MainWindowController>(
                         state, *this, services, updates, std::move(tasks))) {
  WindowDialogHooks hooks;
  // Returns null when the window is missing or no longer alive.
  hooks.main_window = [this]() -> void * {
    return window_ && window_->alive() ? window_->toplevel_handle() : nullptr;
  };
  // Dialogs treat a requested close the same as a program-wide shutdown.
  hooks.shutting_down = [this] { return closing_requested_ || state_.shutting_down.load(); };
  hooks.running = [this](bool running) {
    // A count, not a flag, because dialogs can nest. For example, with two dialogs open and a
    // close requested, the count goes 2→1 with no wake, then 1→0, which wakes the closer so that
    // on_close runs.
    dialogs_running_ += running ? 1 : -1;
    // A close asked for while dialogs ran goes on once the last of them has ended.
    if (dialogs_running_ == 0 && closing_requested_ && closer_) {
      closer_->wake();
    }
  };
  hooks.dpi = state_.screen_dpi;
  dialogs_ = std::make_unique<WindowDialogPort>(std::move(hooks));
}

// The wakers and the queue's wake hook are switched off before the watches and the window go,
// since their callbacks reach controller_ and window_.
ShellApp::~ShellApp() {
  if (waker_) {
    waker_->disable();
  }
  if (closer_) {
    closer_->disable();
  }
  state_.events.set_wake(nullptr);
  platform::remove_watch(socket_watch_);
  platform::remove_watch(signal_watch_);
  window_.reset();
}

void ShellApp::open(const std::string &socket_path, bool show_update_status) {
  // The initial size and position come from the DPI and the monitor's work area.
  const WindowPlacement place = place_main_window(state_.screen_dpi, platform::monitor_work_area());
  platform::ShellWindowCallbacks callbacks;
  callbacks.paint = [this](platform::Canvas &canvas) { controller_->paint(canvas); };
  callbacks.resized = [this](int width, int height) {
    // The controller lays out using menu-font text widths, then apply_layout moves the log and
    // preview to the new layout.
    controller_->layout(width, height, [this](const std::string &text) {
      return window_->measure_text(text, platform::FontRole::Menu);
    });
    apply_layout();
  };
  callbacks.motion = [this](int x, int y) { controller_->on_mouse_move({x, y}); };
  callbacks.leave = [this] { controller_->on_mouse_leave(); };
  callbacks.press = [this](int x, int y) {
    // The returned action tells the toolkit whether to start a move or a resize from this press.
    return press_action(controller_->on_button_down({x, y}));
  };
  callbacks.release = [this](int x, int y) { controller_->on_button_up({x, y}); };
  callbacks.close_requested = [this] {
    // A close while dialogs run is deferred through request_close; otherwise it is handled at
    // once.
    if (dialogs_running_ > 0) {
      request_close();
    } else {
      controller_->on_close();
    }
  };
  callbacks.menu_key = [this](char letter) {
    // Letter C opens menu 1, S opens menu 2, and any other letter opens menu 0.
    controller_->open_caption_menu(letter == 'C' ? 1 : letter == 'S' ? 2 : 0);
  };
  const std::string title = app_title_text(std::string(kProductName));
  window_ = std::make_unique<platform::ShellWindow>(title, place.x, place.y, place.width,
                                                    place.height, state_.screen_dpi, callbacks);
  waker_ = std::make_unique<platform::MainLoopWaker>([this] { controller_->drain_events(); });
  // Each post to the shared event queue pokes the waker, so events are drained on the main loop.
  state_.events.set_wake([waker = waker_.get()] { waker->wake(); });
  signal_watch_ = platform::watch_termination_signals([this] { request_close(); });

  controller_->on_create();
  if (show_update_status) {
    // The posted Update command is handled by the drain at the end of open.
    state_.events.post(UiMessage::Command, nullptr, command_id(MenuCommand::Update));
  }
  // An empty path means no command socket is served.
  if (!socket_path.empty()) {
    std::string error;
    switch (socket_.open(socket_path, &error)) {
    case platform::CommandSocketServer::OpenResult::Listening:
      // Each time the socket becomes readable, one line is served and answered by the controller.
      socket_watch_ = platform::watch_readable_fd(socket_.fd(), [this] {
        socket_.serve_one(
            [this](const std::string &line) { return controller_->handle_socket_line(line); });
      });
      break;
    case platform::CommandSocketServer::OpenResult::HeldByOther:
    // Both outcomes are only reported; the window still opens without the socket.
    case platform::CommandSocketServer::OpenResult::Failed:
      // A later start for this settings folder will wait for this program in vain: said where
      // the one who started it looks, not only in the log panel.
      Logger::instance().warn("Command socket not available: ", error);
      std::fprintf(stderr,
                   "pelmo_rip_gui: a second start for this settings folder cannot reach this "
                   "program (%s)\n",
                   error.c_str());
      break;
    }
  }
  window_->show();
  // Handles the events posted during creation, such as the Update command above, without waiting
  // for a wake.
  controller_->drain_events();
}

void ShellApp::run() {
  if (window_alive()) {
    platform::run_main_loop();
  }
}

void ShellApp::set_status_text(const std::string &) { repaint(); }

void ShellApp::append_log_line(const std::string &text) {
  if (window_) {
    window_->append_log_line(printable_log_text(text), log_severity_colour(log_line_severity(text)),
                             kLogPanelMaxLines);
  }
}

MessageAnswer ShellApp::show_message(const std::string &text, const std::string &caption,
                                     MessageKind kind, MessageButtons buttons,
                                     MessageAnswer default_answer) {
  if (!window_) {
    // Without a window the box counts as declined: No for Yes/No boxes, Cancel otherwise.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
  }
  // The box holds a close back like a dialog, and ends (Cancel, No) when one comes: a
  // termination signal must not wait for an answer nor close the window under the box.
  dialogs_->set_running(true);
  const int choice =
      window_->show_message(printable_log_text(text), printable_log_text(caption),
                            message_icon(kind), static_cast<int>(buttons), declines(default_answer),
                            [this] { return closing_requested_ || state_.shutting_down.load(); });
  dialogs_->set_running(false);
  return message_answer(buttons, choice);
}

namespace {

std::vector<platform::ShellWindow::FileFilter> window_filters(const std::vector<FileFilter> &in) {
  std::vector<platform::ShellWindow::FileFilter> out;
  for (const FileFilter &filter : in) {
    out.push_back({filter.description, filter.pattern});
  }
  return out;
}

} // namespace

bool ShellApp::choose_save_file(const std::string &title, const std::vector<FileFilter> &filters,
                                const std::string &default_extension,
                                const std::string &initial_name, std::string &path) {
  // Returns false without a window; otherwise the toolkit dialog's result.
  return window_ && window_->choose_save_file(title, window_filters(filters), default_extension,
                                              initial_name, path);
}

bool ShellApp::choose_open_file(const std::string &title, const std::vector<FileFilter> &filters,
                                std::string &path) {
  return window_ && window_->choose_open_file(title, window_filters(filters), path);
}

std::vector<std::string> ShellApp::choose_files(const std::string &title) {
  return window_ ? window_->choose_files(title) : std::vector<std::string>{};
}

void ShellApp::request_close() {
  // Runs on the main loop, after the current handler, like a posted close.
  if (closing_requested_ || !window_alive()) {
    return;
  }
  closing_requested_ = true;
  // The closer is created once and reused; when it runs it checks the dialog count again, so a
  // close that meets a running dialog waits for the running hook to wake it.
  if (!closer_) {
    closer_ = std::make_unique<platform::MainLoopWaker>([this] {
      if (dialogs_running_ == 0) {
        controller_->on_close();
      }
    });
  }
  closer_->wake();
}

void ShellApp::repaint() {
  if (window_) {
    window_->queue_repaint();
  }
}

void ShellApp::flush_paint() {
  if (window_) {
    window_->flush_paint();
  }
}

void ShellApp::set_preview_pane(PreviewPane *pane) {
  preview_pane_ = pane;
  apply_layout();
}

void ShellApp::apply_layout() {
  if (window_) {
    const MainLayout &l = state_.geometry.layout;
    // The log starts one pixel inside its area and is shown only when some log height is used.
    window_->place_log({l.log_area.left + 1, l.log_area.top, l.log_area.right, l.log_area.bottom},
                       l.log_height_used > 0);
    if (preview_pane_ != nullptr) {
      // The window's resize border stays with the window, so that it can be resized there.
      Rect area = l.preview_area;
      // The preview is cut back from the client edge by the resize border unless the window is
      // maximized. For example, with client right 1000 and border 4, a preview ending at 1000 is
      // cut to 996.
      const int border = window_->maximized() ? 0 : state_.geometry.metrics.resize_border;
      area.right = std::min(area.right, l.client.right - border);
      area.bottom = std::min(area.bottom, l.client.bottom - border);
      preview_pane_->place(area);
    }
  }
}

void ShellApp::scroll_log_to_end() {
  if (window_) {
    window_->scroll_log_to_end();
  }
}

void ShellApp::set_input_enabled(bool enabled) {
  if (window_) {
    window_->set_sensitive(enabled);
  }
}

void ShellApp::minimize() {
  if (window_) {
    window_->minimize();
  }
}

void ShellApp::toggle_maximize() {
  if (window_) {
    window_->toggle_maximize();
  }
}

bool ShellApp::is_maximized() const { return window_ && window_->maximized(); }

void ShellApp::bring_to_front() {
  if (window_) {
    window_->present();
  }
}

bool ShellApp::show_caption_popup(int, const Rect &anchor, std::vector<MenuItem> items) {
  if (!window_) {
    return false;
  }
  // Items, style, layout and hover are kept in members because the popup's callbacks read them
  // after this call returns; a hover of -1 means no item.
  popup_items_ = std::move(items);
  popup_style_ = popup_menu_style(state_.screen_dpi);
  popup_layout_ = layout_popup_menu(popup_items_, popup_style_, [this](const std::string &text) {
    return window_->measure_text(text, platform::FontRole::Menu);
  });
  popup_hover_ = -1;
  platform::PopupCallbacks callbacks;
  callbacks.paint = [this](platform::Canvas &canvas) {
    paint_caption_popup(canvas, popup_items_, popup_layout_, popup_style_, popup_hover_);
  };
  callbacks.motion = [this](int x, int y) {
    const int hover = popup_item_at(popup_items_, popup_layout_, {x, y});
    // Repaints only when the hovered item changes.
    if (hover != popup_hover_) {
      popup_hover_ = hover;
      window_->repaint_popup();
    }
  };
  callbacks.leave = [this] {
    popup_hover_ = -1;
    window_->repaint_popup();
  };
  callbacks.release = [this](int x, int y) {
    const int index = popup_item_at(popup_items_, popup_layout_, {x, y});
    // A release over an item with a command posts that command; any other release just closes the
    // popup.
    if (index >= 0 &&
        popup_items_[static_cast<std::size_t>(index)].command_id != MenuCommand::None) {
      state_.events.post(UiMessage::Command, nullptr,
                         command_id(popup_items_[static_cast<std::size_t>(index)].command_id));
    }
    window_->close_popup();
  };
  callbacks.key = [this](int key) {
    // The toolkit's key number indexes this table: 0 Escape, 1 Enter, 2 Space, 3 Up, 4 Down.
    static constexpr PopupKey kKeys[] = {PopupKey::Escape, PopupKey::Enter, PopupKey::Space,
                                         PopupKey::Up, PopupKey::Down};
    const PopupKeyOutcome outcome = popup_handle_key(popup_items_, popup_hover_, kKeys[key]);
    if (outcome.command != MenuCommand::None) {
      state_.events.post(UiMessage::Command, nullptr, command_id(outcome.command));
    }
    if (outcome.close) {
      window_->close_popup();
      return;
    }
    popup_hover_ = outcome.hover;
    window_->repaint_popup();
  };
  // Each popup close posts OpenCaptionMenu back to the controller.
  callbacks.closed = [this] { state_.events.post(UiMessage::OpenCaptionMenu); };
  return window_->show_popup(
      anchor, popup_layout_.width, popup_layout_.height,
      [this](int &x, int &y, const platform::CanvasRect &on_screen,
             const platform::CanvasRect &work) {
        const Point p =
            place_popup_menu(on_screen, popup_layout_.width, popup_layout_.height, work);
        x = p.x;
        y = p.y;
      },
      std::move(callbacks));
}

void ShellApp::close_caption_popup() {
  if (window_) {
    window_->close_popup();
  }
}

bool ShellApp::caption_popup_open() const { return window_ && window_->popup_open(); }

std::optional<Point> ShellApp::pointer_with_left_button() const {
  int x = 0;
  int y = 0;
  // Gives a point only while the window reports the left button down.
  if (window_ && window_->left_button_pointer(x, y)) {
    return Point{x, y};
  }
  return std::nullopt;
}

void ShellApp::destroy_window() {
  // The controller is told first, while the window still exists.
  controller_->on_destroy();
  if (waker_) {
    waker_->disable();
  }
  platform::remove_watch(socket_watch_);
  // Zeroed so the destructor's second remove_watch gets 0 and not the old id.
  socket_watch_ = 0;
  socket_.close();
  if (window_) {
    window_->destroy();
  }
  platform::quit_main_loop();
}

} // namespace pelmo
