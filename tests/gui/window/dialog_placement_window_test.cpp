// Page dialogs as the screen shows them: each appears once, drawn with the model it was given,
// centred over the main window (moved away from the screen's corner first) and named as its
// owner to the display server; nothing of it shows anywhere else, however long its page takes to
// load and its model to be made. Skips without a display or xdotool.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/shell_app.h"
#include "gui/window/web_page_channel.h"
#include "gui/window/window_dialog_port.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "support/forwarding_dialog_port.h"
#include "support/settings_home.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using test::drain;
using test::wait_until;

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 8) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
        tolerance) {
      return false;
    }
  }
  return true;
}

bool inside(const platform::CanvasRect &r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// What the screen showed from the moment a dialog was opened: grid points that changed from the
// screen as it was, inside the dialog's place and elsewhere (outside the main window too).
class ScreenWatch {
public:
  ScreenWatch(platform::CanvasRect screen, std::vector<std::uint32_t> before,
              platform::CanvasRect place, platform::CanvasRect main, const bool &pushed,
              void *dialog, void *main_window)
      : screen_(screen), before_(std::move(before)), place_(place), main_(main), pushed_(pushed),
        dialog_(dialog), main_window_(main_window),
        ticker_(std::chrono::milliseconds(10), [this] { sample(); }) {}

  bool seen = false;         // the dialog's place showed something new
  bool first_flat = false;   // ... and that was one flat colour: an empty window
  bool first_pushed = false; // ... and the model had been pushed by then
  int samples = 0;
  int elsewhere = 0; // changed points outside the dialog's place and the main window
  int elsewhere_x = -1, elsewhere_y = -1;

private:
  void sample() {
    // A reading of the whole screen is slow in an instrumented build: leave the loop at least
    // twice that time for the page itself, or the page never gets ready.
    const auto start = std::chrono::steady_clock::now();
    if (start < next_) {
      return;
    }
    // Asked before the reading: a dialog that comes on screen while the screen is read would
    // have what lay beneath taken for its first frame.
    const bool on_screen = !seen && dialog_on_screen();
    std::vector<std::uint32_t> now;
    const bool read = platform::read_screen_pixels(screen_, now);
    next_ = std::chrono::steady_clock::now() + 2 * (std::chrono::steady_clock::now() - start);
    if (!read || now.size() != before_.size()) {
      return;
    }
    ++samples;
    const int width = screen_.right - screen_.left;
    int changed = 0;
    int points = 0;
    bool flat = true;
    std::uint32_t first = 0;
    for (int y = screen_.top + 1; y < screen_.bottom; y += 4) {
      for (int x = screen_.left + 1; x < screen_.right; x += 4) {
        const std::size_t at =
            static_cast<std::size_t>(y - screen_.top) * width + (x - screen_.left);
        points += inside(place_, x, y) ? 1 : 0;
        if (near(now[at], before_[at], 2)) {
          continue;
        }
        if (inside(place_, x, y)) {
          first = changed == 0 ? now[at] : first;
          flat = flat && near(now[at], first);
          ++changed;
        } else if (!inside(main_, x, y)) {
          if (elsewhere++ == 0) {
            elsewhere_x = x;
            elsewhere_y = y;
          }
        }
      }
    }
    // The main window beneath may redraw (a caret, a hover, its look once it takes no input, where
    // the last dialog was, on a busy machine late); what shows at the place counts once the
    // dialog's window is on screen at its place above the main window, where nothing but the
    // dialog covers it.
    if (changed > points / 5 && on_screen) {
      seen = true;
      first_flat = flat;
      first_pushed = pushed_;
    }
  }

  bool dialog_on_screen() const {
    platform::CanvasRect frame;
    return platform::window_viewable(dialog_) && platform::window_frame(dialog_, frame) &&
           frame.left == place_.left && frame.top == place_.top &&
           platform::window_stacked_above(dialog_, main_window_);
  }

  platform::CanvasRect screen_;
  std::vector<std::uint32_t> before_;
  platform::CanvasRect place_;
  platform::CanvasRect main_;
  const bool &pushed_;
  void *dialog_;
  void *main_window_;
  std::chrono::steady_clock::time_point next_{};
  platform::LoopTicker ticker_;
};

// The window's port, handing the test each page it opens.
class WatchedPort final : public test::ForwardingDialogPort {
public:
  explicit WatchedPort(WindowDialogPort &real) : ForwardingDialogPort(real) {}
  std::function<void(WebDialogPage &, const PageWindowRequest &)> opened;

  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request, const DialogOwner &owner,
                                        std::string *error) override {
    std::unique_ptr<PageWindow> window = ForwardingDialogPort::open_page(request, owner, error);
    if (auto *page = dynamic_cast<WebDialogPage *>(window.get()); page != nullptr && opened) {
      opened(*page, request);
    }
    return window;
  }
};

struct PageCase {
  const char *page;
  int width, height; // the dialog's design size
};

// Every dialog page, at its dialog's size: the largest ones are kept inside the work area.
constexpr PageCase kPages[] = {
    {"about_dialog.html", 560, 340},
    {"draft_linearization.html", 1120, 860},
    {"edit_size.html", 600, 420},
    {"filename_copies_settings.html", 840, 780},
    {"hotfolder_settings.html", 680, 600},
    {"job_settings_default.html", 1080, 820},
    {"language_settings.html", 500, 340},
    {"linearization_main.html", 1140, 980},
    {"linearization_wizard.html", 1040, 780},
    {"output_settings.html", 560, 360},
    {"performance_settings.html", 780, 760},
    {"printer_settings.html", 760, 640},
    {"update_settings.html", 620, 560},
    {"whats_new_dialog.html", 640, 560},
};

class DialogPlacementWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::display_ready()) {
      GTEST_SKIP() << "no display";
    }
    if (!test::xdotool_available()) {
      GTEST_SKIP() << "no xdotool";
    }
    RecordProperty("window_manager", platform::window_manager_running() ? "yes" : "no");
    install_app_scheme(host_);
    state_.screen_dpi = platform::screen_font_dpi();
    state_.ui_language = UiLanguage::English;
    app_ = std::make_unique<ShellApp>(state_, services_, updates_, BackgroundTasks::process_pool());
    app_->open("");
    ASSERT_TRUE(test::wait_viewable(main_window()));
    app_->dialogs().set_page_host(&host_);
    // Away from the corner, as an operator drags it, and whole on screen, where every manager
    // lets it go. Some managers put the frame, not the window, at the point asked for; it counts
    // once it has come there and stays.
    platform::CanvasRect start{};
    ASSERT_TRUE(platform::window_frame(main_window(), start));
    const platform::CanvasRect area = platform::owner_work_area(main_window());
    const int x = std::max(area.left, std::min(600, area.right - (start.right - start.left)));
    const int y = std::max(area.top, std::min(300, area.bottom - (start.bottom - start.top)));
    ASSERT_TRUE(test::xdotool("windowmove " +
                              std::to_string(platform::window_server_id(main_window())) + " " +
                              std::to_string(x) + " " + std::to_string(y)));
    platform::CanvasRect last{};
    ASSERT_TRUE(wait_until([&] {
      platform::CanvasRect frame;
      const bool settled = platform::window_frame(main_window(), frame) &&
                           std::abs(frame.left - x) <= 40 && std::abs(frame.top - y) <= 40 &&
                           frame.left == last.left && frame.top == last.top;
      last = frame;
      return settled;
    })) << "the main window's frame stayed at "
        << last.left << "," << last.top;
    drain();
  }
  void TearDown() override {
    if (app_ && app_->window_alive()) {
      app_->request_close();
      wait_until([&] { return !app_->window_alive(); });
    }
    app_.reset();
  }
  void *main_window() { return app_->window().toplevel_handle(); }

  test::ScopedSettingsHome home_;
  PageHost host_{std::string_view(reinterpret_cast<const char *>(ui_asset_archive_data()),
                                  ui_asset_archive_size())};
  ShellState state_;
  ShellServices services_;
  StandInUpdateService updates_;
  std::unique_ptr<ShellApp> app_;
};

TEST_F(DialogPlacementWindowTest, EachPageDialogAppearsOnceDrawnWithItsModelOverTheMainWindow) {
  // The whole screen: no window manager here reserves any of it.
  const platform::CanvasRect work = platform::monitor_work_area();
  const platform::CanvasRect screen{0, 0, std::max(work.right, 1), std::max(work.bottom, 1)};
  WatchedPort port(app_->dialogs());
  for (const PageCase &c : kPages) {
    SCOPED_TRACE(c.page);
    bool pushed = false;
    PageDialogRun *running = nullptr;
    std::unique_ptr<ScreenWatch> watch;
    platform::CanvasRect place{};
    void *dialog = nullptr;
    port.opened = [&](WebDialogPage &page, const PageWindowRequest &request) {
      dialog = page.view().window_handle();
      platform::CanvasRect main{};
      ASSERT_TRUE(platform::window_frame(main_window(), main));
      // Centred over the main window, a margin inside the work area.
      const platform::CanvasRect area = platform::owner_work_area(main_window());
      const int margin = std::max(1, 12 * platform::screen_font_dpi() / 96);
      const int width = request.frame.right - request.frame.left;
      const int height = request.frame.bottom - request.frame.top;
      place.left = std::max(area.left + margin, std::min((main.left + main.right - width) / 2,
                                                         area.right - margin - width));
      place.top = std::max(area.top + margin, std::min((main.top + main.bottom - height) / 2,
                                                       area.bottom - margin - height));
      place.right = place.left + width;
      place.bottom = place.top + height;
      // The screen once it has settled (the main window stopped taking input and redrew where
      // the last dialog was, a manager gave it back the focus), before the page is in.
      drain();
      std::vector<std::uint32_t> before;
      ASSERT_TRUE(wait_until([&] {
        std::vector<std::uint32_t> now;
        const bool settled =
            platform::read_screen_pixels(screen, now) && !before.empty() && now == before;
        before = std::move(now);
        return settled;
      }));
      watch = std::make_unique<ScreenWatch>(screen, std::move(before), place, main, pushed, dialog,
                                            main_window());
    };

    PageDialogProfile profile;
    profile.tag = "PlacementTest";
    profile.page = c.page;
    profile.caption = c.page;
    profile.width = c.width;
    profile.height = c.height;
    profile.min_width = 420;
    profile.min_height = 320;
    profile.fallback_line = std::nullopt;
    PageDialogHandlers handlers;
    handlers.model = [] {
      // Made slowly, as the linearization's models are: until it is pushed the page holds its
      // stand-in values.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return nlohmann::json::object();
    };
    handlers.pushed = [&](PageDialogRun &run) {
      pushed = true;
      running = &run;
    };

    platform::CanvasRect shown_at{};
    bool owned = false;
    test::LoopSteps close_once_seen(
        [&] {
          if (running == nullptr || watch == nullptr || !watch->seen ||
              !platform::window_viewable(dialog)) {
            return false;
          }
          drain();
          EXPECT_TRUE(platform::window_frame(dialog, shown_at));
          owned = platform::window_owned_by(dialog, main_window());
          running->close(false);
          return true;
        },
        [&] {
          if (running != nullptr) {
            running->close(false);
          }
        });
    PageDialogFailure failure;
    EXPECT_EQ(run_page_dialog(port, port.main_window(), profile, handlers, &failure),
              PageDialogResult::Cancelled)
        << failure.details;
    close_once_seen.stop();
    ASSERT_TRUE(watch != nullptr);
    EXPECT_TRUE(watch->seen) << "the dialog never showed at its place";
    EXPECT_FALSE(watch->first_flat) << "it first showed as an empty window";
    EXPECT_TRUE(watch->first_pushed) << "it first showed its page's stand-in values";
    EXPECT_EQ(watch->elsewhere, 0) << "it showed elsewhere first, at " << watch->elsewhere_x << ","
                                   << watch->elsewhere_y << " (" << watch->samples << " samples)";
    EXPECT_EQ(shown_at.left, place.left);
    EXPECT_EQ(shown_at.top, place.top);
    EXPECT_EQ(shown_at.right, place.right);
    EXPECT_EQ(shown_at.bottom, place.bottom);
    EXPECT_TRUE(owned) << "the display server does not have the main window as its owner";
    watch.reset();
    EXPECT_TRUE(wait_until([&] { return platform::window_sensitive(main_window()); }));
    drain();
  }
}

TEST_F(DialogPlacementWindowTest, TheMainWindowShowsItIsBusyFromTheOpeningUntilThePageShows) {
  platform::CanvasRect main{};
  ASSERT_TRUE(platform::window_frame(main_window(), main));
  // Over the main window's list, beside where a dialog comes.
  ASSERT_TRUE(test::xdotool("mousemove --sync " + std::to_string(main.left + 60) + " " +
                            std::to_string(main.top + 200)));
  drain();
  const unsigned long idle = platform::pointer_shape();
  ASSERT_NE(idle, 0u);

  WatchedPort port(app_->dialogs());
  void *dialog = nullptr;
  unsigned long opening = 0;
  unsigned long loading = 0;
  unsigned long shown = 0;
  port.opened = [&](WebDialogPage &page, const PageWindowRequest &) {
    dialog = page.view().window_handle();
    drain();
    opening = platform::pointer_shape();
  };
  PageDialogProfile profile;
  profile.tag = "PlacementTest";
  profile.page = "language_settings.html";
  profile.caption = profile.page;
  profile.width = 500;
  profile.height = 340;
  profile.min_width = 420;
  profile.min_height = 320;
  profile.fallback_line = std::nullopt;
  PageDialogRun *running = nullptr;
  PageDialogHandlers handlers;
  handlers.model = [&] {
    loading = platform::pointer_shape();
    return nlohmann::json::object();
  };
  handlers.pushed = [&](PageDialogRun &run) { running = &run; };
  test::LoopSteps close_once_shown(
      [&] {
        if (running == nullptr || !platform::window_viewable(dialog)) {
          return false;
        }
        drain();
        shown = platform::pointer_shape();
        running->close(false);
        return true;
      },
      [&] {
        if (running != nullptr) {
          running->close(false);
        }
      });
  PageDialogFailure failure;
  EXPECT_EQ(run_page_dialog(port, port.main_window(), profile, handlers, &failure),
            PageDialogResult::Cancelled)
      << failure.details;
  close_once_shown.stop();
  EXPECT_NE(opening, idle) << "the pointer did not show at once that the program is busy";
  EXPECT_NE(loading, idle) << "the pointer stopped showing it while the page loaded";
  EXPECT_EQ(shown, idle) << "the pointer still showed it once the dialog was on screen";
}

} // namespace
} // namespace pelmo
