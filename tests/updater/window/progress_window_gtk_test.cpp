// The progress window on a real display (Xvfb in CI). Skips when no display can be opened.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gtk_updater/progress_window_gtk.h"
#include "support/wait.h"
#include "support/xdo.h"
#include "updater/progress_window.h"

namespace pelmo {
namespace {

class UpdaterWindow : public ::testing::Test {
protected:
  void SetUp() override {
    if (!platform::updater_toolkit_start()) {
      GTEST_SKIP() << "no display";
    }
  }
};

TEST_F(UpdaterWindow, AppearsTakesForceCloseAndOnlyMinimisesOnClose) {
  platform::GtkProgressWindow window;
  ProgressState state;
  state.title = "Installing update...";
  state.detail = "Replacing application files safely.";
  state.percent = 40;
  ASSERT_TRUE(window.show(build_progress_scene(state)));
  EXPECT_TRUE(window.exists());

  window.click_button_for_test();
  window.pump();
  EXPECT_FALSE(window.take_click()) << "the button is hidden";

  state.force_close_available = true;
  ASSERT_TRUE(window.show(build_progress_scene(state)));
  state.footer = "5.0 MB of 20.0 MB  (1.0 MB/s)";
  ASSERT_TRUE(window.show(build_progress_scene(state)));
  if (const char *folder = std::getenv("PELMO_SCREENSHOT_DIR");
      folder && test::xdotool_available()) {
    // The picture is taken once the display server shows the window and the toolkit has drawn
    // what that asked for.
    EXPECT_TRUE(test::wait_for([&] {
      window.pump();
      std::string shown;
      test::xdotool(std::string("search --onlyvisible --name '^") + kUpdaterCaption + "$'", &shown);
      return !shown.empty();
    }));
    window.pump();
    EXPECT_TRUE(window.save_screenshot(std::string(folder) + "/updater_progress.png"));
  }
  window.click_button_for_test();
  window.pump();
  EXPECT_TRUE(window.take_click());
  EXPECT_FALSE(window.take_click()) << "one click is taken once";

  window.request_close_for_test();
  window.pump();
  EXPECT_TRUE(window.exists()) << "closing minimises; the update goes on";
  EXPECT_TRUE(window.iconified());

  window.destroy();
  EXPECT_FALSE(window.exists());
  ASSERT_TRUE(window.show(build_progress_scene(state))) << "a later call makes it again";
  window.destroy();
}

} // namespace
} // namespace pelmo
