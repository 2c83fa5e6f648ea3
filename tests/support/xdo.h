#pragma once

// Real input for the window tests: xdotool moves the pointer, clicks and types through the
// display server, as an operator would. Commands that wait for a window run in the background
// while the test keeps the main loop turning.

#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace pelmo::test {

// True when xdotool can be run (the window tests skip without it).
bool xdotool_available();

// Runs `xdotool <arguments>` and waits for it; false when it failed. `output` gets its
// standard output without the trailing newline.
bool xdotool(const std::string &arguments, std::string *output = nullptr);

// Moves the pointer to a screen point and waits until the display server has it there.
bool move_pointer(int x, int y);
// Clicks the left button at a screen point (twice for a double click).
bool click_at(int x, int y, int clicks = 1);

// A shell script of xdotool commands run in the background; finished() turns true when it ended.
class BackgroundInput {
public:
  explicit BackgroundInput(const std::string &script);
  bool finished() const;
  // What the script wrote to standard output, once finished.
  std::string output() const;

private:
  std::unique_ptr<TempFolder> folder_;
};

} // namespace pelmo::test
