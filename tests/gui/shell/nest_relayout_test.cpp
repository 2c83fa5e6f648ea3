/*
 * Tests for NestRelayout::relayout_nest, which turns a nest's member files into sheets and reports
 * through two callbacks: log lines and a status text. The fixture builds a project from file
 * entries, groups them into a nest, then calls refresh as often as each test needs. Across calls
 * the relayout object remembers the last reason it logged, so the tests check which messages
 * repeat and which are logged only once. A render callback runs only when a layout is made, so the
 * tests can tell whether bitmaps were rebuilt or cleared.
 */
#include "gui/shell/nest_relayout.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// Project, defaults and relayout live for the whole test, so state that relayout keeps between
// refresh calls carries over from one call to the next.
struct NestRelayoutTest : ::testing::Test {
  ProjectState project;
  JobSettings defaults;
  NestRelayout relayout;
  std::vector<std::string> log;
  std::vector<std::string> statuses;
  int renders = 0;

  // The returned reference points into project.file_entries and stays valid only until the next
  // push_back into that vector.
  FileEntry &add_file(const std::string &name, float width, float height, bool ready = true,
                      std::int32_t copies = 1) {
    FileEntry entry;
    entry.id = next_entry_id(project);
    entry.name = name;
    entry.path = "/art/" + name;
    entry.width_in = width;
    entry.height_in = height;
    entry.metadata_ready = ready;
    entry.copies = copies;
    project.file_entries.push_back(entry);
    return project.file_entries.back();
  }

  // Members are matched by file name against the current list; a name with no entry adds nothing,
  // so an empty list gives a nest with no members.
  NestEntry &nest_of(const std::vector<std::string> &names) {
    NestEntry &nest = new_named_nest_entry(project, "N");
    for (const std::string &name : names) {
      for (const FileEntry &file : project.file_entries) {
        if (file.name == name) {
          nest.member_ids.push_back(file.id);
        }
      }
    }
    return nest;
  }

  // The render callback counts its calls and gives the nest one bitmap per sheet, so a test can
  // tell a fresh render from bitmaps that were cleared.
  void refresh(NestEntry &nest) {
    relayout.relayout_nest(project, nest, defaults,
                           {[this](const std::string &line) { log.push_back(line); },
                            [this](const std::string &text) { statuses.push_back(text); }},
                           [this](NestEntry &n) {
                             ++renders;
                             n.sheet_bitmaps.assign(n.layout.sheets.size(),
                                                    std::make_shared<PreviewBitmap>());
                           });
  }
};

TEST_F(NestRelayoutTest, WaitingMembersAreReportedOnceThenTheLayoutIsMade) {
  add_file("a.png", 2, 2, false);
  add_file("b.png", 2, 2, false);
  add_file("c.png", 2, 2, false);
  NestEntry &nest = nest_of({"a.png", "b.png", "c.png"});
  // Three refreshes with the same waiting reason log it once but set the status each time.
  for (int i = 0; i < 3; ++i) {
    refresh(nest);
  }
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[INFO] Nest 'N' waiting for metadata: a.png, b.png, c.png."}));
  EXPECT_EQ(statuses.back(), "Nest 'N' is not ready: waiting for metadata: a.png, b.png, c.png.");
  EXPECT_TRUE(nest.layout.sheets.empty());
  EXPECT_EQ(renders, 0);

  // Once every member is ready the reason changes, so the "metadata is ready" line is logged and
  // one render follows.
  for (FileEntry &file : project.file_entries) {
    file.metadata_ready = true;
  }
  refresh(nest);
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[1], "[OK] Nest 'N': metadata is ready.");
  EXPECT_EQ(nest.layout.sheets.size(), 1U);
  EXPECT_EQ(renders, 1);
  EXPECT_TRUE(relayout.not_ready_reasons().empty());
}

// bad.png is ready but has width 0; the five other files are still waiting, and waiting wins as
// the reason shown.
TEST_F(NestRelayoutTest, ReasonsNameThreeMembersAndPreferWaitingOverInvalid) {
  add_file("bad.png", 0, 4);
  for (const char *name : {"1.png", "2.png", "3.png", "4.png", "5.png"}) {
    add_file(name, 2, 2, false);
  }
  NestEntry &nest = nest_of({"bad.png", "1.png", "2.png", "3.png", "4.png", "5.png"});
  // A stale bitmap is put in first to show that a not-ready nest drops its bitmaps.
  nest.sheet_bitmaps.push_back(std::make_shared<PreviewBitmap>());
  refresh(nest);
  // Only the first three waiting names are listed; the other two of the five are shown as a count.
  EXPECT_EQ(log.back(), "[INFO] Nest 'N' waiting for metadata: 1.png, 2.png, 3.png +2 more.");
  EXPECT_TRUE(nest.sheet_bitmaps.empty());

  for (FileEntry &file : project.file_entries) {
    file.metadata_ready = true;
  }
  refresh(nest); // the reason changed, so it is logged again
  EXPECT_EQ(log.back(), "[INFO] Nest 'N' invalid size metadata: bad.png.");
  EXPECT_EQ(statuses.back(), "Nest 'N' is not ready: invalid size metadata: bad.png.");
}

TEST_F(NestRelayoutTest, SizeOverridesReplaceTheMetadataSize) {
  FileEntry &file = add_file("a.png", 10, 3);
  // The override width of 5 replaces the metadata width of 10; the placement may be rotated, so
  // the test reads whichever side holds the width.
  file.override_width_in = 5;
  NestEntry &nest = nest_of({"a.png"});
  refresh(nest);
  ASSERT_EQ(nest.layout.sheets.size(), 1U);
  const NestingLayout::Placement &p = nest.layout.sheets[0].placements.at(0);
  EXPECT_FLOAT_EQ(p.rotated ? p.height_in : p.width_in, 5.0F);
}

TEST_F(NestRelayoutTest, MarginsWithoutPrintableWidthWarnOnEveryRefresh) {
  add_file("a.png", 2, 2);
  NestEntry &nest = nest_of({"a.png"});
  // Margins of 6 and 4 on a 10 inch sheet leave 10 - 6 - 4 = 0 inches, which counts as no
  // printable width.
  defaults.sheet_width_in = 10;
  defaults.sheet_margin_left_in = 6;
  defaults.sheet_margin_right_in = 4;
  refresh(nest);
  refresh(nest);
  // Unlike the waiting reason, this warning is logged again on every refresh.
  EXPECT_EQ(log, (std::vector<std::string>(
                     2, "[WARN] Nest 'N': left/right margins leave no printable width.")));
  EXPECT_EQ(statuses,
            (std::vector<std::string>(2, "Nest 'N': invalid margins (no printable width).")));
  EXPECT_TRUE(nest.layout.sheets.empty());

  // Negative margins count as nothing: the whole 10 inches are printable.
  defaults.sheet_margin_left_in = -6;
  defaults.sheet_margin_right_in = -4;
  // A 10 inch item then fills the whole 10 inch printable width exactly and is placed.
  project.file_entries[0].width_in = 10;
  refresh(nest);
  EXPECT_EQ(nest.layout.sheets.size(), 1U);
  EXPECT_TRUE(nest.layout.unplaced.empty());
}

TEST_F(NestRelayoutTest, UnplacedItemsAreReportedOncePerChangeOfTheirCount) {
  defaults.sheet_width_in = 10;
  defaults.sheet_margin_left_in = 0;
  defaults.sheet_margin_right_in = 0;
  add_file("small.png", 2, 2);
  // At 12 x 11 the item is wider than the 10 inch sheet whichever way it is turned, so both of its
  // copies stay unplaced while small.png is placed.
  FileEntry &wide = add_file("wide.png", 12, 11, true, 2);
  const std::string wide_id = wide.id;
  NestEntry &nest = nest_of({"small.png", "wide.png"});
  refresh(nest);
  ASSERT_EQ(nest.layout.unplaced.size(), 2U);
  // Three lines: the count of unplaced items (2), one line per file with its copy count, and the
  // count of distinct unplaced files (1).
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0], "[WARN] Nest 'N': 2 item(s) could not be placed.");
  EXPECT_EQ(log[1], "  - wide.png (2x): " + nest.layout.unplaced[0].reason);
  EXPECT_EQ(log[2], "[WARN] Unplaced files: 1");
  EXPECT_EQ(statuses.back(), "Nest 'N': 2 unplaced item(s).");

  statuses.clear();
  // The unplaced count is unchanged, so nothing new is logged, but the status is still set.
  refresh(nest);
  EXPECT_EQ(log.size(), 3U);
  EXPECT_EQ(statuses, std::vector<std::string>{"Nest 'N': 2 unplaced item(s)."});

  // A width of 4 lets both copies fit, so the count changes and the all-placed line is logged.
  find_file_entry(project, wide_id)->override_width_in = 4;
  refresh(nest);
  EXPECT_EQ(log.back(), "[OK] Nest 'N': all items are placed.");
  EXPECT_TRUE(nest.layout.unplaced.empty());
}

TEST_F(NestRelayoutTest, ANestWithoutMembersInTheListHasAnEmptyLayout) {
  NestEntry &nest = nest_of({});
  // The only member id matches no file entry, so the earlier sheets and bitmaps must be cleared
  // without any log or status.
  nest.member_ids = {"gone"};
  nest.layout.sheets.resize(2);
  nest.sheet_bitmaps.resize(2);
  refresh(nest);
  EXPECT_TRUE(nest.layout.sheets.empty());
  EXPECT_TRUE(nest.sheet_bitmaps.empty());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(statuses.empty());
}

TEST_F(NestRelayoutTest, TheNestOverrideShapesItsSheets) {
  add_file("a.png", 8, 7);
  NestEntry &nest = nest_of({"a.png"});
  JobSettingsOverride narrow;
  // The nest's own sheet width of 6 is below both sides of the 8 x 7 file, so it cannot be placed,
  // even though the defaults allow a wider sheet.
  narrow.sheet_width_in = 6.0F;
  nest.job_settings_override = narrow;
  refresh(nest);
  EXPECT_EQ(nest.layout.unplaced.size(), 1U);
  // The single unplaced file has one copy, so its grouped count is 1.
  EXPECT_EQ(count_unplaced_instances(nest.layout).begin()->second.count, 1);
}

} // namespace
} // namespace pelmo
