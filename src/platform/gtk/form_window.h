#pragma once

// A plain dialog of native controls at fixed pixel places, for the dialogs that have no page.
// Plain C++ on the outside: the logic decides what each control shows and does.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/canvas.h"

namespace pelmo::platform {

enum class FormWidgetKind { Label, Group, Button, Check, Radio, DropDown, Edit, List, Canvas };
enum class FormWidgetAlign { Left, Centre, Right };

struct FormWidget {
  int id = -1;
  FormWidgetKind kind = FormWidgetKind::Label;
  CanvasRect rect; // pixels in the form's client area
  std::string text;
  std::vector<std::string> items;
  FormWidgetAlign align = FormWidgetAlign::Left;
  bool default_button = false;
  bool read_only = false;
  bool multiline = false;
  bool sunken = false;
  bool border = false;
  bool visible = true;
  bool enabled = true;
  int group = 0;
};

// What the operator did; `id` is the widget's id.
struct FormWindowCallbacks {
  std::function<void(int id)> command;      // button pressed, check or radio toggled
  std::function<void(int id)> selection;    // drop-down or list selection changed
  std::function<void(int id)> text_edited;  // edit text changed
  std::function<void(int id)> double_click; // list entry or canvas
  std::function<void(int timer)> timer;
  std::function<void(int id, int x, int y)> mouse_move; // canvas pixels
  std::function<void(int id)> mouse_leave;
  std::function<void()> cancel; // Escape or the window's close
  std::function<void(int id, Canvas &canvas, int width, int height)> paint;
};

// Metrics of the dialog font (DejaVu Sans 9 pt at `dpi`): the average width of the letters
// A-Z and a-z and the line height, in pixels.
struct DialogFontMetrics {
  double average_char_width = 0;
  int line_height = 0;
};
DialogFontMetrics dialog_font_metrics(int dpi);

class FormWindow {
public:
  // Centred on `owner` (the toolkit window, or null) inside `work_area`.
  FormWindow(void *owner, const std::string &caption, int width, int height, int dpi,
             const CanvasRect &work_area, const std::vector<FormWidget> &widgets,
             FormWindowCallbacks callbacks);
  ~FormWindow();
  FormWindow(const FormWindow &) = delete;
  FormWindow &operator=(const FormWindow &) = delete;

  bool valid() const;
  // Shows the window, makes the owner insensitive and turns the main loop until end() or until
  // `stop` says so (looked at every few tenths of a second); gives the owner back.
  void run(const std::function<bool()> &stop);
  void end();
  bool ended() const;

  // Changes made here never come back as operator events.
  std::string text(int id) const;
  void set_text(int id, const std::string &text);
  bool checked(int id) const;
  void set_checked(int id, bool on);
  void set_items(int id, const std::vector<std::string> &items);
  int selection(int id) const;
  void set_selection(int id, int index);
  bool enabled(int id) const;
  void set_enabled(int id, bool on);
  bool visible(int id) const;
  void set_visible(int id, bool on);
  void set_caption(const std::string &text);
  void focus(int id);
  void redraw(int id);
  void start_timer(int timer, std::chrono::milliseconds period);
  void stop_timer(int timer);

  void *window_handle() const;
  bool screen_position(int &x, int &y) const;
  // The form as it is on screen, its caption bar included, written as PNG.
  bool write_png(const std::string &path);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace pelmo::platform
