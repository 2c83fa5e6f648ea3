#pragma once

// The desktop program put together as its entry does (the project's wiring behind the shell,
// the pages served from the program's archive), opened on the display for each test and closed
// after it. Window tests derive from it:
//
//   class MyTest : public test::ProgramFixture {
//   protected:
//     void install() override { ... }   // before the window opens: dialogs, ports, hooks
//   };
//   TEST_F(MyTest, ...) { ASSERT_TRUE(click_menu(MenuCommand::About)); ... }
//
// It skips without a display or xdotool. Header-only: the test program links the shell.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "foundation/thread_pool.h"
#include "gui/shell/page_host.h"
#include "gui/shell/ui_asset_archive.h"
#include "gui/window/program_wiring.h"
#include "gui/window/web_page_channel.h"
#include "platform/gtk/toolkit.h"
#include "support/copies_planner.h"
#include "support/settings_home.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo::test {

class ProgramFixture : public ::testing::Test {
protected:
  void SetUp() override {
    if (!display_ready()) {
      GTEST_SKIP() << "no display";
    }
    if (!xdotool_available()) {
      GTEST_SKIP() << "no xdotool";
    }
    install_app_scheme(pages_);
    state_.screen_dpi = platform::screen_font_dpi();
    state_.ui_language = language_;
    wiring_ = std::make_unique<ProgramWiring>(state_, plan_copies_for_test);
    app_ = std::make_unique<ShellApp>(state_, shell_services(), updates_,
                                      BackgroundTasks::process_pool());
    install();
    app_->open("");
    wiring_->open(*app_);
    ASSERT_TRUE(wait_viewable(main_window()));
    drain();
  }
  void TearDown() override {
    if (app_ && app_->window_alive()) {
      app_->request_close();
      EXPECT_TRUE(wait_until([&] { return !app_->window_alive(); }));
    }
    if (wiring_) {
      wiring_->close();
    }
    app_.reset();
    release();
    wiring_.reset();
  }

  // What the shell calls its services through; the wiring's own unless a test puts one between.
  virtual ShellServices &shell_services() { return wiring_->shell_services(); }
  // Installs the test's dialogs and hooks once the shell exists, before its window opens.
  virtual void install() {}
  // Lets go of what install() made, after the shell and before the wiring.
  virtual void release() {}

  // Clicks the caption menu holding `command`, then its item, with the mouse; false (with a
  // failure) when no menu holds it. What the item opens runs once the loop turns again.
  bool click_menu(MenuCommand command) {
    int ox = 0;
    int oy = 0;
    if (!app_->window().screen_origin(ox, oy)) {
      ADD_FAILURE() << "the main window is not on screen";
      return false;
    }
    for (const Rect &title : state_.geometry.menu_titles) {
      if (!click_at(ox + (title.left + title.right) / 2, oy + (title.top + title.bottom) / 2) ||
          !wait_until([&] { return app_->caption_popup_open(); }) ||
          !wait_viewable(app_->window().popup_handle())) {
        ADD_FAILURE() << "no menu opened for " << command_id(command);
        return false;
      }
      const std::vector<MenuItem> &items = app_->caption_popup_items();
      const auto found = std::find_if(items.begin(), items.end(), [&](const MenuItem &item) {
        return item.command_id == command;
      });
      if (found == items.end()) {
        app_->close_caption_popup();
        wait_until([&] { return !app_->caption_popup_open(); });
        drain();
        continue;
      }
      const Rect item =
          app_->caption_popup_layout().items[static_cast<std::size_t>(found - items.begin())];
      int px = 0;
      int py = 0;
      return app_->window().popup_screen_origin(px, py) &&
             click_at(px + (item.left + item.right) / 2, py + (item.top + item.bottom) / 2);
    }
    ADD_FAILURE() << "command " << command_id(command) << " is on no menu";
    return false;
  }

  void *main_window() { return app_->window().toplevel_handle(); }
  ProjectState &project() { return wiring_->list().project(); }

  ScopedSettingsHome home_;
  PageHost pages_{std::string_view(reinterpret_cast<const char *>(ui_asset_archive_data()),
                                   ui_asset_archive_size())};
  ShellState state_;
  StandInUpdateService updates_;
  std::unique_ptr<ProgramWiring> wiring_;
  std::unique_ptr<ShellApp> app_;
  // Set before SetUp (in the derived test's constructor) for a program in another language.
  UiLanguage language_ = UiLanguage::English;
};

} // namespace pelmo::test
