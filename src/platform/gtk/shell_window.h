#pragma once

// The desktop program's top-level window on GTK: one custom-painted surface for the chrome,
// a read-only text view for the log panel, and an owner-drawn popup for the caption menus.
// Plain C++ on the outside; everything it shows is decided by the callbacks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/canvas.h"
#include "platform/gtk/native_dialogs.h"

namespace pelmo::platform {

enum class PressAction {
  None,
  Move,
  ResizeLeft,
  ResizeRight,
  ResizeTop,
  ResizeBottom,
  ResizeTopLeft,
  ResizeTopRight,
  ResizeBottomLeft,
  ResizeBottomRight
};

struct ShellWindowCallbacks {
  std::function<void(Canvas &)> paint;
  std::function<void(int width, int height)> resized;
  std::function<void(int x, int y)> motion;
  std::function<void()> leave;
  std::function<PressAction(int x, int y)> press;
  std::function<void(int x, int y)> release;
  std::function<void()> close_requested;
  // 'F', 'C', 'S' with Alt, or 0 for F10: the menu keys.
  std::function<void(char letter)> menu_key;
};

struct PopupCallbacks {
  std::function<void(Canvas &)> paint;
  std::function<void(int x, int y)> motion;
  std::function<void()> leave;
  std::function<void(int x, int y)> release;
  // 0 Escape, 1 Enter, 2 Space, 3 Up, 4 Down.
  std::function<void(int key)> key;
  std::function<void()> closed;
};

class ShellWindow {
public:
  ShellWindow(const std::string &title, int x, int y, int width, int height, int dpi,
              ShellWindowCallbacks callbacks);
  ~ShellWindow();
  ShellWindow(const ShellWindow &) = delete;
  ShellWindow &operator=(const ShellWindow &) = delete;

  void show();
  bool alive() const;
  void destroy();
  void queue_repaint();
  void flush_paint();
  int measure_text(const std::string &text, FontRole role);

  void place_log(const CanvasRect &rect, bool visible);
  // Plain text (never markup) in the line's colour; the oldest lines go beyond `max_lines`.
  void append_log_line(const std::string &text, Colour colour, std::size_t max_lines);
  void scroll_log_to_end();
  std::size_t log_line_count() const;
  std::string log_text() const;

  void set_sensitive(bool sensitive);
  void minimize();
  void toggle_maximize();
  bool maximized() const;
  void present();
  bool left_button_pointer(int &x, int &y) const;
  void size(int &width, int &height) const;

  // `buttons`: 0 OK, 1 OK and Cancel, 2 Yes and No. 1 when OK or Yes was chosen, else 0.
  // `should_end` as for run_message_box.
  int show_message(const std::string &text, const std::string &caption, MessageIcon icon,
                   int buttons, bool second_default = false,
                   const std::function<bool()> &should_end = {});
  std::vector<std::string> choose_files(const std::string &title);
  // Native choosers for one file. Patterns such as "*.pelmocolor" match in both letter cases;
  // the save chooser asks before overwriting and adds `default_extension` to a name without
  // one. False when cancelled or when the chosen path is not UTF-8.
  struct FileFilter {
    std::string name;
    std::string pattern;
  };
  bool choose_save_file(const std::string &title, const std::vector<FileFilter> &filters,
                        const std::string &default_extension, const std::string &initial_name,
                        std::string &path);
  bool choose_open_file(const std::string &title, const std::vector<FileFilter> &filters,
                        std::string &path);

  // Anchor in window coordinates; the popup is placed by `place` (screen coordinates in,
  // top-left corner out).
  bool show_popup(const CanvasRect &anchor, int width, int height,
                  const std::function<void(int &x, int &y, const CanvasRect &anchor_on_screen,
                                           const CanvasRect &work_area)> &place,
                  PopupCallbacks callbacks);
  void close_popup();
  bool popup_open() const;
  void repaint_popup();

  // Screen position of the window's client area and of the open popup (false: none).
  bool screen_origin(int &x, int &y) const;
  bool popup_screen_origin(int &x, int &y) const;
  // The toolkit window, as the owner of dialogs.
  void *toplevel_handle() const;
  // The open popup's window; null when none.
  void *popup_handle() const;

  // The window as it is on screen, written as PNG.
  bool write_png(const std::string &path);

  // The container of the child views (a GtkOverlay), for other views of this layer.
  void *overlay_handle() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace pelmo::platform
