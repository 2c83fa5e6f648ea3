#pragma once

// The job list on GTK: a custom-painted list and its scrollbar over the main window, the
// inline copies entry, context menus, timers, file drops and the Add files chooser. Plain C++
// on the outside; what it shows and does is decided by the callbacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/canvas.h"
#include "platform/gtk/shell_window.h"

namespace pelmo::platform {

enum class ListViewKey { Other, Delete, A };

struct JobListViewCallbacks {
  std::function<void(Canvas &, int width, int height)> paint_list;
  std::function<void(Canvas &, int width, int height)> paint_scrollbar;
  std::function<void(int width, int height)> list_resized;
  std::function<void(int x, int y, bool shift, bool ctrl)> press;
  std::function<void(int x, int y)> double_click;
  std::function<void(int x, int y)> right_press;
  std::function<void(int x, int y, bool left_down)> motion;
  std::function<void(int x, int y)> release;
  std::function<void()> leave;
  std::function<void()> capture_lost;
  // Whole notches of 120, positive away from the user.
  std::function<void(int delta)> wheel;
  // The keys the list knows by name; every other key arrives as Other.
  std::function<bool(ListViewKey key, bool ctrl)> key;
  // Local paths of dropped file URIs, as bytes.
  std::function<void(const std::vector<std::string> &paths)> drop;
  std::function<void(int y)> bar_press;
  std::function<void(int y)> bar_motion;
  std::function<void()> bar_release;
  std::function<void(int id)> timer;
  std::function<void(bool enter)> edit_key;
  std::function<void()> edit_focus_out;
  // 0, or the main window's resize zone (1 left .. 8 bottom-right) under a list point: a press
  // there resizes the window.
  std::function<int(int x, int y)> border_zone;
  // Where the list and its scrollbar go, in window coordinates.
  std::function<void(CanvasRect &list, CanvasRect &bar, bool &bar_visible)> placement;
};

struct MenuEntry {
  std::uint32_t id = 0; // 0: a separator
  std::string label;
};

// One filter of the Add files chooser: its label and lower-case extensions (none: all files).
struct FileTypeFilter {
  std::string label;
  std::vector<std::string> extensions;
};

enum class CursorKind { Arrow, Move, Hand };

class JobListView {
public:
  JobListView(ShellWindow &window, int dpi, JobListViewCallbacks callbacks);
  ~JobListView();
  JobListView(const JobListView &) = delete;
  JobListView &operator=(const JobListView &) = delete;

  void queue_repaint();
  void queue_repaint_bar();
  // Placement changed (the scrollbar came or went).
  void queue_relayout();
  void set_timer(int id, int milliseconds, bool on);
  // Runs the menu at the list point; the chosen id or 0.
  std::uint32_t popup_menu(const std::vector<MenuEntry> &entries, int x, int y);
  void open_editor(const CanvasRect &cell, const std::string &text);
  std::string close_editor();
  void set_cursor(CursorKind kind);
  void grab_focus();
  std::vector<std::string> choose_files(const std::string &title,
                                        const std::vector<FileTypeFilter> &filters);

  // Input through the display server, for the window tests: a click of `button` at a list
  // point (two for a double click), and keys typed into whatever has the focus.
  bool simulate_click(int x, int y, int button, int clicks = 1);
  void simulate_typing(const std::string &text);
  void simulate_key(bool enter);
  bool editor_open() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

std::uint64_t monotonic_ms();

} // namespace pelmo::platform
