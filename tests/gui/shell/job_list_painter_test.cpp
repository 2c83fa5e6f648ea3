/*
 * Paints the job list through paint_job_list onto an off-screen ImageCanvas, then checks single
 * pixels, ink extents and timers against what a ListHarness set up. Colours are compared on red,
 * green and blue only, and each failing check names the pixel and both colours. Some tests also
 * write the canvas as a PNG to the test temp folder. ink_columns measures how wide a piece of text
 * came out, so a count or a size can be compared with the same text drawn with room to spare.
 */
#include <gtest/gtest.h>

#include "gui/shell/job_list_painter.h"
#include "job_list_fixture.h"
#include "platform/canvas/image_canvas.h"

namespace pelmo {
namespace {

using platform::Colour;
using test::ListHarness;

bool same_colour(Colour a, Colour b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

::testing::AssertionResult pixel_is(const platform::ImageCanvas &canvas, int x, int y,
                                    Colour expected) {
  const Colour got = canvas.pixel(x, y);
  if (same_colour(got, expected)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is " << int(got.red) << "," << int(got.green) << ","
         << int(got.blue) << " not " << int(expected.red) << "," << int(expected.green) << ","
         << int(expected.blue);
}

TEST(JobListPainting, SelectionUnplacedPlaceholderThumbnailAndProgress) {
  ListHarness h(300, 400);
  h.add_ready(3);
  const std::string nest = h.make_nest({"f1"});
  // Two unplaced pieces from f1 give its member row the unplaced background.
  find_nest_entry(h.project, nest)->layout.unplaced = {{"f1_1", "f1", "", 9, 9, "too wide"},
                                                       {"f1_2", "f1", "", 9, 9, "too wide"}};
  h.list.add_file_entries({"/jobs/loading.png"}); // f5: no metadata yet
  FileEntry *f2 = find_file_entry(h.project, "f2");
  f2->thumbnail_ready = true;
  f2->thumbnail = std::make_shared<const PreviewBitmap>(
      PreviewBitmap{2, 2, std::vector<std::uint32_t>(4, 0xFFFF0000u)});
  h.project.selected_ids = {"f3"};
  // The nest runs at 50 %. Two jobs name f5, at 0.5 and at -4.0, and the row still shows the small
  // bar.
  h.services.jobs = {{nest, {}, 50.0}, {{}, {"f5"}, 0.5}, {{}, {"f5"}, -4.0}};
  // The entries above were changed directly, so the rows are marked for rebuilding before
  // painting.
  h.project.rows_dirty = true;

  platform::ImageCanvas canvas(300, 400, 96);
  JobListPaintInput input;
  input.jobs = h.services.jobs;
  paint_job_list(canvas, h.list, input);
  canvas.write_png(std::string(::testing::TempDir()) + "job_list_painting.png");

  // Rows: nest 0..62, member f1 62..112, gap, f2 118..176, f3 176..234, f5 234..292.
  EXPECT_TRUE(pixel_is(canvas, 100, 3, {0x1F, 0x46, 0x65}));   // the nest's progress at 50 %
  EXPECT_TRUE(pixel_is(canvas, 250, 3, {0x18, 0x1D, 0x21}));   // and the rest of its row
  EXPECT_TRUE(pixel_is(canvas, 1, 30, {0x4D, 0xA3, 0xFF}));    // the nest's colour bar
  EXPECT_TRUE(pixel_is(canvas, 150, 65, {0x3D, 0x22, 0x25}));  // unplaced member background
  EXPECT_TRUE(pixel_is(canvas, 1, 180, {0x4D, 0xA3, 0xFF}));   // f3's selection bar at x = 0
  EXPECT_TRUE(pixel_is(canvas, 150, 180, {0x3A, 0x45, 0x59})); // selected row
  EXPECT_TRUE(pixel_is(canvas, 8, 246, {0x2A, 0x2F, 0x33}));   // f5's placeholder box
  // 0.5 % of a 300-pixel row is 1.5 pixels, so the bar is widened to its 2-pixel minimum: x = 1 is
  // bar and x = 2 is row colour.
  EXPECT_TRUE(pixel_is(canvas, 1, 240, {0x21, 0x4D, 0x77}));   // 0.5 %: the 2-pixel minimum
  EXPECT_TRUE(pixel_is(canvas, 2, 240, {0x1E, 0x23, 0x27}));
  EXPECT_TRUE(pixel_is(canvas, 25, 147, {0xFF, 0x00, 0x00}));  // f2's thumbnail, fitted
  EXPECT_TRUE(pixel_is(canvas, 150, 115, {0x40, 0x46, 0x4D})); // the divider in the gap
}

TEST(JobListPainting, InfoLinesAndTheNestWords) {
  FileEntry entry;
  entry.id = "f1";
  const auto info = [&](const NestEntry *nest = nullptr) {
    return file_row_info_text(entry, nest, "in", UiLanguage::English);
  };
  // The info line follows the entry's state: no metadata yet, then metadata without a size, then
  // the size in the given units token.
  EXPECT_EQ(info().text, "metadata loading...");
  entry.metadata_ready = true;
  EXPECT_EQ(info().text, "preview pending...");
  entry.width_in = 2.0F;
  entry.height_in = 1.0F;
  EXPECT_EQ(info().text, "2.00 x 1.00 in");
  entry.override_width_in = 10.0F;
  entry.override_height_in = 5.0F;
  // The override wins over the read size: 10 x 5 in becomes 254 x 127 mm at 25.4 mm to the inch.
  EXPECT_EQ(file_row_info_text(entry, nullptr, "mm", UiLanguage::English).text,
            "254.00 x 127.00 mm");
  entry.warnings = {"reduced"};
  EXPECT_TRUE(info().warning);
  EXPECT_EQ(info().text, "Warning: reduced");
  NestEntry nest;
  nest.layout.unplaced = {{"f1_1", "f1", "", 9, 9, "wider than the sheet"},
                          {"f1_2", "f1", "", 9, 9, "wider than the sheet"}};
  // Unplaced pieces in the given nest win over the warning. Both f1 pieces count, and the line is
  // marked as an error.
  EXPECT_EQ(info(&nest).text, "Unplaced (2x): wider than the sheet");
  EXPECT_TRUE(info(&nest).error);
  // An unknown units token falls back to inches.
  EXPECT_EQ(format_size_in_display_units(1, 2, "bogus", 1), "1.0 x 2.0 in");
}

TEST(JobListPainting, HelpersDrawWhatTheyAreAsked) {
  platform::ImageCanvas canvas(40, 20, 96);
  canvas.fill_rect({0, 0, 40, 20}, {0, 0, 0});
  draw_checkerboard(canvas, {2, 2, 14, 10}, 4);
  EXPECT_TRUE(pixel_is(canvas, 2, 2, {190, 190, 190})); // cell (0, 0) even
  EXPECT_TRUE(pixel_is(canvas, 4, 2, {220, 220, 220}));
  EXPECT_TRUE(pixel_is(canvas, 4, 4, {190, 190, 190}));
  // Pixels outside {2, 2, 14, 10} stay black; x = 14 is outside because the right edge is
  // exclusive.
  EXPECT_TRUE(pixel_is(canvas, 1, 1, {0, 0, 0})); // clipped to the rectangle
  EXPECT_TRUE(pixel_is(canvas, 14, 5, {0, 0, 0}));
  draw_checkerboard(canvas, {20, 0, 30, 10}, 0); // nothing for a cell below 1
  EXPECT_TRUE(pixel_is(canvas, 21, 1, {0, 0, 0}));

  JobListRow row;
  row.id = "f2";
  // A job counts for a file row only when it lists the file among its files, not when the id sits
  // in the nest field. For one file named by jobs at 40 and 140, the result is 100.
  EXPECT_FALSE(row_progress(row, {{"f2", {}, 40.0}}));
  EXPECT_EQ(row_progress(row, {{{}, {"f2"}, 40.0}, {{}, {"f2"}, 140.0}}), 100.0);
  row.kind = JobListRowKind::Nest;
  // A nest row whose job reports NaN gets 0 rather than NaN.
  EXPECT_EQ(row_progress(row, {{"f2", {}, std::nan("")}}), 0.0);

  canvas.fill_rect({0, 0, 40, 20}, {0, 0, 0});
  // Half of 40 pixels: the bar fills x = 0 to 19, its end marker sits at x = 19, and x = 20 is
  // left untouched.
  draw_progress_bar(canvas, {0, 0, 40, 20}, 50.0, true, false, 96);
  EXPECT_TRUE(pixel_is(canvas, 10, 10, {0x31, 0x58, 0x80}));
  EXPECT_TRUE(pixel_is(canvas, 19, 10, {0x4D, 0xA3, 0xFF})); // the marker at the end
  EXPECT_TRUE(pixel_is(canvas, 19, 2, {0x31, 0x58, 0x80}));  // not within 4 of the edges
  EXPECT_TRUE(pixel_is(canvas, 20, 10, {0, 0, 0}));
}

// The first and last column inside `rect` with a pixel other than `background`; {-1, -1} if none.
std::pair<int, int> ink_columns(const platform::ImageCanvas &canvas, const Rect &rect,
                                Colour background) {
  // Each column is scanned top to bottom and left at its first ink pixel. The pair keeps the first
  // such column and the last one seen.
  std::pair<int, int> ink{-1, -1};
  for (int x = rect.left; x < rect.right; ++x) {
    for (int y = rect.top; y < rect.bottom; ++y) {
      if (!same_colour(canvas.pixel(x, y), background)) {
        ink = {ink.first < 0 ? x : ink.first, x};
        break;
      }
    }
  }
  return ink;
}

TEST(JobListPainting, ThreeDigitCopiesAreDrawnWholeBetweenTheStepperButtons) {
  const Colour row_colour{0x1E, 0x23, 0x27};
  for (const int copies : {150, 999}) {
    SCOPED_TRACE(copies);
    ListHarness h(300, 200);
    h.add_ready(1);
    find_file_entry(h.project, "f1")->copies = copies;
    platform::ImageCanvas canvas(300, 200, 96);
    paint_job_list(canvas, h.list, {});
    canvas.write_png(std::string(::testing::TempDir()) + "job_list_copies.png");

    // The count drawn on a wide canvas, in the same font, colour and background, gives its full
    // ink width to compare against.
    platform::ImageCanvas alone(200, 40, 96);
    alone.fill_rect({0, 0, 200, 40}, row_colour);
    alone.draw_text(std::to_string(copies), {0, 0, 200, 40}, platform::FontRole::UiSemibold,
                    {0xE7, 0xEE, 0xFC}, platform::kTextCentre | platform::kTextVCentre);
    const auto whole = ink_columns(alone, {0, 0, 200, 40}, row_colour);
    ASSERT_GE(whole.first, 0);

    // Between the minus and plus cells, with a clear pixel either side.
    const FileRowGeometry g = h.file_geometry("f1");
    const Rect between{g.minus.right + 1, g.count.top, g.plus.left - 1, g.count.bottom};
    const auto drawn = ink_columns(canvas, between, row_colour);
    EXPECT_GT(drawn.first, between.left);
    EXPECT_LT(drawn.second, between.right - 1);
    // Equal widths mean the painted number was not clipped by its cell.
    EXPECT_EQ(drawn.second - drawn.first, whole.second - whole.first);
    // The plus cell keeps its place and the name column ends before the stepper.
    EXPECT_EQ(g.plus.right, 300 - 34);
    EXPECT_LE(g.text.right, g.minus.left - 8);
  }
}

TEST(JobListPainting, AMillimetreSizeFitsTheSideBarWhole) {
  const Colour row_colour{0x1E, 0x23, 0x27};
  const int width = 300; // the 310-px side bar less its scrollbar
  ListHarness h(width, 200);
  h.add_ready(1);
  FileEntry *entry = find_file_entry(h.project, "f1");
  entry->width_in = 3.0F;
  entry->height_in = 2.0F;
  entry->copies = 999;
  platform::ImageCanvas canvas(width, 200, 96);
  JobListPaintInput input;
  input.units_token = "mm";
  paint_job_list(canvas, h.list, input);
  canvas.write_png(std::string(::testing::TempDir()) + "job_list_millimetres.png");

  // The same text drawn with room to spare; the lower half of the info line must match it.
  const FileRowGeometry g = h.file_geometry("f1");
  const std::string text = file_row_info_text(*entry, nullptr, "mm", UiLanguage::English).text;
  // 3 x 2 in at 25.4 mm to the inch.
  ASSERT_EQ(text, "76.20 x 50.80 mm");
  platform::ImageCanvas whole(1000, 200, 96);
  whole.fill_rect({0, 0, 1000, 200}, row_colour);
  whole.draw_text(text, {g.text.left, 28, 1000, 55}, platform::FontRole::Large, {0xA8, 0xB6, 0xD6},
                  platform::kTextVCentre);
  // Rows 39 to 55 of the info line are compared only up to the trash button's left edge, where the
  // text must already have ended.
  const Rect band{g.text.left, 39, 1000, 55};
  EXPECT_EQ(ink_columns(canvas, {band.left, band.top, g.trash.left, band.bottom}, row_colour),
            ink_columns(whole, band, row_colour));
}

TEST(JobListPainting, LongNamesScrollOnlyWhileHoveredOrSelected) {
  ListHarness h(300, 200);
  h.list.add_file_entries({"/jobs/a very long artwork name that cannot fit the column.png"});
  platform::ImageCanvas canvas(300, 200, 96);
  paint_job_list(canvas, h.list, {});
  // Timer 1002 runs only while the long name is selected, and each paint turns it on or off.
  EXPECT_FALSE(h.port.timers[1002]);
  h.project.selected_ids = {"f1"};
  paint_job_list(canvas, h.list, {});
  EXPECT_TRUE(h.port.timers[1002]);
  h.project.selected_ids.clear();
  paint_job_list(canvas, h.list, {});
  EXPECT_FALSE(h.port.timers[1002]);
}

TEST(JobListPainting, TheDragOverlayStaysInsideTheList) {
  ListHarness h(300, 200);
  h.add_ready(2);
  const Point start = h.text_point("f1");
  h.list.on_button_down(start, {});
  // Moving to the list's bottom-right pixel passes the drag threshold and carries the overlay into
  // the corner.
  h.list.on_mouse_move({299, 199}, true);
  ASSERT_TRUE(h.list.list().dragging);
  platform::ImageCanvas canvas(300, 200, 96);
  paint_job_list(canvas, h.list, {});
  // The 168 x 22 box ends 2 pixels inside the right and bottom edges.
  EXPECT_TRUE(pixel_is(canvas, 297, 197, {0x4D, 0xA3, 0xFF}));
  EXPECT_TRUE(pixel_is(canvas, 298, 198, {0x18, 0x1D, 0x21}));
  // The box's top-left corner: 298 - 168 = 130 and 198 - 22 = 176.
  EXPECT_TRUE(pixel_is(canvas, 130, 176, {0x4D, 0xA3, 0xFF}));
}

} // namespace
} // namespace pelmo
