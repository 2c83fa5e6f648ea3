#pragma once

// The desktop shell on the toolkit: the main window, its UiPort, the drain of posted
// messages on the main loop, the close chain on SIGTERM/SIGINT and the command socket.

#include <memory>
#include <string>

#include "gui/shell/main_window.h"
#include "gui/shell/ui_port.h"
#include "gui/window/window_dialog_port.h"
#include "platform/command_socket.h"
#include "platform/gtk/shell_window.h"
#include "platform/gtk/toolkit.h"

namespace pelmo {

class ShellApp final : public UiPort {
public:
  // The toolkit must have been started.
  ShellApp(ShellState &state, ShellServices &services, UpdateService &updates,
           BackgroundTasks tasks);
  ~ShellApp() override;

  // Creates and shows the window and runs the creation steps; `socket_path` empty = none.
  // `show_update_status` queues command 210 behind the start-up check's request.
  void open(const std::string &socket_path, bool show_update_status = false);
  // Runs the main loop until the window is gone.
  void run();
  bool window_alive() const { return window_ && window_->alive(); }

  MainWindowController &controller() { return *controller_; }
  // The preview follows the main window's layout from now on (null: none).
  void set_preview_pane(class PreviewPane *pane);
  platform::ShellWindow &window() { return *window_; }
  // The dialogs' port: pages, forms, boxes and choosers over this window or over each other.
  // A close asked for while one runs ends it cancelled and then runs the close chain.
  WindowDialogPort &dialogs() { return *dialogs_; }
  // The open caption popup's items and their places in it.
  const std::vector<MenuItem> &caption_popup_items() const { return popup_items_; }
  const PopupLayout &caption_popup_layout() const { return popup_layout_; }

  // UiPort
  void set_status_text(const std::string &text) override;
  void append_log_line(const std::string &text) override;
  MessageAnswer show_message(const std::string &text, const std::string &caption, MessageKind kind,
                             MessageButtons buttons,
                             MessageAnswer default_answer = MessageAnswer::Yes) override;
  std::vector<std::string> choose_files(const std::string &title) override;
  bool choose_save_file(const std::string &title, const std::vector<FileFilter> &filters,
                        const std::string &default_extension, const std::string &initial_name,
                        std::string &path) override;
  bool choose_open_file(const std::string &title, const std::vector<FileFilter> &filters,
                        std::string &path) override;
  void request_close() override;
  void repaint() override;
  void flush_paint() override;
  void apply_layout() override;
  void scroll_log_to_end() override;
  void set_input_enabled(bool enabled) override;
  void minimize() override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  void bring_to_front() override;
  bool show_caption_popup(int index, const Rect &anchor, std::vector<MenuItem> items) override;
  void close_caption_popup() override;
  bool caption_popup_open() const override;
  std::optional<Point> pointer_with_left_button() const override;
  void destroy_window() override;

private:
  ShellState &state_;
  class PreviewPane *preview_pane_ = nullptr;
  std::unique_ptr<MainWindowController> controller_;
  std::unique_ptr<platform::ShellWindow> window_;
  std::unique_ptr<platform::MainLoopWaker> waker_;
  std::unique_ptr<platform::MainLoopWaker> closer_;
  platform::CommandSocketServer socket_;
  unsigned socket_watch_ = 0;
  unsigned signal_watch_ = 0;
  bool closing_requested_ = false;
  std::unique_ptr<WindowDialogPort> dialogs_;
  int dialogs_running_ = 0;
  // The open caption popup's items, layout and hover.
  std::vector<MenuItem> popup_items_;
  PopupLayout popup_layout_;
  PopupMenuStyle popup_style_;
  int popup_hover_ = -1;
};

} // namespace pelmo
