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

// Initialises the toolkit; false (and nothing else touched) when no display can be opened.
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

// What the screen shows where a toolkit window lies, as 0xRRGGBB values row by row; false (and
// nothing read) while the window is not mapped.
bool read_window_pixels(void *window, int &width, int &height, std::vector<std::uint32_t> &pixels);

// Sends a toolkit window the window manager's close request through the display server, as
// the close box of a frame does (the window tests have no window manager).
bool send_close_request(void *window);

} // namespace pelmo::platform
