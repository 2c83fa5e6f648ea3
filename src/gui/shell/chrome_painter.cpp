/*
 * Paints the main window's chrome onto a canvas from the geometry and the hover, pressed and text
 * state kept in ShellState, and draws the caption menu's popup from its PopupLayout.
 * paint_main_window fills each region of the layout first. It then draws text, menu titles,
 * caption and toolbar buttons, separators and labels over those fills, and the outline last. The
 * button helpers draw their glyphs as strokes scaled by the geometry's DPI, so the geometry must
 * be computed for the DPI being painted. Buttons use the same 1-based kind numbers that
 * ShellState's hover and pressed fields hold, where 0 marks nothing.
 */
#include "gui/shell/chrome_painter.h"

#include <algorithm>

#include "gui/shell/log_panel_model.h"
#include "gui/shell/main_window.h"

namespace pelmo {
namespace {

using platform::Canvas;
using platform::Colour;
using platform::FontRole;

// Colours are picked by position: the regions below use kPalette[n] directly, and entries 6, 7 and
// 8 also have names. Reordering the entries changes every region that uses an index.
constexpr Colour kPalette[] = {{16, 19, 22},    {22, 26, 30},   {24, 29, 33},  {42, 47, 51},
                               {30, 35, 39},    {34, 39, 44},   {64, 70, 77},  {231, 238, 252},
                               {168, 182, 214}, {77, 163, 255}, {37, 107, 224}};
constexpr Colour kBorder = kPalette[6];
constexpr Colour kBright = kPalette[7];
constexpr Colour kNormal = kPalette[8];

// A border strip one pixel high at row y, spanning left up to but not including right.
void hline(Canvas &c, int left, int right, int y) { c.fill_rect({left, y, right, y + 1}, kBorder); }

// Kind 1 is minimise, 2 is maximise and any other value draws the close cross. Pressed takes
// precedence over hover, and kind 3 has its own fills for both states.
void paint_caption_button(Canvas &c, const Rect &r, int kind, bool hover, bool pressed,
                          bool maximised, int dpi) {
  Colour background = kPalette[1];
  if (pressed) {
    background = kind == 3 ? Colour{160, 52, 52} : kPalette[4];
  } else if (hover) {
    background = kind == 3 ? Colour{186, 64, 64} : kPalette[3];
  }
  c.fill_rect(r, background);
  // Integer centre of the button. For example, a rectangle from 0 to 46 gives cx 23.
  const int cx = (r.left + r.right) / 2;
  const int cy = (r.top + r.bottom) / 2;
  // The stroke is 1 px at 96 DPI and grows with the DPI. std::max keeps it at least one pixel
  // whatever scale_px returns.
  const int w = std::max(1, scale_px(1, dpi));
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  switch (kind) {
  case 1:
    c.line(cx - s(5), cy + s(3), cx + s(6), cy + s(3), kNormal, w);
    break;
  case 2:
    // When maximised, the restore glyph is drawn: a front frame plus two lines that form the top
    // and right edges of a second frame set up and to the right of it.
    if (maximised) {
      c.frame_rect({cx - s(4), cy - s(3), cx + s(4), cy + s(6)}, kNormal, w);
      c.line(cx - s(2), cy - s(4), cx + s(6), cy - s(4), kNormal, w);
      c.line(cx + s(6), cy - s(4), cx + s(6), cy + s(4), kNormal, w);
    } else {
      c.frame_rect({cx - s(5), cy - s(5), cx + s(5), cy + s(5)}, kNormal, w);
    }
    break;
  default:
    // The two diagonals of the close cross run from −4 to +5 scaled pixels around the centre.
    c.line(cx - s(4), cy - s(4), cx + s(5), cy + s(5), kNormal, w);
    c.line(cx + s(4), cy - s(4), cx - s(5), cy + s(5), kNormal, w);
    break;
  }
}

// The three zoom glyphs drawn as strokes (the icon fonts of the design are not on Linux).
void paint_toolbar_button(Canvas &c, const Rect &r, int kind, bool hover, bool pressed, int dpi) {
  // Pressed takes precedence over hover. A pressed button also gets a different frame colour.
  c.fill_rect(r, pressed ? Colour{37, 107, 224} : hover ? Colour{42, 47, 51} : Colour{30, 35, 39});
  c.frame_rect(r, pressed ? Colour{77, 163, 255} : kBorder, 1);
  const int cx = (r.left + r.right) / 2;
  // While the button is pressed, its glyph moves down one pixel.
  const int cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
  // Zoom strokes are 2 px at 96 DPI, scaled, and never below 1.
  const int w = std::max(1, scale_px(2, dpi));
  auto s = [dpi](int v) { return scale_px(v, dpi); };
  // The fit glyph (kind 3) is a 16 × 12 frame at 96 DPI holding a horizontal bar closed by two
  // short vertical ticks. All of its strokes are one pixel whatever the DPI.
  if (kind == 3) {
    const Rect box{cx - s(8), cy - s(6), cx + s(8), cy + s(6)};
    c.frame_rect(box, kBright, 1);
    c.line(cx - s(4), cy, cx + s(4), cy, kBright, 1);
    c.line(cx - s(4), cy - s(2), cx - s(4), cy + s(2), kBright, 1);
    c.line(cx + s(4), cy - s(2), cx + s(4), cy + s(2), kBright, 1);
    return;
  }
  // Kinds 1 and 2 share the horizontal bar, and kind 2 adds the vertical one to make a plus.
  c.line(cx - s(6), cy, cx + s(6), cy, kBright, w);
  if (kind == 2) {
    c.line(cx, cy - s(6), cx, cy + s(6), kBright, w);
  }
}

} // namespace

// input.state is dereferenced without a check, so it must point at the shell state whose geometry
// was last computed.
void paint_main_window(Canvas &c, const ChromePaintInput &input) {
  const ShellState &st = *input.state;
  const ChromeGeometry &g = st.geometry;
  const MainLayout &l = g.layout;
  const int dpi = g.dpi;
  auto s = [dpi](int v) { return scale_px(v, dpi); };

  // The client fill goes first. Areas without a fill of their own here, such as the list, preview
  // and log areas, therefore show the client background.
  c.fill_rect(l.client, kPalette[0]);
  c.fill_rect(l.title_bar, kPalette[1]);
  c.fill_rect(l.menu_bar, kPalette[4]);
  c.fill_rect(l.toolbar, kPalette[3]);
  c.fill_rect(l.sidebar, kPalette[2]);
  c.fill_rect(l.sidebar_header, kPalette[3]);
  c.fill_rect(l.bottom_area, kPalette[3]);
  c.fill_rect(l.log_header, kPalette[4]);
  c.fill_rect(l.status_area, kPalette[5]);
  // One-pixel vertical border just right of the sidebar, over the full sidebar height.
  c.fill_rect({l.sidebar.right, l.sidebar.top, l.sidebar.right + 1, l.sidebar.bottom}, kBorder);
  hline(c, l.sidebar_header.left, l.sidebar_header.right, l.sidebar_header.bottom - 1);
  hline(c, l.bottom_area.left, l.bottom_area.right, l.bottom_area.top);
  hline(c, l.log_header.left, l.log_header.right, l.log_header.bottom - 1);
  hline(c, l.status_area.left, l.status_area.right, l.status_area.top);

  // Title: the product name, then the version 8 px after it.
  const std::string name(kProductName);
  // Keeps the product name at least 16 px (at 96 DPI) clear of the minimise button.
  const int limit = g.title.minimize_button.left - s(16);
  Rect name_rect = g.title.title_text;
  // The name rectangle shrinks to the smallest of its layout width, the limit and the measured
  // text, so the version follows the name directly. For example, with left 10, right 400, a text
  // width of 120 and a limit of 1300, right becomes 130, and at 96 DPI the version starts at 138.
  name_rect.right =
      std::min({name_rect.right, limit, name_rect.left + c.text_width(name, FontRole::Menu)});
  c.draw_text(name, name_rect, FontRole::Menu, kNormal,
              platform::kTextVCentre | platform::kTextEllipsis);
  // The version fills the whole title-bar height and ends 8 px before the minimise button. If
  // space runs short, the ellipsis flag truncates it.
  const Rect version_rect{name_rect.right + s(8), l.title_bar.top,
                          g.title.minimize_button.left - s(8), l.title_bar.bottom};
  c.draw_text(input.title_version, version_rect, FontRole::Menu, kNormal,
              platform::kTextVCentre | platform::kTextEllipsis);

  // A menu title is highlighted while it is hovered or while its menu is open. The loop assumes
  // three titles, matching the three labels and rectangles in the state.
  for (std::size_t i = 0; i < 3; ++i) {
    const bool active =
        st.hover_menu_index == static_cast<int>(i) || st.open_menu_index == static_cast<int>(i);
    if (active) {
      c.fill_rect(g.menu_titles[i], kPalette[3]);
    }
    c.draw_text(st.menu_labels[i], g.menu_titles[i], FontRole::Menu, active ? kBright : kNormal,
                platform::kTextCentre | platform::kTextVCentre | platform::kTextEllipsis |
                    platform::kTextMnemonic);
  }

  const Rect caption_rects[] = {g.title.minimize_button, g.title.maximize_button,
                                g.title.close_button};
  // kind − 1 indexes caption_rects, and kind is compared directly with the hover and pressed
  // fields.
  for (int kind = 1; kind <= 3; ++kind) {
    paint_caption_button(c, caption_rects[kind - 1], kind, st.hover_caption_button == kind,
                         st.pressed_caption_button == kind, input.maximised, dpi);
  }

  const Rect toolbar_rects[] = {g.toolbar.zoom_out_button, g.toolbar.zoom_in_button,
                                g.toolbar.fit_button};
  for (int kind = 1; kind <= 3; ++kind) {
    paint_toolbar_button(c, toolbar_rects[kind - 1], kind, st.hover_toolbar_button == kind,
                         st.pressed_toolbar_button == kind, dpi);
  }
  // Send (code 4) is only a fill with no frame. Its label is drawn after the separators below.
  // Pressed takes precedence over hover, and the idle state uses palette entry 9.
  const Colour send = st.pressed_toolbar_button == 4 ? Colour{30, 95, 205}
                      : st.hover_toolbar_button == 4 ? Colour{37, 107, 224}
                                                     : kPalette[9];
  c.fill_rect(g.toolbar.send_button, send);
  // The separators go over the caption buttons, so the title bar's line runs the full width.
  hline(c, l.title_bar.left, l.title_bar.right, l.title_bar.bottom - 1);
  // The menu and toolbar separators are also drawn after their contents so they stay visible.
  hline(c, l.menu_bar.left, l.menu_bar.right, l.menu_bar.bottom - 1);
  hline(c, l.toolbar.left, l.toolbar.right, l.toolbar.bottom - 1);
  c.draw_text("Send to RIP", g.toolbar.send_button, FontRole::UiSemibold, kBright,
              platform::kTextCentre | platform::kTextVCentre | platform::kTextEllipsis);

  // Header text is inset horizontally by the metrics' header_text_inset, and vertically by 5 px at
  // the top and 3 px at the bottom, scaled.
  const Rect header{
      l.sidebar_header.left + g.metrics.header_text_inset, l.sidebar_header.top + s(5),
      l.sidebar_header.right - g.metrics.header_text_inset, l.sidebar_header.bottom - s(3)};
  // sidebar_header_text builds the counts line in the current UI language from the counts that
  // refresh_job_list stores.
  c.draw_text(sidebar_header_text(st.file_count, st.nest_count, input.language), header,
              FontRole::Small, kNormal, platform::kTextVCentre | platform::kTextEllipsis);

  // The log toggle row and the status bar are painted here rather than as child controls.
  const Rect toggle{l.bottom_area.left + 1, l.log_header.top, l.bottom_area.right - 1,
                    l.log_header.bottom - 1};
  // The toggle row sits one pixel inside the bottom area on both sides and stops above the
  // header's bottom separator. Hover switches its fill.
  c.fill_rect(toggle, st.log_toggle_hover ? Colour{52, 58, 64} : Colour{42, 47, 51});
  c.draw_text(log_toggle_text(st.log_visible, input.language),
              {toggle.left + s(12), toggle.top, toggle.right, toggle.bottom}, FontRole::Small,
              kNormal, platform::kTextVCentre | platform::kTextEllipsis);
  // The status rectangle starts below the separator drawn at status_area.top and is inset one
  // pixel on the other sides.
  const Rect status{l.bottom_area.left + 1, l.status_area.top + 1, l.bottom_area.right - 1,
                    l.status_area.bottom - 1};
  c.fill_rect(status, {34, 39, 44});
  // Status text goes through printable_log_text, just as log lines do, and has a 12 px margin on
  // each side at 96 DPI.
  c.draw_text(printable_log_text(st.status_text),
              {status.left + s(12), status.top, status.right - s(12), status.bottom},
              FontRole::Menu, kNormal, platform::kTextVCentre | platform::kTextEllipsis);

  // The outline is drawn last so that no region fill covers it.
  c.frame_rect(l.client, kBorder, 1);
}

// The popup canvas has its own origin at 0,0 and is sized by the layout. The loop stops at the
// shorter of items and layout.items. A hover of −1, or any index with no item, highlights nothing.
void paint_caption_popup(Canvas &c, const std::vector<MenuItem> &items, const PopupLayout &layout,
                         const PopupMenuStyle &style, int hover) {
  c.fill_rect({0, 0, layout.width, layout.height}, style.background);
  for (std::size_t i = 0; i < items.size() && i < layout.items.size(); ++i) {
    const Rect &r = layout.items[i];
    // A separator is a one-pixel line at its item's vertical middle, inset by separator_inset on
    // both sides. It is never highlighted.
    if (items[i].is_separator) {
      const int y = (r.top + r.bottom) / 2;
      c.fill_rect({r.left + style.separator_inset, y, r.right - style.separator_inset, y + 1},
                  style.border_colour);
      continue;
    }
    if (static_cast<int>(i) == hover) {
      c.fill_rect(r, style.hover_background);
    }
    c.draw_text(items[i].text,
                {r.left + style.text_margin, r.top, r.right - style.text_margin, r.bottom},
                FontRole::Menu, style.text_colour,
                platform::kTextVCentre | platform::kTextEllipsis | platform::kTextMnemonic);
  }
  // The border is drawn last so the item fills cannot cover it.
  c.frame_rect({0, 0, layout.width, layout.height}, style.border_colour, 1);
}

} // namespace pelmo
