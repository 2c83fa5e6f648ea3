/*
 * Tests SheetPreview through a fake port that records status text, repaint requests, cursor and
 * pointer capture, a planner wrapper that counts its calls, and a task sink that queues background
 * work instead of running it, so each test decides when a decode finishes. The fixture adds files
 * with solid thumbnails and nests with two identical laid-out sheets. It then reads the frames
 * that build_frame returns by picking out their text and bitmap steps. Free tests check the sizing
 * arithmetic of manual and fit zoom, and one test drives the real thumbnail path through a list
 * harness and waits for the PDF worker process to be reaped.
 */
#include "gui/shell/sheet_preview.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "image/pdf_render_worker.h"
#include "job_list_fixture.h"
#include "platform/file_system.h"
#include "platform/process_files.h"
#include "support/copies_planner.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelmo {
namespace {

// Each override only records what the preview asked of its host; invalidations counts repaint
// requests, so a test can check that one finished decode asked for exactly one repaint.
struct FakePreviewPort final : PreviewPort {
  std::vector<std::string> statuses;
  int invalidations = 0;
  bool hand = false;
  bool captured = false;
  void set_status_text(const std::string &text) override { statuses.push_back(text); }
  void invalidate(bool) override { ++invalidations; }
  void set_hand_cursor(bool on) override { hand = on; }
  void capture_pointer(bool on) override { captured = on; }
};

// Width and height are widened to size_t before they are multiplied, so the pixel count cannot
// overflow 32 bits for a large bitmap.
SharedBitmap solid_bitmap(std::int32_t width, std::int32_t height) {
  auto bitmap = std::make_shared<PreviewBitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                        0xFF336699U);
  return bitmap;
}

struct SheetPreviewTest : ::testing::Test {
  ShellState shell;
  ProjectState project;
  FakePreviewPort port;
  // Background work the preview submits is kept here and not run; the submitter answers true, so
  // the preview treats every task as accepted and waits for its result.
  std::vector<std::function<void()>> tasks;
  int plans = 0;
  SheetPreview preview{shell,
                       project,
                       port,
                       [this](const FileEntry &file, const JobSettings &settings,
                              NestingResult &layout, std::string &error) {
                         ++plans;
                         return test::plan_copies_for_test(file, settings, layout, error);
                       },
                       [this](std::function<void()> task) {
                         tasks.push_back(std::move(task));
                         return true;
                       },
                       [](const std::string &, std::int32_t) { return Thumbnail{}; }};

  SheetPreviewTest() {
    shell.ui_language = UiLanguage::English;
    // The later expectations depend on this 800 x 600 client size: a refused plan spans 0 to 800,
    // and fit mode works with 760 pixels of available width.
    preview.set_client_size(800, 600);
  }

  FileEntry &add_file(const std::string &name, float w, float h, std::int32_t copies = 1) {
    FileEntry file;
    file.id = next_entry_id(project);
    file.name = name;
    file.path = "/art/" + name;
    file.width_in = w;
    file.height_in = h;
    file.copies = copies;
    file.metadata_ready = true;
    file.thumbnail_ready = true;
    // The thumbnail keeps the file's aspect: 60 px wide and 60 * h / w high, so 8 x 4 in gives 60
    // x 30 and 4 x 3 in gives 60 x 45.
    file.thumbnail = solid_bitmap(60, static_cast<std::int32_t>(60 * h / w));
    file.thumbnail_width_px = file.thumbnail->width;
    file.thumbnail_height_px = file.thumbnail->height;
    project.file_entries.push_back(file);
    // The reference points into the vector, so it holds only until the next add_file; most callers
    // take the id at once.
    return project.file_entries.back();
  }

  NestEntry &add_laid_out_nest(const std::string &name, std::vector<std::string> members,
                               float sheet_length) {
    // Each member gets a 5 x 5 in placement, laid along x every 6 in (0, 6, 12, ...), on a sheet
    // whose used length is the given one.
    NestEntry &nest = new_named_nest_entry(project, name);
    nest.member_ids = std::move(members);
    SheetLayout sheet;
    sheet.used_length_in = sheet_length;
    for (const std::string &id : nest.member_ids) {
      NestingLayout::Placement p;
      p.id = id;
      p.source_id = id;
      p.width_in = 5;
      p.height_in = 5;
      p.x_in = static_cast<float>(sheet.placements.size()) * 6.0F;
      sheet.placements.push_back(p);
    }
    // Every nest gets two copies of that sheet, so two nests draw four pictures; tests that want
    // one sheet resize afterwards.
    nest.layout.sheets = {sheet, sheet};
    return nest;
  }

  void select(const std::string &id) {
    // With no current nest, the selection alone decides what the pane shows.
    project.current_nest_id.clear();
    project.selected_ids = {id};
  }

  // Keeps the frame's order, so at(0) is the first caption drawn.
  static std::vector<std::string> texts(const PreviewFrame &frame) {
    std::vector<std::string> out;
    for (const PreviewDrawStep &step : frame.steps) {
      if (step.kind == PreviewDrawStep::Kind::Text) {
        out.push_back(step.text);
      }
    }
    return out;
  }
  static std::vector<Rect> pictures(const PreviewFrame &frame) {
    std::vector<Rect> out;
    for (const PreviewDrawStep &step : frame.steps) {
      if (step.kind == PreviewDrawStep::Kind::Bitmap) {
        out.push_back(step.rect);
      }
    }
    return out;
  }
};

// Whatever the thumbnail task answers ends the wait for a preview: a PDF page past the whole
// decode's pixel cap shows its picture, a file that gives none the view for a file without one.
// Either keeps the size its metadata gave.
TEST(SheetPreviewWait, AThumbnailsAnswerAlwaysEndsTheWait) {
  test::TempFolder folder;
  // 22 x 60 in, 6,600 x 18,000 px at 300 dpi.
  test::PdfWriter pdf;
  // The MediaBox is in PDF points at 72 per inch: 1584 / 72 = 22 in and 4320 / 72 = 60 in.
  pdf.add_page("/MediaBox [0 0 1584 4320]", "1 0 0 rg 0 0 1584 4320 re f");
  const std::string sheet = folder.file("sheet.pdf");
  ASSERT_TRUE(pdf.save(sheet));
  const std::string gone = folder.file("gone.png"); // never written: its decode fails
  struct Case {
    std::string path;
    bool picture;
    PreviewShows shows;
  };
  for (const Case &c :
       {Case{sheet, true, PreviewShows::SingleImage}, Case{gone, false, PreviewShows::Nests}}) {
    SCOPED_TRACE(c.path);
    test::ListHarness h;
    FakePreviewPort port;
    // This preview's planner and task sink refuse everything, so h.tasks holds only what the list
    // itself asks for.
    SheetPreview preview{h.shell, h.project, port,
                         [](const FileEntry &, const JobSettings &, NestingResult &,
                            std::string &) { return false; },
                         [](std::function<void()>) { return false; }};
    preview.set_client_size(800, 600);
    const std::string id = h.list.add_file_entries({c.path}).at(0);
    h.tasks.clear(); // the metadata task's answer is given here, the thumbnail task runs
    FileLoadResult meta;
    meta.id = id;
    meta.width_in = 22.0F;
    meta.height_in = 60.0F;
    h.list.apply_file_load_result(meta);
    h.project.selected_ids = {id};
    // The size is known but the thumbnail has not answered yet, so the pane shows a message and
    // exactly one thumbnail task is queued.
    EXPECT_EQ(preview.shows(), PreviewShows::Message);
    EXPECT_EQ(h.tasks.size(), 1U);

    // std::exchange empties h.tasks before the tasks run, so anything they queue is left for the
    // check at the end of the case.
    for (const auto &task : std::exchange(h.tasks, {})) {
      task();
    }
    // The task's result arrives as a UI event; only handing it to the list applies it to the file
    // entry.
    h.shell.events.drain([&](UiEvent &event) { h.list.handle_event(event); });
    const FileEntry &file = *find_file_entry(h.project, id);
    EXPECT_FALSE(file.thumbnail_pending);
    EXPECT_TRUE(file.thumbnail_ready);
    EXPECT_EQ(file.thumbnail != nullptr, c.picture);
    EXPECT_EQ(preview.shows(), c.shows);
    EXPECT_EQ(file.width_in, 22.0F);
    EXPECT_EQ(file.height_in, 60.0F);
    if (c.picture) {
      // The picture is 500 px wide and keeps the page's aspect: 500 * 60 / 22 is about 1363.6,
      // hence 1364 within one pixel.
      EXPECT_EQ(file.thumbnail_width_px, 500);
      EXPECT_NEAR(file.thumbnail_height_px, 1364, 1);
    }
    // Painting the list asks for no other thumbnail.
    h.list.request_file_thumbnail(*find_file_entry(h.project, id));
    EXPECT_TRUE(h.tasks.empty());
  }
  // The page the size probe left open for a rip is let go, and its worker reaped, before the
  // program ends.
  set_kept_pdf_page_idle_time(std::chrono::milliseconds(1));
  const auto me = static_cast<std::uint32_t>(platform::current_process_id());
  EXPECT_TRUE(test::wait_for([me] {
    // No process may still list this process as its parent, which shows the PDF worker was reaped.
    const auto parents = platform::process_parents();
    return kept_pdf_pages() == 0 &&
           std::none_of(parents.begin(), parents.end(),
                        [me](const auto &process) { return process.second == me; });
  }));
  // Restores the platform default, so later tests see the usual idle time.
  set_kept_pdf_page_idle_time(std::chrono::seconds(platform::kPdfWorkerIdleSeconds));
}

TEST(PreviewSizes, FollowTheManualAndFitRules) {
  PreviewScale manual{true, 1.0F, 23.0F};
  // 80 % of 760 is 608 px for a sheet 23 in wide; an 11.5 in sheet is half of that, 304.
  EXPECT_EQ(sheet_px_width(23.0, 760, manual), 608); // 80 % of the available width
  EXPECT_EQ(sheet_px_width(11.5, 760, manual), 304);
  EXPECT_EQ(sheet_px_width(0.0, 760, manual), 608); // no width: as wide as the reference
  manual.zoom = 0.01F;                              // below the floor counts as 0.05
  // At the 0.05 floor, 608 * 0.05 = 30.4, which gives 30.
  EXPECT_EQ(sheet_px_width(23.0, 760, manual), 30);
  // 304 of 608 px is zoom 0.5; a width far past 8 times the reference stops at 8.
  EXPECT_FLOAT_EQ(fit_zoom_for_width(304, 23.0, 760, manual), 0.5F);
  EXPECT_FLOAT_EQ(fit_zoom_for_width(100000, 23.0, 760, manual), 8.0F);
  // 200 x 100 into 400 x 400 scales by 2 to 400 x 200; a zero width gives the 1 x 1 minimum;
  // 100000 x 1 into 10 x 10 would need a scale of 0.0001, but the 0.05 floor gives 5000 x 1.
  EXPECT_EQ(fit_size(200, 100, 400, 400), (PixelSize{400, 200}));
  EXPECT_EQ(fit_size(0, 100, 400, 400), (PixelSize{1, 1}));
  EXPECT_EQ(fit_size(100000, 1, 10, 10), (PixelSize{5000, 1})); // scale floor of 0.05
  manual.zoom = 1.0F;
  // Manual zoom: 304 px wide for 11.5 in, height 304 / 3 = 101.3, so 101; fit mode instead fills
  // the 760 px, so 760 / 3 gives 253.
  EXPECT_EQ(preview_image_size(300, 100, 11.5, 760, 500, manual), (PixelSize{304, 101}));
  EXPECT_EQ(preview_image_size(300, 100, 11.5, 760, 500, {}), (PixelSize{760, 253}));
}

TEST_F(SheetPreviewTest, EmptyStatesSayWhatToDoNext) {
  // An empty project shows a heading and a hint line taken from the UI text table.
  EXPECT_EQ(texts(preview.build_frame()),
            (std::vector<std::string>{"No jobs yet", ui_text(170, UiLanguage::English)}));
  add_file("a.png", 4, 4);
  EXPECT_EQ(texts(preview.build_frame()).at(0), "No nests yet");
  // A nest exists but none is current and nothing is selected, so the pane asks for a choice.
  new_named_nest_entry(project, "Empty");
  project.current_nest_id.clear();
  EXPECT_EQ(texts(preview.build_frame()).at(0), "No preview selected");
}

TEST_F(SheetPreviewTest, AFileWithCopiesShowsItsSyntheticSheet) {
  const std::string id = add_file("logo.png", 4, 3, 3).id;
  select(id);
  const PreviewFrame frame = preview.build_frame();
  ASSERT_EQ(pictures(frame).size(), 1U);
  const std::vector<std::string> captions = texts(frame);
  ASSERT_EQ(captions.size(), 1U);
  // The caption gives the name, the copy count and the synthetic sheet's 23.00 in width, then a
  // length that depends on the plan and ends in " in".
  EXPECT_EQ(captions[0].rfind("logo.png  |  x3  |  23.00 x ", 0), 0U) << captions[0];
  EXPECT_EQ(captions[0].substr(captions[0].size() - 3), " in");
  preview.build_frame();
  EXPECT_EQ(preview.synthetic_cache().step(), 960); // fit mode: 760 available

  // While its copies edit waits for the deferred refresh, the sheet is not shown.
  const std::set<std::string> pending{id};
  // The preview reads the set only through this pointer, so it is cleared before the set goes out
  // of scope.
  preview.set_pending_refresh_files(&pending);
  EXPECT_EQ(texts(preview.build_frame()), std::vector<std::string>{"Preview updating..."});
  preview.set_pending_refresh_files(nullptr);

  // The planner's error is shown over the whole pane.
  shell.job_settings.sheet_width_in = 2.0F;
  const PreviewFrame refused = preview.build_frame();
  EXPECT_TRUE(pictures(refused).empty());
  EXPECT_EQ(refused.steps.at(0).rect.left, 0);
  EXPECT_EQ(refused.steps.at(0).rect.right, 800);
}

TEST_F(SheetPreviewTest, TwoHundredCopiesShowOneLongSheetRenderedOnce) {
  select(add_file("square.png", 12, 12, 200).id);
  int rendered_heights = 0;
  // Three paints of the same long sheet must each draw one picture from the same cache.
  for (int paint = 0; paint < 3; ++paint) {
    const PreviewFrame frame = preview.build_frame();
    ASSERT_EQ(pictures(frame).size(), 1U);
    for (const PreviewDrawStep &step : frame.steps) {
      if (step.bitmap) {
        rendered_heights = step.bitmap->height;
      }
    }
  }
  // A sheet of 200 copies at 12 in is far too long to render at full height, so its bitmap stops
  // at kPreviewBitmapMaxRows rows, yet it still keeps more than 1000.
  EXPECT_LE(rendered_heights, kPreviewBitmapMaxRows);
  EXPECT_GT(rendered_heights, 1000);
  EXPECT_TRUE(preview.synthetic_cache().valid());
}

TEST_F(SheetPreviewTest, ASingleImageAsksForOneSharperDecodeAndKeepsItsThumbnailOnFailure) {
  FileEntry &file = add_file("photo.png", 8, 4);
  // 299.6 dpi is shown rounded, as 300 dpi.
  file.dpi = 299.6F;
  select(file.id);
  for (int paint = 0; paint < 3; ++paint) {
    const PreviewFrame frame = preview.build_frame();
    ASSERT_EQ(pictures(frame).size(), 1U);
    EXPECT_EQ(texts(frame).at(0), "photo.png  |  8.00 x 4.00 in  |  300 dpi  |  8.00 in");
  }
  // Three paints queue only one sharper decode.
  ASSERT_EQ(tasks.size(), 1U);
  tasks[0](); // the decoder fails: the file went away after its thumbnail
  // The failed decode comes back as a PreviewBitmapNotice; the preview keeps the thumbnail, asks
  // for one repaint and queues no retry, as the counts below check.
  shell.events.drain([this](UiEvent &event) {
    preview.on_preview_bitmap(*dynamic_cast<PreviewBitmapNotice *>(event.payload.get()));
  });
  for (int paint = 0; paint < 3; ++paint) {
    EXPECT_EQ(pictures(preview.build_frame()).size(), 1U); // still the thumbnail
  }
  EXPECT_EQ(tasks.size(), 1U);
  EXPECT_EQ(port.invalidations, 1);

  // With source_format 3, the caption shows PDF in place of the dpi.
  project.file_entries[0].source_format = 3;
  EXPECT_EQ(texts(preview.build_frame()).at(0), "photo.png  |  8.00 x 4.00 in  |  PDF  |  8.00 in");
}

TEST_F(SheetPreviewTest, NestSheetsAreTiledAndTheCurrentNestShowsOnlyItsOwn) {
  const std::string a = add_file("a.png", 5, 5).id;
  const std::string b = add_file("b.png", 5, 5).id;
  add_laid_out_nest("First", {a}, 10.0F);
  add_laid_out_nest("Second", {b}, 10.0F);
  // With no current nest, every nest's sheets are tiled: 2 nests x 2 sheets gives 4 pictures, and
  // the nest named Second is captioned first.
  project.current_nest_id.clear();
  PreviewFrame frame = preview.build_frame();
  EXPECT_EQ(pictures(frame).size(), 4U);
  EXPECT_EQ(texts(frame).at(0), "Second  #1  10.0 in");
  EXPECT_EQ(texts(frame).at(1), "23.0 x 10.0 in");

  // back() here is the nest named First, as its caption shows; only its own two sheets are drawn.
  project.current_nest_id = project.nest_entries.back().id;
  frame = preview.build_frame();
  EXPECT_EQ(pictures(frame).size(), 2U);
  EXPECT_EQ(texts(frame).at(0), "First  #1  10.0 in");

  // At zoom 1 in manual mode a sheet as wide as the default fills 80 % of the available width.
  preview.view().manual_zoom = true;
  preview.view().zoom = 1.0F;
  frame = preview.build_frame();
  // The same paint area the preview uses at 800 x 600 and 96 dpi gives the available width this
  // sheet's width is checked against.
  const PreviewPaintArea area = preview_paint_area(800, 600, 96);
  EXPECT_EQ(pictures(frame).at(0).right - pictures(frame).at(0).left,
            preview_round(area.available_width * 0.8));
}

TEST_F(SheetPreviewTest, ZoomStepsStopAtTheLimitsAndReportThePercentage) {
  const std::string a = add_file("a.png", 5, 5).id;
  add_laid_out_nest("N", {a}, 10.0F);
  // The first wheel step leaves fit mode, starting from the zoom on screen, and reports it once.
  preview.on_wheel(120); // from fit mode: starts at what is on screen
  EXPECT_TRUE(preview.view().manual_zoom);
  EXPECT_EQ(port.statuses.size(), 1U);
  preview.view().zoom = 7.0F;
  port.statuses.clear();
  // From 7.0 each step multiplies by 1.1: 7.7 reports 770 %, then 8.47 stops at 8 and reports 800
  // %; steps at the limit report nothing more.
  for (int step = 0; step < 10; ++step) {
    preview.on_wheel(120);
    EXPECT_LE(preview.view().zoom, 8.0F);
  }
  EXPECT_EQ(port.statuses, (std::vector<std::string>{"Preview zoom: 770%", "Preview zoom: 800%"}));
  // 1.1 * 1.1 = 1.21 shows as 121 %, and zooming out returns to 110 %.
  preview.view().zoom = 1.1F;
  EXPECT_TRUE(preview.run_zoom_command(MenuCommand::PreviewZoomIn));
  EXPECT_EQ(port.statuses.back(), "Preview zoom: 121%");
  EXPECT_TRUE(preview.run_zoom_command(MenuCommand::PreviewZoomOut));
  EXPECT_EQ(port.statuses.back(), "Preview zoom: 110%");
  // A command that is not a zoom command is left for others.
  EXPECT_FALSE(preview.run_zoom_command(MenuCommand::SendToRip));
  // At the 0.05 floor, zooming out changes nothing.
  preview.view().zoom = 0.05F;
  preview.on_wheel(-120);
  EXPECT_FLOAT_EQ(preview.view().zoom, 0.05F);
  preview.view().pan_x = 40;
  // Fit clears manual zoom and resets the horizontal pan.
  preview.run_zoom_command(MenuCommand::PreviewZoomFit);
  EXPECT_FALSE(preview.view().manual_zoom);
  EXPECT_EQ(preview.view().pan_x, 0);
  EXPECT_EQ(port.statuses.back(), "Preview fit to screen.");
}

TEST_F(SheetPreviewTest, TheFirstZoomStepStartsFromWhatFitModeShows) {
  const std::string a = add_file("a.png", 5, 5).id;
  add_laid_out_nest("N", {a}, 30.0F).layout.sheets.resize(1);
  const Rect fitted = pictures(preview.build_frame()).at(0);
  preview.preview_zoom_in();
  const Rect zoomed = pictures(preview.build_frame()).at(0);
  // The first manual step is 1.1 times the fitted width, within 1.5 px of rounding.
  const double expected = (fitted.right - fitted.left) * 1.1;
  EXPECT_NEAR(zoomed.right - zoomed.left, expected, 1.5);
}

TEST_F(SheetPreviewTest, PanningStartsOnlyWhenThereIsSomethingToMove) {
  const std::string a = add_file("a.png", 5, 5).id;
  add_laid_out_nest("N", {a}, 10.0F).layout.sheets.resize(1);
  // In fit mode everything is visible, so a press neither starts a drag nor takes the pointer.
  EXPECT_FALSE(preview.on_button_down({100, 100})); // fit mode, everything visible
  EXPECT_FALSE(preview.view().dragging);

  preview.view().manual_zoom = true;
  preview.view().zoom = 4.0F; // sheets far taller than the pane
  // The scroll limit is the content height less the 600 px pane.
  const std::int64_t limit = preview.preview_content_height() - 600;
  ASSERT_GT(limit, 0);
  ASSERT_TRUE(preview.on_button_down({400, 300}));
  EXPECT_TRUE(port.hand && port.captured);
  EXPECT_TRUE(preview.on_mouse_move({-5000, 300}));
  // Moving from x 400 to -5000 pans by -5400.
  EXPECT_EQ(preview.view().pan_x, -5400); // no horizontal limit
  // The vertical scroll is held between 0 and limit whichever way the drag overshoots.
  preview.on_mouse_move({400, 5000});     // dragging down scrolls up to the top
  EXPECT_EQ(preview.view().scroll_y, 0);
  preview.on_mouse_move({400, -1000000});
  EXPECT_EQ(preview.view().scroll_y, limit);
  preview.on_button_up();
  EXPECT_FALSE(preview.view().dragging || port.hand || port.captured);
}

TEST_F(SheetPreviewTest, ZoomingOutKeepsNestBitmapsAndZoomingInPastAStepRendersAgain) {
  const std::string a = add_file("a.png", 5, 5).id;
  NestEntry &nest = add_laid_out_nest("N", {a}, 10.0F);
  preview.view().manual_zoom = true;
  preview.view().zoom = 1.0F;
  preview.build_frame();
  const SharedBitmap first = nest.sheet_bitmaps.at(0);
  // A lower zoom reuses the same sharper bitmap (the same shared pointer); zoom 2.5 goes past it,
  // so a new bitmap is rendered at a 1600 px step.
  preview.view().zoom = 0.3F;
  preview.build_frame();
  EXPECT_EQ(nest.sheet_bitmaps.at(0), first);
  preview.view().zoom = 2.5F;
  preview.build_frame();
  EXPECT_NE(nest.sheet_bitmaps.at(0), first);
  EXPECT_EQ(nest.sheet_bitmap_steps_px.at(0), 1600);
}

} // namespace
} // namespace pelmo
