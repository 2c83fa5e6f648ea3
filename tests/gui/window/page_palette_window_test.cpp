// Page dialogs on a real display, watched from the moment their window is mapped: the screen
// shows their drawn page from the first frame, never the toolkit's light window nor an empty
// window of the pages' background. Skips without a display.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/web_page_channel.h"
#include "gui/window/window_dialog_port.h"
#include "platform/gtk/toolkit.h"
#include "platform/gtk/web_page_view.h"
#include "support/window_display.h"

namespace pelmo {
namespace {

constexpr std::uint32_t kToolkitWindow = 0xf6f5f4; // the light theme's window colour
constexpr std::uint32_t kPageBar = 0x24272b;       // the pages' caption bar
constexpr std::uint32_t kPage = 0x1c1e22;          // the pages' background

bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
        8) {
      return false;
    }
  }
  return true;
}

// What the window showed from its mapping until its page drew its caption bar.
struct Watch {
  bool mapped = false;
  bool drawn = false;
  int frames = 0;
  std::size_t light_pixels = 0;
  int first_light_frame = -1;
  int empty_frames = 0; // the screen showed the window with nothing but the pages' background

  void sample(void *window) {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    if (!platform::read_window_pixels(window, width, height, pixels) || width <= 0) {
      return;
    }
    mapped = true;
    std::size_t light = 0;
    std::size_t background = 0;
    for (std::uint32_t pixel : pixels) {
      light += near(pixel, kToolkitWindow) ? 1 : 0;
      background += near(pixel, kPage) ? 1 : 0;
    }
    empty_frames += background == pixels.size() ? 1 : 0;
    if (light > 0 && first_light_frame < 0) {
      first_light_frame = frames;
    }
    light_pixels += light;
    ++frames;
    drawn = height > 3 && pixels[static_cast<std::size_t>(3 * width + width / 2)] == kPageBar;
  }
};

TEST(PagePaletteWindowTest, APageDialogShowsItsDrawnPageFromTheMomentItIsMapped) {
  if (!test::display_ready()) {
    GTEST_SKIP() << "no display";
  }
  PageHost host{std::string_view(reinterpret_cast<const char *>(ui_asset_archive_data()),
                                 ui_asset_archive_size())};
  install_app_scheme(host);
  WindowDialogPort port{WindowDialogHooks{}};
  port.set_page_host(&host);
  // A small page, the largest settings page and a graph page.
  for (const char *page :
       {"about_dialog.html", "job_settings_default.html", "linearization_main.html"}) {
    SCOPED_TRACE(page);
    PageWindowRequest request;
    request.caption = page;
    request.frame = {120, 90, 820, 650};
    std::string error;
    std::unique_ptr<PageWindow> window = port.open_page(request, DialogOwner(), &error);
    ASSERT_TRUE(window) << error;
    ASSERT_TRUE(load_embedded_page(host, *window, page, &error)) << error;
    // As a page dialog runs: shown straight after its page was asked for.
    window->show();
    void *handle = dynamic_cast<WebDialogPage &>(*window).view().window_handle();
    Watch watch;
    EXPECT_TRUE(platform::run_loop_until(
        [&] {
          watch.sample(handle);
          return watch.drawn;
        },
        std::chrono::seconds(20)))
        << "the page never drew its caption bar";
    EXPECT_TRUE(watch.mapped);
    EXPECT_EQ(watch.light_pixels, 0u)
        << "light from frame " << watch.first_light_frame << " of " << watch.frames;
    EXPECT_EQ(watch.empty_frames, 0) << "of " << watch.frames;
    window->close();
  }
}

// A page slow to draw its first frame (its script holds the page for a while once it has
// loaded): the screen never shows its window empty, only the page once drawn.
TEST(PagePaletteWindowTest, APageSlowToDrawIsShownOnlyOnceDrawn) {
  if (!test::display_ready()) {
    GTEST_SKIP() << "no display";
  }
  constexpr std::uint32_t kDrawn = 0x334455;
  platform::WebDialogOptions options;
  options.title = "Slow to draw";
  options.x = 100;
  options.y = 100;
  options.width = 300;
  options.height = 200;
  options.background = "#1c1e22";
  platform::WebPageView view(options);
  ASSERT_TRUE(view.valid());
  std::string error;
  ASSERT_TRUE(view.load_uri(
      "data:text/html,<body style='background:%23334455'><script>"
      "addEventListener('load',function(){setTimeout(function(){"
      "var t=performance.now();while(performance.now()-t<500){}},0)});</script></body>",
      &error))
      << error;
  view.show();
  int frames = 0;
  int empty_frames = 0;
  EXPECT_TRUE(test::wait_until(
      [&] {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
        if (!platform::read_window_pixels(view.window_handle(), width, height, pixels) ||
            width <= 0) {
          return false;
        }
        ++frames;
        std::size_t background = 0;
        for (std::uint32_t pixel : pixels) {
          background += near(pixel, kPage) ? 1 : 0;
        }
        empty_frames += background == pixels.size() ? 1 : 0;
        return near(pixels[pixels.size() / 2], kDrawn);
      },
      std::chrono::seconds(20)))
      << "the page never showed";
  EXPECT_EQ(empty_frames, 0) << "of " << frames;
}

// The page engine may give no picture of a page's first frame drawn out of sight. Handed over
// without one, the window would be on screen before it has drawn anything: a hole showing what
// lay there before, or one flat colour. It is handed over only with the picture of a later
// frame, so the screen shows it from then on with its page.
TEST(PagePaletteWindowTest, APageWhosePictureIsLostIsShownOnlyWithALaterOne) {
  if (!test::display_ready()) {
    GTEST_SKIP() << "no display";
  }
  constexpr std::uint32_t kDrawn = 0x334455;
  constexpr std::uint32_t kBand = 0xeeddcc;
  platform::WebDialogOptions options;
  options.title = "Picture lost";
  options.x = 100;
  options.y = 100;
  options.width = 300;
  options.height = 200;
  options.background = "#1c1e22";
  options.pictures_lost = 2;
  platform::WebPageView view(options);
  ASSERT_TRUE(view.valid());
  std::string error;
  ASSERT_TRUE(view.load_uri("data:text/html,<body style='background:%23334455;margin:0'>"
                            "<div style='background:%23eeddcc;height:40px'></div></body>",
                            &error))
      << error;
  const platform::CanvasRect work = platform::monitor_work_area();
  const platform::CanvasRect screen{0, 0, std::max(work.right, 1), std::max(work.bottom, 1)};
  std::vector<std::uint32_t> before;
  ASSERT_TRUE(platform::read_screen_pixels(screen, before));
  view.show();
  int readings = 0;
  int beneath = 0; // the window's place showed what lay there before
  int flat = 0;    // ... or one colour of its own
  EXPECT_TRUE(test::wait_until(
      [&] {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
        if (!platform::window_viewable(view.window_handle()) || !view.screen_position(x, y) ||
            !platform::read_window_pixels(view.window_handle(), width, height, pixels) ||
            width <= 0 || height <= 10) {
          return false;
        }
        ++readings;
        bool unchanged = true;
        for (int row = 0; row < height && unchanged; ++row) {
          for (int column = 0; column < width && unchanged; ++column) {
            const int sx = x + column;
            const int sy = y + row;
            unchanged =
                sx < screen.left || sy < screen.top || sx >= screen.right || sy >= screen.bottom ||
                near(pixels[static_cast<std::size_t>(row * width + column)],
                     before[static_cast<std::size_t>(sy * (screen.right - screen.left) + sx)]);
          }
        }
        if (unchanged) {
          ++beneath;
        } else if (std::all_of(pixels.begin(), pixels.end(),
                               [&](std::uint32_t pixel) { return near(pixel, pixels[0]); })) {
          ++flat;
        }
        return near(pixels[pixels.size() / 2], kDrawn) &&
               near(pixels[static_cast<std::size_t>(10 * width + width / 2)], kBand);
      },
      std::chrono::seconds(30)))
      << "the page never showed";
  EXPECT_EQ(flat, 0) << "of " << readings;
  // A compositing manager shows a window once it has drawn it, which may come after the display
  // server has mapped it: until then its place shows what lay there.
  if (!platform::compositing_manager_running()) {
    EXPECT_EQ(beneath, 0) << "the window was on screen without its page in " << beneath << " of "
                          << readings << " readings";
  }
}

// A page whose frames never come (its frame callbacks go nowhere) is never shown undrawn: its
// dialog falls back once its time to open has passed, the page never seen.
TEST(PagePaletteWindowTest, ADialogWhosePageNeverDrawsFallsBackUnseen) {
  if (!test::display_ready()) {
    GTEST_SKIP() << "no display";
  }
  platform::set_app_scheme_handler([](const std::string &) {
    platform::SchemeAnswer answer;
    answer.found = true;
    answer.bytes = "<script>function setModelJson() { return 'ok'; }"
                   "requestAnimationFrame = function () {};</script><p>late</p>";
    answer.mime_type = "text/html";
    return answer;
  });
  WindowDialogPort port{WindowDialogHooks{}};
  PageDialogProfile profile;
  profile.tag = "NeverDrawn";
  profile.page = "never_drawn.html";
  profile.caption = "Never drawn";
  profile.width = 300;
  profile.height = 200;
  profile.fallback_line = std::nullopt;
  profile.show_timeout = std::chrono::seconds(10);
  void *window = nullptr;
  bool ever_shown = false;
  PageDialogHandlers handlers;
  handlers.pushed = [&](PageDialogRun &run) {
    window = reinterpret_cast<void *>(run.owner().token());
  };
  const platform::LoopTicker watch(std::chrono::milliseconds(10), [&] {
    ever_shown = ever_shown || (window != nullptr && platform::window_viewable(window));
  });
  PageDialogFailure failure;
  EXPECT_EQ(run_page_dialog(port, DialogOwner(), profile, handlers, &failure),
            PageDialogResult::FallBack);
  EXPECT_EQ(failure.stage, PageDialogStage::PageLoadFailed) << failure.details;
  EXPECT_NE(window, nullptr) << "the page never became ready: " << failure.details;
  EXPECT_FALSE(ever_shown) << "the page was shown undrawn";
}

} // namespace
} // namespace pelmo
