// The toolkit's message boxes as the operator sees them: the kind's icon before the text and
// the dark theme of the main window.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "image/thumbnail.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

int luminance(std::uint32_t argb) {
  return (static_cast<int>((argb >> 16) & 0xFF) * 3 + static_cast<int>((argb >> 8) & 0xFF) * 6 +
          static_cast<int>(argb & 0xFF)) /
         10;
}

struct BoxLook {
  bool dark = false;
  int icon_rows = 0; // rows of the upper part that stand out from the background at the left
};

// Mean luminance below the middle grey, and in the left fifth of the upper 60 % the rows of a
// 48-px icon in contrast with the background (a box without one centres its line of text).
BoxLook look_of(const PreviewBitmap &box) {
  BoxLook look;
  std::int64_t sum = 0;
  for (const std::uint32_t pixel : box.pixels) {
    sum += luminance(pixel);
  }
  look.dark = !box.pixels.empty() && sum / static_cast<std::int64_t>(box.pixels.size()) < 128;
  if (box.pixels.empty()) {
    return look;
  }
  const int background = luminance(box.pixels[static_cast<std::size_t>(2) * box.width + 2]);
  for (int y = 0; y < box.height * 6 / 10; ++y) {
    for (int x = 0; x < box.width / 5; ++x) {
      if (std::abs(luminance(box.pixels[static_cast<std::size_t>(y) * box.width + x]) -
                   background) > 80) {
        ++look.icon_rows;
        break;
      }
    }
  }
  return look;
}

// The box's screen area from the display server, once it is mapped.
bool box_area(const std::string &caption, platform::CanvasRect &area) {
  std::string shell;
  if (!test::xdotool("search --onlyvisible --name '^" + caption + "$' getwindowgeometry --shell",
                     &shell)) {
    return false;
  }
  int x = -1, y = -1, w = 0, h = 0;
  std::istringstream lines(shell);
  for (std::string line; std::getline(lines, line);) {
    const auto value = [&line](const char *key, int &out) {
      if (line.rfind(key, 0) == 0) {
        out = std::stoi(line.substr(std::string(key).size()));
      }
    };
    value("X=", x);
    value("Y=", y);
    value("WIDTH=", w);
    value("HEIGHT=", h);
  }
  area = {x, y, x + w, y + h};
  return x >= 0 && y >= 0 && w > 0 && h > 0;
}

TEST(MessageBoxWindow, WarningAndQuestionBoxesShowTheirIconOnTheDarkTheme) {
  if (!test::display_ready() || !test::xdotool_available()) {
    GTEST_SKIP() << "no display or no xdotool";
  }
  const struct {
    const char *caption;
    platform::MessageIcon icon;
    int buttons;
  } cases[] = {{"Warning box", platform::MessageIcon::Warning, 0},
               {"Question box", platform::MessageIcon::Information, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.caption);
    const std::string png = test::screenshot_path(
        std::string("gui_message_box_") + (c.buttons == 2 ? "question" : "warning") + ".png");
    BoxLook look;
    int looks = 0;
    // Asked a few times a second while the box runs: ends it once it looks right, or after
    // 60 looks at it.
    const std::function<bool()> should_end = [&] {
      platform::CanvasRect area{};
      if (!box_area(c.caption, area) || !platform::write_screen_png(area, png)) {
        return false;
      }
      const Thumbnail shot = ThumbGen::decode_scaled(png, 4096);
      if (shot.bitmap) {
        look = look_of(*shot.bitmap);
      }
      return ++looks >= 60 || (look.dark && look.icon_rows >= 30);
    };
    EXPECT_EQ(platform::run_message_box(nullptr, "The sheet is wider than the film.", c.caption,
                                        c.icon, c.buttons, false, should_end),
              0);
    EXPECT_TRUE(look.dark);
    EXPECT_GE(look.icon_rows, 30);
  }
}

} // namespace
} // namespace pelmo
