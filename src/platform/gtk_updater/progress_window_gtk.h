#pragma once

// A small always-on-top window that draws a Scene as it stands, with its one push button, and
// the message boxes of the updater. Nothing here decides what is shown.

#include <memory>
#include <string>

#include "platform/progress_scene.h"

namespace pelmo::platform {

// Starts the toolkit once; false when no display can be opened.
bool updater_toolkit_start();

class GtkProgressWindow {
public:
  GtkProgressWindow();
  ~GtkProgressWindow();
  GtkProgressWindow(const GtkProgressWindow &) = delete;
  GtkProgressWindow &operator=(const GtkProgressWindow &) = delete;

  // Creates the window on first use and shows the scene; false when it cannot be created.
  bool show(const Scene &scene);
  // Runs the toolkit's waiting events without blocking.
  void pump();
  // True once after each click on the button.
  bool take_click();
  void destroy();
  bool exists() const;
  bool iconified() const;
  // For tests: what a click on the button and the close button of the frame would do.
  void click_button_for_test();
  void request_close_for_test();
  // Writes what the window shows as a PNG file; false when it cannot.
  bool save_screenshot(const std::string &path);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class BoxKind { error, warning };
enum class BoxButtons { ok, yes_no_cancel };
enum class BoxAnswer { ok, yes, no, cancel };

BoxAnswer show_message_box(const std::string &caption, const std::string &text, BoxKind kind,
                           BoxButtons buttons);
bool open_link_in_browser(const std::string &link);
bool copy_text_to_clipboard(const std::string &text);

} // namespace pelmo::platform
