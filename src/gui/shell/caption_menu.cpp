/*
 * Builds the three caption menus from a static table of commands and localised string ids, and
 * handles the owner-drawn popup that shows them. layout_popup_menu sizes the popup from the widest
 * measured text and stacks item rectangles from the top. place_popup_menu positions it against an
 * anchor, and popup_item_at and popup_handle_key map mouse points and keys back onto items,
 * skipping separators. Layout rectangles share indices with the item vector, so the layout has to
 * be rebuilt whenever the items change.
 */
#include "gui/shell/caption_menu.h"

#include <algorithm>

namespace pelmo {

void add_menu_item(std::vector<MenuItem> &items, MenuCommand command, std::string text) {
  items.push_back({command, false, std::move(text)});
}

void add_menu_separator(std::vector<MenuItem> &items) { items.push_back({MenuCommand::None, true, {}}); }

std::vector<MenuItem> build_caption_menu_items(int index, UiLanguage language) {
  using C = MenuCommand;
  struct Row {
    MenuCommand command; // None: a separator
    UiStringId text;
  };
  using T = UiStringId;
  // One row list per menu index 0 to 2; a None command marks a separator, whose text id is
  // value-initialised and never looked up.
  static const std::vector<Row> kMenus[3] = {
      {{C::AddImageFiles, T::MenuFileAddImageFiles}, {C::None, {}}, {C::Exit, T::MenuFileExit}},
      {{C::DraftLinearization, T::MenuColorDraftLinearization},
       {C::Linearization, T::MenuColorLinearization},
       {C::LinearizationWizard, T::MenuColorLinearizationWizard},
       {C::None, {}},
       {C::ExportLinearization, T::MenuColorExportLinearization},
       {C::ImportLinearization, T::MenuColorImportLinearization},
       {C::None, {}},
       {C::ExportColorConfig, T::MenuColorExportColorConfig},
       {C::ImportColorConfig, T::MenuColorImportColorConfig}},
      {{C::JobSettings, T::MenuSettingsJobSettings},
       {C::PrinterSettings, T::MenuSettingsPrinterSettings},
       {C::Performance, T::MenuSettingsPerformance},
       {C::Output, T::MenuSettingsOutput},
       {C::FilenameCopies, T::MenuSettingsFilenameCopies},
       {C::HotFolder, T::MenuSettingsHotFolder},
       {C::Update, T::MenuSettingsUpdate},
       {C::WhatsNew, T::MenuSettingsWhatsNew},
       {C::LanguageUnits, T::MenuSettingsLanguage},
       {C::About, T::MenuSettingsAbout}},
  };
  std::vector<MenuItem> items;
  if (index < 0 || index > 2) {
    return items;
  }
  for (const Row &row : kMenus[index]) {
    if (row.command == MenuCommand::None) {
      add_menu_separator(items);
    } else {
      add_menu_item(items, row.command, ui_text(row.text, language));
    }
  }
  return items;
}

std::string without_access_keys(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A trailing "&" has no next character and is kept. Example: "Save && &Exit" becomes "Save &
    // Exit", and "A&" stays "A&".
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i; // the next character stands as it is, "&" of "&&" included
    }
    out += text[i];
  }
  return out;
}

std::string log_toggle_text(bool visible, UiLanguage language) {
  return ui_text(visible ? UiStringId::LogToggleOpen : UiStringId::LogToggleClosed, language);
}

std::string sidebar_header_text(std::size_t files, std::size_t nests, UiLanguage language) {
  return ui_text(UiStringId::SidebarHeaderFiles, language) + " (" + std::to_string(files) + ")  |  " +
         ui_text(UiStringId::SidebarHeaderNests, language) + " (" + std::to_string(nests) + ")";
}

PopupMenuStyle popup_menu_style(int dpi) {
  PopupMenuStyle style;
  // Each size is scaled from its 96-dpi default; at 144 dpi item_height 28 becomes (4032 + 48) /
  // 96 = 42.
  style.item_height = scale_px(style.item_height, dpi);
  style.separator_height = scale_px(style.separator_height, dpi);
  style.text_margin = scale_px(style.text_margin, dpi);
  style.separator_inset = scale_px(style.separator_inset, dpi);
  style.min_width = scale_px(style.min_width, dpi);
  return style;
}

PopupLayout layout_popup_menu(const std::vector<MenuItem> &items, const PopupMenuStyle &style,
                              const std::function<int(const std::string &)> &measure) {
  PopupLayout out;
  // Width grows from min_width to the widest text plus a margin on each side: a 200 px text with a
  // 14 px margin needs 228. Without measure, min_width is used.
  int width = style.min_width;
  for (const MenuItem &item : items) {
    if (!item.is_separator && !item.text.empty() && measure) {
      width = std::max(width, measure(item.text) + 2 * style.text_margin);
    }
  }
  out.width = std::max(1, width);
  int y = 0;
  for (const MenuItem &item : items) {
    // Heights are held at 1 or more so each item still gets its own non-empty row.
    const int h = std::max(1, item.is_separator ? style.separator_height : style.item_height);
    out.items.push_back({0, y, out.width, y + h});
    y += h;
  }
  out.height = std::max(1, y);
  return out;
}

Point place_popup_menu(const Rect &anchor, int width, int height, const Rect &work) {
  Point p;
  // The right edge is pulled back inside work.right first, then the left edge is held at
  // work.left, so the left bound wins for a popup wider than the work area.
  p.x = std::max(work.left, std::min(work.right - width, anchor.left));
  const int anchor_height = std::max(1, anchor.bottom - anchor.top);
  p.y = anchor.bottom;
  if (p.y + height > work.bottom) {
    // anchor.bottom minus anchor_height is the anchor's top for any anchor at least 1 px tall, so
    // the flipped popup ends where the anchor begins.
    p.y = anchor.bottom - anchor_height - height;
  }
  return p;
}

int popup_item_at(const std::vector<MenuItem> &items, const PopupLayout &layout, Point point) {
  // Only indices present in both the items and the layout are tested; separators never match, so a
  // point on one gives -1.
  for (std::size_t i = 0; i < items.size() && i < layout.items.size(); ++i) {
    if (!items[i].is_separator && point_in_rect(layout.items[i], point)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

PopupKeyOutcome popup_handle_key(const std::vector<MenuItem> &items, int hover, PopupKey key) {
  PopupKeyOutcome out;
  out.hover = hover;
  const int count = static_cast<int>(items.size());
  switch (key) {
  case PopupKey::Escape:
    out.close = true;
    return out;
  case PopupKey::Enter:
  case PopupKey::Space:
    // Enter or Space with no valid hover, or on a separator, leaves the popup open and posts
    // nothing.
    if (hover >= 0 && hover < count && !items[static_cast<std::size_t>(hover)].is_separator) {
      out.command = items[static_cast<std::size_t>(hover)].command_id;
      out.close = true;
    }
    return out;
  case PopupKey::Up:
  case PopupKey::Down: {
    const int step = key == PopupKey::Down ? 1 : -1;
    if (count == 0) {
      return out;
    }
    // Without a valid hover the search starts just outside the list, so the first step lands on
    // index 0 (Down) or count - 1 (Up).
    int index = (hover >= 0 && hover < count) ? hover : (step > 0 ? -1 : count);
    // At most count steps, so a list of only separators leaves hover unchanged instead of looping
    // forever.
    for (int tries = 0; tries < count; ++tries) {
      // The double modulo keeps negative indices in range: stepping up from 0 in five items gives
      // (-1 % 5 + 5) % 5 = 4, wrapping to the last item.
      index = ((index + step) % count + count) % count;
      if (!items[static_cast<std::size_t>(index)].is_separator) {
        out.hover = index;
        return out;
      }
    }
    return out;
  }
  case PopupKey::Other:
    break;
  }
  return out;
}

} // namespace pelmo
