// The job list in the program's window with the real background tasks: needs a display (Xvfb
// in CI) and skips without one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/thread_pool.h"
#include "gui/window/job_list_window.h"
#include "image/fixtures.h"
#include "image/tiff_fixtures.h"
#include "platform/gtk/native_dialogs.h"
#include "platform/gtk/toolkit.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using test::display_ready;

// A picture an operator can tell apart: a gradient with a disc.
std::vector<std::uint8_t> artwork(std::uint32_t width, std::uint32_t height, int hue) {
  // The buffer holds four bytes per pixel in red, green, blue, alpha order, row after row, so
  // pixel (x, y) starts at byte (y * width + x) * 4.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double dx = x - width * 0.6;
      const double dy = y - height * 0.45;
      // The disc is centred at 60% of the width and 45% of the height, with a radius of 30% of the
      // shorter side. For 300 by 200 that is centre (180, 90) and radius 60.
      const bool disc = std::sqrt(dx * dx + dy * dy) < std::min(width, height) * 0.3;
      std::uint8_t *p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      // The vertical ramp runs from 0 on the top row to just under 255 on the bottom row. For a
      // height of 200, row 199 gives 255 * 199 / 200 = 253.
      const auto t = static_cast<std::uint8_t>(255 * y / height);
      // With hue 0 the red rises down the picture; with the other hues it falls.
      p[0] = disc ? 250 : static_cast<std::uint8_t>(hue == 0 ? 40 + t / 2 : 230 - t / 2);
      // The disc's green drops by 60 per hue: 200, 140 and 80 for hues 0, 1 and 2.
      p[1] =
          disc ? static_cast<std::uint8_t>(200 - hue * 60) : static_cast<std::uint8_t>(60 + t / 3);
      // Only hue 2 has a flat blue background, so the three fixtures differ in colour as well as
      // in size.
      p[2] = disc ? 40 : static_cast<std::uint8_t>(hue == 2 ? 90 : 200 - t / 2);
      p[3] = 255;
    }
  }
  return rgba;
}

// The test sets `jobs` itself, so the list shows exactly those running jobs and no others.
class ListServices final : public ProjectServices {
public:
  std::vector<ListJobProgress> jobs;
  std::vector<ListJobProgress> running_jobs() override { return jobs; }
};

class JobListWindowTest : public ::testing::Test {
protected:
  // After a skip here, TearDown still runs with `app_` null, which its own check allows.
  void SetUp() override {
    if (!display_ready()) {
      GTEST_SKIP() << "no display";
    }
    state_.screen_dpi = platform::screen_font_dpi();
    state_.ui_language = UiLanguage::English;
    app_ = std::make_unique<ShellApp>(state_, shell_services_, updates_,
                                      BackgroundTasks::process_pool());
    app_->open("");
    // Metadata and thumbnail work goes through the real background task submitter, so the tests
    // below have to wait for its results.
    list_ =
        std::make_unique<JobListWindow>(state_, *app_, services_, [](std::function<void()> task) {
          return submit_background_task(std::move(task));
        });
    // The list is attached after it is built and detached in TearDown before it is destroyed, so
    // the shell services never hold a pointer to a freed list.
    shell_services_.attach(list_.get());
    // Clicks sent through the display server only land once the window is mapped.
    ASSERT_TRUE(test::wait_viewable(app_->window().toplevel_handle()));
    test::drain();
  }
  // Teardown runs in a fixed order. The window is closed and the loop turns for up to ten seconds,
  // then the list is detached, and the list is destroyed before the app it refers to.
  void TearDown() override {
    if (app_ && app_->window_alive()) {
      app_->request_close();
      platform::run_loop_until([&] { return !app_->window_alive(); }, std::chrono::seconds(10));
    }
    shell_services_.attach(nullptr);
    list_.reset();
    app_.reset();
  }
  // Clicks a point of the list (in the list's own coordinates) through the display server.
  bool click_list(int x, int y, int clicks = 1) {
    // This returns false without clicking when the window's screen origin is unknown. Otherwise it
    // offsets the point by that origin and by the list area's top-left corner.
    int ox = 0;
    int oy = 0;
    const Rect area = state_.geometry.layout.list_area;
    return app_->window().screen_origin(ox, oy) &&
           test::click_at(ox + area.left + x, oy + area.top + y, clicks);
  }
  // The paths come back in the order PNG, JPEG, TIFF, corrupt file, which is the order that gets
  // ids f1 to f4 in the first test.
  std::vector<std::string> write_artwork() {
    const std::string png = folder_.file("poster.png");
    test::write_png(png, 300, 200, artwork(300, 200, 0));
    const std::string jpeg = folder_.file("flyer with a rather long name for the column.jpg");
    test::JpegOptions jpeg_options;
    // The JPEG stores 150 dots per inch, so 240 by 360 pixels should read as 1.6 by 2.4 inches.
    jpeg_options.density_unit = 1;
    jpeg_options.x_density = 150;
    jpeg_options.y_density = 150;
    test::write_jpeg(jpeg, 240, 360, artwork(240, 360, 1), jpeg_options);
    const std::string tiff = folder_.file("logo.tif");
    test::TiffLayout layout;
    layout.width = 400;
    layout.height = 400;
    layout.samples = 4;
    // By the TIFF standard, extra sample value 2 marks the fourth channel as unassociated alpha,
    // and resolution unit 2 means inches. So 400 pixels at 200 dpi is 2 inches.
    layout.extra_samples = std::vector<std::uint16_t>{2};
    layout.x_resolution = 200.0F;
    layout.y_resolution = 200.0F;
    layout.resolution_unit = 2;
    layout.pixels = artwork(400, 400, 2);
    test::write_tiff(tiff, layout);
    // A file with a PNG name whose contents are not a readable image, so reading it fails.
    const std::string corrupt = folder_.write_file("broken.png", "\x89PNG\r\n\x1a\n not really");
    return {png, jpeg, tiff, corrupt};
  }
  static bool wait_for(const std::function<bool()> &done) { return test::wait_until(done); }
  // Types into the count's editor once the toolkit has shown it and given it the keyboard, then
  // presses `key` (none when empty).
  void type_into_editor(const std::string &text, const std::string &key) {
    test::drain();
    // The text sits inside single quotes in a shell command, so it must not itself contain a
    // single quote.
    EXPECT_TRUE(test::xdotool("type --delay 30 '" + text + "'"));
    test::drain();
    if (!key.empty()) {
      EXPECT_TRUE(test::xdotool("key " + key));
    }
  }
  // An empty file list counts as ready.
  bool all_thumbnails_ready() {
    for (const FileEntry &entry : list_->project().file_entries) {
      if (!entry.thumbnail_ready) {
        return false;
      }
    }
    return true;
  }

  // Declared first, so the settings home exists before the state and app are built and outlives
  // them.
  test::ScopedSettingsHome home_;
  test::TempFolder folder_;
  ShellState state_;
  ProjectShellServices shell_services_;
  StandInUpdateService updates_;
  ListServices services_;
  std::unique_ptr<ShellApp> app_;
  std::unique_ptr<JobListWindow> list_;
};

TEST_F(JobListWindowTest, RealFilesGetSizesAndThumbnailsAndTheCorruptOneLeaves) {
  JobListController &list = list_->controller();
  // Ids are handed out when the files are added, before any of them is read.
  const std::vector<std::string> ids = list.add_file_entries(write_artwork());
  EXPECT_EQ(ids, (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
  // The corrupt entry f4 is removed once reading it fails. Waiting for that and for every
  // thumbnail means the sizes below are final.
  ASSERT_TRUE(wait_for([&] {
    return find_file_entry(list_->project(), "f4") == nullptr && all_thumbnails_ready();
  }));
  ProjectState &project = list_->project();
  ASSERT_EQ(project.file_entries.size(), 3u);
  const FileEntry &png = project.file_entries[0];
  // 300 / 96 = 3.125 inches.
  EXPECT_NEAR(png.width_in, 300.0 / 96.0, 1e-4); // no resolution stored: 96 dpi
  const FileEntry &jpeg = project.file_entries[1];
  EXPECT_NEAR(jpeg.width_in, 240.0 / 150.0, 1e-4);
  EXPECT_NEAR(jpeg.height_in, 360.0 / 150.0, 1e-4);
  const FileEntry &tiff = project.file_entries[2];
  EXPECT_NEAR(tiff.width_in, 2.0, 1e-4);
  EXPECT_EQ(tiff.source_format, 1);
  for (const FileEntry &entry : project.file_entries) {
    EXPECT_TRUE(entry.metadata_ready) << entry.name;
    // The thumbnail's shorter side is held to at most 500 pixels.
    EXPECT_LE(std::min(entry.thumbnail_width_px, entry.thumbnail_height_px), 500);
    EXPECT_GT(entry.thumbnail_width_px, 0);
  }
  EXPECT_TRUE(wait_for(
      [&] { return app_->window().log_text().find("Error reading file: ") != std::string::npos; }));

  // Grouped into a nest, moved to another and back to the list; ids continue across both.
  project.selected_ids = {"f1", "f2"};
  // The new nest takes the next id, f5. The removed f4 is not reused.
  list.add_selection_to_nest({});
  EXPECT_EQ(project.current_nest_id, "f5");
  project.selected_ids = {"f3"};
  list.add_selection_to_nest({});
  EXPECT_EQ(project.current_nest_id, "f6");
  ASSERT_TRUE(list.move_dragged_files({"f2"}, "f6", false));
  // A moved file is appended after the nest's existing members.
  EXPECT_EQ(find_nest_entry(project, "f6")->member_ids, (std::vector<std::string>{"f3", "f2"}));
  // An empty target with true moves the files out of any nest and back into the plain list.
  ASSERT_TRUE(list.move_dragged_files({"f2", "f3"}, {}, true));
  EXPECT_TRUE(find_nest_entry(project, "f6")->member_ids.empty());
  EXPECT_EQ(find_nest_entry(project, "f5")->member_ids, (std::vector<std::string>{"f1"}));
  // Ids keep counting past both nests, so a re-added file becomes f7 and not a free lower id.
  EXPECT_EQ(list.add_file_entries({folder_.file("poster.png")}).front(), "f7");
}

TEST_F(JobListWindowTest, ClicksAndTypingReachTheStepperAndItsEntry) {
  ProjectState &project = list_->project();
  for (int i = 0; i < 2; ++i) {
    FileEntry entry;
    entry.id = next_entry_id(project);
    entry.name = "art" + std::to_string(i) + ".png";
    entry.metadata_ready = true;
    // A pending thumbnail keeps the list from starting a task for a file that does not exist.
    entry.thumbnail_pending = true; // no thumbnail task for a file that is not there
    entry.width_in = 2.0F;
    entry.height_in = 1.0F;
    project.file_entries.push_back(entry);
  }
  JobListController &list = list_->controller();
  // Repainting and draining let the list get a real width before the cell geometry is measured.
  list.repaint_job_list();
  test::drain();
  const int width = list.list().width;
  ASSERT_GT(width, 100);
  // Rows are rebuilt first so the geometry matches what is drawn. An id with no row gives an empty
  // geometry.
  const auto cells = [&](const std::string &id) {
    list.rebuild_rows_if_dirty();
    for (const JobListRow &row : list.list().rows) {
      if (row.id == id) {
        return file_row_geometry(row, width, list.list().scroll_offset, list.dpi(),
                                 list.list().count_cell_width);
      }
    }
    return FileRowGeometry{};
  };
  const auto centre = [](const Rect &r) {
    return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };

  Point count = centre(cells("f1").count);
  ASSERT_TRUE(click_list(count.x, count.y));
  ASSERT_TRUE(wait_for([&] { return list_->view().editor_open(); }));
  // The letters are dropped and the digits replace the selected old count, so "a1b2" gives 12.
  type_into_editor("a1b2", "Return"); // digits only; the old count was selected
  ASSERT_TRUE(wait_for([&] { return !list_->view().editor_open(); }));
  EXPECT_EQ(find_file_entry(project, "f1")->copies, 12);

  ASSERT_TRUE(click_list(count.x, count.y));
  ASSERT_TRUE(wait_for([&] { return list_->view().editor_open(); }));
  type_into_editor("7", "Escape"); // Escape keeps the count
  ASSERT_TRUE(wait_for([&] { return !list_->view().editor_open(); }));
  EXPECT_EQ(find_file_entry(project, "f1")->copies, 12);

  // A click on another row's plus while typing commits the typed count first.
  ASSERT_TRUE(click_list(count.x, count.y));
  ASSERT_TRUE(wait_for([&] { return list_->view().editor_open(); }));
  // No key is pressed here, so the editor is still open with "30" when the other row is clicked.
  type_into_editor("30", "");
  const Point plus = centre(cells("f2").plus);
  ASSERT_TRUE(click_list(plus.x, plus.y));
  // f2 goes from one copy to two. The typed 30 must already be committed to f1 by then, and the
  // click selects f2 alone.
  ASSERT_TRUE(wait_for([&] { return find_file_entry(project, "f2")->copies == 2; }));
  EXPECT_EQ(find_file_entry(project, "f1")->copies, 30);
  EXPECT_FALSE(list_->view().editor_open());
  EXPECT_EQ(project.selected_ids, (std::set<std::string>{"f2"}));

  // A double click on plus counts twice, as two clicks do.
  ASSERT_TRUE(click_list(plus.x, plus.y, 2));
  // The test waits for at least 4, then drains and checks for exactly 4, so a third count from the
  // double click would be caught.
  EXPECT_TRUE(wait_for([&] { return find_file_entry(project, "f2")->copies >= 4; }));
  test::drain();
  EXPECT_EQ(find_file_entry(project, "f2")->copies, 4);
  // A double click on a nest's expand button toggles it once.
  project.selected_ids = {"f1"};
  list.add_selection_to_nest({});
  list.repaint_job_list();
  test::drain();
  list.rebuild_rows_if_dirty();
  // The new nest is the first row, and its geometry is taken at scroll offset 0.
  const JobListRow nest_row = list.list().rows.front();
  const Point expand = centre(nest_row_geometry(nest_row, width, 0, list.dpi()).expand);
  ASSERT_TRUE(click_list(expand.x, expand.y, 2));
  // This is checked again after the drain, so a second toggle would leave it collapsed and fail.
  EXPECT_TRUE(wait_for([&] { return find_nest_entry(project, nest_row.id)->expanded; }));
  test::drain();
  EXPECT_TRUE(find_nest_entry(project, nest_row.id)->expanded);

  // A list taller than its area gets its scrollbar beside it, and the list narrows.
  for (int i = 0; i < 30; ++i) {
    FileEntry entry;
    entry.id = next_entry_id(project);
    entry.name = "more.png";
    project.file_entries.push_back(entry);
  }
  list.repaint_job_list();
  ASSERT_TRUE(wait_for([&] { return list.list().width < width; }));
  EXPECT_TRUE(list.list().scrollbar_shown);
  // The list narrows by exactly the scrollbar's width.
  EXPECT_EQ(list.list().width, width - state_.geometry.metrics.list_scrollbar_width);
  // One wheel notch of -120 scrolls half of a 58-pixel step, scaled to the list's dpi.
  list.on_wheel(-120);
  EXPECT_EQ(list.list().scroll_offset, scale_px(58, list.dpi()) / 2);
}

// Keys typed at the list through the display server: the decimal point is not Delete.
TEST_F(JobListWindowTest, TypingADecimalPointKeepsTheSelectedFiles) {
  if (!test::xdotool_available()) {
    GTEST_SKIP() << "no xdotool";
  }
  ProjectState &project = list_->project();
  for (int i = 0; i < 2; ++i) {
    FileEntry entry;
    entry.id = next_entry_id(project);
    entry.name = "art" + std::to_string(i) + ".png";
    entry.metadata_ready = true;
    entry.thumbnail_pending = true;
    project.file_entries.push_back(entry);
  }
  project.selected_ids = {"f1"};
  list_->controller().repaint_job_list();
  test::drain();
  int ox = 0;
  int oy = 0;
  ASSERT_TRUE(app_->window().screen_origin(ox, oy));
  const Rect area = state_.geometry.layout.list_area;
  // The pointer is moved over the list near its bottom-left before focusing, so the keys reach the
  // list view.
  ASSERT_TRUE(test::xdotool("mousemove --sync " + std::to_string(ox + area.left + 40) + " " +
                            std::to_string(oy + area.bottom - 20)));
  list_->view().grab_focus();
  test::drain();
  ASSERT_TRUE(test::xdotool("type --delay 50 '.'"));
  // Both the keypad decimal key and the plain period are sent, and neither may remove the selected
  // f1.
  ASSERT_TRUE(test::xdotool("key --delay 50 KP_Decimal period"));
  test::drain();
  EXPECT_EQ(project.file_entries.size(), 2u);
  EXPECT_EQ(project.selected_ids, (std::set<std::string>{"f1"}));
  // The same way, Delete does remove them: the keys did reach the list.
  ASSERT_TRUE(test::xdotool("key Delete"));
  ASSERT_TRUE(wait_for([&] { return project.file_entries.size() == 1; }));
  EXPECT_EQ(project.file_entries.front().id, "f2");
}

// The Add files chooser's title is the menu text without its access-key mark.
TEST_F(JobListWindowTest, TheAddFilesChooserIsTitledWithoutTheAccessKeyMark) {
  if (!test::xdotool_available()) {
    GTEST_SKIP() << "no xdotool";
  }
  const std::string title = "Add image files...";
  bool seen = false;
  std::unique_ptr<test::BackgroundInput> escape;
  // A key sent before the chooser takes keys is lost, so Escape goes again while it stays.
  const auto press_escape = [&] {
    // A new Escape process starts only when none has run or the last one has finished, so repeated
    // steps do not pile up processes.
    if (!escape || escape->finished()) {
      escape = std::make_unique<test::BackgroundInput>(
          "xdotool search --onlyvisible --name '^" + title + "$' windowfocus --sync key Escape\n");
    }
  };
  // Only a chooser shown under that exact caption counts as seen.
  test::LoopSteps steps(
      [&] {
        platform::ChooserView view;
        if (platform::view_file_chooser(title, view)) {
          seen = true;
          press_escape();
        }
        // The step never reports done. It keeps looking until the chooser returns and `stop` is
        // called.
        return false;
      },
      press_escape);
  list_->add_files_command(); // returns when the chooser was dismissed
  steps.stop();
  EXPECT_TRUE(seen);
  // The background xdotool process is waited for, so it does not outlive the test.
  if (escape) {
    ASSERT_TRUE(wait_for([&] { return escape->finished(); }));
  }
  // A dismissed chooser adds no files.
  EXPECT_TRUE(list_->project().file_entries.empty());
}

TEST_F(JobListWindowTest, ScreenshotOfTheList) {
  JobListController &list = list_->controller();
  std::vector<std::string> paths = write_artwork();
  // The corrupt file is swapped for a second copy of the poster, so all four entries load and the
  // duplicate becomes f4.
  paths.pop_back();
  paths.push_back(folder_.file("poster.png"));
  list.add_file_entries(paths);
  ASSERT_TRUE(wait_for([&] { return all_thumbnails_ready(); }));
  ProjectState &project = list_->project();
  // f1 and f4 go into an expanded nest, f3 is selected, and f2 shows as a running job at 45, so
  // the screenshot covers each kind of row.
  project.selected_ids = {"f1", "f4"};
  list.add_selection_to_nest({});
  NestEntry *nest = find_nest_entry(project, project.current_nest_id);
  ASSERT_NE(nest, nullptr);
  nest->expanded = true;
  project.selected_ids = {"f3"};
  services_.jobs = {{{}, {"f2"}, 45.0}};
  list.repaint_job_list();
  app_->repaint();
  test::drain();
  // The screenshot folder comes from the build's PELMO_SCREENSHOT_DIR definition.
  const std::string path = std::string(PELMO_SCREENSHOT_DIR) + "/gui_shell_window_job_list.png";
  EXPECT_TRUE(app_->window().write_png(path));
  EXPECT_TRUE(std::filesystem::exists(path));
}

} // namespace
} // namespace pelmo
