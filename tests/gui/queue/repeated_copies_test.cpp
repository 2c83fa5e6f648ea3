/*
 * Tests the print-size check and the repeated-copies sheet planner. ready_file builds a FileFacts
 * whose metadata is marked ready. Each test passes it, or a project FileEntry, with JobSettings to
 * plan_repeated_copies_sheet and then reads back the sheets, the unplaced items and the instance
 * refs. The tests pin the exact error strings, the printable-width tolerance, the sheet-length
 * floor, the cap of forty sheets, and how an instance id maps back to its source id.
 */
#include "gui/queue/repeated_copies.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// Defaults to one copy; the fixed id "f1" is the source id that the later ref checks expect.
FileFacts ready_file(float width, float height, std::int32_t copies = 1) {
  FileFacts file;
  file.id = "f1";
  file.path = "/art/a.png";
  file.name = "a.png";
  file.width_in = width;
  file.height_in = height;
  file.copies = copies;
  file.metadata_ready = true;
  return file;
}

TEST(FilePrintSize, EditedSizeWinsAndBadSizesAreInvalidMetadata) {
  FileFacts file = ready_file(4, 5);
  file.edited_width_in = 2;
  float w = 0;
  float h = 0;
  // Only the edited width is set, so the edited height of 0 falls back to the metadata height,
  // giving 2 x 5. A null error pointer is accepted on success.
  ASSERT_TRUE(file_print_size(file, &w, &h, nullptr));
  EXPECT_FLOAT_EQ(w, 2);
  EXPECT_FLOAT_EQ(h, 5);

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float edited_w, edited_h, meta_w, meta_h;
  };
  // Each case leaves a chosen dimension infinite, zero, negative or NaN, whether it comes from the
  // edited or the metadata size, and every case must give the same message.
  for (const Case c : {Case{inf, 0, 4, 5}, Case{0, inf, 4, 5}, Case{0, 0, 0, 5}, Case{0, 0, 4, -1},
                       Case{nan, 0, nan, 5}, Case{0, 0, 4, inf}}) {
    FileFacts bad = ready_file(c.meta_w, c.meta_h);
    bad.edited_width_in = c.edited_w;
    bad.edited_height_in = c.edited_h;
    std::string error;
    // Null size outputs are accepted on failure as well.
    EXPECT_FALSE(file_print_size(bad, nullptr, nullptr, &error));
    EXPECT_EQ(error, "File 'a.png' has invalid size metadata.");
  }

  // Sizes are valid here, so only the unset ready flag makes the call fail.
  FileFacts loading = ready_file(4, 5);
  loading.metadata_ready = false;
  std::string error;
  EXPECT_FALSE(file_print_size(loading, nullptr, nullptr, &error));
  EXPECT_EQ(error, "File 'a.png' is still loading metadata. Please wait.");
}

TEST(RepeatedCopiesSheet, WidthToleranceAndMarginErrors) {
  JobSettings settings;
  settings.sheet_width_in = 10;
  settings.sheet_margin_left_in = 1;
  settings.sheet_margin_right_in = -3; // negative margins count as 0
  NestingResult layout;
  std::string error;
  // Printable width is 10 - 1 - 0 = 9, so 9.00005 passes within the tolerance while 9.0002 fails,
  // and the error prints both values with six decimals.
  EXPECT_TRUE(plan_repeated_copies_sheet(ready_file(9.00005F, 1, 2), settings, layout, &error));
  EXPECT_FALSE(plan_repeated_copies_sheet(ready_file(9.0002F, 1, 2), settings, layout, &error));
  EXPECT_EQ(error, "File 'a.png' is wider than printable sheet area (9.000200 > 9.000000).");

  // Margins of 1 + 9 use the whole 10 in width.
  settings.sheet_margin_right_in = 9;
  EXPECT_FALSE(plan_repeated_copies_sheet(ready_file(1, 1, 2), settings, layout, &error));
  EXPECT_EQ(error, "Sheet margins leave no printable width.");
}

TEST(RepeatedCopiesSheet, SheetLengthNeverBelowHundredMetres) {
  JobSettings settings;
  settings.sheet_width_in = 10;
  settings.nesting_gap_in = 0;
  settings.max_length_in = 120;
  NestingResult layout;
  // max_length_in of 120 is far below three 1000 in copies, yet the planner still uses a single
  // sheet.
  ASSERT_TRUE(plan_repeated_copies_sheet(ready_file(10, 1000, 3), settings, layout, nullptr));
  ASSERT_EQ(layout.sheets.size(), 1U); // three 1000 in copies fit one 3937 in sheet
  EXPECT_TRUE(layout.unplaced.empty());

  settings.max_length_in = 5000;
  // Five copies total exactly the 5000 in limit and still share one sheet.
  ASSERT_TRUE(plan_repeated_copies_sheet(ready_file(10, 1000, 5), settings, layout, nullptr));
  EXPECT_EQ(layout.sheets.size(), 1U);
}

TEST(RepeatedCopiesSheet, CopiesBeyondFortySheetsStayUnplacedWithTheirSource) {
  JobSettings settings;
  settings.sheet_width_in = 10;
  settings.nesting_gap_in = 0;
  NestingResult layout;
  // Each 3000 in copy takes its own sheet, as the 40 placed refs show, so planning stops at 40
  // sheets and the remaining 5 copies go to unplaced.
  ASSERT_TRUE(plan_repeated_copies_sheet(ready_file(10, 3000, 45), settings, layout, nullptr));
  EXPECT_EQ(layout.sheets.size(), 40U);
  EXPECT_EQ(layout.unplaced.size(), 5U);
  const auto placed = placed_instance_refs(layout);
  const auto unplaced = unplaced_instance_refs(layout);
  ASSERT_EQ(placed.size(), 40U);
  ASSERT_EQ(unplaced.size(), 5U);
  for (const InstanceRef &ref : placed) {
    EXPECT_EQ(ref.source_id, "f1");
  }
  // Unplaced refs keep the source id just as placed ones do.
  EXPECT_EQ(unplaced.front().source_id, "f1");
}

TEST(RepeatedCopiesSheet, ProjectFileEntryGivesTheSameLayout) {
  FileEntry entry;
  entry.id = "f1";
  entry.path = "/art/a.png";
  entry.name = "a.png";
  entry.width_in = 3;
  entry.height_in = 2;
  // An infinite override height is rejected like a bad edited size.
  entry.override_height_in = std::numeric_limits<float>::infinity();
  entry.copies = 4;
  entry.metadata_ready = true;
  JobSettings settings;
  NestingResult from_entry;
  std::string error;
  EXPECT_FALSE(plan_repeated_copies_sheet(entry, settings, from_entry, &error));
  EXPECT_EQ(error, "File 'a.png' has invalid size metadata.");
  entry.override_height_in = 0;
  NestingResult from_facts;
  ASSERT_TRUE(plan_repeated_copies_sheet(entry, settings, from_entry, nullptr));
  // The FileEntry overload and the file_facts conversion must place identical refs, four here for
  // four copies.
  ASSERT_TRUE(plan_repeated_copies_sheet(file_facts(entry), settings, from_facts, nullptr));
  EXPECT_EQ(placed_instance_refs(from_entry), placed_instance_refs(from_facts));
  EXPECT_EQ(placed_instance_refs(from_entry).size(), 4U);
}

TEST(InstanceRefs, SourceFromIdWhenEmpty) {
  struct Case {
    const char *id, *source, *expected;
  };
  // A trailing "_<digits>" is stripped once ("f12_3_4" becomes "f12_3"). "f7_", "f7_a1" and "f7"
  // stay whole because their suffix is missing or not all digits, and a non-empty source always
  // wins.
  for (const Case c : {Case{"f3_2", "", "f3"}, Case{"f7_12", "", "f7"}, Case{"f7_", "", "f7_"},
                       Case{"f7_a1", "", "f7_a1"}, Case{"f7", "", "f7"},
                       Case{"f12_3_4", "", "f12_3"}, Case{"f3_2", "f9", "f9"}}) {
    EXPECT_EQ(instance_source_id(c.id, c.source), c.expected) << c.id;
  }
}

} // namespace
} // namespace pelmo
