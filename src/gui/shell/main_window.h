#pragma once

// The logic of the main window without a toolkit: creation and shutdown in order, the posted
// messages and commands, chrome hover/press/hit-testing and painting through a canvas. The
// toolkit window forwards its input here and does what the UiPort is asked.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/logger.h"
#include "gui/shell/background_check.h"
#include "gui/shell/chrome_layout.h"
#include "gui/shell/shell_services.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"
#include "platform/canvas/canvas.h"

namespace pelmo {

inline constexpr std::string_view kProductName = "PELMO RIP";
inline constexpr std::string_view kReadyLine =
    "PELMO RIP ready. Add image files. Right-click to add to Nesting.";

// The background pool as the shell uses it; tests hand in their own.
struct BackgroundTasks {
  std::function<void()> start;
  std::function<bool(std::function<void()>)> submit;
  std::function<void()> stop_accepting;
  std::function<void(bool discard_pending)> destroy;
  static BackgroundTasks process_pool();
};

// The calling thread's prefix for log lines (RIP job threads set theirs).
std::string &log_line_prefix();

// What the toolkit should do with a button press the shell did not take.
struct PressOutcome {
  enum class Kind { None, Move, Resize } kind = Kind::None;
  HitCode edge = HitCode::Client;
};

class MainWindowController {
public:
  MainWindowController(ShellState &state, UiPort &port, ShellServices &services,
                       UpdateService &updates, BackgroundTasks tasks);
  ~MainWindowController();
  MainWindowController(const MainWindowController &) = delete;
  MainWindowController &operator=(const MainWindowController &) = delete;

  // Creation steps: sink, pool, texts, first log lines, hot folder start, start-up check.
  void on_create();
  // Handles what is queued, in order (the toolkit calls this from its loop).
  void drain_events();
  void handle_event(UiEvent &event);
  void on_command(MenuCommand command);
  // The close chain; false for a second request, which does nothing.
  bool on_close();
  // Runs what the close chain would have run when the window goes without a close request.
  void on_destroy();

  // Posts a log line from any thread (refused once shutdown has begun).
  bool post_ui_log_line(const std::string &text);
  void start_background_check(std::uint32_t reason, bool announce, bool rip_request_waiting);
  bool update_check_now(std::string *message);
  bool update_install_now(std::string *message);

  // A line from the command socket: "command 210" brings the window forward and runs 210;
  // kBringToFrontSocketLine only brings it forward (a second program started for this folder).
  bool handle_socket_line(const std::string &line);

  void apply_ui_language();
  void layout(int width, int height, const std::function<int(const std::string &)> &measure);
  HitCode hit_test(Point point) const;
  void on_mouse_move(Point point);
  void on_mouse_leave();
  PressOutcome on_button_down(Point point);
  void on_button_up(Point point);
  void open_caption_menu(int index);
  void paint(platform::Canvas &canvas) const;

  ShellState &state() { return state_; }
  std::mutex &update_lock() { return update_lock_; }

private:
  void run_close_steps(bool from_close);
  void settings_dialog_command(bool draft);
  void output_command();
  void performance_command();
  void toggle_log();
  void report_save_failure(const std::string &what);

  ShellState &state_;
  UiPort &port_;
  ShellServices &services_;
  UpdateService &updates_;
  BackgroundTasks tasks_;
  std::mutex update_lock_;
  std::unique_ptr<ScopedLogSink> sink_;
  bool close_chain_ran_ = false;
  std::function<int(const std::string &)> measure_;
  int width_ = 0;
  int height_ = 0;
};

} // namespace pelmo
