#pragma once

// The three caption menus, their owner-drawn popup (size, placement, hover and keys) and the
// texts the shell composes itself.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ui_text.h"
#include "gui/shell/chrome_layout.h"
#include "gui/shell/menu_commands.h"

namespace pelmo {

struct MenuItem {
  MenuCommand command_id = MenuCommand::None; // None for separators
  bool is_separator = false;
  std::string text; // UTF-8, "&" marks kept
};

inline constexpr std::array<UiStringId, 3> kCaptionMenuTextIds = {
    UiStringId::MenuFile, UiStringId::MenuColor, UiStringId::MenuSettings};

void add_menu_item(std::vector<MenuItem> &items, MenuCommand command, std::string text);
void add_menu_separator(std::vector<MenuItem> &items);
// Items of caption menu 0, 1 or 2 in `language`; empty for any other index.
std::vector<MenuItem> build_caption_menu_items(int index, UiLanguage language);

// A menu text as a window title shows it: "&" access-key marks removed, "&&" kept as one "&".
std::string without_access_keys(const std::string &text);

std::string log_toggle_text(bool visible, UiLanguage language);
std::string sidebar_header_text(std::size_t files, std::size_t nests, UiLanguage language);

struct PopupMenuStyle {
  platform::Colour background{30, 35, 39};
  platform::Colour hover_background{37, 107, 224};
  platform::Colour text_colour{231, 238, 252};
  platform::Colour border_colour{64, 70, 77};
  int item_height = 28;
  int separator_height = 10;
  int text_margin = 14;
  int separator_inset = 10;
  int min_width = 168;
};

PopupMenuStyle popup_menu_style(int dpi);

struct PopupLayout {
  int width = 1;
  int height = 1;
  std::vector<Rect> items; // popup coordinates, full width
};

PopupLayout layout_popup_menu(const std::vector<MenuItem> &items, const PopupMenuStyle &style,
                              const std::function<int(const std::string &)> &measure);

// Top-left corner of the popup in screen coordinates: below the anchor, or above it when it
// would pass the bottom of the work area; kept inside the work area horizontally.
Point place_popup_menu(const Rect &anchor, int width, int height, const Rect &work_area);

// The first non-separator item under `y`, or -1.
int popup_item_at(const std::vector<MenuItem> &items, const PopupLayout &layout, Point point);

enum class PopupKey { Escape, Enter, Space, Up, Down, Other };

struct PopupKeyOutcome {
  bool close = false;
  MenuCommand command = MenuCommand::None; // otherwise: post this command
  int hover = -1;
};

PopupKeyOutcome popup_handle_key(const std::vector<MenuItem> &items, int hover, PopupKey key);

} // namespace pelmo
