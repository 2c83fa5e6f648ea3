// The linearization dialogs in the program as an operator opens them: a mouse click on the
// caption menu's command, the page (or, when no page can be shown, its plain form) over the main
// window, driven through the display server with xdotool. Skips without a display or xdotool.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "gui/dialogs/linearization/linearization_dialogs.h"
#include "gui/shell/form_geometry.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/program_wiring.h"
#include "gui/window/web_page_channel.h"
#include "gui/window/window_dialog_port.h"
#include "image/fixtures.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "support/copies_planner.h"
#include "support/forwarding_dialog_port.h"
#include "support/page_element.h"
#include "support/program_fixture.h"
#include "support/rxf_generator.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using test::screenshot_path;

// Steps run one after the other from inside a running dialog; a step returns true when done.
class Driver {
public:
  using Step = std::function<bool()>;
  void add(Step step) { steps_.push_back(std::move(step)); }
  void then(std::function<void()> action) {
    add([action = std::move(action)] {
      action();
      return true;
    });
  }
  void tick() {
    if (busy_) {
      return;
    }
    busy_ = true;
    while (next_ < steps_.size()) {
      const std::size_t at = next_;
      if (!steps_[at]()) {
        break;
      }
      if (next_ == at) {
        ++next_;
      }
    }
    busy_ = false;
  }
  bool finished() const { return next_ == steps_.size(); }
  // Drops the steps left; `on_abort` ends the running dialog so that the test goes on.
  void abort() {
    next_ = steps_.size();
    if (on_abort) {
      on_abort();
    }
  }
  std::function<void()> on_abort;

private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool busy_ = false;
};

// A page window of the program's port that lets the driver run between the host's polls.
class ObservedPage final : public test::ForwardingPageWindow {
public:
  ObservedPage(std::unique_ptr<PageWindow> inner, std::string page_caption, Driver &driver,
               ObservedPage *&current)
      : ForwardingPageWindow(std::move(inner)), caption(std::move(page_caption)), driver_(driver),
        current_(current) {
    current_ = this;
  }
  ~ObservedPage() override { current_ = nullptr; }
  std::optional<PageEvent> next_event(std::chrono::milliseconds timeout) override {
    if (ready) {
      current_ = this;
      driver_.tick();
    }
    std::optional<PageEvent> event = ForwardingPageWindow::next_event(timeout);
    if (event && event->kind == PageEvent::Kind::Ready) {
      ready = true;
    }
    return event;
  }

  // The centre of an element on screen.
  bool element_centre(const std::string &id, int &x, int &y) {
    return test::element_centre(dynamic_cast<WebDialogPage &>(inner()), "#" + id, x, y);
  }
  void *handle() { return dynamic_cast<WebDialogPage &>(inner()).view().window_handle(); }
  // Whether the element is laid out (not hidden by its step).
  bool element_visible(const std::string &id) {
    std::string answer;
    return inner().evaluate_script("(function () { var e = document.getElementById('" + id +
                                       "'); return String(!!e && e.getClientRects().length > 0 "
                                       "&& !e.disabled); })()",
                                   &answer) &&
           answer == "true";
  }
  std::string body_text() {
    std::string text;
    inner().evaluate_script("document.body.innerText", &text);
    return text;
  }

  const std::string caption;
  bool ready = false;

private:
  Driver &driver_;
  ObservedPage *&current_;
};

// The program's port with the driver let in; `pages_fail` stands for a page engine that cannot
// show a page, so every dialog takes its plain form.
class ObservedPort final : public test::ForwardingDialogPort {
public:
  explicit ObservedPort(WindowDialogPort &inner) : ForwardingDialogPort(inner), inner_(inner) {}
  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request, const DialogOwner &owner,
                                        std::string *error) override {
    page_requests.push_back(request);
    if (pages_fail) {
      if (error != nullptr) {
        *error = "no page engine in this test";
      }
      return nullptr;
    }
    std::unique_ptr<PageWindow> inner = inner_.open_page(request, owner, error);
    if (!inner) {
      return nullptr;
    }
    return std::make_unique<ObservedPage>(std::move(inner), request.caption, driver, page);
  }
  int run_form(const FormLayout &layout, FormHandler &handler, const DialogOwner &owner) override {
    forms.push_back(layout);
    // The driver runs on a timer of the form's own.
    test::TickedForm observed(
        handler,
        [this](FormView &) {
          driver.tick();
          return false;
        },
        std::chrono::milliseconds(100));
    const int code = inner_.run_form(layout, observed, owner);
    forms.pop_back();
    return code;
  }
  bool choose_open_files(const DialogOwner &owner, const std::string &title,
                         const std::vector<FileFilter> &filters,
                         std::vector<std::string> &paths) override {
    const bool chosen = inner_.choose_open_files(owner, title, filters, paths);
    chosen_files = paths;
    return chosen;
  }

  // The centre on screen of the running form's control `id`.
  bool control_centre(int id, int &x, int &y) {
    if (forms.empty() || inner_.top_form() == nullptr) {
      return false;
    }
    for (const FormControl &c : forms.back().controls) {
      if (c.id == id) {
        const Rect r = dialog_units_to_pixels(inner_.form_units(), c.x, c.y, c.width, c.height);
        int fx = 0;
        int fy = 0;
        if (!inner_.top_form()->screen_position(fx, fy)) {
          return false;
        }
        x = fx + (r.left + r.right) / 2;
        y = fy + (r.top + r.bottom) / 2;
        return true;
      }
    }
    return false;
  }
  // The running form's control id of the button captioned `text`; -1 when none.
  int button_id(const std::string &text) const {
    if (forms.empty()) {
      return -1;
    }
    for (const FormControl &c : forms.back().controls) {
      if (c.kind == FormControlKind::Button && c.text == text) {
        return c.id;
      }
    }
    return -1;
  }
  platform::FormWindow *top_form() const { return inner_.top_form(); }

  Driver driver;
  ObservedPage *page = nullptr;
  bool pages_fail = false;
  std::vector<PageWindowRequest> page_requests;
  std::vector<FormLayout> forms;
  std::vector<std::string> chosen_files;

private:
  WindowDialogPort &inner_;
};

// What a chooser is answered with: a file by its full path, or every file of a folder.
struct ChooserAnswer {
  std::string path;
  bool all_in_folder = false;
};

ChooserAnswer open_path(const std::string &path) { return {path, false}; }
ChooserAnswer open_all_in_folder(const std::string &folder) { return {folder, true}; }

// Answers the chooser captioned `title` with keys and a click through the display server, each
// sent once the chooser shows the state it needs. The steps run on the main loop, which the
// chooser keeps turning; the keys go from a background process, so that the chooser takes them
// as they come.
class ChooserKeys {
public:
  ChooserKeys(std::string title, ChooserAnswer answer)
      : title_(std::move(title)), answer_(std::move(answer)),
        typed_(answer_.all_in_folder ? answer_.path + "/" : answer_.path),
        steps_([this] { return step(); },
               [this] {
                 if (failure_.empty()) {
                   failure_ = "the chooser " + title_ + " was not answered (step " +
                              std::to_string(stage_) + ")";
                   // Closed, so that the test goes on.
                   send("key Escape");
                 }
               }) {}

  bool finished() const { return done_ || !failure_.empty(); }
  // Empty when the chooser took the answer.
  const std::string &failure() const { return failure_; }

private:
  enum Stage { Shown, EntryFocused, PathTyped, FolderListed, ListFocused, AllSelected, Closed };

  // Focuses the chooser, then runs the xdotool commands with its window in $id.
  void send(const std::string &commands) {
    keys_ = std::make_unique<test::BackgroundInput>(
        "id=$(xdotool search --onlyvisible --name '^" + title_ +
        "$' | head -n 1)\n"
        "[ -n \"$id\" ] && xdotool windowfocus --sync \"$id\" " +
        commands + "\n");
  }

  bool step() {
    if (keys_ && !keys_->finished()) {
      return false;
    }
    platform::ChooserView view;
    const bool shown = platform::view_file_chooser(title_, view);
    switch (stage_) {
    case Shown:
      if (!shown) {
        return false;
      }
      send("key ctrl+l");
      stage_ = EntryFocused;
      return false;
    case EntryFocused:
      if (!view.entry_focused) {
        return false;
      }
      send("type --delay 15 '" + typed_ + "'");
      stage_ = PathTyped;
      return false;
    case PathTyped: // Return once the chooser has settled on the whole path
      if (view.entry_text != typed_ || view.entry_text_settled != typed_) {
        return false;
      }
      send("key Return");
      stage_ = answer_.all_in_folder ? FolderListed : Closed;
      return false;
    case FolderListed: // a click in the list puts the focus there
      if (view.folder != answer_.path || view.list_rows == 0) {
        return false;
      }
      send("&& eval $(xdotool getwindowgeometry --shell \"$id\") && xdotool mousemove --sync "
           "$((X + WIDTH * 65 / 100)) $((Y + HEIGHT * 30 / 100)) click 1");
      stage_ = ListFocused;
      return false;
    case ListFocused:
      if (!view.list_focused) {
        return false;
      }
      send("key ctrl+a");
      stage_ = AllSelected;
      return false;
    case AllSelected:
      if (static_cast<int>(view.selected.size()) != view.list_rows) {
        return false;
      }
      send("key Return");
      stage_ = Closed;
      return false;
    case Closed:
      done_ = !shown;
      return done_;
    }
    return false;
  }

  std::string title_;
  ChooserAnswer answer_;
  std::string typed_;
  Stage stage_ = Shown;
  bool done_ = false;
  std::string failure_;
  std::unique_ptr<test::BackgroundInput> keys_;
  test::LoopSteps steps_;
};

class LinearizationWindowTest : public test::ProgramFixture {
protected:
  void install() override {
    port_ = std::make_unique<ObservedPort>(app_->dialogs());
    // As the program installs them, over the port the test looks into.
    ShellServices &services = wiring_->shell_services();
    wiring_->dialogs().install(make_linearization_dialogs(
        *port_, state_, *app_,
        [&services](const RipSettings &settings) { return services.save_rip_settings(settings); },
        {}));
    port_->driver.on_abort = [this] {
      if (port_->page != nullptr) {
        platform::send_close_request(port_->page->handle());
      } else if (port_->top_form() != nullptr) {
        platform::send_close_request(port_->top_form()->window_handle());
      }
    };
  }

  // Clicks the caption menu's item of `command` with the mouse, then keeps the loop turning
  // until the dialog it opened has ended and the driver is done.
  void run_from_menu(MenuCommand command) {
    ASSERT_TRUE(click_menu(command));
    EXPECT_TRUE(platform::run_loop_until(
        [&] {
          return port_->driver.finished() && port_->page == nullptr && port_->forms.empty() &&
                 !port_->page_requests.empty();
        },
        std::chrono::seconds(90)));
    test::drain();
    EXPECT_TRUE(platform::window_sensitive(app_->window().toplevel_handle()));
  }

  // Driver steps: wait for the page, then click one of its elements by mouse.
  void click_page(const std::string &id) {
    port_->driver.then([this, id] {
      int x = 0;
      int y = 0;
      if (port_->page == nullptr || !port_->page->element_centre(id, x, y)) {
        ADD_FAILURE() << "no element " << id;
        port_->driver.abort();
        return;
      }
      EXPECT_TRUE(test::click_at(x, y)) << id;
    });
  }
  void click_form(const std::string &button) {
    port_->driver.then([this, button] {
      int x = 0;
      int y = 0;
      if (!port_->control_centre(port_->button_id(button), x, y)) {
        ADD_FAILURE() << "no button " << button;
        port_->driver.abort();
        return;
      }
      EXPECT_TRUE(test::click_at(x, y)) << button;
    });
  }
  // Waits for the page captioned `caption` (one opened over another) to be ready.
  void wait_for_page(const std::string &caption) {
    port_->driver.add([this, caption] {
      return port_->page != nullptr && port_->page->caption == caption && port_->page->ready;
    });
    wait_shown();
  }
  // Driver steps: wait until the running page shows the element, or a text.
  void wait_element(const std::string &id) {
    port_->driver.add([this, id] {
      int x = 0;
      int y = 0;
      return port_->page != nullptr && port_->page->ready && port_->page->element_visible(id) &&
             port_->page->element_centre(id, x, y);
    });
  }
  void wait_text(const std::string &text) {
    port_->driver.add([this, text] {
      return port_->page != nullptr && port_->page->ready &&
             port_->page->body_text().find(text) != std::string::npos;
    });
  }
  // Driver step: wait until the running page has loaded, or the running form, and the display
  // server shows it.
  void wait_shown() {
    port_->driver.add([this] {
      void *window = nullptr;
      if (port_->page != nullptr) {
        window = port_->page->ready ? port_->page->handle() : nullptr;
      } else if (port_->top_form() != nullptr) {
        window = port_->top_form()->window_handle();
      }
      return window != nullptr && platform::window_viewable(window);
    });
  }
  void screenshot_page(const std::string &name) {
    port_->driver.then([this, name] {
      EXPECT_FALSE(platform::window_sensitive(app_->window().toplevel_handle()));
      const DialogScreen screen = port_->screen(port_->main_window());
      const Rect &w = screen.work_area;
      EXPECT_TRUE(
          platform::write_screen_png({w.left, w.top, w.right, w.bottom}, screenshot_path(name)));
    });
  }
  void screenshot_form(const std::string &name) {
    port_->driver.then([this, name] {
      EXPECT_FALSE(platform::window_sensitive(app_->window().toplevel_handle()));
      ASSERT_NE(port_->top_form(), nullptr);
      EXPECT_TRUE(port_->top_form()->write_png(screenshot_path(name)));
    });
  }
  // Clicks `opener` (a page element id, or a form button caption) and answers its chooser.
  void choose_through(const std::string &opener, bool page, const std::string &title,
                      const ChooserAnswer &answer) {
    auto keys = std::make_shared<std::unique_ptr<ChooserKeys>>();
    port_->driver.then(
        [keys, title, answer] { *keys = std::make_unique<ChooserKeys>(title, answer); });
    if (page) {
      click_page(opener);
    } else {
      click_form(opener);
    }
    port_->driver.add([keys] {
      if (!(*keys)->finished()) {
        return false;
      }
      EXPECT_EQ((*keys)->failure(), "");
      return true;
    });
  }

  test::TempFolder folder_;
  std::unique_ptr<ObservedPort> port_;
};

TEST_F(LinearizationWindowTest, SettingsPageImportsAGeneratedRxfAndOkKeepsItsCurves) {
  const std::string rxf = test::write_rxf_file(folder_.path().string(), "c_and_k.rxf",
                                               test::rxf_text(test::RxfShape::c_and_k));
  wait_shown();
  screenshot_page("gui_linearization_settings_page.png");
  choose_through("import_btn", true, "Open i1Profiler RXF File", open_path(rxf));
  wait_shown();
  screenshot_page("gui_linearization_settings_page_imported.png");
  click_page("apply_btn");
  run_from_menu(MenuCommand::Linearization);
  ASSERT_EQ(port_->page_requests.size(), 1u);
  EXPECT_EQ(port_->page_requests[0].caption, "Linearization Settings");
  EXPECT_EQ(state_.rip_settings.channels[0].lut.size(), 256u);
  EXPECT_EQ(state_.rip_settings.channels[3].lut.size(), 256u);
  EXPECT_TRUE(state_.rip_settings.channels[1].lut.empty());
}

TEST_F(LinearizationWindowTest, DraftPageLoadsAGeneratedRxfAndApplies) {
  const std::string rxf = test::write_rxf_file(folder_.path().string(), "draft.rxf",
                                               test::rxf_text(test::RxfShape::cmyk));
  wait_shown();
  choose_through("browse_btn", true, "Open i1Profiler RXF File", open_path(rxf));
  wait_shown();
  screenshot_page("gui_linearization_draft_page.png");
  click_page("apply_btn");
  run_from_menu(MenuCommand::DraftLinearization);
  ASSERT_EQ(port_->page_requests.size(), 1u);
  EXPECT_EQ(port_->page_requests[0].caption, "Draft Linearization");
  EXPECT_EQ(state_.status_text, "Draft linearization applied.");
}

TEST_F(LinearizationWindowTest, WizardPageTakesSeveralFilesAndAnalysesAGeneratedRxf) {
  for (const char *name : {"a.png", "b.png"}) {
    test::write_png(folder_.file(name), 64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 200));
  }
  wait_shown();
  screenshot_page("gui_linearization_wizard_page.png");
  // The folder by its path, then every file in it.
  choose_through("wizard_select_files_btn", true, "Select files for Draft Print",
                 open_all_in_folder(folder_.path().string()));
  wait_text("b.png");
  screenshot_page("gui_linearization_wizard_page_files.png");
  std::string text;
  port_->driver.then([&] { text = port_->page->body_text(); });
  // Step 2 analyses a generated RXF in the draft dialog, opened over the wizard.
  const std::string rxf = test::write_rxf_file(folder_.path().string(), "draft.rxf",
                                               test::rxf_text(test::RxfShape::cmyk));
  click_page("next_btn");
  wait_element("wizard_open_draft_btn");
  click_page("wizard_open_draft_btn");
  wait_for_page("Draft Linearization");
  choose_through("browse_btn", true, "Open i1Profiler RXF File", open_path(rxf));
  wait_shown();
  screenshot_page("gui_linearization_wizard_draft_analysis.png");
  click_page("apply_btn");
  wait_for_page("Linearization Wizard");
  wait_text("gamma");
  screenshot_page("gui_linearization_wizard_page_analysed.png");
  std::string analysed;
  port_->driver.then([&] { analysed = port_->page->body_text(); });
  click_page("cancel_btn");
  run_from_menu(MenuCommand::LinearizationWizard);
  ASSERT_FALSE(port_->page_requests.empty());
  EXPECT_EQ(port_->page_requests[0].caption, "Linearization Wizard");
  std::vector<std::string> chosen = port_->chosen_files;
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{folder_.file("a.png"), folder_.file("b.png")}));
  EXPECT_NE(text.find("a.png"), std::string::npos) << text;
  EXPECT_NE(text.find("b.png"), std::string::npos) << text;
  ASSERT_EQ(port_->page_requests.size(), 2u);
  EXPECT_EQ(port_->page_requests[1].caption, "Draft Linearization");
  // The generated ramps recommend the same limit and gamma for every ink.
  EXPECT_NE(analysed.find("C: limit 82.0%, gamma 2.120"), std::string::npos) << analysed;
  EXPECT_EQ(state_.status_text, "Linearization wizard cancelled.");
}

TEST_F(LinearizationWindowTest, WithoutAPageEachCommandOpensItsPlainForm) {
  const std::string rxf = test::write_rxf_file(folder_.path().string(), "c_and_k.rxf",
                                               test::rxf_text(test::RxfShape::c_and_k));
  port_->pages_fail = true;
  wait_shown();
  choose_through("Import RXF (.rxf)...", false, "Open i1Profiler RXF File", open_path(rxf));
  wait_shown();
  screenshot_form("gui_linearization_settings_form.png");
  click_form("Cancel");
  run_from_menu(MenuCommand::Linearization);
  EXPECT_TRUE(state_.rip_settings.channels[0].lut.empty()); // cancelled: the copy is dropped

  port_->page_requests.clear();
  wait_shown();
  choose_through("Browse...", false, "Open i1Profiler RXF File", open_path(rxf));
  wait_shown();
  screenshot_form("gui_linearization_draft_form.png");
  click_form("Cancel");
  run_from_menu(MenuCommand::DraftLinearization);

  port_->page_requests.clear();
  wait_shown();
  screenshot_form("gui_linearization_wizard_step1.png");
  click_form("Cancel");
  run_from_menu(MenuCommand::LinearizationWizard);
  EXPECT_EQ(state_.status_text, "Linearization wizard cancelled.");
}

} // namespace
} // namespace pelmo
