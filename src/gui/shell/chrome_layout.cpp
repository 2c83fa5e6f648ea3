/*
 * Computes the geometry of the main window's custom chrome from window size and dpi. Sizes are
 * given at 96 dpi and scaled by scale_px; chrome_metrics collects them, layout_main_rects divides
 * the client area into title bar, menu bar, toolbar, sidebar, preview, log and status strips, and
 * the title bar, toolbar and menu titles are then laid out inside those strips.
 * compute_chrome_geometry runs these steps in that order. The hit-test functions read the
 * resulting ChromeGeometry to map a point to a resize zone, caption button, menu title or toolbar
 * button, and place_main_window picks the first window rectangle.
 */
#include "gui/shell/chrome_layout.h"

#include <algorithm>
#include <cstdint>

namespace pelmo {

// Multiplies in 64 bits so large values cannot overflow int, and rounds halves away from zero: 15
// at 120 dpi is 1800 / 96 = 18.75, and (1800 + 48) / 96 gives 19; -15 gives -19.
int scale_px(int value, int dpi) {
  const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
  const std::int64_t half = product >= 0 ? 48 : -48;
  return static_cast<int>((product + half) / 96);
}

// Half-open: the right and bottom edges lie outside, so rectangles that share an edge never both
// claim a point.
bool point_in_rect(const Rect &rect, Point point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
         point.y < rect.bottom;
}

ChromeMetrics chrome_metrics(int dpi) {
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  ChromeMetrics m{};
  m.title_height = s(36);
  m.menu_height = s(30);
  m.toolbar_height = s(44);
  // The sum of the scaled strips, not the scaled sum, so it matches the stacked rectangles
  // exactly.
  m.top_height = m.title_height + m.menu_height + m.toolbar_height;
  m.sidebar_header_height = s(28);
  m.log_header_height = s(20);
  m.status_height = s(22);
  m.log_height = s(92);
  m.sidebar_preferred_width = s(310);
  m.sidebar_min_width = s(220);
  m.title_text_width = s(320);
  m.caption_button_width = s(40);
  m.toolbar_button_width = s(42);
  m.send_button_width = s(148);
  m.edge_margin = s(12);
  m.header_text_inset = s(10);
  m.title_gap = s(8);
  // The splitter stays one pixel wide at every dpi.
  m.splitter_width = 1;
  m.resize_border = s(10);
  m.list_scrollbar_width = s(10);
  m.log_scrollbar_width = s(8);
  m.preview_min_width = s(260);
  return m;
}

MainLayout layout_main_rects(const Rect &client, const ChromeMetrics &m, bool log_visible) {
  MainLayout out;
  const int l = client.left;
  const int t = client.top;
  const int r = client.right;
  const int b = client.bottom;
  out.client = client;
  out.title_bar = {l, t, r, t + m.title_height};
  out.menu_bar = {l, out.title_bar.bottom, r, out.title_bar.bottom + m.menu_height};
  out.toolbar = {l, out.menu_bar.bottom, r, out.menu_bar.bottom + m.toolbar_height};

  const int log = log_visible ? m.log_height : 0;
  // The bottom area (log header, optional log and status bar) is measured up from the client
  // bottom but never starts above the toolbar in a short window.
  const int y1 = std::max(b - m.status_height - m.log_header_height - log, out.toolbar.bottom);
  out.bottom_area = {l, y1, r, b};
  out.log_header = {l, y1, r, y1 + m.log_header_height};
  out.status_area = {l, b - m.status_height, r, b};
  out.log_area = {l, out.log_header.bottom, r, out.status_area.top};
  out.log_height_used = log;

  // The sidebar takes its preferred width, narrowed to leave preview_min_width for the preview but
  // not below sidebar_min_width. At 96 dpi, a 1000 px client gives min(max(220, 739), 310) = 310,
  // and a 400 px client gives 220.
  const int available = std::max(0, (r - l) - m.splitter_width);
  int w = std::min(std::max(m.sidebar_min_width, available - m.preview_min_width),
                   std::max(m.sidebar_preferred_width, m.sidebar_min_width));
  // When the minimum exceeds the space, half the space is tried, but the result never drops below
  // sidebar_min_width.
  if (w > available) {
    w = std::max(m.sidebar_min_width, available / 2);
  }
  const int top = out.toolbar.bottom;
  out.sidebar = {l, top, l + w, y1};
  out.sidebar_header = {l, top, l + w, std::min(top + m.sidebar_header_height, y1)};
  out.list_area = {l, out.sidebar_header.bottom, l + w, y1};
  out.preview_area = {l + w + m.splitter_width, top, r, y1};

  // The log scrollbar is a strip cut from the right of the log area.
  out.log_scroll_area = {out.log_area.right - m.log_scrollbar_width, out.log_area.top,
                         out.log_area.right, out.log_area.bottom};
  out.log_area.right = out.log_scroll_area.left;

  // In narrow or short windows the strips can invert; these clamps give every rectangle zero or
  // positive size, and the scrollbar bottom follows the log area.
  out.preview_area.right = std::max(out.preview_area.right, out.preview_area.left);
  out.preview_area.bottom = std::max(out.preview_area.bottom, out.toolbar.bottom);
  out.list_area.bottom = std::max(out.list_area.bottom, out.list_area.top);
  out.log_area.right = std::max(out.log_area.right, out.log_area.left);
  if (out.log_area.bottom < out.log_area.top) {
    out.log_area.bottom = out.log_area.top;
    out.log_scroll_area.bottom = out.log_area.top;
  }
  return out;
}

TitleBarLayout layout_title_bar(const MainLayout &layout, const ChromeMetrics &m) {
  const Rect &bar = layout.title_bar;
  TitleBarLayout out;
  // Caption buttons run right to left: close, maximize, minimize, each caption_button_width wide.
  out.close_button = {bar.right - m.caption_button_width, bar.top, bar.right, bar.bottom};
  out.maximize_button = {out.close_button.left - m.caption_button_width, bar.top,
                         out.close_button.left, bar.bottom};
  out.minimize_button = {out.maximize_button.left - m.caption_button_width, bar.top,
                         out.maximize_button.left, bar.bottom};
  out.title_text = {bar.left + m.edge_margin, bar.top, bar.left + m.title_text_width, bar.bottom};
  // title_middle fills the gap between the title text and the minimize button, clamped to zero
  // width when the two meet.
  out.title_middle = {out.title_text.right + m.title_gap, bar.top,
                      out.minimize_button.left - m.title_gap, bar.bottom};
  out.title_middle.right = std::max(out.title_middle.right, out.title_middle.left);
  return out;
}

ToolbarLayout layout_toolbar(const MainLayout &layout, const ChromeMetrics &m, int dpi) {
  const Rect &bar = layout.toolbar;
  // Buttons are 30 px tall at 96 dpi, centred in the 44 px toolbar with a top offset of (44 - 30)
  // / 2 = 7.
  const int height = scale_px(30, dpi);
  const int top = bar.top + (m.toolbar_height - height) / 2;
  const int bottom = top + height;
  ToolbarLayout out;
  // Laid out right to left from the edge margin: send, fit 10 px further left, then zoom in and
  // zoom out with 6 px gaps.
  out.send_button = {bar.right - m.edge_margin - m.send_button_width, top,
                     bar.right - m.edge_margin, bottom};
  const int fit_right = out.send_button.left - scale_px(10, dpi);
  out.fit_button = {fit_right - m.toolbar_button_width, top, fit_right, bottom};
  const int gap = scale_px(6, dpi);
  out.zoom_in_button = {out.fit_button.left - gap - m.toolbar_button_width, top,
                        out.fit_button.left - gap, bottom};
  out.zoom_out_button = {out.zoom_in_button.left - gap - m.toolbar_button_width, top,
                         out.zoom_in_button.left - gap, bottom};
  return out;
}

ChromeGeometry compute_chrome_geometry(int width, int height, int dpi, bool log_visible,
                                       const std::array<std::string, 3> &menu_labels,
                                       const std::function<int(const std::string &)> &measure) {
  ChromeGeometry g;
  g.dpi = dpi;
  g.metrics = chrome_metrics(dpi);
  g.layout = layout_main_rects({0, 0, width, height}, g.metrics, log_visible);
  g.title = layout_title_bar(g.layout, g.metrics);
  g.toolbar = layout_toolbar(g.layout, g.metrics, dpi);
  const Rect &menu = g.layout.menu_bar;
  // Menu titles are the menu bar height minus 6, but at least 20; at 96 dpi that is 24, centred 3
  // px down.
  const int h = std::max(scale_px(20, dpi), rect_height(menu) - scale_px(6, dpi));
  const int y = menu.top + (rect_height(menu) - h) / 2;
  int x = menu.left + scale_px(8, dpi);
  for (std::size_t i = 0; i < menu_labels.size(); ++i) {
    // An empty label is measured as a space; no measure or a negative result falls back to 50 px.
    // Each title adds 20 px of padding and a 4 px gap, so a 40 px label spans 60 and the next
    // title starts 64 further right.
    const std::string label = menu_labels[i].empty() ? std::string(" ") : menu_labels[i];
    int text = measure ? measure(label) : -1;
    if (text < 0) {
      text = scale_px(50, dpi);
    }
    const int w = text + scale_px(20, dpi);
    g.menu_titles[i] = {x, y, x + w, y + h};
    x += w + scale_px(4, dpi);
  }
  return g;
}

// Zone codes: 0 none, 1 left, 2 right, 3 top, 4 bottom, 5 to 8 the top-left, top-right,
// bottom-left and bottom-right corners; they index kByZone in hit_test_main_window. Corners are
// tested first, so a point in two border strips gets its corner.
int resize_border_zone(const Rect &window, Point p, int border, bool maximised) {
  if (maximised) {
    return 0;
  }
  const bool left = p.x < window.left + border;
  const bool right = p.x >= window.right - border;
  const bool top = p.y < window.top + border;
  const bool bottom = p.y >= window.bottom - border;
  if (left && top) {
    return 5;
  }
  if (right && top) {
    return 6;
  }
  if (left && bottom) {
    return 7;
  }
  if (right && bottom) {
    return 8;
  }
  if (top) {
    return 3;
  }
  if (bottom) {
    return 4;
  }
  if (left) {
    return 1;
  }
  if (right) {
    return 2;
  }
  return 0;
}

int caption_menu_at(const ChromeGeometry &g, Point p) {
  for (int i = 0; i < 3; ++i) {
    // Returns the menu index of the first title that contains the point.
    if (point_in_rect(g.menu_titles[static_cast<std::size_t>(i)], p)) {
      return i;
    }
  }
  return -1;
}

int caption_button_at(const ChromeGeometry &g, Point p) {
  // 3 close, 2 maximize, 1 minimize, 0 none.
  if (point_in_rect(g.title.close_button, p)) {
    return 3;
  }
  if (point_in_rect(g.title.maximize_button, p)) {
    return 2;
  }
  if (point_in_rect(g.title.minimize_button, p)) {
    return 1;
  }
  return 0;
}

int toolbar_button_at(const ChromeGeometry &g, Point p) {
  // 4 send, 3 fit, 2 zoom in, 1 zoom out, 0 none.
  if (point_in_rect(g.toolbar.send_button, p)) {
    return 4;
  }
  if (point_in_rect(g.toolbar.fit_button, p)) {
    return 3;
  }
  if (point_in_rect(g.toolbar.zoom_in_button, p)) {
    return 2;
  }
  if (point_in_rect(g.toolbar.zoom_out_button, p)) {
    return 1;
  }
  return 0;
}

HitCode hit_test_main_window(const ChromeGeometry &g, Point p, bool maximised) {
  const int zone = resize_border_zone(g.layout.client, p, g.metrics.resize_border, maximised);
  // Title-bar space outside the buttons and menu titles drags the window; there the top border
  // also counts as caption, so only the top corners still resize, and the left and right borders
  // fall through to their resize codes.
  const bool caption_drag = point_in_rect(g.layout.title_bar, p) && caption_button_at(g, p) == 0 &&
                            caption_menu_at(g, p) < 0;
  if (caption_drag) {
    switch (zone) {
    case 5:
      return HitCode::TopLeft;
    case 6:
      return HitCode::TopRight;
    case 0:
    case 3:
      return HitCode::Caption;
    default:
      break;
    }
  }
  // Indexed by resize_border_zone's result, which is always 0 to 8.
  static constexpr HitCode kByZone[] = {
      HitCode::Client,   HitCode::Left,       HitCode::Right,
      HitCode::Top,      HitCode::Bottom,     HitCode::TopLeft,
      HitCode::TopRight, HitCode::BottomLeft, HitCode::BottomRight};
  return kByZone[zone];
}

WindowPlacement place_main_window(int dpi, const Rect &work) {
  WindowPlacement out;
  // The default 1560 by 988 size at 96 dpi is shrunk to fit the work area and centred; an empty or
  // inverted work area counts as 1 px, so the size stays positive.
  out.width = scale_px(1560, dpi);
  out.height = scale_px(988, dpi);
  const int available_width = std::max(1, work.right - work.left);
  const int available_height = std::max(1, work.bottom - work.top);
  out.width = std::min(out.width, available_width);
  out.height = std::min(out.height, available_height);
  out.x = work.left + (available_width - out.width) / 2;
  out.y = work.top + (available_height - out.height) / 2;
  return out;
}

} // namespace pelmo
