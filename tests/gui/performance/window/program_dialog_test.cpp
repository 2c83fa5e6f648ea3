// Command 216 in the program, wired as the desktop program wires it: the Settings menu opened
// and its item clicked with the mouse, the RIP Performance page served from the program's
// archive over the main window. Needs a display and xdotool; skips without them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "foundation/thread_pool.h"
#include "gui/performance/performance_dialog.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/program_wiring.h"
#include "gui/window/web_page_channel.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "support/copies_planner.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// Runs once per process: the lambda's result is kept in a function-local static, so the
// environment variable is set and the toolkit started only on the first call. Every later call
// returns that same answer, a failed start included. The 0 passed to setenv leaves any value the
// environment already sets.
bool display_ready() {
  static const bool ready = [] {
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    return platform::toolkit_start();
  }();
  return ready;
}

// The program's family, keeping what each run gave back. A page that failed would leave the
// main window's warning box waiting for an operator, so the test reads the result instead.
class KeptPerformance final : public PerformanceDialogs {
public:
  // Wraps the page-backed dialog family, so the shown page is the real one and only the returned
  // value is intercepted.
  KeptPerformance(DialogPort &port, const ShellState &state) : real_(port, state) {}
  int performance(RipPerformanceSettings &working) override {
    // The real result is recorded before mapping, so `results` holds what the page itself returned
    // (2 after Escape, as the test expects).
    const int result = real_.performance(working);
    results.push_back(result);
    // A 0 from the real dialog reaches the caller as 2. The caller therefore never sees 0, while
    // `results` still keeps the 0.
    return result == 0 ? 2 : result;
  }
  // Holds one entry per run, in order. The test waits for this to become non-empty as its sign
  // that the dialog has ended.
  std::vector<int> results;

private:
  PagePerformanceDialogs real_;
};

// A window's place on screen from `xdotool getwindowgeometry --shell`.
bool window_rect(const std::string &id, platform::CanvasRect &rect) {
  // Reads lines such as `X=10` and `WIDTH=300`. A key that never appears stays 0.
  std::string out;
  if (!test::xdotool("getwindowgeometry --shell " + id, &out)) {
    return false;
  }
  std::istringstream lines(out);
  std::string line;
  int x = 0, y = 0, width = 0, height = 0;
  while (std::getline(lines, line)) {
    const auto value = [&line](const char *key, int &into) {
      // An rfind at position 0 is a prefix test. atoi then reads the digits that follow the key.
      if (line.rfind(key, 0) == 0) {
        into = std::atoi(line.c_str() + std::char_traits<char>::length(key));
      }
    };
    value("X=", x);
    value("Y=", y);
    value("WIDTH=", width);
    value("HEIGHT=", height);
  }
  // Right and bottom are stored as edges, not sizes: X=10 and WIDTH=300 give left 10 and right
  // 310.
  rect = {x, y, x + width, y + height};
  // Zero width or height means the geometry was missing or unparsed, so the caller gets false and
  // takes no picture.
  return width > 0 && height > 0;
}

class PerformanceProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!display_ready()) {
      GTEST_SKIP() << "no display";
    }
    if (!test::xdotool_available()) {
      GTEST_SKIP() << "no xdotool";
    }
    // The page scheme is installed before the app exists, so the first page load can already be
    // served from `pages_`.
    install_app_scheme(pages_);
    state_.screen_dpi = platform::screen_font_dpi();
    state_.ui_language = language_;
    wiring_ = std::make_unique<ProgramWiring>(state_, test::plan_copies_for_test);
    app_ = std::make_unique<ShellApp>(state_, wiring_->shell_services(), updates_,
                                      BackgroundTasks::process_pool());
    // As the program does.
    app_->dialogs().set_page_host(&pages_);
    // The family is installed before `open`, so command 216 reaches the kept wrapper.
    // `performance_` is a non-owning pointer, valid only while `wiring_` holds the family.
    auto family = std::make_unique<KeptPerformance>(app_->dialogs(), state_);
    performance_ = family.get();
    wiring_->dialogs().install(std::move(family));
    app_->open("");
    wiring_->open(*app_);
    // Lets the window map and lay out before the tests read its origin and menu geometry.
    settle(300);
  }
  // Safe to run twice. The desktop-program test calls it by hand, and gtest calls it again
  // afterwards; by then the null and liveness checks make the second call do nothing.
  void TearDown() override {
    if (app_ && app_->window_alive()) {
      app_->request_close();
      platform::run_loop_until([&] { return !app_->window_alive(); }, 10s);
    }
    if (wiring_) {
      // The wiring is closed while the app still exists; the app is released after it.
      wiring_->close();
    }
    app_.reset();
    wiring_.reset();
  }
  void open_by_mouse_then_escape(const std::string &caption, const std::string &shot_name);
  static void settle(int ms) {
    // The predicate is never true, so the main loop always runs for the full `ms` milliseconds.
    platform::run_loop_until([] { return false; }, std::chrono::milliseconds(ms));
  }

  // Declared first, so the scoped settings home is built before the app and torn down after it.
  test::ScopedSettingsHome home_;
  PageHost pages_{std::string_view(reinterpret_cast<const char *>(ui_asset_archive_data()),
                                   ui_asset_archive_size())};
  ShellState state_;
  StandInUpdateService updates_;
  std::unique_ptr<ProgramWiring> wiring_;
  std::unique_ptr<ShellApp> app_;
  KeptPerformance *performance_ = nullptr;
  // Read in SetUp. A subclass constructor runs before SetUp and can therefore change it.
  UiLanguage language_ = UiLanguage::English;
};

// Opens the Settings menu and its RIP Performance item by mouse; once the page has settled,
// takes its picture and presses Escape.
void PerformanceProgramTest::open_by_mouse_then_escape(const std::string &caption,
                                                       const std::string &shot_name) {
  int ox = 0;
  int oy = 0;
  ASSERT_TRUE(app_->window().screen_origin(ox, oy));
  const Rect settings = state_.geometry.menu_titles[2];
  // Clicks the centre of the Settings title in screen coordinates. For example, left 100 and right
  // 160 give 130, and the window's origin is added to that.
  ASSERT_TRUE(test::click_at(ox + (settings.left + settings.right) / 2,
                             oy + (settings.top + settings.bottom) / 2));
  ASSERT_TRUE(platform::run_loop_until([&] { return app_->caption_popup_open(); }, 5s));
  settle(200);
  const std::vector<MenuItem> &items = app_->caption_popup_items();
  const auto item = std::find_if(items.begin(), items.end(),
                                 [](const MenuItem &m) { return m.command_id == 216; });
  ASSERT_NE(item, items.end());
  // The layout's rectangles follow the order of `items`, so the matching item's index selects its
  // place.
  const Rect place =
      app_->caption_popup_layout().items[static_cast<std::size_t>(item - items.begin())];
  int px = 0;
  int py = 0;
  ASSERT_TRUE(app_->window().popup_screen_origin(px, py));
  // The handle is taken before the dialog opens, so the wake-up callback can check the owner's
  // sensitivity while the dialog is up.
  void *main_window = app_->window().toplevel_handle();

  // While the dialog runs its own loop, the operator's side runs from wake-ups on that loop:
  // find the window, let the page settle, take the picture, press Escape.
  const std::string shot = std::string(PELMO_SCREENSHOT_DIR) + "/" + shot_name;
  // The old picture is removed, so the final `exists` check proves that this run wrote it.
  std::filesystem::remove(shot);
  std::string dialog;
  int ticks = 0;
  bool owner_was_insensitive = false;
  bool escaped = false;
  // Runs on whatever main loop is spinning, including the dialog's own. Each wake-up does one
  // stage: first it finds the window, then it counts ticks, and finally it acts once. `escaped`
  // stops every later wake-up.
  platform::MainLoopWaker waker([&] {
    if (escaped) {
      return;
    }
    if (dialog.empty()) {
      std::string found;
      test::xdotool("search --onlyvisible --name '^" + caption + "$'", &found);
      // Keeps only the first id. When nothing matched, `dialog` stays empty and the next wake-up
      // searches again.
      dialog = found.substr(0, found.find('\n'));
      return;
    }
    // Ticks are counted only after the window is found. Action comes on the tenth tick, which is
    // about 2 s at the ticker's 200 ms spacing.
    if (++ticks < 10) {
      return;
    }
    owner_was_insensitive = !platform::window_sensitive(main_window);
    platform::CanvasRect rect;
    if (window_rect(dialog, rect)) {
      platform::write_screen_png(rect, shot);
    }
    test::xdotool("windowfocus --sync " + dialog);
    test::xdotool("key Escape");
    escaped = true;
  });
  std::atomic<bool> stop{false};
  // Wakes the main loop from another thread every 200 ms. This is what drives the callback while
  // the dialog's loop would otherwise sit idle.
  std::thread ticker([&] {
    while (!stop) {
      std::this_thread::sleep_for(200ms);
      waker.wake();
    }
  });
  const bool clicked =
      test::click_at(px + (place.left + place.right) / 2, py + (place.top + place.bottom) / 2);
  const bool ended =
      clicked && platform::run_loop_until([&] { return !performance_->results.empty(); }, 60s);
  // The thread is stopped and joined before any ASSERT can return. Returning while `ticker` is
  // still joinable would call std::terminate.
  stop = true;
  ticker.join();
  // Disabled only after the join, so no wake-up can arrive after this point.
  waker.disable();

  ASSERT_TRUE(clicked);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(dialog.empty());
  EXPECT_TRUE(escaped);
  EXPECT_EQ(performance_->results, (std::vector<int>{2}));
  // The main window must have been insensitive while the dialog was open, and it must be sensitive
  // again once the dialog has closed.
  EXPECT_TRUE(owner_was_insensitive);
  EXPECT_TRUE(platform::window_sensitive(main_window));
  EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST_F(PerformanceProgramTest, TheSettingsMenuOpensTheDialogByMouseAndEscapeClosesIt) {
  open_by_mouse_then_escape("RIP Performance", "gui_performance_dialog.png");
}

class PerformanceProgramRussianTest : public PerformanceProgramTest {
protected:
  // Runs before SetUp, so the app opens in Russian.
  PerformanceProgramRussianTest() { language_ = UiLanguage::Russian; }
};

TEST_F(PerformanceProgramRussianTest, TheDialogOpensInTheProgramsLanguage) {
  open_by_mouse_then_escape("Производительность RIP", "gui_performance_dialog_ru.png");
}

// The desktop program itself: where its Settings menu and the menu's RIP Performance item sit
// is taken from this process's copy of the same window, then the program is clicked by mouse.
TEST_F(PerformanceProgramTest, TheDesktopProgramOpensItFromItsMenuByMouse) {
  int ox = 0;
  int oy = 0;
  ASSERT_TRUE(app_->window().screen_origin(ox, oy));
  const Rect settings = state_.geometry.menu_titles[2];
  const int title_x = (settings.left + settings.right) / 2;
  const int title_y = (settings.top + settings.bottom) / 2;
  ASSERT_TRUE(test::click_at(ox + title_x, oy + title_y));
  ASSERT_TRUE(platform::run_loop_until([&] { return app_->caption_popup_open(); }, 5s));
  settle(200);
  const std::vector<MenuItem> &items = app_->caption_popup_items();
  const auto item = std::find_if(items.begin(), items.end(),
                                 [](const MenuItem &m) { return m.command_id == 216; });
  ASSERT_NE(item, items.end());
  const Rect place =
      app_->caption_popup_layout().items[static_cast<std::size_t>(item - items.begin())];
  int px = 0;
  int py = 0;
  ASSERT_TRUE(app_->window().popup_screen_origin(px, py));
  // Converts the popup's screen origin into main-window coordinates. For example, px 500, ox 400
  // and an item centre of 60 give 160.
  const int item_x = px - ox + (place.left + place.right) / 2;
  const int item_y = py - oy + (place.top + place.bottom) / 2;
  app_->close_caption_popup();
  // Closes this process's window, so later searches and clicks can reach only the launched
  // program.
  TearDown();

  const test::TempFolder run;
  const std::string pid_file = run.file("pid");
  const std::string exit_file = run.file("exit");
  std::filesystem::create_directories(run.file("runtime"));
  // The whole subshell runs in the background, so `system` returns 0 at once. Inside it, the
  // program runs with its own runtime folder, its pid is written, and once it ends its exit status
  // is written to `exit_file`.
  const std::string command = "( XDG_RUNTIME_DIR='" + run.file("runtime") + "' '" +
                              PELMO_RIP_GUI_PROGRAM + "' >'" + run.file("out") +
                              "' 2>&1 & echo $! >'" + pid_file + "'; wait $!; echo $? >'" +
                              exit_file + "' ) &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Polls every 100 ms for `tenths` tries, then checks one last time. A count of 300 allows about
  // 30 s.
  const auto wait_for = [](const std::function<bool()> &done, int tenths) {
    for (int i = 0; i < tenths; ++i) {
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return done();
  };
  // The program's main window: its largest visible window.
  std::string main_window;
  platform::CanvasRect main_rect;
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string pid = test::read_whole_file(pid_file);
        std::string found;
        if (pid.empty() ||
            !test::xdotool("search --onlyvisible --pid " + pid.substr(0, pid.find('\n')), &found)) {
          return false;
        }
        std::istringstream ids(found);
        for (std::string id; std::getline(ids, id);) {
          platform::CanvasRect rect;
          // Takes the last visible window wider than 800 px, not strictly the largest one.
          if (window_rect(id, rect) && rect.right - rect.left > 800) {
            main_window = id;
            main_rect = rect;
          }
        }
        return !main_window.empty();
      },
      300));
  // Gives the program time to draw before the menu is clicked. The offsets assume the same layout
  // as this process's copy.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(test::click_at(main_rect.left + title_x, main_rect.top + title_y));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(test::click_at(main_rect.left + item_x, main_rect.top + item_y));

  std::string dialog;
  EXPECT_TRUE(wait_for(
      [&] {
        test::xdotool("search --onlyvisible --name '^RIP Performance$'", &dialog);
        dialog = dialog.substr(0, dialog.find('\n'));
        return !dialog.empty();
      },
      300));
  if (!dialog.empty()) {
    // Lets the page settle before the picture is taken.
    std::this_thread::sleep_for(2s);
    platform::CanvasRect rect;
    EXPECT_TRUE(window_rect(dialog, rect));
    EXPECT_TRUE(platform::write_screen_png(rect, std::string(PELMO_SCREENSHOT_DIR) +
                                                     "/gui_performance_dialog_program.png"));
    // A page that could not be shown would have left the main window's warning instead.
    std::string box;
    test::xdotool("search --onlyvisible --name 'could not be opened'", &box);
    EXPECT_TRUE(box.empty()) << box;
    test::xdotool("windowfocus --sync " + dialog);
    test::xdotool("key Escape");
    EXPECT_TRUE(wait_for(
        [&] {
          std::string still;
          test::xdotool("search --onlyvisible --name '^RIP Performance$'", &still);
          return still.empty();
        },
        100));
  }

  // SIGTERM runs the program's close chain.
  const std::string pid = test::read_whole_file(pid_file);
  // SIGTERM goes only to the program. The subshell's `wait` then writes its status.
  std::system(("kill -TERM " + pid.substr(0, pid.find('\n')) + " 2>/dev/null").c_str());
  EXPECT_TRUE(wait_for(
      [&] {
        return std::filesystem::exists(exit_file) && !test::read_whole_file(exit_file).empty();
      },
      300));
  // `echo $?` writes "0\n" for a clean exit. On a mismatch, the program's own output is printed.
  EXPECT_EQ(test::read_whole_file(exit_file), "0\n") << test::read_whole_file(run.file("out"));
}

} // namespace
} // namespace pelmo
