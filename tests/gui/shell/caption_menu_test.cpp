/*
 * Checks the caption-menu helpers on plain values, with no window involved: the item list of each
 * menu index, the shell's label texts, access-key stripping, and keyboard navigation in a popup.
 * It also checks popup size and hit testing under a fake text measure, and where a popup is placed
 * inside a work area.
 */
#include "gui/shell/caption_menu.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// Indices 0, 1 and 2 give the file, colour and settings menus; indices outside that range, on
// either side, give an empty list.
TEST(CaptionMenu, ItemsCommandsAndSeparators) {
  const std::vector<MenuItem> file = build_caption_menu_items(0, UiLanguage::English);
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0].command_id, MenuCommand::AddImageFiles);
  EXPECT_EQ(file[0].text, "&Add image files...");
  EXPECT_TRUE(file[1].is_separator);
  EXPECT_EQ(file[2].text, "E&xit");

  const std::vector<MenuItem> color = build_caption_menu_items(1, UiLanguage::English);
  ASSERT_EQ(color.size(), 9u);
  EXPECT_TRUE(color[3].is_separator);
  EXPECT_TRUE(color[6].is_separator);
  const std::vector<MenuItem> settings = build_caption_menu_items(2, UiLanguage::English);
  std::vector<MenuCommand> ids;
  for (const MenuItem &item : settings) {
    ids.push_back(item.command_id);
  }
  using C = MenuCommand;
  EXPECT_EQ(ids, (std::vector<MenuCommand>{C::JobSettings, C::PrinterSettings, C::Performance,
                                           C::Output, C::FilenameCopies, C::HotFolder, C::Update,
                                           C::WhatsNew, C::LanguageUnits, C::About}));
  EXPECT_TRUE(build_caption_menu_items(3, UiLanguage::English).empty());
  EXPECT_TRUE(build_caption_menu_items(-1, UiLanguage::English).empty());
}

TEST(CaptionMenu, ShellTexts) {
  EXPECT_EQ(log_toggle_text(false, UiLanguage::English), "Log [+]");
  EXPECT_EQ(log_toggle_text(true, UiLanguage::English), "Log [-]");
  EXPECT_EQ(sidebar_header_text(3, 12, UiLanguage::English), "FILES (3)  |  NESTS (12)");
  // Chooser titles come from menu texts without their access-key marks.
  for (const auto &[text, title] : std::vector<std::pair<std::string, std::string>>{
           {"&Add image files...", "Add image files..."},
           {"Save && &quit", "Save & quit"},
           {"trailing &", "trailing &"},
           {"", ""}}) {
    EXPECT_EQ(without_access_keys(text), title) << text;
  }
}

// Separators sit at indices 0, 2 and 5, and items at 1, 3 and 4, so navigation has separators to
// skip at both ends and in the middle.
std::vector<MenuItem> items_with_separators() {
  std::vector<MenuItem> items;
  add_menu_separator(items);
  add_menu_item(items, MenuCommand::Exit, "one");
  add_menu_separator(items);
  add_menu_item(items, MenuCommand::About, "two");
  add_menu_item(items, MenuCommand::Update, "three");
  add_menu_separator(items);
  return items;
}

TEST(CaptionMenu, PopupKeysSkipSeparatorsAndWrap) {
  const std::vector<MenuItem> items = items_with_separators();
  struct Case {
    int hover;
    PopupKey key;
    int hover_after;
    bool close;
    MenuCommand command;
  };
  constexpr MenuCommand kNone = MenuCommand::None;
  // Hover indices count separators: Down from 1 skips the separator at 2 and lands on 3. Up from 1
  // skips the separator at 0 and wraps to 4. Enter with nothing hovered neither closes nor picks a
  // command, and Escape closes without a command.
  const Case cases[] = {
      {-1, PopupKey::Up, 4, false, kNone},   // nothing hovered: Up takes the last item
      {-1, PopupKey::Down, 1, false, kNone}, // Down the first
      {4, PopupKey::Down, 1, false, kNone},  // wrap past the trailing separator
      {1, PopupKey::Up, 4, false, kNone},
      {1, PopupKey::Down, 3, false, kNone},
      {3, PopupKey::Enter, 3, true, MenuCommand::About},
      {4, PopupKey::Space, 4, true, MenuCommand::Update},
      {-1, PopupKey::Enter, -1, false, kNone},
      {1, PopupKey::Escape, 1, true, kNone},
      {1, PopupKey::Other, 1, false, kNone},
  };
  for (const Case &c : cases) {
    const PopupKeyOutcome out = popup_handle_key(items, c.hover, c.key);
    EXPECT_EQ(out.hover, c.hover_after) << c.hover << " " << static_cast<int>(c.key);
    EXPECT_EQ(out.close, c.close) << c.hover << " " << static_cast<int>(c.key);
    EXPECT_EQ(out.command, c.command) << c.hover << " " << static_cast<int>(c.key);
  }
  std::vector<MenuItem> only_separators;
  add_menu_separator(only_separators);
  // With only separators, there is no item to hover.
  EXPECT_EQ(popup_handle_key(only_separators, -1, PopupKey::Down).hover, -1);
}

TEST(CaptionMenu, PopupSizeItemsAndHits) {
  const std::vector<MenuItem> items = items_with_separators();
  const PopupMenuStyle style = popup_menu_style(96);
  // The fake measure gives 8 px per character, so the longest label, "three", measures 40.
  const PopupLayout narrow = layout_popup_menu(
      items, style, [](const std::string &text) { return static_cast<int>(text.size()) * 8; });
  // The wide case below shows 14 px of padding on each side; here 40 + 28 is well under 168, so
  // the narrow popup takes 168.
  EXPECT_EQ(narrow.width, 168);
  // The height is the sum of its rows with no extra margin: 10 per separator and 28 per item at 96
  // DPI.
  EXPECT_EQ(narrow.height, 10 + 28 + 10 + 28 + 28 + 10);
  // y = 2 falls in the first separator (0 to 10), and y = 12 falls in item 1 (10 to 38).
  EXPECT_EQ(popup_item_at(items, narrow, {5, 2}), -1); // a separator is never hovered
  EXPECT_EQ(popup_item_at(items, narrow, {5, 12}), 1);
  EXPECT_EQ(popup_item_at(items, narrow, {5, narrow.height + 3}), -1);
  const PopupLayout wide = layout_popup_menu(items, style, [](const std::string &) { return 200; });
  EXPECT_EQ(wide.width, 200 + 2 * 14);
  // At twice the DPI, the item height doubles from 28 to 56.
  EXPECT_EQ(popup_menu_style(192).item_height, 56);
}

// The anchor rectangle is left, top, right, bottom. The popup opens at the anchor's bottom-left
// and moves up or sideways only when it would leave the work area.
TEST(CaptionMenu, PopupPlacementStaysInTheWorkArea) {
  const Rect work{0, 0, 1920, 1040};
  const Point below = place_popup_menu({100, 40, 160, 64}, 200, 300, work);
  EXPECT_EQ(below.x, 100);
  EXPECT_EQ(below.y, 64);
  // 924 + 300 passes the bottom at 1040, so the popup sits above the anchor, at 900 - 300.
  const Point above = place_popup_menu({100, 900, 160, 924}, 200, 300, work);
  EXPECT_EQ(above.y, 900 - 300);
  // 1850 + 200 passes the right edge at 1920, so the popup moves left to 1920 - 200 = 1720.
  const Point right_edge = place_popup_menu({1850, 40, 1900, 64}, 200, 100, work);
  EXPECT_EQ(right_edge.x, 1720);
  const Point left_edge = place_popup_menu({-50, 40, 10, 64}, 200, 100, work);
  EXPECT_EQ(left_edge.x, 0);
}

} // namespace
} // namespace pelmo
