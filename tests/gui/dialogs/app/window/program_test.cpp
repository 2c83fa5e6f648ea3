// The application dialogs in the program as the operator meets them: each command clicked with
// the mouse in the caption menu opens its page, then its fallback when the page cannot be
// shown; the maintenance dialog opens over the hot folder page and copies the history to the
// clipboard. Screenshots go into the build folder. Needs a display and xdotool; skips without.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/thread_pool.h"
#include "gui/dialogs/app/app_dialogs.h"
#include "gui/dialogs/app/hotfolder_command.h"
#include "gui/queue/hotfolder_gui.h"
#include "gui/shell/form_geometry.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/program_wiring.h"
#include "gui/window/shell_app.h"
#include "gui/window/web_page_channel.h"
#include "hotfolder_fixture.h"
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

using test::drain;
using test::screenshot_path;
using test::wait_until;

class DrivingPort;

// One step of the test's hands on a shown page; false: not yet (asked again on the page's next
// wait for events).
using PageStep = std::function<bool(WebDialogPage &page, const PageWindowRequest &request)>;
// The test's hands on a running form, inside the form's own loop.
using FormStep = std::function<void(FormView &view, const FormLayout &layout)>;

// A page window handed to the test between the page's waits for events, once it showed its
// model.
class DrivenPage final : public test::ForwardingPageWindow {
public:
  DrivenPage(std::deque<PageStep> &steps, std::unique_ptr<PageWindow> inner,
             PageWindowRequest request)
      : ForwardingPageWindow(std::move(inner)), steps_(steps), request_(std::move(request)) {}
  std::optional<PageEvent> next_event(std::chrono::milliseconds timeout) override {
    if (ready_ && !steps_.empty()) {
      auto *page = dynamic_cast<WebDialogPage *>(&inner());
      if (page != nullptr && steps_.front()(*page, request_)) {
        steps_.pop_front();
      }
    }
    std::optional<PageEvent> event = ForwardingPageWindow::next_event(timeout);
    // The model is pushed as soon as the ready event is handled.
    ready_ = ready_ || (event && event->kind == PageEvent::Kind::Ready);
    return event;
  }

private:
  std::deque<PageStep> &steps_;
  PageWindowRequest request_;
  bool ready_ = false;
};

// The window's dialog port with the test's hands on its pages and forms; it can refuse pages so
// that their dialogs fall back.
class DrivingPort final : public test::ForwardingDialogPort {
public:
  explicit DrivingPort(WindowDialogPort &real) : ForwardingDialogPort(real), real_(real) {}

  std::deque<PageStep> page_steps;
  std::deque<FormStep> form_steps;
  int refuse_pages = 0;
  std::vector<std::string> opened; // captions of pages ("page:") and forms ("form:")

  WindowDialogPort &real() { return real_; }

  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request, const DialogOwner &owner,
                                        std::string *error) override {
    if (refuse_pages > 0) {
      --refuse_pages;
      if (error != nullptr) {
        *error = "refused by the test";
      }
      return nullptr;
    }
    std::unique_ptr<PageWindow> window = real_.open_page(request, owner, error);
    if (window == nullptr) {
      return nullptr;
    }
    opened.push_back("page:" + request.caption);
    return std::make_unique<DrivenPage>(page_steps, std::move(window), request);
  }
  int run_form(const FormLayout &layout, FormHandler &handler, const DialogOwner &owner) override {
    opened.push_back("form:" + layout.caption);
    FormStep step;
    if (!form_steps.empty()) {
      step = std::move(form_steps.front());
      form_steps.pop_front();
    }
    // The step runs once the display server shows the form.
    test::TickedForm driven(handler, [this, &layout, step = std::move(step)](FormView &view) {
      if (real_.top_form() == nullptr ||
          !platform::window_viewable(real_.top_form()->window_handle())) {
        return false;
      }
      drain();
      if (step) {
        step(view, layout);
      }
      return true;
    });
    return real_.run_form(layout, driven, owner);
  }

private:
  WindowDialogPort &real_;
};

bool click_element_by_mouse(WebDialogPage &page, const std::string &id) {
  int x = 0;
  int y = 0;
  return test::element_centre(page, "#" + id, x, y) && test::click_at(x, y);
}

bool page_screenshot(WebDialogPage &page, const PageWindowRequest &request,
                     const std::string &name) {
  int x = 0;
  int y = 0;
  return page.view().screen_position(x, y) &&
         platform::write_screen_png({x, y, x + request.frame.right - request.frame.left,
                                     y + request.frame.bottom - request.frame.top},
                                    screenshot_path(name));
}

// Takes a screenshot of the page once it painted its model, then clicks `close_id` by mouse.
PageStep look_then_click(std::string shot, std::string close_id) {
  return [shot = std::move(shot),
          close_id = std::move(close_id)](WebDialogPage &page, const PageWindowRequest &request) {
    EXPECT_TRUE(test::wait_viewable(page.view().window_handle())) << shot;
    drain();
    EXPECT_TRUE(page_screenshot(page, request, shot)) << shot;
    EXPECT_TRUE(click_element_by_mouse(page, close_id)) << shot;
    return true;
  };
}

class AppDialogsProgramTest : public test::ProgramFixture {
protected:
  // On the Hot Folder page: Maintenance / Diagnostics by mouse; once `done`, Cancel.
  void open_maintenance_then_cancel(const bool &done) {
    port_->page_steps.push_back([](WebDialogPage &page, const PageWindowRequest &) {
      EXPECT_TRUE(test::wait_viewable(page.view().window_handle()));
      drain();
      EXPECT_TRUE(click_element_by_mouse(page, "advanced_btn"));
      return true;
    });
    port_->page_steps.push_back([&done](WebDialogPage &page, const PageWindowRequest &) {
      if (!done) {
        return false;
      }
      EXPECT_TRUE(click_element_by_mouse(page, "cancel_btn"));
      return true;
    });
  }
  // Put together as the program's entry does: the hot folder takes command 208, the project's
  // services the rest.
  ShellServices &shell_services() override {
    late_ = std::make_unique<Late>(wiring_->shell_services());
    return *late_;
  }
  void install() override {
    hot_folder_ =
        std::make_unique<HotFolderGui>(HotFolderGuiEnvironment{state_,
                                                               *app_,
                                                               project_,
                                                               updates_,
                                                               app_->controller().update_lock(),
                                                               hotfolder_unix_now,
                                                               {}});
    hot_folder_services_ =
        std::make_unique<HotFolderShellServices>(*hot_folder_, wiring_->shell_services());
    late_->retarget(*hot_folder_services_);

    port_ = std::make_unique<DrivingPort>(app_->dialogs());
    AppDialogEnvironment environment;
    environment.ui_language = [this] { return current_ui_language(state_); };
    environment.update_view_model = [] {
      UpdateDialogViewModel model;
      model.serverUrl = "https://updates.example.test";
      model.currentVersion = "0.1.7";
      model.currentBuild = "1071";
      model.latestVersion = "0.1.8";
      model.latestBuild = "1080";
      model.policyText = "Update available.";
      model.detailsText = "Channel: stable\nPlatform: linux-x64";
      model.releaseNotesText = "Faster nesting.\nA new hot folder maintenance dialog.";
      model.showReleaseNotes = true;
      model.canUpdateNow = true;
      return model;
    };
    // The program's hot folder, with a history to copy.
    environment.hot_folder_callbacks = [this] {
      HotFolderDialogCallbacks callbacks = hotfolder_dialog_callbacks(*hot_folder_);
      callbacks.clear_history = [this, real = callbacks.clear_history](std::string *error) {
        ++history_clears_;
        return real ? real(error) : true;
      };
      callbacks.diagnostics = [gui = hot_folder_.get()] {
        HotFolderDialogDiagnostics d = gui->build_hotfolder_dialog_diagnostics();
        d.history_text = kHistory;
        return d;
      };
      return callbacks;
    };
    wiring_->dialogs().install(std::make_unique<AppDialogFamily>(*port_, std::move(environment)));
    wiring_->set_release_notes_source([](UiLanguage, ReleaseNotesText &notes, std::string &) {
      notes.present = true;
      notes.title = "PELMO RIP 0.1.7";
      // More lines than the dialog may grow to: the rest scrolls or is cut, never spills.
      notes.body = "Faster nesting on wide sheets.\nHot folder maintenance and diagnostics.\n"
                   "Output folder settings in the Settings menu.";
      for (int i = 1; i <= 30; ++i) {
        notes.body += "\nFixed: item " + std::to_string(i) + " of the list of fixes.";
      }
      notes.identity_key = "0.1.7|1071";
      return true;
    });
  }
  void release() override {
    hot_folder_services_.reset();
    hot_folder_.reset();
  }

  // Clicks the command in the Settings caption menu with the mouse; true once its dialog (and
  // what it opened) ran and the main window took input again.
  bool run_from_menu(MenuCommand command, std::size_t dialogs) {
    const std::size_t before = port_->opened.size();
    if (!click_menu(command)) {
      return false;
    }
    void *main = app_->window().toplevel_handle();
    return wait_until([&] {
      return port_->opened.size() >= before + dialogs && port_->page_steps.empty() &&
             port_->form_steps.empty() && port_->real().top_form() == nullptr &&
             platform::window_sensitive(main);
    });
  }

  // A step for the next form: a screenshot, then a click by mouse on its Cancel or Close.
  FormStep look_then_close(std::string shot) {
    return [this, shot = std::move(shot)](FormView &, const FormLayout &layout) {
      ASSERT_NE(port_->real().top_form(), nullptr);
      EXPECT_TRUE(port_->real().top_form()->write_png(screenshot_path(shot))) << shot;
      for (const char *text : {"Cancel", "Close"}) {
        for (const FormControl &c : layout.controls) {
          if (c.kind == FormControlKind::Button && c.text == text) {
            EXPECT_TRUE(click_form_control(layout, c.id)) << shot;
            return;
          }
        }
      }
      ADD_FAILURE() << "no Cancel or Close on " << layout.caption;
    };
  }

  bool click_form_control(const FormLayout &layout, int id) {
    for (const FormControl &c : layout.controls) {
      if (c.id == id) {
        const Rect r =
            dialog_units_to_pixels(port_->real().form_units(), c.x, c.y, c.width, c.height);
        int fx = 0;
        int fy = 0;
        return port_->real().top_form()->screen_position(fx, fy) &&
               test::click_at(fx + (r.left + r.right) / 2, fy + (r.top + r.bottom) / 2);
      }
    }
    return false;
  }

  class Late final : public ShellServicesRelay {
  public:
    explicit Late(ShellServices &next) : ShellServicesRelay(next) {}
    void retarget(ShellServices &target) { relay_to(target); }
  };

  static constexpr const char *kHistory =
      "2026-12-13 05:01:02 detected poster.png\r\n2026-12-13 05:01:04 imported poster.png";
  // What the history box shows and copies: its lines end as the desktop's do.
  static constexpr const char *kCopied =
      "2026-12-13 05:01:02 detected poster.png\n2026-12-13 05:01:04 imported poster.png";

  test::FakeHotFolderProject project_;
  std::unique_ptr<Late> late_;
  std::unique_ptr<HotFolderGui> hot_folder_;
  std::unique_ptr<HotFolderShellServices> hot_folder_services_;
  std::unique_ptr<DrivingPort> port_;
  int history_clears_ = 0;
};

struct CommandCase {
  MenuCommand command;
  const char *name;     // of the screenshots
  const char *caption;  // of the page and of its fallback
  const char *close_id; // on the page
};

constexpr CommandCase kCommands[] = {
    {MenuCommand::HotFolder, "hotfolder", "Hot Folder Settings", "cancel_btn"},
    {MenuCommand::Output, "output", "Output Settings", "cancel_btn"},
    {MenuCommand::Update, "update", "Update Status", "close_btn"},
    {MenuCommand::WhatsNew, "whats_new", "What's New", "close_btn"},
    {MenuCommand::LanguageUnits, "language", "Language / Units", "cancel_btn"},
    {MenuCommand::About, "about", "About Pelmo RIP", "close_btn"},
};

TEST_F(AppDialogsProgramTest, EachCommandOpensItsPageFromTheMenu) {
  for (const CommandCase &c : kCommands) {
    port_->page_steps.push_back(
        look_then_click(std::string("gui_app_page_") + c.name + ".png", c.close_id));
    ASSERT_TRUE(run_from_menu(c.command, 1)) << c.name;
    ASSERT_FALSE(port_->opened.empty());
    EXPECT_EQ(port_->opened.back(), std::string("page:") + c.caption) << c.name;
  }
}

TEST_F(AppDialogsProgramTest, EachCommandFallsBackToItsFormFromTheMenu) {
  for (const CommandCase &c : kCommands) {
    port_->refuse_pages = 1;
    port_->form_steps.push_back(
        look_then_close(std::string("gui_app_fallback_") + c.name + ".png"));
    ASSERT_TRUE(run_from_menu(c.command, 1)) << c.name;
    ASSERT_FALSE(port_->opened.empty());
    EXPECT_EQ(port_->opened.back().rfind("form:", 0), 0U) << c.name;
  }
}

TEST_F(AppDialogsProgramTest, MaintenanceOverTheHotFolderPageCopiesTheHistory) {
  platform::set_clipboard_text("before");
  bool maintenance_done = false;
  open_maintenance_then_cancel(maintenance_done);
  constexpr int kCopyHistory = 973, kHistoryBox = 971, kClose = 963;
  port_->form_steps.push_back([&](FormView &view, const FormLayout &layout) {
    // Once a diagnostics refresh has filled the history.
    EXPECT_TRUE(wait_until([&] {
      return view.enabled(kCopyHistory) &&
             view.text(kHistoryBox).find("imported poster.png") != std::string::npos;
    }));
    EXPECT_TRUE(port_->real().top_form()->write_png(screenshot_path("gui_app_maintenance.png")));
    EXPECT_TRUE(click_form_control(layout, kCopyHistory));
    EXPECT_TRUE(wait_until([] { return platform::clipboard_text() == kCopied; }));
    EXPECT_TRUE(click_form_control(layout, kClose));
    maintenance_done = true;
  });
  ASSERT_TRUE(run_from_menu(MenuCommand::HotFolder, 2));
  EXPECT_EQ(port_->opened[port_->opened.size() - 2], "page:Hot Folder Settings");
  EXPECT_EQ(port_->opened.back(), "form:Hot Folder Maintenance / Diagnostics");
  EXPECT_TRUE(maintenance_done);
  // The history stays on the clipboard after the dialogs are gone.
  EXPECT_EQ(platform::clipboard_text(), kCopied);
}

// The maintenance form as the operator sees it: dark, under a caption of its own. A new caption
// while it is shown changes what the screen shows above the form's controls.
TEST_F(AppDialogsProgramTest, TheMaintenanceFormIsDarkUnderItsCaption) {
  bool looked = false;
  open_maintenance_then_cancel(looked);
  constexpr int kCopyHistory = 973, kHistoryBox = 971, kClose = 963;
  port_->form_steps.push_back([&](FormView &view, const FormLayout &layout) {
    EXPECT_TRUE(wait_until([&] {
      return view.enabled(kCopyHistory) &&
             view.text(kHistoryBox).find("imported poster.png") != std::string::npos;
    }));
    drain();
    void *form = port_->real().top_form()->window_handle();
    // Where the form's controls begin, below anything drawn above them.
    std::string id;
    platform::CanvasRect outer{};
    int client_x = 0;
    int client_top = 0;
    ASSERT_TRUE(test::wait_for_title(layout.caption, &id));
    ASSERT_TRUE(test::window_rect(id, outer));
    ASSERT_TRUE(port_->real().top_form()->screen_position(client_x, client_top));
    client_top -= outer.top;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> before;
    std::vector<std::uint32_t> after;
    ASSERT_TRUE(platform::read_window_pixels(form, width, height, before));
    EXPECT_TRUE(
        port_->real().top_form()->write_png(screenshot_path("gui_app_maintenance_dark.png")));
    view.set_caption("Hot Folder Maintenance");
    int caption_rows = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          int w = 0;
          int h = 0;
          if (!platform::read_window_pixels(form, w, h, after) || w != width || h != height) {
            return false;
          }
          caption_rows = 0;
          for (int y = 0; y < std::min(height, client_top); ++y) {
            for (int x = 0; x < width; ++x) {
              const std::size_t at = static_cast<std::size_t>(y) * width + x;
              if (before[at] != after[at]) {
                ++caption_rows;
                break;
              }
            }
          }
          return caption_rows > 0;
        },
        std::chrono::seconds(10)))
        << "no caption drawn";
    // The form's own background, at its lower left corner.
    const std::uint32_t corner = after[static_cast<std::size_t>(height - 4) * width + 3];
    const int luminance =
        (static_cast<int>((corner >> 16) & 0xFF) * 3 + static_cast<int>((corner >> 8) & 0xFF) * 6 +
         static_cast<int>(corner & 0xFF)) /
        10;
    EXPECT_LT(luminance, 100) << std::hex << corner;
    EXPECT_TRUE(click_form_control(layout, kClose));
    looked = true;
  });
  ASSERT_TRUE(run_from_menu(MenuCommand::HotFolder, 2));
  EXPECT_EQ(port_->opened.back(), "form:Hot Folder Maintenance / Diagnostics");
  EXPECT_TRUE(looked);
}

// A hasty Enter on a destructive confirmation: the box answers No and the history stays.
TEST_F(AppDialogsProgramTest, EnterOnTheClearHistoryQuestionClearsNothing) {
  bool maintenance_done = false;
  open_maintenance_then_cancel(maintenance_done);
  constexpr int kClearHistory = 972, kHistoryBox = 971, kClose = 963;
  port_->form_steps.push_back([&](FormView &view, const FormLayout &layout) {
    EXPECT_TRUE(wait_until([&] {
      return view.enabled(kClearHistory) &&
             view.text(kHistoryBox).find("imported poster.png") != std::string::npos;
    }));
    test::BackgroundInput input("id=$(xdotool search --sync --onlyvisible --name '^Hot Folder$' "
                                "| head -n 1)\n"
                                "xdotool getwindowname \"$id\"\n"
                                "xdotool windowfocus --sync \"$id\" key Return\n");
    EXPECT_TRUE(click_form_control(layout, kClearHistory));
    EXPECT_TRUE(wait_until([&] { return input.finished(); }));
    EXPECT_TRUE(test::wait_title_gone("Hot Folder"));
    EXPECT_EQ(input.output(), "Hot Folder");
    EXPECT_EQ(history_clears_, 0);
    EXPECT_NE(view.text(kHistoryBox).find("imported poster.png"), std::string::npos);
    EXPECT_TRUE(click_form_control(layout, kClose));
    maintenance_done = true;
  });
  ASSERT_TRUE(run_from_menu(MenuCommand::HotFolder, 2));
  EXPECT_EQ(port_->opened.back(), "form:Hot Folder Maintenance / Diagnostics");
  EXPECT_TRUE(maintenance_done);
  EXPECT_EQ(history_clears_, 0);
}

// French picked on the page and accepted by mouse, with no French texts installed: the status
// says English stays in use, and About names both.
TEST_F(AppDialogsProgramTest, AFrenchChoiceWithoutItsTextsLeavesEnglishAndSaysSo) {
  test::TempFolder no_texts;
  test::ScopedEnv lang_dir("PELMO_UI_LANG_DIR", no_texts.path().string());
  test::ScopedEnv language_env("LANGUAGE", std::nullopt);
  test::ScopedEnv lc_all("LC_ALL", std::nullopt);
  test::ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
  test::ScopedEnv locale("LANG", std::nullopt);
  reset_ui_language_files_for_testing();
  port_->page_steps.push_back([](WebDialogPage &page, const PageWindowRequest &) {
    EXPECT_TRUE(test::wait_viewable(page.view().window_handle()));
    drain();
    std::string picked;
    EXPECT_TRUE(page.evaluate_script("(function () { var s = document.getElementById("
                                     "'language_select'); s.value = 'fr'; return s.value; })()",
                                     &picked));
    EXPECT_EQ(picked, "fr");
    EXPECT_TRUE(click_element_by_mouse(page, "ok_btn"));
    return true;
  });
  ASSERT_TRUE(run_from_menu(MenuCommand::LanguageUnits, 1));
  EXPECT_EQ(state_.rip_settings.ui_language, "fr");
  EXPECT_EQ(state_.status_text,
            "Language setting saved. French texts are not installed; English stays in use.");
  EXPECT_EQ(current_ui_language(state_), UiLanguage::English);

  std::string shown;
  port_->page_steps.push_back([&](WebDialogPage &page, const PageWindowRequest &request) {
    EXPECT_TRUE(test::wait_viewable(page.view().window_handle()));
    drain();
    EXPECT_TRUE(page.evaluate_script("document.getElementById('channel_language_line').textContent",
                                     &shown));
    EXPECT_TRUE(page_screenshot(page, request, "gui_app_about_not_installed.png"));
    EXPECT_TRUE(click_element_by_mouse(page, "close_btn"));
    return true;
  });
  ASSERT_TRUE(run_from_menu(MenuCommand::About, 1));
  EXPECT_EQ(port_->opened.back(), "page:About Pelmo RIP");
  const std::string tail = "| Language: French (in use: English)";
  EXPECT_TRUE(shown.size() > tail.size() &&
              shown.compare(shown.size() - tail.size(), tail.size(), tail) == 0)
      << shown;
  reset_ui_language_files_for_testing();
}

} // namespace
} // namespace pelmo
