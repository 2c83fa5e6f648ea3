// The settings dialogs in the program as an operator starts it: each opened from its menu with
// the mouse, its page driven with real clicks and typing, and each plain form once. Screenshots
// go into the build folder. Needs a display (Xvfb in CI) and xdotool; skips without them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "foundation/thread_pool.h"
#include "gui/dialogs/settings/settings_family.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/program_wiring.h"
#include "gui/window/web_page_channel.h"
#include "gui/window/window_dialog_port.h"
#include "image/fixtures.h"
#include "platform/gtk/toolkit.h"
#include "support/forwarding_dialog_port.h"
#include "support/page_element.h"
#include "support/program_fixture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using test::drain;
using test::screenshot_path;
using test::wait_until;

// A page of a dialog as the test sees it while the dialog runs.
class WatchedPage final : public test::ForwardingPageWindow {
public:
  // Called with the page's file name ("edit_size.html").
  using Action = std::function<void(const std::string &page, WatchedPage &window)>;
  WatchedPage(std::unique_ptr<PageWindow> inner, Rect frame, Action action,
              std::vector<std::string> &loaded)
      : ForwardingPageWindow(std::move(inner)), frame_(frame), action_(std::move(action)),
        loaded_(loaded) {}
  bool load_uri(const std::string &uri, std::string *error) override {
    name_ = uri.substr(uri.find_last_of('/') + 1);
    loaded_.push_back(name_);
    return ForwardingPageWindow::load_uri(uri, error);
  }
  bool call_function(const std::string &name, const std::vector<std::string> &arguments,
                     std::string &result) override {
    const bool ok = ForwardingPageWindow::call_function(name, arguments, result);
    if (name == "setModelJson" && ok && !arguments.empty()) {
      pushed_model = arguments[0];
    }
    return ok;
  }
  // Once the model is on the page and the screen shows it, the test acts between the runner's
  // waits.
  std::optional<PageEvent> next_event(std::chrono::milliseconds timeout) override {
    auto *web = dynamic_cast<WebDialogPage *>(&inner());
    if (!pushed_model.empty() && shown_ && action_ && !acting_ && web != nullptr &&
        platform::window_viewable(web->view().window_handle())) {
      acting_ = true;
      action_(name_, *this);
      acting_ = false;
    }
    return ForwardingPageWindow::next_event(timeout);
  }
  void show() override {
    ForwardingPageWindow::show();
    shown_ = true;
  }

  // Script answer, empty when the script failed.
  std::string eval(const std::string &script) {
    std::string answer;
    return inner().evaluate_script(script, &answer) ? answer : std::string();
  }
  // The centre of an element on the screen.
  bool element_centre(const std::string &id, int &x, int &y) {
    auto *web = dynamic_cast<WebDialogPage *>(&inner());
    return web != nullptr && test::element_centre(*web, "#" + id, x, y);
  }
  bool click(const std::string &id) {
    int x = 0;
    int y = 0;
    return element_centre(id, x, y) && test::click_at(x, y);
  }
  bool screenshot(const std::string &name) {
    auto *web = dynamic_cast<WebDialogPage *>(&inner());
    int wx = 0;
    int wy = 0;
    if (web == nullptr || !test::wait_viewable(web->view().window_handle()) ||
        !web->view().screen_position(wx, wy)) {
      return false;
    }
    drain();
    return platform::write_screen_png(
        {wx, wy, wx + frame_.right - frame_.left, wy + frame_.bottom - frame_.top},
        screenshot_path(name));
  }

  std::string pushed_model;

private:
  std::string name_;
  Rect frame_;
  Action action_;
  std::vector<std::string> &loaded_;
  bool shown_ = false;
  bool acting_ = false;
};

// The program's dialog port with the test looking on: it lists what opened, answers message
// boxes (recorded) and can refuse page windows so that every dialog takes its plain form.
class WatchingPort final : public test::ForwardingDialogPort {
public:
  explicit WatchingPort(WindowDialogPort &real) : ForwardingDialogPort(real), real_(real) {}
  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request, const DialogOwner &owner,
                                        std::string *error) override {
    pages.push_back(request.caption);
    if (refuse_pages) {
      if (error != nullptr) {
        *error = "page windows refused by the test";
      }
      return nullptr;
    }
    std::unique_ptr<PageWindow> inner = real_.open_page(request, owner, error);
    if (!inner) {
      return inner;
    }
    return std::make_unique<WatchedPage>(std::move(inner), request.frame, on_page, loaded);
  }
  int run_form(const FormLayout &layout, FormHandler &handler, const DialogOwner &owner) override {
    forms.push_back(layout.caption);
    // Once the display server shows the form, the test acts once, then the form gets what
    // Escape gives it.
    test::TickedForm watched(handler, [this, &handler, caption = layout.caption](FormView &view) {
      if (real_.top_form() == nullptr ||
          !platform::window_viewable(real_.top_form()->window_handle())) {
        return false;
      }
      drain();
      if (on_form) {
        on_form(caption, view);
      }
      FormEvent cancel;
      cancel.kind = FormEvent::Kind::Cancel;
      handler.on_event(view, cancel);
      return true;
    });
    return real_.run_form(layout, watched, owner);
  }
  MessageAnswer message_box(const DialogOwner &, const std::string &text,
                            const std::string &caption, MessageKind, MessageButtons,
                            MessageAnswer) override {
    boxes.push_back(caption + ": " + text);
    return MessageAnswer::Ok;
  }

  WindowDialogPort &real() { return real_; }

  bool refuse_pages = false;
  WatchedPage::Action on_page;
  std::function<void(const std::string &caption, FormView &view)> on_form;
  std::vector<std::string> pages;  // captions of the page windows asked for
  std::vector<std::string> loaded; // file names of the pages loaded
  std::vector<std::string> forms;
  std::vector<std::string> boxes;

private:
  WindowDialogPort &real_;
};

// Right-clicks a row of the list and clicks an entry of the menu that opens, from loop ticks
// while the menu runs its own loop.
class ListMenuClick {
public:
  ListMenuClick(int x, int y, int entry_x, int entry_y)
      : ticker_(test::kAskEvery, [=, this] {
          std::uint32_t seen = 0;
          switch (step_) {
          case 0:
            // What is under the entry before the menu covers it.
            if (platform::screen_pixel(entry_x, entry_y, under_) && test::move_pointer(x, y) &&
                test::xdotool("click 3")) {
              step_ = 1;
            }
            return;
          case 1:
            if (platform::screen_pixel(entry_x, entry_y, seen) && seen != under_ &&
                test::move_pointer(entry_x, entry_y)) {
              step_ = 2;
            }
            return;
          case 2:
            if (test::xdotool("click 1")) {
              step_ = 3;
            }
            return;
          default:
            return;
          }
        }) {}
  bool finished() const { return step_ == 3; }

private:
  int step_ = 0;
  std::uint32_t under_ = 0;
  platform::LoopTicker ticker_;
};

class SettingsWindowTest : public test::ProgramFixture {
protected:
  void install() override {
    port_ = std::make_unique<WatchingPort>(app_->dialogs());
    // As the desktop program installs its settings dialogs, over the watching port.
    wiring_->dialogs().install(std::make_unique<PortSettingsDialogs>(
        *port_, [this] { return current_ui_language(state_); },
        [this](const std::string &line) { app_->controller().post_ui_log_line(line); }));
  }

  // Clicks the caption menu holding the command, then the command, with the mouse; the dialog
  // runs while the loop turns, until `done`; then the main window takes input again.
  void choose_from_menu(MenuCommand command, const std::function<bool()> &done) {
    ASSERT_TRUE(click_menu(command));
    ASSERT_TRUE(wait_until(done));
    ASSERT_TRUE(wait_until([&] { return platform::window_sensitive(main_window()); }));
    drain();
  }

  // A loose file of 600 x 300 pixels at 96 dpi in the list.
  std::string add_file() {
    const std::string path = folder_.file("banner.png");
    std::vector<std::uint8_t> rgba(600U * 300U * 4U, 0xC0);
    test::write_png(path, 600, 300, rgba);
    JobListController &list = wiring_->list().controller();
    const std::vector<std::string> ids = list.add_file_entries({path});
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_TRUE(platform::run_loop_until(
        [&] {
          const FileEntry *file = find_file_entry(project(), ids.at(0));
          return file != nullptr && file->width_in > 0.0F;
        },
        std::chrono::seconds(30)));
    list.refresh_job_list(false);
    drain();
    return ids.at(0);
  }

  // Right-clicks the row and clicks the menu's entry at `index` (a loose file's first entries:
  // Job Settings Override..., Edit Size...; a nest's: its override), as a script while the menu
  // runs its own loop.
  std::unique_ptr<ListMenuClick> list_menu(const std::string &row_id, int index) {
    JobListController &list = wiring_->list().controller();
    int ox = 0;
    int oy = 0;
    EXPECT_TRUE(app_->window().screen_origin(ox, oy));
    // The rows are otherwise rebuilt only when the list next paints, which a slow build may not
    // have done yet.
    list.rebuild_rows_if_dirty();
    for (const JobListRow &row : list.list().rows) {
      if (row.id != row_id) {
        continue;
      }
      const Rect area = state_.geometry.layout.list_area;
      const int x = ox + area.left + 40;
      const int y = oy + area.top + static_cast<int>(row.top - list.list().scroll_offset) + 12;
      // Menu entries are about 26 pixels apart below a few pixels of the menu's border.
      return std::make_unique<ListMenuClick>(x, y, x + 40, y + 16 + 26 * index);
    }
    ADD_FAILURE() << "no row for " << row_id;
    return nullptr;
  }

  test::TempFolder folder_;
  std::unique_ptr<WatchingPort> port_;
};

TEST_F(SettingsWindowTest, JobSettingsOpensPrinterSettingsAndTheirScriptsFollowTheHead) {
  const JobSettings before = state_.job_settings;
  std::map<std::string, std::string> seen;
  bool job_done = false;
  bool printer_done = false;
  port_->on_page = [&](const std::string &caption, WatchedPage &page) {
    if (caption == "printer_settings.html") {
      if (printer_done) {
        return;
      }
      printer_done = true;
      EXPECT_TRUE(page.screenshot("gui_settings_printer_over_job.png"));
      EXPECT_TRUE(page.click("cancel_btn"));
      return;
    }
    if (job_done) {
      return;
    }
    if (!printer_done) {
      if (!seen.empty()) {
        return;
      }
      EXPECT_TRUE(page.screenshot("gui_settings_job_settings.png"));
      // A channel the page does not know shows and reads back as "Off".
      nlohmann::json model = nlohmann::json::parse(page.pushed_model);
      ASSERT_TRUE(model["channelMap"].is_array());
      model["channelMap"][0] = "X";
      seen["push"] = page.eval("setModelJson(" + nlohmann::json(model.dump()).dump() + ")");
      seen["summary"] =
          page.eval("document.getElementById('printer_summary_channels').textContent");
      seen["read"] = page.eval("JSON.parse(getModelJson()).channelMap[0]");
      // A new head re-derives the print modes and the channel map.
      seen["modes_before"] = page.eval("document.getElementById('print_mode_select').innerHTML");
      page.eval("(function(){ var s = document.getElementById('head_select'); s.selectedIndex = "
                "(s.selectedIndex + 1) % s.options.length; s.dispatchEvent(new Event('change')); "
                "return 'ok'; })()");
      seen["modes_after"] = page.eval("document.getElementById('print_mode_select').innerHTML");
      seen["map_after"] = page.eval("JSON.stringify(JSON.parse(getModelJson()).channelMap)");
      // Printer Settings on the running page, by the mouse.
      EXPECT_TRUE(page.click("config_btn"));
      return;
    }
    job_done = true;
    EXPECT_TRUE(page.click("cancel_btn"));
  };
  choose_from_menu(MenuCommand::JobSettings, [&] { return job_done; });
  EXPECT_EQ(port_->loaded,
            (std::vector<std::string>{"job_settings_default.html", "printer_settings.html"}));
  EXPECT_TRUE(port_->forms.empty());
  EXPECT_TRUE(port_->boxes.empty());
  EXPECT_NE(seen["summary"].find("Off"), std::string::npos) << seen["summary"];
  EXPECT_EQ(seen["read"], "Off");
  EXPECT_NE(seen["modes_before"], seen["modes_after"]);
  EXPECT_EQ(seen["map_after"].find("\"X\""), std::string::npos) << seen["map_after"];
  // Cancelled: nothing changed.
  EXPECT_EQ(state_.job_settings.print_head, before.print_head);
}

TEST_F(SettingsWindowTest, PrinterSettingsTakesANewHeadWithTheMouse) {
  const std::int32_t head_before = static_cast<std::int32_t>(state_.job_settings.print_head);
  std::string modes_before;
  std::string modes_after;
  bool done = false;
  port_->on_page = [&](const std::string &, WatchedPage &page) {
    if (done) {
      return;
    }
    done = true;
    EXPECT_TRUE(page.screenshot("gui_settings_printer_settings.png"));
    modes_before = page.eval("document.getElementById('print_mode_select').innerHTML");
    page.eval("(function(){ var s = document.getElementById('head_select'); s.selectedIndex = "
              "(s.selectedIndex + 1) % s.options.length; s.dispatchEvent(new Event('change')); "
              "return 'ok'; })()");
    modes_after = page.eval("document.getElementById('print_mode_select').innerHTML");
    EXPECT_TRUE(page.click("ok_btn"));
  };
  choose_from_menu(MenuCommand::PrinterSettings,
                   [&] { return done && !app_->dialogs().top_form(); });
  EXPECT_EQ(port_->loaded, std::vector<std::string>{"printer_settings.html"});
  EXPECT_NE(modes_before, modes_after);
  EXPECT_NE(static_cast<std::int32_t>(state_.job_settings.print_head), head_before);
}

TEST_F(SettingsWindowTest, FilenameCopiesAddsAndRemovesMarkersTypedByTheOperator) {
  state_.rip_settings.filename_copies.markers = {"copies"};
  std::string after_add;
  std::string after_remove;
  int step = 0;
  // The page's buttons are handled by the dialog between the test's steps.
  port_->on_page = [&](const std::string &, WatchedPage &page) {
    const auto rows = [&] {
      return page.eval("String(document.getElementById('marker_list').children.length)");
    };
    const auto type_marker = [&](const std::string &text) {
      int x = 0;
      int y = 0;
      ASSERT_TRUE(page.element_centre("new_marker", x, y));
      EXPECT_TRUE(test::click_at(x, y));
      EXPECT_TRUE(wait_until([&] {
        return page.eval("document.activeElement ? document.activeElement.id : ''") == "new_marker";
      }));
      EXPECT_TRUE(test::xdotool("type --delay 80 " + text));
      EXPECT_TRUE(wait_until(
          [&] { return page.eval("document.getElementById('new_marker').value") == text; }));
      EXPECT_TRUE(page.click("add_marker_btn"));
    };
    switch (step) {
    case 0:
      type_marker("batch");
      ++step;
      return;
    case 1:
      if (rows() != "2") {
        return;
      }
      after_add = page.eval("getModelJson()");
      type_marker("spare");
      ++step;
      return;
    case 2:
      if (rows() != "3") {
        return;
      }
      EXPECT_TRUE(page.screenshot("gui_settings_filename_copies.png"));
      // The new row is selected; the button takes it away.
      EXPECT_TRUE(page.click("remove_marker_btn"));
      ++step;
      return;
    case 3:
      if (rows() != "2") {
        return;
      }
      after_remove = page.eval("getModelJson()");
      EXPECT_TRUE(page.click("ok_btn"));
      ++step;
      return;
    default:
      return;
    }
  };
  choose_from_menu(MenuCommand::FilenameCopies, [&] { return step == 4; });
  EXPECT_EQ(port_->loaded, std::vector<std::string>{"filename_copies_settings.html"});
  EXPECT_NE(after_add.find(R"("markers":["copies","batch"])"), std::string::npos) << after_add;
  EXPECT_NE(after_remove.find(R"("markers":["copies","batch"])"), std::string::npos)
      << after_remove;
  EXPECT_EQ(state_.rip_settings.filename_copies.markers,
            (std::vector<std::string>{"copies", "batch"}));
}

TEST_F(SettingsWindowTest, TheListMenuOpensEditSizeAndTheOverrides) {
  state_.rip_settings.display_units = "mm";
  const std::string id = add_file();
  std::string height_text;
  bool edit_done = false;
  std::vector<std::string> override_titles;
  port_->on_page = [&](const std::string &caption, WatchedPage &page) {
    if (caption == "job_settings_default.html") {
      const auto opened = std::count(port_->loaded.begin(), port_->loaded.end(), caption);
      if (static_cast<long>(override_titles.size()) >= opened) {
        return;
      }
      override_titles.push_back(page.eval("document.getElementById('window_caption').textContent"));
      if (override_titles.size() == 1) {
        EXPECT_TRUE(page.screenshot("gui_settings_job_settings_override.png"));
      }
      EXPECT_EQ(page.eval("document.getElementById('override_enable_row').classList.contains("
                          "'hidden') ? 'hidden' : 'shown'"),
                "shown");
      EXPECT_TRUE(page.click("cancel_btn"));
      return;
    }
    if (edit_done) {
      return;
    }
    edit_done = true;
    EXPECT_TRUE(page.screenshot("gui_settings_edit_size.png"));
    int x = 0;
    int y = 0;
    ASSERT_TRUE(page.element_centre("width_value", x, y));
    EXPECT_TRUE(test::click_at(x, y));
    EXPECT_TRUE(wait_until([&] {
      return page.eval("document.activeElement ? document.activeElement.id : ''") == "width_value";
    }));
    EXPECT_TRUE(test::xdotool("key ctrl+a type --delay 80 300"));
    // The height follows the width at the file's aspect.
    wait_until([&] {
      height_text = page.eval("document.getElementById('height_value').value");
      return height_text == "150.000";
    });
    EXPECT_TRUE(page.click("ok_btn"));
  };
  std::unique_ptr<ListMenuClick> input = list_menu(id, 1);
  ASSERT_TRUE(input);
  ASSERT_TRUE(wait_until(
      [&] { return edit_done && input->finished() && platform::window_sensitive(main_window()); }));
  drain();
  EXPECT_EQ(height_text, "150.000");
  const FileEntry *file = find_file_entry(project(), id);
  ASSERT_NE(file, nullptr);
  EXPECT_NEAR(file->override_width_in, 300.0 / 25.4, 1e-3);
  EXPECT_NEAR(file->override_height_in, 150.0 / 25.4, 1e-3);

  input = list_menu(id, 0);
  ASSERT_TRUE(input);
  ASSERT_TRUE(wait_until([&] {
    return port_->loaded.size() >= 2 && input->finished() &&
           platform::window_sensitive(main_window());
  }));
  drain();
  EXPECT_EQ(port_->loaded,
            (std::vector<std::string>{"edit_size.html", "job_settings_default.html"}));

  // A nest's header row: its menu's first entry is the nest's override.
  project().selected_ids = {id};
  wiring_->list().controller().add_selection_to_nest("");
  ASSERT_EQ(project().nest_entries.size(), 1u);
  wiring_->list().controller().refresh_job_list(false);
  const std::string nest_id = project().nest_entries[0].id;
  ASSERT_TRUE(wait_until([&] {
    const std::vector<JobListRow> &rows = wiring_->list().controller().list().rows;
    return std::any_of(rows.begin(), rows.end(),
                       [&](const JobListRow &row) { return row.id == nest_id; });
  }));
  drain();
  input = list_menu(project().nest_entries[0].id, 0);
  ASSERT_TRUE(input);
  ASSERT_TRUE(wait_until([&] {
    return override_titles.size() >= 2 && input->finished() &&
           platform::window_sensitive(main_window());
  }));
  drain();
  ASSERT_EQ(override_titles.size(), 2u);
  EXPECT_NE(override_titles[0].find("File"), std::string::npos) << override_titles[0];
  EXPECT_NE(override_titles[1].find("Nest"), std::string::npos) << override_titles[1];
}

TEST_F(SettingsWindowTest, WithoutPageWindowsEachDialogShowsItsPlainForm) {
  const std::string id = add_file();
  port_->refuse_pages = true;
  std::vector<std::string> shots;
  port_->on_form = [&](const std::string &caption, FormView &view) {
    platform::FormWindow *form = port_->real().top_form();
    ASSERT_NE(form, nullptr);
    std::string name = "gui_settings_fallback_" + std::to_string(shots.size()) + ".png";
    EXPECT_TRUE(form->write_png(screenshot_path(name)));
    shots.push_back(caption);
    (void)view;
  };
  app_->controller().on_command(MenuCommand::JobSettings);
  wiring_->list().controller().open_edit_size(id);
  app_->controller().on_command(MenuCommand::FilenameCopies);
  drain();
  EXPECT_EQ(port_->forms.size(), 3u);
  EXPECT_EQ(shots, port_->forms);
  ASSERT_EQ(port_->boxes.size(), 1u);
  EXPECT_NE(port_->boxes[0].find("Stage: "), std::string::npos) << port_->boxes[0];
}

} // namespace
} // namespace pelmo
