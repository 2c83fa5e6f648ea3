#pragma once

// Geometry of the main window's own chrome: metrics at a DPI, the rectangles of every region,
// hit codes for moving and resizing, and the placement of the window on its work area.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/canvas/canvas.h"

namespace pelmo {

using Rect = platform::CanvasRect;

struct Point {
  int x = 0;
  int y = 0;
};

// value × dpi / 96, rounded to nearest like the system's MulDiv.
int scale_px(int value, int dpi);
bool point_in_rect(const Rect &rect, Point point);
inline int rect_width(const Rect &rect) { return rect.right - rect.left; }
inline int rect_height(const Rect &rect) { return rect.bottom - rect.top; }

struct ChromeMetrics {
  std::int32_t title_height;
  std::int32_t menu_height;
  std::int32_t toolbar_height;
  std::int32_t top_height;
  std::int32_t sidebar_header_height;
  std::int32_t log_header_height;
  std::int32_t status_height;
  std::int32_t log_height;
  std::int32_t sidebar_preferred_width;
  std::int32_t sidebar_min_width;
  std::int32_t title_text_width;
  std::int32_t caption_button_width;
  std::int32_t toolbar_button_width;
  std::int32_t send_button_width;
  std::int32_t edge_margin;
  std::int32_t header_text_inset;
  std::int32_t title_gap;
  std::int32_t splitter_width;
  std::int32_t resize_border;
  std::int32_t list_scrollbar_width;
  std::int32_t log_scrollbar_width;
  std::int32_t preview_min_width;
};

ChromeMetrics chrome_metrics(int dpi);

struct MainLayout {
  Rect client, title_bar, menu_bar, toolbar, sidebar, sidebar_header, list_area, preview_area,
      bottom_area, log_header, log_area, log_scroll_area, status_area;
  std::int32_t log_height_used = 0;
};

struct TitleBarLayout {
  Rect title_text, title_middle, minimize_button, maximize_button, close_button;
};

struct ToolbarLayout {
  Rect zoom_out_button, zoom_in_button, fit_button, send_button;
};

MainLayout layout_main_rects(const Rect &client, const ChromeMetrics &m, bool log_visible);
TitleBarLayout layout_title_bar(const MainLayout &layout, const ChromeMetrics &m);
ToolbarLayout layout_toolbar(const MainLayout &layout, const ChromeMetrics &m, int dpi);

// Everything hit-testing and painting need, recomputed after each layout or language change.
struct ChromeGeometry {
  int dpi = 96;
  ChromeMetrics metrics{};
  MainLayout layout;
  TitleBarLayout title;
  ToolbarLayout toolbar;
  std::array<Rect, 3> menu_titles{};
};

// `measure` gives the pixel width of a label (negative when it cannot be measured).
ChromeGeometry compute_chrome_geometry(int width, int height, int dpi, bool log_visible,
                                       const std::array<std::string, 3> &menu_labels,
                                       const std::function<int(const std::string &)> &measure);

// 0 none, 1 left, 2 right, 3 top, 4 bottom, 5 top-left, 6 top-right, 7 bottom-left,
// 8 bottom-right; always 0 when maximised.
int resize_border_zone(const Rect &window, Point point, int border, bool maximised);

enum class HitCode {
  Client,
  Caption,
  Left,
  Right,
  Top,
  Bottom,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight
};

int caption_menu_at(const ChromeGeometry &geometry, Point point);   // -1..2
int caption_button_at(const ChromeGeometry &geometry, Point point); // 0 none, 1 min, 2 max, 3 close
int toolbar_button_at(const ChromeGeometry &geometry, Point point); // 0 none .. 4 Send to RIP

// The point is in client coordinates; the window's rectangle is the client rectangle.
HitCode hit_test_main_window(const ChromeGeometry &geometry, Point point, bool maximised);

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The start-up size (1560 × 988 at 96 DPI) clamped to and centred on the work area.
WindowPlacement place_main_window(int dpi, const Rect &work_area);

} // namespace pelmo
