/*
 * Checks the pure layout code of the main window chrome. This covers DPI-scaled metrics, main-area
 * rectangles for narrow and short windows, title-bar and toolbar button positions, and hit codes
 * for resizing and dragging. It also covers which button or menu title lies under a point, and
 * where the window is first placed on a monitor. Geometry is computed from a size, a DPI and a
 * fake text measure, so no window is needed.
 */
#include "gui/shell/chrome_layout.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// Metrics scale by dpi / 96 (110 at 96 becomes 220 at 192), while the splitter stays 1 px at any
// DPI.
TEST(ChromeLayout, MetricsScaleWithDpiExceptTheSplitter) {
  const ChromeMetrics m96 = chrome_metrics(96);
  const ChromeMetrics m192 = chrome_metrics(192);
  const ChromeMetrics m144 = chrome_metrics(144);
  EXPECT_EQ(m96.top_height, 110);
  EXPECT_EQ(m192.top_height, 220);
  EXPECT_EQ(m192.splitter_width, 1);
  EXPECT_EQ(m144.title_height, 54);
  EXPECT_EQ(m144.log_scrollbar_width, 12);
  // `scale_px` rounds to the nearest pixel: 5 × 120 / 96 = 6.25 gives 6, and 3 × 120 / 96 = 3.75
  // gives 4.
  EXPECT_EQ(scale_px(5, 120), 6); // 6.25 rounds to nearest
  EXPECT_EQ(scale_px(3, 120), 4); // 3.75
}

TEST(ChromeLayout, SidebarWidthOnNarrowWindows) {
  struct Case {
    int width;
    int sidebar_width;
    int preview_left;
    int preview_right;
  };
  const Case cases[] = {
      {400, 220, 221, 400},   // available 399: min(max(220, 139), 310)
      {100, 220, 221, 221},   // wider than the window: the preview's right is raised
      {1560, 310, 311, 1560}, // room for both: the preferred width
  };
  for (const Case &c : cases) {
    // The layout is built with the log closed. The preview starts one pixel right of the sidebar,
    // past the 1-px splitter.
    const MainLayout l = layout_main_rects({0, 0, c.width, 600}, chrome_metrics(96), false);
    EXPECT_EQ(rect_width(l.sidebar), c.sidebar_width) << c.width;
    EXPECT_EQ(l.preview_area.left, c.preview_left) << c.width;
    EXPECT_EQ(l.preview_area.right, c.preview_right) << c.width;
  }
}

TEST(ChromeLayout, LogAreaOpensAboveTheStatusBarAndCollapsesOnShortWindows) {
  const ChromeMetrics m = chrome_metrics(96);
  const MainLayout open = layout_main_rects({0, 0, 800, 600}, m, true);
  // At 800 × 600 the status bar takes the bottom 22 px (from 578 down), and the 92-px log sits
  // directly above it.
  EXPECT_EQ(open.log_height_used, 92);
  EXPECT_EQ(open.status_area.top, 578);
  EXPECT_EQ(open.log_area.bottom, 578);
  EXPECT_EQ(open.log_area.top, 578 - 92);
  EXPECT_EQ(open.log_scroll_area.right, 800);
  // The log scrollbar is 12 px at 144 DPI, so 8 px at 96; the log text area stops 8 px short of
  // the scroll area's right edge.
  EXPECT_EQ(open.log_area.right, 792);
  EXPECT_EQ(open.sidebar.bottom, open.bottom_area.top);

  // Too short for the log: the bottom area starts at the toolbar and the log has no height.
  const MainLayout tiny = layout_main_rects({0, 0, 800, 150}, m, true);
  EXPECT_EQ(tiny.bottom_area.top, tiny.toolbar.bottom);
  EXPECT_GE(tiny.log_area.bottom, tiny.log_area.top);
  EXPECT_EQ(tiny.log_scroll_area.bottom, tiny.log_area.bottom);
  EXPECT_GE(tiny.list_area.bottom, tiny.list_area.top);
}

TEST(ChromeLayout, TitleAndToolbarButtonsSitAtTheRightEdge) {
  const ChromeMetrics m = chrome_metrics(96);
  const MainLayout l = layout_main_rects({0, 0, 1000, 700}, m, false);
  const TitleBarLayout t = layout_title_bar(l, m);
  // The caption buttons are 40 px each from the right edge: close at 960, maximise at 920,
  // minimise at 880. The middle of the title stops 8 px before minimise, at 872.
  EXPECT_EQ(t.close_button.left, 960);
  EXPECT_EQ(t.maximize_button.left, 920);
  EXPECT_EQ(t.minimize_button.left, 880);
  EXPECT_EQ(t.title_middle.left, 328);
  EXPECT_EQ(t.title_middle.right, 872);
  const ToolbarLayout b = layout_toolbar(l, m, 96);
  // Send to RIP ends 12 px from the right edge and is 148 px wide, with a 10-px gap before the
  // next button and 6-px gaps beyond.
  EXPECT_EQ(b.send_button.right, 988);
  EXPECT_EQ(b.send_button.left, 840);
  EXPECT_EQ(b.fit_button.right, 830);
  EXPECT_EQ(b.zoom_in_button.right, b.fit_button.left - 6);
  EXPECT_EQ(b.send_button.top, 66 + 7);
  EXPECT_EQ(rect_height(b.send_button), 30);
}

// A 96-DPI, non-maximised window with three menu labels, measured at 7 px per character.
ChromeGeometry geometry(int width, int height) {
  return compute_chrome_geometry(
      width, height, 96, false, {"&File", "&Color", "&Settings"},
      [](const std::string &text) { return static_cast<int>(text.size()) * 7; });
}

// The resize border is 10 px. Along the top edge, away from the corners, a point counts as caption
// and not as a resize edge, so dragging there moves the window.
TEST(ChromeLayout, HitCodesAtTheEdges) {
  const ChromeGeometry g = geometry(1000, 700);
  struct Case {
    Point point;
    HitCode code;
  };
  const Case cases[] = {
      {{0, 0}, HitCode::TopLeft},
      {{500, 0}, HitCode::Caption}, // the top edge above the title bar moves the window
      {{500, 9}, HitCode::Caption},
      {{500, 20}, HitCode::Caption},
      {{0, 20}, HitCode::Left},
      {{0, 300}, HitCode::Left},
      {{999, 300}, HitCode::Right},
      {{500, 699}, HitCode::Bottom},
      {{0, 699}, HitCode::BottomLeft},
      {{999, 699}, HitCode::BottomRight},
      {{990, 690}, HitCode::BottomRight},
      {{500, 300}, HitCode::Client},
      {{995, 20}, HitCode::Right},     // on the close button but inside the border
      {{950, 20}, HitCode::Client},    // the close button
      {{10 + 9, 45}, HitCode::Client}, // on a menu title
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hit_test_main_window(g, c.point, false), c.code) << c.point.x << "," << c.point.y;
  }
  // The top-right corner lies on the close button: the resize zone still wins.
  EXPECT_EQ(hit_test_main_window(g, {999, 0}, false), HitCode::TopRight);
}

// Once maximised, the window has no resize zones: the top-left corner becomes caption, and the
// other edges become client.
TEST(ChromeLayout, MaximisedWindowHasNoResizeZones) {
  const ChromeGeometry g = geometry(1000, 700);
  EXPECT_EQ(resize_border_zone(g.layout.client, {0, 0}, 10, true), 0);
  EXPECT_EQ(hit_test_main_window(g, {0, 300}, true), HitCode::Client);
  EXPECT_EQ(hit_test_main_window(g, {0, 0}, true), HitCode::Caption);
  EXPECT_EQ(hit_test_main_window(g, {500, 699}, true), HitCode::Client);
}

TEST(ChromeLayout, ButtonsAndMenuTitlesUnderThePoint) {
  const ChromeGeometry g = geometry(1000, 700);
  // Caption buttons are numbered 3 for close, 2 for maximise and 1 for minimise; 0 means none.
  EXPECT_EQ(caption_button_at(g, {970, 10}), 3);
  EXPECT_EQ(caption_button_at(g, {930, 10}), 2);
  EXPECT_EQ(caption_button_at(g, {890, 10}), 1);
  EXPECT_EQ(caption_button_at(g, {870, 10}), 0);
  // Toolbar buttons are numbered from 4 for Send to RIP down to the buttons on its left; 0 means
  // no button, as in the gap at x = 836.
  EXPECT_EQ(toolbar_button_at(g, {900, 80}), 4);
  EXPECT_EQ(toolbar_button_at(g, {810, 80}), 3);
  EXPECT_EQ(toolbar_button_at(g, {836, 80}), 0); // the gap before Send to RIP
  // Titles: x starts at 8, width = text + 20, 4 apart; height max(20, 30 - 6) centred.
  EXPECT_EQ(g.menu_titles[0].left, 8);
  // "&File" is five characters at 7 px each, so it measures 35, plus 20 of padding.
  EXPECT_EQ(g.menu_titles[0].right, 8 + 5 * 7 + 20);
  EXPECT_EQ(g.menu_titles[1].left, g.menu_titles[0].right + 4);
  EXPECT_EQ(g.menu_titles[0].top, 36 + 3);
  EXPECT_EQ(caption_menu_at(g, {g.menu_titles[2].left + 1, 50}), 2);
  EXPECT_EQ(caption_menu_at(g, {g.menu_titles[2].right + 1, 50}), -1);
}

// The measure returns -1 for anything but a single space. An empty label is measured as a space (3
// px), and a negative measure falls back to 50 px of text.
TEST(ChromeLayout, MenuTitlesOfUnmeasurableOrEmptyLabels) {
  const ChromeGeometry g =
      compute_chrome_geometry(800, 600, 96, false, {"", "x", "y"},
                              [](const std::string &text) { return text == " " ? 3 : -1; });
  EXPECT_EQ(rect_width(g.menu_titles[0]), 3 + 20);
  EXPECT_EQ(rect_width(g.menu_titles[1]), 50 + 20);
}

// A work area no larger than the window size is filled. A larger one gets a centred 1560 × 988
// window at 96 DPI: (1920 - 1560) / 2 = 180 and (1040 - 988) / 2 = 26. The size doubles at 192
// DPI, the offset follows the work area's left edge on a second monitor, and an empty area gives 1
// × 1 at the origin.
TEST(ChromeLayout, MainWindowPlacement) {
  struct Case {
    int dpi;
    Rect work;
    WindowPlacement expected;
  };
  const Case cases[] = {
      {96, {0, 0, 1366, 728}, {0, 0, 1366, 728}},
      {96, {0, 0, 1920, 1040}, {180, 26, 1560, 988}},
      {192, {0, 0, 3840, 2160}, {360, 92, 3120, 1976}},
      {96, {1920, 0, 3840, 1080}, {1920 + 180, 46, 1560, 988}}, // a second monitor
      {96, {0, 0, 0, 0}, {0, 0, 1, 1}},
  };
  for (const Case &c : cases) {
    const WindowPlacement p = place_main_window(c.dpi, c.work);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
  }
}

} // namespace
} // namespace pelmo
