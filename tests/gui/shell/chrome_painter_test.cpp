/*
 * Paints the main window chrome and a caption popup into an in-memory image canvas and samples
 * single pixels. This checks colours, hover states, the outline and separator insets at two DPI
 * values without a display. Geometry is computed with the canvas's own text measure, just as the
 * shell does.
 */
#include "gui/shell/chrome_painter.h"

#include <gtest/gtest.h>

#include "platform/canvas/image_canvas.h"

namespace pelmo {
namespace {

// Compares only red, green and blue, ignoring any other member of the colour.
bool same(platform::Colour a, platform::Colour b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

TEST(ChromePainter, PaintsTheChromeWithoutADisplay) {
  for (const int dpi : {96, 192}) {
    ShellState state;
    state.screen_dpi = dpi;
    state.menu_labels = {"&File", "&Color", "&Settings"};
    const int width = scale_px(1200, dpi);
    const int height = scale_px(700, dpi);
    platform::ImageCanvas canvas(width, height, dpi);
    state.log_visible = true;
    // Index 3 is the close button, so the sampled close-button pixel must show its hover colour.
    state.hover_caption_button = 3;
    state.geometry = compute_chrome_geometry(
        width, height, dpi, true, state.menu_labels,
        [&](const std::string &text) { return canvas.text_width(text, platform::FontRole::Menu); });
    ChromePaintInput input{&state, false, UiLanguage::English, "1.0.0 (dev)"};
    paint_main_window(canvas, input);
    const ChromeGeometry &g = state.geometry;
    // Hovered close button, accent Send to RIP, toolbar and outline in their colours.
    EXPECT_TRUE(same(canvas.pixel(g.title.close_button.left + 2, g.title.close_button.top + 2),
                     {186, 64, 64}));
    EXPECT_TRUE(same(canvas.pixel(g.toolbar.send_button.left + 2, g.toolbar.send_button.top + 2),
                     {77, 163, 255}));
    EXPECT_TRUE(same(canvas.pixel(width / 2, g.layout.toolbar.top + 2), {42, 47, 51}));
    // The outline runs down the leftmost and rightmost pixel columns.
    EXPECT_TRUE(same(canvas.pixel(0, height / 2), {64, 70, 77}));
    EXPECT_TRUE(same(canvas.pixel(width - 1, height / 2), {64, 70, 77}));
    // Menu titles are measured with the canvas, so the text fits its title.
    EXPECT_GT(rect_width(g.menu_titles[2]),
              canvas.text_width("&Settings", platform::FontRole::Menu));
  }
}

TEST(ChromePainter, PopupShowsHoverAndSeparators) {
  std::vector<MenuItem> items;
  add_menu_item(items, MenuCommand::Exit, "One");
  add_menu_separator(items);
  add_menu_item(items, MenuCommand::About, "Two");
  const PopupMenuStyle style = popup_menu_style(96);
  platform::ImageCanvas canvas(200, 80, 96);
  const PopupLayout layout = layout_popup_menu(items, style, [&](const std::string &text) {
    return canvas.text_width(text, platform::FontRole::Menu);
  });
  // Hover index 2 is the item "Two", past the separator at index 1.
  paint_caption_popup(canvas, items, layout, style, 2);
  EXPECT_TRUE(same(canvas.pixel(5, layout.items[2].top + 2), style.hover_background));
  EXPECT_TRUE(same(canvas.pixel(5, layout.items[0].top + 2), style.background));
  const int separator_y = (layout.items[1].top + layout.items[1].bottom) / 2;
  EXPECT_TRUE(same(canvas.pixel(20, separator_y), style.border_colour));
  // The separator line is inset: it shows at x = 20 but not at x = 5.
  EXPECT_TRUE(same(canvas.pixel(5, separator_y), style.background)); // inset
}

} // namespace
} // namespace pelmo
