// The toolkit's own dialogs as the operator sees them: message boxes with the kind's icon before
// the text and their caption drawn above it, and the file chooser, in the dark theme of the main
// window.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image/thumbnail.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "support/temp_folder.h"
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

// What the screen shows of the window captioned `caption` once it has drawn (the empty root
// shows black); false until then.
bool drawn_shot(const std::string &caption, const std::string &png, PreviewBitmap &shot) {
  platform::CanvasRect area{};
  if (!box_area(caption, area) || !platform::write_screen_png(area, png)) {
    return false;
  }
  const Thumbnail decoded = ThumbGen::decode_scaled(png, 4096);
  if (!decoded.bitmap || decoded.bitmap->pixels.empty()) {
    return false;
  }
  const PreviewBitmap &bitmap = *decoded.bitmap;
  const std::size_t middle =
      static_cast<std::size_t>(bitmap.height / 2) * bitmap.width + bitmap.width / 2;
  if ((bitmap.pixels[middle] & 0xFFFFFFU) == 0) {
    return false;
  }
  shot = *decoded.bitmap;
  return true;
}

// Two boxes that differ only in their caption: the screen shows them apart, in a bar above the
// text. A box without a caption of its own shows the same pixels for both.
TEST(MessageBoxWindow, ABoxShowsItsCaptionAboveItsText) {
  if (!test::display_ready() || !test::xdotool_available()) {
    GTEST_SKIP() << "no display or no xdotool";
  }
  const std::string captions[] = {"Sheet wider than film", "Sheet wider than roll"};
  PreviewBitmap shots[2];
  for (int i = 0; i < 2; ++i) {
    const std::string png =
        test::screenshot_path("gui_message_box_caption_" + std::to_string(i) + ".png");
    int looks = 0;
    bool seen = false;
    const std::function<bool()> should_end = [&] {
      seen = seen || drawn_shot(captions[i], png, shots[i]);
      return seen || ++looks >= 600;
    };
    platform::run_message_box(nullptr, "The sheet is wider than the film.", captions[i],
                              platform::MessageIcon::Warning, 0, false, should_end);
    ASSERT_TRUE(seen) << captions[i];
  }
  ASSERT_EQ(shots[0].width, shots[1].width);
  ASSERT_EQ(shots[0].height, shots[1].height);
  int first_row = -1;
  int last_row = -1;
  for (int y = 0; y < shots[0].height; ++y) {
    for (int x = 0; x < shots[0].width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * shots[0].width + x;
      if (shots[0].pixels[at] != shots[1].pixels[at]) {
        first_row = first_row < 0 ? y : first_row;
        last_row = y;
      }
    }
  }
  EXPECT_GE(first_row, 0) << "no caption drawn";
  // One line of caption at the top, the text and buttons untouched.
  EXPECT_LT(last_row, 40);
  EXPECT_TRUE(look_of(shots[0]).dark);
}

TEST(MessageBoxWindow, TheFileChooserIsDark) {
  if (!test::display_ready() || !test::xdotool_available()) {
    GTEST_SKIP() << "no display or no xdotool";
  }
  test::TempFolder folder;
  const std::string title = "Open artwork";
  const std::string png = test::screenshot_path("gui_file_chooser.png");
  PreviewBitmap shot;
  bool seen = false;
  std::unique_ptr<test::BackgroundInput> escape;
  // Looks at the chooser once it is shown and drawn, then closes it with Escape.
  test::LoopSteps steps(
      [&] {
        platform::ChooserView view;
        if (!platform::view_file_chooser(title, view) || !drawn_shot(title, png, shot)) {
          return false;
        }
        seen = true;
        escape = std::make_unique<test::BackgroundInput>(
            "id=$(xdotool search --onlyvisible --name '^" + title +
            "$' | head -n 1)\n[ -n \"$id\" ] && xdotool windowfocus --sync \"$id\" key Escape\n");
        return true;
      },
      [&] {
        if (!escape) {
          escape = std::make_unique<test::BackgroundInput>(
              "xdotool search --onlyvisible --name '^" + title + "$' windowfocus key Escape\n");
        }
      });
  std::string path;
  EXPECT_FALSE(platform::run_open_file_chooser(nullptr, title, {{"Artwork", "*.png"}},
                                               folder.path().string(), path));
  steps.stop();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(look_of(shot).dark);
}

} // namespace
} // namespace pelmo
