#pragma once

// What every window test needs of the display: the toolkit started once per process, waits on
// states (a condition, a window shown by the display server, a window with a title, a screen
// colour, a file) that keep the main loop turning, and where screenshots go.
//
// The waits end as soon as their state holds; their timeouts only bound a failure and are
// generous so that a loaded machine does not fail a sound test. No test waits a fixed time.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/gtk/toolkit.h"
#include "support/wait.h"
#include "support/xdo.h"

namespace pelmo::test {

// False without a display (the window tests then skip). Where the test set-up started a window
// manager on the display (PELMO_TEST_WINDOW_MANAGER names it), the tests begin once it manages
// the screen.
inline bool display_ready() {
  static const bool ready = [] {
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    if (!platform::toolkit_start()) {
      return false;
    }
    const char *manager = std::getenv("PELMO_TEST_WINDOW_MANAGER");
    if (manager != nullptr && *manager != '\0' &&
        !platform::run_loop_until([] { return platform::window_manager_running(); }, kFailAfter,
                                  kAskEvery)) {
      std::fprintf(stderr, "%s never managed the display; the tests run without it\n", manager);
    }
    return true;
  }();
  return ready;
}

// Keeps the main loop turning until `done` holds; false when it still does not after `timeout`.
// `done` may watch anything (the toolkit, files, other processes).
inline bool wait_until(const std::function<bool()> &done,
                       std::chrono::milliseconds timeout = kFailAfter) {
  return platform::run_loop_until(done, timeout, kAskEvery);
}

// Lets the toolkit finish what it has queued, the display server's answers included.
inline void drain() { platform::run_loop_until_idle(); }

// Until the display server shows the toolkit window (so that input sent to it lands on it).
inline bool wait_viewable(void *window, std::chrono::milliseconds timeout = kFailAfter) {
  return wait_until([window] { return platform::window_viewable(window); }, timeout);
}

// A window's place on screen by its display server id; false when it has none.
inline bool window_rect(const std::string &id, platform::CanvasRect &rect) {
  std::string out;
  if (!xdotool("getwindowgeometry --shell " + id, &out)) {
    return false;
  }
  std::istringstream lines(out);
  std::string line;
  int x = 0, y = 0, width = 0, height = 0;
  while (std::getline(lines, line)) {
    const auto value = [&line](const char *key, int &into) {
      if (line.rfind(key, 0) == 0) {
        into = std::atoi(line.c_str() + std::char_traits<char>::length(key));
      }
    };
    value("X=", x);
    value("Y=", y);
    value("WIDTH=", width);
    value("HEIGHT=", height);
  }
  rect = {x, y, x + width, y + height};
  return width > 0 && height > 0;
}

// The display server id of a window captioned exactly `title` that the operator can see; empty
// when there is none. A page dialog is mapped beyond the screen while its page loads, and only
// the window mapped at its place counts.
inline std::string shown_window(const std::string &title) {
  std::string found;
  xdotool("search --onlyvisible --name '^" + title + "$'", &found);
  std::istringstream ids(found);
  for (std::string id; std::getline(ids, id);) {
    platform::CanvasRect rect;
    if (window_rect(id, rect) && rect.right > 0 && rect.bottom > 0) {
      return id;
    }
  }
  return {};
}

// Until a window captioned exactly `title` is shown; `id` gets its display server id.
inline bool wait_for_title(const std::string &title, std::string *id = nullptr,
                           std::chrono::milliseconds timeout = kFailAfter) {
  std::string found;
  const bool shown = wait_until(
      [&] {
        found = shown_window(title);
        return !found.empty();
      },
      timeout);
  if (id != nullptr) {
    *id = found;
  }
  return shown;
}

// Until no visible window is captioned `title`.
inline bool wait_title_gone(const std::string &title,
                            std::chrono::milliseconds timeout = kFailAfter) {
  return wait_until(
      [&] {
        std::string found;
        xdotool("search --onlyvisible --name '^" + title + "$'", &found);
        return found.empty();
      },
      timeout);
}

// Until the file exists and holds something.
inline bool wait_for_file(const std::string &path, std::chrono::milliseconds timeout = kFailAfter) {
  return wait_until(
      [&] {
        std::error_code error;
        return std::filesystem::file_size(path, error) > 0 && !error;
      },
      timeout);
}

// Until the screen point shows the colour (0xRRGGBB, each channel within `tolerance`).
inline bool wait_for_pixel(int x, int y, std::uint32_t rgb, int tolerance = 3,
                           std::chrono::milliseconds timeout = kFailAfter) {
  return wait_until(
      [&] {
        std::uint32_t seen = 0;
        if (!platform::screen_pixel(x, y, seen)) {
          return false;
        }
        for (int shift : {16, 8, 0}) {
          const int a = static_cast<int>((seen >> shift) & 0xFFU);
          const int b = static_cast<int>((rgb >> shift) & 0xFFU);
          if (std::abs(a - b) > tolerance) {
            return false;
          }
        }
        return true;
      },
      timeout);
}

// Asks `step` on the main loop, nested loops included (so also while a dialog runs its own), as
// often as a wait asks, until it returns true: a test drives a modal dialog with steps that each
// act once their state holds. Once `timeout` has passed, `stuck` is asked in its place until
// stop(), so that the test fails instead of hanging.
class LoopSteps {
public:
  LoopSteps(std::function<bool()> step, std::function<void()> stuck,
            std::chrono::milliseconds timeout = kFailAfter)
      : step_(std::move(step)), stuck_(std::move(stuck)),
        give_up_(std::chrono::steady_clock::now() + timeout),
        ticker_(kAskEvery, [this] { ask(); }) {}
  LoopSteps(const LoopSteps &) = delete;
  LoopSteps &operator=(const LoopSteps &) = delete;

  void stop() { stopped_ = true; }

private:
  void ask() {
    if (stopped_ || done_) {
      return;
    }
    if (std::chrono::steady_clock::now() < give_up_) {
      done_ = step_();
    } else {
      stuck_();
    }
  }

  std::function<bool()> step_;
  std::function<void()> stuck_;
  std::chrono::steady_clock::time_point give_up_;
  bool done_ = false;
  bool stopped_ = false;
  platform::LoopTicker ticker_;
};

#ifdef PELMO_SCREENSHOT_DIR
inline std::string screenshot_path(const std::string &name) {
  return std::string(PELMO_SCREENSHOT_DIR) + "/" + name;
}
#endif

} // namespace pelmo::test
