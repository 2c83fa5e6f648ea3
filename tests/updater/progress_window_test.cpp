/*
 * Tests the updater's progress window through RecordingUi, which keeps every scene drawn and
 * answers dialogs as the test sets it. The tests cover byte size text, the scene built from a
 * ProgressState, download progress texts, the force close button and the apply failure dialog,
 * ending with fail_with_updater_error.
 */
#include <gtest/gtest.h>

#include "updater/progress_window.h"
#include "updater_rig.h"

namespace pelmo {
namespace {

using test::RecordingUi;

// Returns the first text item of the scene equal to the given text, or null if none is.
const platform::SceneText *find_text(const platform::Scene &scene, const std::string &text) {
  for (const platform::SceneText &item : scene.texts) {
    if (item.text == text) {
      return &item;
    }
  }
  return nullptr;
}

TEST(UpdaterProgress, FormatsByteSizesAtUnitBoundaries) {
  // Units step by 1024, and above bytes one decimal is shown: 1536 is 1.5 KB.
  const std::pair<std::uint64_t, const char *> cases[] = {
      {0, "0 B"},          {1023, "1023 B"},    {1024, "1.0 KB"},       {1536, "1.5 KB"},
      {1048576, "1.0 MB"}, {5242880, "5.0 MB"}, {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"},
  };
  for (const auto &[bytes, text] : cases) {
    EXPECT_EQ(format_byte_size(bytes), text) << bytes;
  }
}

TEST(UpdaterProgress, SceneShowsPercentCappedAndWorkingWhenIndeterminate) {
  ProgressState state;
  state.percent = 140;
  // 140 is capped at 100%, and an empty title falls back to "Preparing update...".
  platform::Scene scene = build_progress_scene(state);
  EXPECT_NE(find_text(scene, "100%"), nullptr);
  EXPECT_NE(find_text(scene, "Preparing update..."), nullptr) << "empty title";
  // Background, bar, border and a fill as wide as the bar.
  ASSERT_EQ(scene.fills.size(), 4u);
  EXPECT_EQ(scene.fills[3].rect.width(), scene.fills[1].rect.width());

  state.percent = -1;
  scene = build_progress_scene(state);
  EXPECT_NE(find_text(scene, "Working..."), nullptr);
  EXPECT_EQ(scene.fills.size(), 3u) << "no fill while the length is unknown";

  state.percent = 50;
  scene = build_progress_scene(state);
  // The fill is half of the bar: (600 - 56) / 2 = 272 pixels at 50%.
  EXPECT_EQ(scene.fills[3].rect.width(), (600 - 56) / 2);
  EXPECT_EQ(scene.width, 600);
  EXPECT_EQ(scene.height, 236);
}

TEST(UpdaterProgress, DownloadProgressTextsAndFooterRoomForTheButton) {
  RecordingUi ui;
  UpdaterProgressWindow window(&ui);
  // 5 MB of 20 MB gives 25%, and the speed of 1 MB per second goes into the footer.
  window.set_download_progress("primary", 5242880, 20971520, 1048576);
  EXPECT_EQ(window.state().percent, 25);
  EXPECT_EQ(window.state().footer, "5.0 MB of 20.0 MB  (1.0 MB/s)");
  EXPECT_EQ(window.state().title, "Downloading update...");

  // A total of 0 makes the percent -1 and the footer shows only the bytes so far; the fallback
  // role adds the detail line.
  window.set_download_progress("rf_fallback", 5242880, 0, 0);
  EXPECT_EQ(window.state().percent, -1);
  EXPECT_EQ(window.state().footer, "5.0 MB downloaded");
  EXPECT_EQ(window.state().title, "Downloading update from RF mirror...");
  EXPECT_EQ(window.state().detail, "Primary server was unavailable. Using RF fallback.");

  const platform::SceneText *footer = find_text(ui.scenes.back(), "5.0 MB downloaded");
  ASSERT_NE(footer, nullptr);
  const int wide = footer->rect.width();
  window.set_force_close_available(true);
  footer = find_text(ui.scenes.back(), "5.0 MB downloaded");
  ASSERT_NE(footer, nullptr);
  // Showing the button narrows the footer by 184 pixels.
  EXPECT_EQ(footer->rect.width(), wide - 184);
  EXPECT_TRUE(ui.scenes.back().button.visible);
  EXPECT_EQ(ui.scenes.back().button.label, "Force close PELMO RIP");

  window.set_stage("Next", "", 10);
  EXPECT_EQ(window.state().footer, "") << "a new stage clears the footer";
}

TEST(UpdaterProgress, ForceCloseClickHoldsUntilTheButtonIsHidden) {
  RecordingUi ui;
  ui.click_force_close = true;
  UpdaterProgressWindow window(&ui);
  window.set_stage("Waiting", "", 100);
  // A click counts only while the button is shown; after it, the button reads "Closing..." and is
  // disabled until hidden again.
  EXPECT_FALSE(window.force_close_requested()) << "no click while the button is hidden";
  window.set_force_close_available(true);
  EXPECT_TRUE(window.force_close_requested());
  EXPECT_EQ(ui.scenes.back().button.label, "Closing...");
  EXPECT_FALSE(ui.scenes.back().button.enabled);
  window.set_force_close_available(false);
  EXPECT_FALSE(window.force_close_requested());
  EXPECT_FALSE(ui.scenes.back().button.visible);
}

TEST(UpdaterProgress, ApplyFailureBoxOffersTheLinkAndReportsFailedActions) {
  EXPECT_EQ(apply_failure_text("", ""),
            "Automatic update failed during apply stage.\n\nNo additional error details.");
  EXPECT_EQ(apply_failure_text("boom", "https://h/p.zip"),
            "Automatic update failed during apply stage.\n\nboom\n\nYou can install the latest "
            "package manually:\nhttps://h/p.zip\n\nUse Yes to open the link now, No to copy it "
            "to clipboard.");

  RecordingUi ui;
  ui.answer = ApplyFailureAnswer::no;
  // Answering No copies the link instead of opening it.
  show_apply_failure_dialog(&ui, "boom", "https://h/p.zip");
  EXPECT_EQ(ui.copied, std::vector<std::string>{"https://h/p.zip"});
  EXPECT_TRUE(ui.warnings.empty());

  ui.answer = ApplyFailureAnswer::yes;
  ui.link_action_works = false;
  // Answering Yes tries to open the link; when that fails, a warning repeats the link.
  show_apply_failure_dialog(&ui, "boom", "https://h/p.zip");
  EXPECT_EQ(ui.opened, std::vector<std::string>{"https://h/p.zip"});
  ASSERT_EQ(ui.warnings.size(), 1u);
  EXPECT_EQ(ui.warnings[0], "Cannot open browser automatically.\n\nhttps://h/p.zip");

  show_apply_failure_dialog(&ui, "boom", "");
  EXPECT_EQ(ui.opened.size(), 1u) << "without a link there is only OK";

  UpdaterProgressWindow window(&ui);
  window.set_stage("x", "y", 0);
  // The exit code is 2, an empty message falls back to "Updater failed.", and the window is
  // destroyed once.
  EXPECT_EQ(fail_with_updater_error(window, ""), 2);
  EXPECT_EQ(ui.errors.back(), "Updater failed.");
  EXPECT_EQ(ui.destroyed, 1);
}

} // namespace
} // namespace pelmo
