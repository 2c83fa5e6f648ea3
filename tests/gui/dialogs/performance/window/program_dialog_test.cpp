// Command 216 in the program, wired as the desktop program wires it: the Settings menu opened
// and its item clicked with the mouse, the RIP Performance page served from the program's
// archive over the main window. Needs a display and xdotool; skips without them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "foundation/thread_pool.h"
#include "gui/dialogs/performance/performance_dialog.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/program_wiring.h"
#include "gui/window/web_page_channel.h"
#include "gui/window/window_dialog_port.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "support/forwarding_dialog_port.h"
#include "support/page_element.h"
#include "support/program_fixture.h"
#include "support/scoped_env.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// The program's family, keeping what each run gave back. A page that failed would leave the
// main window's warning box waiting for an operator, so the test reads the result instead.
class KeptPerformance final : public PerformanceDialogs {
public:
  KeptPerformance(DialogPort &port, const ShellState &state, AutotuneSeams seams = {})
      : real_(port, state, std::move(seams)) {}
  PageDialogResult performance(RipPerformanceSettings &working) override {
    const PageDialogResult result = real_.performance(working);
    results.push_back(static_cast<int>(result));
    return result == PageDialogResult::FallBack ? PageDialogResult::Cancelled : result;
  }
  std::vector<int> results;

private:
  PagePerformanceDialogs real_;
};

// The program's port, keeping the page window it opened so that the test can find the page's
// buttons on screen.
class WatchedPort final : public test::ForwardingDialogPort {
public:
  explicit WatchedPort(DialogPort &port) : ForwardingDialogPort(port), port_(port) {}
  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request, const DialogOwner &owner,
                                        std::string *error) override {
    std::unique_ptr<PageWindow> window = port_.open_page(request, owner, error);
    page = dynamic_cast<WebDialogPage *>(window.get());
    return window;
  }

  // The page window while it runs; null before and after.
  WebDialogPage *page = nullptr;

  // What a script on the running page answers; empty when there is no page.
  std::string evaluate(const std::string &script) {
    std::string answer;
    if (page == nullptr || !page->evaluate_script(script, &answer)) {
      return {};
    }
    return answer;
  }
  // The centre of an element on screen.
  bool centre(const std::string &id, int &x, int &y) {
    return page != nullptr && test::element_centre(*page, "#" + id, x, y);
  }
  // The same once the page's window is shown and the dialog has given the element its text.
  bool shown_centre(const std::string &id, int &x, int &y) {
    return page != nullptr && platform::window_viewable(page->view().window_handle()) &&
           !evaluate("document.getElementById('" + id + "').textContent").empty() &&
           centre(id, x, y);
  }

private:
  DialogPort &port_;
};

// A held run that went wrong: lets the case finish and leaves the dialog, so that the test fails
// instead of hanging.
void let_go_and_leave(const test::TempFolder &folder) {
  folder.write_file("go", "go");
  test::xdotool("key Escape");
}

class PerformanceProgramTest : public test::ProgramFixture {
protected:
  void install() override {
    // As the program does.
    app_->dialogs().set_page_host(&pages_);
    watched_ = std::make_unique<WatchedPort>(app_->dialogs());
    auto family = std::make_unique<KeptPerformance>(*watched_, state_);
    performance_ = family.get();
    wiring_->dialogs().install(std::move(family));
  }
  void open_by_mouse_then_escape(const std::string &caption, const std::string &shot_name);

  std::unique_ptr<WatchedPort> watched_;
  KeptPerformance *performance_ = nullptr;
};

// Opens the Settings menu and its RIP Performance item by mouse; once the page has settled,
// takes its picture and presses Escape.
void PerformanceProgramTest::open_by_mouse_then_escape(const std::string &caption,
                                                       const std::string &shot_name) {
  void *main_window = app_->window().toplevel_handle();

  // While the dialog runs its own loop, the operator's side runs from wake-ups on that loop:
  // find the window, let the page settle, take the picture, press Escape.
  const std::string shot = std::string(PELMO_SCREENSHOT_DIR) + "/" + shot_name;
  std::filesystem::remove(shot);
  std::string dialog;
  bool owner_was_insensitive = false;
  bool escaped = false;
  const auto run_operator_step = [&] {
    if (dialog.empty()) {
      // The display server is asked by name only once the page's window is on screen: a program
      // started at every wake-up would hold the loop, and the page with it, on a busy machine.
      if (watched_->page != nullptr &&
          platform::window_viewable(watched_->page->view().window_handle())) {
        dialog = test::shown_window(caption);
      }
      return;
    }
    owner_was_insensitive = !platform::window_sensitive(main_window);
    platform::CanvasRect rect;
    if (test::window_rect(dialog, rect)) {
      platform::write_screen_png(rect, shot);
    }
    test::xdotool("windowfocus --sync " + dialog);
    test::xdotool("key Escape");
    escaped = true;
  };
  bool busy = false; // a screenshot turns the loop, which ticks again
  const platform::LoopTicker operator_side(std::chrono::milliseconds(100), [&] {
    if (escaped || busy) {
      return;
    }
    busy = true;
    run_operator_step();
    busy = false;
  });
  const bool clicked = click_menu(MenuCommand::Performance);
  const bool ended = clicked && test::wait_until([&] { return !performance_->results.empty(); });

  ASSERT_TRUE(clicked);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(dialog.empty());
  EXPECT_TRUE(escaped);
  EXPECT_EQ(performance_->results, (std::vector<int>{2}));
  EXPECT_TRUE(owner_was_insensitive);
  EXPECT_TRUE(platform::window_sensitive(main_window));
  EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST_F(PerformanceProgramTest, TheSettingsMenuOpensTheDialogByMouseAndEscapeClosesIt) {
  open_by_mouse_then_escape("RIP Performance", "gui_performance_dialog.png");
}

// Russian is the program's language only with its texts installed.
class PerformanceProgramRussianTest : public PerformanceProgramTest {
protected:
  PerformanceProgramRussianTest() {
    langs_.write_file("ru.json", R"({"CommonCancel": "Отмена"})");
    reset_ui_language_files_for_testing();
    language_ = UiLanguage::Russian;
  }
  ~PerformanceProgramRussianTest() override { reset_ui_language_files_for_testing(); }
  test::TempFolder langs_;
  test::ScopedEnv lang_dir_{"PELMO_UI_LANG_DIR", langs_.path().string()};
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
  ASSERT_TRUE(test::wait_until([&] { return app_->caption_popup_open(); }));
  ASSERT_TRUE(test::wait_viewable(app_->window().popup_handle()));
  const std::vector<MenuItem> &items = app_->caption_popup_items();
  const auto item = std::find_if(items.begin(), items.end(), [](const MenuItem &m) {
    return m.command_id == MenuCommand::Performance;
  });
  ASSERT_NE(item, items.end());
  const Rect place =
      app_->caption_popup_layout().items[static_cast<std::size_t>(item - items.begin())];
  int px = 0;
  int py = 0;
  ASSERT_TRUE(app_->window().popup_screen_origin(px, py));
  const int item_x = px - ox + (place.left + place.right) / 2;
  const int item_y = py - oy + (place.top + place.bottom) / 2;
  app_->close_caption_popup();
  TearDown();

  const test::TempFolder run;
  const std::string pid_file = run.file("pid");
  const std::string exit_file = run.file("exit");
  std::filesystem::create_directories(run.file("runtime"));
  // A sanitizer build of the program reads the toolkit's process-long allocations from the
  // tests' list too.
  const std::string command =
      "( XDG_RUNTIME_DIR='" + run.file("runtime") +
      "' LSAN_OPTIONS='suppressions=" PELMO_LSAN_SUPPRESSIONS ":print_suppressions=0' '" +
      PELMO_RIP_GUI_PROGRAM + "' >'" + run.file("out") + "' 2>&1 & echo $! >'" + pid_file +
      "'; wait $!; echo $? >'" + exit_file + "' ) &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto wait_for = [](const std::function<bool()> &done) { return test::wait_until(done); };
  // A check that fails ends the test early: the program must not outlive it, holding the test's
  // output open and its window over the next test's.
  struct EndProgram {
    std::function<void()> end;
    ~EndProgram() { end(); }
  } const end_program{[&] {
    if (std::filesystem::exists(exit_file) && !test::read_whole_file(exit_file).empty()) {
      return;
    }
    test::wait_until([&] { return !test::read_whole_file(pid_file).empty(); });
    const std::string started = test::read_whole_file(pid_file);
    if (!started.empty()) {
      std::system(("kill -KILL " + started.substr(0, started.find('\n')) + " 2>/dev/null").c_str());
    }
  }};
  // The program's main window: its largest visible window.
  std::string main_window;
  platform::CanvasRect main_rect;
  ASSERT_TRUE(wait_for([&] {
    const std::string pid = test::read_whole_file(pid_file);
    std::string found;
    if (pid.empty() ||
        !test::xdotool("search --onlyvisible --pid " + pid.substr(0, pid.find('\n')), &found)) {
      return false;
    }
    std::istringstream ids(found);
    for (std::string id; std::getline(ids, id);) {
      platform::CanvasRect rect;
      if (test::window_rect(id, rect) && rect.right - rect.left > 800) {
        main_window = id;
        main_rect = rect;
      }
    }
    return !main_window.empty();
  }));
  // The program has drawn its window once the menu bar is not the screen's background; its menu
  // is open once the place of the item changed colour.
  std::uint32_t background = 0;
  ASSERT_TRUE(platform::screen_pixel(0, 0, background));
  ASSERT_TRUE(wait_for([&] {
    std::uint32_t seen = background;
    return platform::screen_pixel(main_rect.left + title_x, main_rect.top + title_y, seen) &&
           seen != background;
  }));
  std::uint32_t under_item = 0;
  ASSERT_TRUE(platform::screen_pixel(main_rect.left + item_x, main_rect.top + item_y, under_item));
  ASSERT_TRUE(test::click_at(main_rect.left + title_x, main_rect.top + title_y));
  ASSERT_TRUE(wait_for([&] {
    std::uint32_t seen = under_item;
    return platform::screen_pixel(main_rect.left + item_x, main_rect.top + item_y, seen) &&
           seen != under_item;
  }));
  ASSERT_TRUE(test::click_at(main_rect.left + item_x, main_rect.top + item_y));

  std::string dialog;
  EXPECT_TRUE(test::wait_for_title("RIP Performance", &dialog));
  if (!dialog.empty()) {
    platform::CanvasRect rect;
    EXPECT_TRUE(test::window_rect(dialog, rect));
    EXPECT_TRUE(platform::write_screen_png(rect, std::string(PELMO_SCREENSHOT_DIR) +
                                                     "/gui_performance_dialog_program.png"));
    // The page's window, not the main window's warning box (which has the same caption).
    EXPECT_EQ(rect.right - rect.left, 780 * state_.screen_dpi / 96);
    EXPECT_EQ(rect.bottom - rect.top, 760 * state_.screen_dpi / 96);
    test::xdotool("windowfocus --sync " + dialog);
    test::xdotool("key Escape");
    EXPECT_TRUE(wait_for([&] {
      std::string still;
      test::xdotool("search --onlyvisible --name '^RIP Performance$'", &still);
      return still.empty();
    }));
  }

  // SIGTERM runs the program's close chain.
  const std::string pid = test::read_whole_file(pid_file);
  std::system(("kill -TERM " + pid.substr(0, pid.find('\n')) + " 2>/dev/null").c_str());
  EXPECT_TRUE(wait_for([&] {
    return std::filesystem::exists(exit_file) && !test::read_whole_file(exit_file).empty();
  }));
  EXPECT_EQ(test::read_whole_file(exit_file), "0\n") << test::read_whole_file(run.file("out"));
}

// A run on the fake benchmark, held after its first line until the test lets it go: the dialog
// stays live, shows the log as it comes and refuses Escape and its close cross.
TEST_F(PerformanceProgramTest, WhileTheAutotuneRunsTheDialogStaysAndRefusesToClose) {
  const test::TempFolder folder;
  std::filesystem::create_directories(folder.file("art"));
  std::filesystem::create_directories(folder.file("tmp"));
  const std::string go = folder.file("go");
  test::ScopedEnv bench("PELMO_FAKE_BENCH", "0:first case line\\nbench_elapsed_s=4.25\\n");
  test::ScopedEnv hold("PELMO_FAKE_BENCH_GO", go);
  state_.rip_settings.rip_performance.autotune_inputs = {"custom", folder.file("art"), "smoke", 1};
  WatchedPort watched(app_->dialogs());
  AutotuneSeams seams;
  seams.program_folder = PELMO_FAKE_BENCH_DIR;
  seams.temp_folder = folder.file("tmp");
  auto family = std::make_unique<KeptPerformance>(watched, state_, seams);
  KeptPerformance &performance = *family;
  wiring_->dialogs().install(std::move(family));

  const std::string refused = "Autotune is running. Please wait for the current case to finish.";
  const auto status = [&] {
    return watched.evaluate("document.getElementById('status_text').textContent");
  };
  const auto log_has = [&](const std::string &text) {
    return watched.evaluate("document.getElementById('process_log').textContent").find(text) !=
           std::string::npos;
  };
  int step = 0;
  std::vector<std::string> seen;
  const auto next_step = [&] {
    int x = 0;
    int y = 0;
    if (step == 0 && watched.shown_centre("run_autotune_btn", x, y)) {
      test::click_at(x, y);
      step = 1;
    } else if (step == 1 && log_has("first case line")) {
      // Held inside the case: Escape and the close cross are refused.
      watched.centre("status_text", x, y);
      test::click_at(x, y);
      test::xdotool("key Escape");
      step = 2;
    } else if (step == 2 && status() == refused) {
      seen.push_back("escape refused");
      watched.evaluate("document.getElementById('status_text').textContent = ''");
      watched.centre("window_close_btn", x, y);
      test::click_at(x, y);
      step = 3;
    } else if (step == 3 && status() == refused) {
      seen.push_back("close refused");
      step = 4;
    } else if (step == 4) {
      // Away from the close cross, so that its tooltip is not in the picture.
      if (watched.centre("process_log", x, y)) {
        test::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
      }
      step = 5;
    } else if (step == 5) {
      int wx = 0;
      int wy = 0;
      if (watched.page != nullptr && watched.page->view().screen_position(wx, wy)) {
        platform::write_screen_png(
            {wx, wy, wx + 780 * state_.screen_dpi / 96, wy + 760 * state_.screen_dpi / 96},
            std::string(PELMO_SCREENSHOT_DIR) + "/gui_performance_dialog_running.png");
      }
      folder.write_file("go", "go");
      step = 6;
    } else if (step == 6 && log_has("Autotune done.")) {
      seen.push_back("done");
      test::xdotool("key Escape");
      step = 7;
    }
    return step == 7;
  };
  test::LoopSteps steps(next_step, [&] { let_go_and_leave(folder); });
  app_->controller().on_command(MenuCommand::Performance);
  steps.stop();

  EXPECT_EQ(seen, (std::vector<std::string>{"escape refused", "close refused", "done"}));
  EXPECT_EQ(performance.results, (std::vector<int>{2}));
  EXPECT_EQ(state_.rip_settings.rip_performance.autotune.case_, "");
}

// A termination signal while the first case of a Quick run is held: the case's child is ended,
// no other case starts, the dialog ends cancelled with nothing applied, and the program closes.
TEST_F(PerformanceProgramTest, ATerminationSignalDuringAnAutotuneClosesTheProgram) {
  const test::TempFolder folder;
  std::filesystem::create_directories(folder.file("art"));
  std::filesystem::create_directories(folder.file("tmp"));
  test::ScopedEnv bench("PELMO_FAKE_BENCH", "0:first case line\\nbench_elapsed_s=4.25\\n");
  test::ScopedEnv hold("PELMO_FAKE_BENCH_GO", folder.file("go"));
  state_.rip_settings.rip_performance.autotune_inputs = {"custom", folder.file("art"), "quick", 1};
  WatchedPort watched(app_->dialogs());
  AutotuneSeams seams;
  seams.program_folder = PELMO_FAKE_BENCH_DIR;
  seams.temp_folder = folder.file("tmp");
  auto family = std::make_unique<KeptPerformance>(watched, state_, seams);
  KeptPerformance &performance = *family;
  wiring_->dialogs().install(std::move(family));

  int step = 0;
  const auto next_step = [&] {
    int x = 0;
    int y = 0;
    if (step == 0 && watched.shown_centre("run_autotune_btn", x, y)) {
      test::click_at(x, y);
      step = 1;
    } else if (step == 1 && watched.evaluate("document.getElementById('process_log').textContent")
                                    .find("first case line") != std::string::npos) {
      ::kill(::getpid(), SIGTERM);
      step = 2;
    }
    return step == 2;
  };
  test::LoopSteps steps(next_step, [&] { let_go_and_leave(folder); });
  app_->controller().on_command(MenuCommand::Performance);
  steps.stop();

  EXPECT_EQ(step, 2);
  EXPECT_EQ(performance.results, (std::vector<int>{2}));
  EXPECT_EQ(state_.rip_settings.rip_performance.autotune.case_, "");
  EXPECT_TRUE(platform::run_loop_until([&] { return !app_->window_alive(); }, 30s));
  // One case ran and no other started; the kept custom run folder holds no device file.
  std::vector<std::string> cases;
  for (const auto &run : std::filesystem::directory_iterator(folder.file("tmp"))) {
    for (const auto &entry : std::filesystem::directory_iterator(run.path())) {
      cases.push_back(entry.path().filename().string());
    }
    EXPECT_FALSE(std::filesystem::exists(run.path() / "auto" / "out" / "sheet_1.prt"));
  }
  EXPECT_EQ(cases, (std::vector<std::string>{"auto"}));
}

} // namespace
} // namespace pelmo
