#pragma once

// What every window test needs of the display: the toolkit started once per process, a wait
// that keeps the main loop turning, and where screenshots go.

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/gtk/toolkit.h"

namespace pelmo::test {

// False without a display (the window tests then skip).
inline bool display_ready() {
  static const bool ready = [] {
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    return platform::toolkit_start();
  }();
  return ready;
}

inline void settle(int ms) {
  platform::run_loop_until([] { return false; }, std::chrono::milliseconds(ms));
}

#ifdef PELMO_SCREENSHOT_DIR
inline std::string screenshot_path(const std::string &name) {
  return std::string(PELMO_SCREENSHOT_DIR) + "/" + name;
}
#endif

} // namespace pelmo::test
