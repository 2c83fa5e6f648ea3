#pragma once

// The toolkit's process-wide parts in plain C++: start-up without a display check, screen
// facts, the main loop, thread-safe wake-ups, signals and file-descriptor watches.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/canvas.h"

namespace pelmo::platform {

// The text made valid UTF-8 (each bad byte as U+FFFD); the toolkit takes nothing else.
std::string valid_text(const std::string &text);

// Initialises the toolkit with the theme's dark variant; false (and nothing else touched) when
// no display can be opened.
bool toolkit_start(std::string *error = nullptr);
bool toolkit_started();
// The font resolution (GTK's integer scale already applied by the toolkit); 96 when unknown.
int screen_font_dpi();
// Work area of the monitor under the pointer (the primary one when unknown).
CanvasRect monitor_work_area();

void run_main_loop();
void quit_main_loop();
// Runs the loop until `done` returns true or the timeout passes; true when done.
bool run_loop_until(const std::function<bool()> &done, std::chrono::milliseconds timeout);
// The same, with `done` asked at least every `every` too, for states the loop hears nothing of
// (files, other processes, the display server).
bool run_loop_until(const std::function<bool()> &done, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds every);
// Runs what the loop has ready, waits for the display server to have handled every request
// sent so far, then runs what that brought; returns once nothing is left to run.
void run_loop_until_idle();
// Whether the display server shows the toolkit window (or the window holding the widget); a
// veiled window is not shown.
bool window_viewable(void *window);
// Veils a toolkit window, mapped or not: it lies beyond every screen, so that the operator sees
// none of it while the toolkit and what it holds take it as shown and draw. Unveiling puts it
// back where it was placed and shows what they drew.
void set_window_veiled(void *window, bool veiled);
// Where a toolkit window's frame lies on screen (the window manager's frame included); false
// while it has none.
bool window_frame(void *window, CanvasRect &frame);
// The display server's id of a toolkit window (0 while it has none), for tools that act on
// windows through the display server as an operator does.
unsigned long window_server_id(void *window);
// Whether the display server has the toolkit window's owner (its transient-for) as `owner`.
bool window_owned_by(void *window, void *owner);
// Whether the display server stacks the toolkit window (with its manager's frame) above `other`.
bool window_stacked_above(void *window, void *other);
// Whether a window manager runs on the display.
bool window_manager_running();
// Whether a compositing manager draws the screen: it shows a window once it has drawn it, which
// may be after the display server has mapped it.
bool compositing_manager_running();

// Calls `action` on the main loop (any loop turning it, nested ones included) every `every`
// until destroyed, when the toolkit has no layout or drawing due.
class LoopTicker {
public:
  LoopTicker(std::chrono::milliseconds every, std::function<void()> action);
  ~LoopTicker();
  LoopTicker(const LoopTicker &) = delete;
  LoopTicker &operator=(const LoopTicker &) = delete;

private:
  unsigned source_ = 0;
  std::unique_ptr<std::function<void()>> action_;
};

// Calls `action` on the main loop soon after wake(); callable from any thread. Wake-ups that
// pile up before the call run it once. disable() stops further calls.
class MainLoopWaker {
public:
  explicit MainLoopWaker(std::function<void()> action);
  ~MainLoopWaker();
  MainLoopWaker(const MainLoopWaker &) = delete;
  MainLoopWaker &operator=(const MainLoopWaker &) = delete;
  void wake();
  void disable();

private:
  struct State;
  std::shared_ptr<State> state_;
};

// SIGTERM and SIGINT run `action` on the main loop. Returns a source id (0 on failure).
unsigned watch_termination_signals(std::function<void()> action);
// `action` runs on the main loop whenever `fd` is readable.
unsigned watch_readable_fd(int fd, std::function<void()> action);
void remove_watch(unsigned id);

// What the screen shows in `area` (every window in it), written as PNG.
bool write_screen_png(const CanvasRect &area, const std::string &path);
// What a toolkit window holds as drawn so far, written as PNG; false while it has none.
bool write_window_png(void *window, const std::string &path);
// What the screen shows in `area`, as 0xRRGGBB values row by row.
bool read_screen_pixels(const CanvasRect &area, std::vector<std::uint32_t> &pixels);
// The colour (0xRRGGBB) the screen shows at a point.
bool screen_pixel(int x, int y, std::uint32_t &rgb);
// The display server's number for the pointer's shape as the screen shows it (0 when unknown):
// another shape, another number.
unsigned long pointer_shape();

// What the screen shows where a toolkit window lies, as 0xRRGGBB values row by row; false (and
// nothing read) while the window is not mapped or is veiled.
bool read_window_pixels(void *window, int &width, int &height, std::vector<std::uint32_t> &pixels);

// Sends a toolkit window the window manager's close request through the display server, as
// the close box of a frame does (the window tests have no window manager).
bool send_close_request(void *window);

} // namespace pelmo::platform
