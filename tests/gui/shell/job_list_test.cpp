/*
 * Tests the job list's project model and JobListController through ListHarness: adding files and
 * archives, applying load results, removing files and nests, building rows, selection, dragging,
 * nest commands, copies editing and scrolling. Background work never runs on its own. A test
 * either drops the queued tasks, or runs them and then drains the shell's event queue into
 * handle_event, the path a real load result takes back to the list. At 96 DPI a nest row is 62
 * pixels, a member row 50, a loose file row 58, and the gap before the loose files 6.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "image/pdf_render_worker.h"
#include "job_list_fixture.h"
#include "support/dead_share.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::ListHarness;

// Builds a set from string literals, so expected selections read as plain lists.
std::set<std::string> ids_of(std::initializer_list<const char *> ids) {
  return {ids.begin(), ids.end()};
}

TEST(ProjectModel, NewEntriesTakeIdsNamesAndCopiesInOrder) {
  ListHarness h;
  h.shell.rip_settings.filename_copies.enabled = true;
  // Ids come from one counter shared with nests, and the same path given twice makes two entries.
  // With filename copies enabled, "copies 7" in a name sets that entry's copies.
  const std::vector<std::string> ids =
      h.list.add_file_entries({"/jobs/a.png", "/jobs/a.png", "/jobs/x\\y copies 7.png"});
  EXPECT_EQ(ids, (std::vector<std::string>{"f1", "f2", "f3"}));
  ASSERT_EQ(h.project.file_entries.size(), 3u);
  EXPECT_EQ(h.project.file_entries[0].name, "a.png");
  EXPECT_EQ(h.project.file_entries[2].name, "x\\y copies 7.png"); // a backslash is a character
  EXPECT_EQ(h.project.file_entries[0].copies, 1);
  EXPECT_EQ(h.project.file_entries[2].copies, 7);
  EXPECT_EQ(h.tasks.size(), 3u); // one metadata task each
  EXPECT_EQ(h.port.statuses.back(), "3 file(s)");

  // The counter has reached 4, so the first nest's id is f4, while its name counts nests from 1.
  NestEntry &first = new_nest_entry(h.project);
  EXPECT_EQ(first.id, "f4");
  EXPECT_EQ(first.name, "Nest 1");
  EXPECT_FALSE(first.expanded);
  new_nest_entry(h.project);
  EXPECT_EQ(h.project.nest_entries.front().name, "Nest 2"); // newest first
  // The newest nest becomes current.
  EXPECT_EQ(h.project.current_nest_id, "f5");
  EXPECT_EQ(h.list.add_file_entries({"/jobs/b.png"}).front(), "f6");
}

TEST(ProjectModel, AddFilesFiltersListEveryReadableFormat) {
  const std::vector<AddFilesFilter> &filters = add_files_filters();
  ASSERT_EQ(filters.size(), 5u);
  EXPECT_EQ(filters[0].label,
            "Image/Archive Files (*.tif;*.tiff;*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.pdf;*.zip)");
  EXPECT_EQ(filters[1].label, "Image Files (*.tif;*.tiff;*.png;*.jpg;*.jpeg;*.bmp;*.webp;*.pdf)");
  // tif, tiff, png, jpg, jpeg, bmp, webp and pdf: the first filter's list without zip.
  EXPECT_EQ(filters[1].extensions.size(), 8u);
  EXPECT_EQ(filters[2].label, "PDF Files (*.pdf)");
  EXPECT_EQ(filters[3].label, "ZIP Archives (*.zip)");
  EXPECT_EQ(filters[4].label, "All Files");
  EXPECT_TRUE(filters[4].extensions.empty());
}

TEST(ProjectModel, ImagesAreAddedFirstThenEachArchive) {
  ListHarness h;
  // ZIP matches in any case but only as an extension, so /in/zip/c becomes an image entry named c.
  // The empty path adds nothing.
  h.list.add_paths({"/in/one.ZIP", "/in/a.tif", "", "/in/two.zip", "/in/b.pdf", "/in/zip/c"});
  EXPECT_EQ(h.services.zips, (std::vector<std::string>{"/in/one.ZIP", "/in/two.zip"}));
  ASSERT_EQ(h.project.file_entries.size(), 3u);
  EXPECT_EQ(h.project.file_entries[2].name, "c");
}

TEST(ProjectModel, LoadResultsFillEntriesOrRemoveThem) {
  ListHarness h;
  const std::vector<std::string> ids = h.list.add_file_entries({"/a.png", "/b.png", "/c.png"});
  const std::string nest = h.make_nest({"f3"});
  h.tasks.clear();

  // A negative width together with an error is a failed read: the entry goes away and the error is
  // logged.
  FileLoadResult failed;
  failed.id = "f1";
  failed.width_in = -1.0F;
  failed.error = "Cannot identify image format";
  h.list.apply_file_load_result(failed);
  EXPECT_EQ(find_file_entry(h.project, "f1"), nullptr);
  EXPECT_EQ(h.port.log_lines.back(), "Error reading file: Cannot identify image format");
  EXPECT_TRUE(h.services.finalized.empty()); // unreadable files leave their sources alone

  // An all-default result neither marks the entry as read nor queues a thumbnail.
  FileLoadResult zero;
  zero.id = "f2";
  h.list.apply_file_load_result(zero);
  EXPECT_FALSE(find_file_entry(h.project, "f2")->metadata_ready);
  EXPECT_TRUE(h.tasks.empty());

  h.services.relayouts.clear();
  FileLoadResult meta;
  meta.id = "f3";
  meta.width_in = 4.0F;
  meta.height_in = 3.0F;
  meta.dpi = 150.0F;
  meta.warnings = {"16-bit samples reduced"};
  h.list.apply_file_load_result(meta);
  const FileEntry *f3 = find_file_entry(h.project, "f3");
  EXPECT_TRUE(f3->metadata_ready);
  EXPECT_EQ(f3->width_in, 4.0F);
  // Once f3's size arrives, only the nest holding f3 is laid out again.
  EXPECT_EQ(h.services.relayouts, (std::vector<std::string>{nest}));
  EXPECT_EQ(h.port.log_lines.back(), "[WARN] c.png: 16-bit samples reduced");
  EXPECT_EQ(h.port.statuses.back(), "Warning: c.png: 16-bit samples reduced");
  // A sized file asks for its thumbnail, so one task is queued.
  EXPECT_TRUE(f3->thumbnail_pending);
  EXPECT_EQ(h.tasks.size(), 1u);

  // A failed thumbnail ends the wait, keeps the size and asks for no other.
  FileLoadResult no_thumb;
  no_thumb.id = "f3";
  no_thumb.thumbnail_answer = true;
  no_thumb.error = "Thumbnail source too large for safe full decode";
  h.services.relayouts.clear();
  h.list.apply_file_load_result(no_thumb);
  EXPECT_FALSE(f3->thumbnail_pending);
  EXPECT_TRUE(f3->thumbnail_ready);
  EXPECT_FALSE(f3->thumbnail);
  EXPECT_EQ(f3->width_in, 4.0F);
  EXPECT_TRUE(h.services.relayouts.empty());
  // Asking again after the failed answer queues nothing new; the one task left is the earlier
  // thumbnail request.
  h.list.request_file_thumbnail(*find_file_entry(h.project, "f3"));
  EXPECT_EQ(h.tasks.size(), 1u);

  FileLoadResult thumb;
  thumb.id = "f3";
  thumb.is_thumbnail = true;
  thumb.bitmap = std::make_shared<const PreviewBitmap>(PreviewBitmap{2, 1, {0xFF0000FFu, 0}});
  thumb.bitmap_width_px = 2;
  thumb.bitmap_height_px = 1;
  // A bitmap is still taken after the failed answer had already marked the thumbnail ready.
  h.list.apply_file_load_result(thumb);
  EXPECT_TRUE(f3->thumbnail_ready);
  EXPECT_FALSE(f3->thumbnail_pending);
  // Copies of the entry share the picture; nothing is duplicated.
  const FileEntry copy = *f3;
  EXPECT_EQ(copy.thumbnail.get(), f3->thumbnail.get());

  FileLoadResult late;
  late.id = "f1";
  late.width_in = 1.0F;
  h.list.apply_file_load_result(late); // the entry is gone: nothing happens
  EXPECT_EQ(h.project.file_entries.size(), 2u);
  // The results applied above asked for at least four hot-folder auto-rip dispatches between them.
  EXPECT_GE(h.services.dispatches, 4);
}

TEST(ProjectModel, FoldersEmptyAndCorruptFilesEnterAndLeaveWithALogLine) {
  ListHarness h;
  test::TempFolder folder;
  // A folder named like an image, an empty file and a corrupt JPEG all enter the list, and each
  // fails only when its metadata task runs.
  std::filesystem::create_directories(folder.path() / "folder.png");
  const std::string empty = folder.write_file("empty.tif", "");
  const std::string corrupt = folder.write_file("corrupt.jpg", "\xFF\xD8\xFF garbage");
  h.list.add_paths({folder.file("folder.png"), empty, corrupt});
  EXPECT_EQ(h.project.file_entries.size(), 3u);
  for (auto &task : h.tasks) {
    task(); // the real metadata task, posting its result
  }
  // Running the real tasks posts results to shell.events, and the list must report each one as
  // handled.
  h.shell.events.drain([&](UiEvent &event) { EXPECT_TRUE(h.list.handle_event(event)); });
  EXPECT_TRUE(h.project.file_entries.empty());
  ASSERT_EQ(h.port.log_lines.size(), 3u);
  for (const std::string &line : h.port.log_lines) {
    EXPECT_EQ(line.rfind("Error reading file: ", 0), 0u) << line;
  }
}

TEST(ProjectModel, DroppedNamesThatAreNotUtf8AreSkippedWithAWarning) {
  test::LogCapture log;
  // A well-formed UTF-8 name is kept. The one with a stray byte is dropped and logged with that
  // byte written as \xFF, and the empty name is dropped too.
  EXPECT_EQ(usable_dropped_paths({"/in/caf\xC3\xA9.png", "/in/bad\xFF.png", ""}),
            (std::vector<std::string>{"/in/caf\xC3\xA9.png"}));
  EXPECT_EQ(log.count_containing("/in/bad\\xFF.png"), 1u);
}

TEST(ProjectModel, RemovingFilesCleansNestsSelectionAndSources) {
  ListHarness h;
  h.add_ready(3);
  const std::string a = h.make_nest(ids_of({"f1", "f2"}));
  const std::string b = h.make_nest(ids_of({"f3"}));
  find_nest_entry(h.project, a)->member_ids.push_back("f3"); // f3 in two nests
  FileEntry *f3 = find_file_entry(h.project, "f3");
  f3->hotfolder_origin = HotFolderReadyFile{};
  f3->hotfolder_origin->normalized_path = "/hot/c.png";
  h.project.in_project_hotfolder_sources.insert("/hot/c.png");
  h.project.selected_ids = ids_of({"f1", "f3"});
  h.project.current_nest_id = b;
  h.services.relayouts.clear();

  // f99 names no entry and is skipped. f3 leaves both nests, the selection and the hot-folder
  // sources, and its source is finalized in one call.
  h.list.remove_file_entries(ids_of({"f3", "f99"}), 0);
  EXPECT_EQ(find_nest_entry(h.project, a)->member_ids, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_TRUE(find_nest_entry(h.project, b)->member_ids.empty());
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1"}));
  EXPECT_TRUE(h.project.in_project_hotfolder_sources.empty());
  ASSERT_EQ(h.services.finalized.size(), 1u);
  EXPECT_EQ(h.services.finalized[0].second, "manual remove");
  EXPECT_EQ(h.services.prunes, (std::vector<std::string>{"post-remove"}));
  EXPECT_EQ(h.services.relayouts.size(), 2u); // every nest laid out again

  h.list.remove_nest_entry(b);
  // b was current, so removing it leaves no nest current.
  EXPECT_TRUE(h.project.current_nest_id.empty());
  EXPECT_EQ(h.project.file_entries.size(), 2u); // members stay as loose files
  EXPECT_EQ(h.services.forgotten_nests, (std::vector<std::string>{b})); // layout bookkeeping too
}

// The page a PDF's size probe keeps for a rip is let go as soon as no entry of the list names the
// file: when its entry is removed, or when its size comes after it was removed. A file listed
// twice keeps it while one entry is left.
TEST(ProjectModel, AFileThatLeavesTheListLetsGoOfItsKeptPage) {
  test::TempFolder folder;
  // A file of its own for each case: a size read before is not read again.
  const auto sheet = [&folder](const std::string &name) {
    test::PdfWriter pdf;
    // One page of 72 x 36 points, a 1 x 0.5 inch sheet.
    pdf.add_page("/MediaBox [0 0 72 36]", "1 0 0 rg 0 0 36 36 re f");
    const std::string path = folder.file(name);
    EXPECT_TRUE(pdf.save(path));
    return path;
  };
  ListHarness h;
  // Runs the metadata tasks queued so far and applies their answers; thumbnails are left queued.
  const auto read_sizes = [&h] {
    // std::exchange takes the whole queue and leaves h.tasks empty, so thumbnail tasks queued by
    // the results land in the new queue and are not run here.
    for (const auto &task : std::exchange(h.tasks, {})) {
      task();
    }
    h.shell.events.drain([&](UiEvent &event) { h.list.handle_event(event); });
  };

  const std::string path = sheet("once.pdf");
  const std::string once = h.list.add_file_entries({path}).at(0);
  read_sizes();
  ASSERT_TRUE(find_file_entry(h.project, once)->metadata_ready);
  // kept_pdf_pages_of counts the pages held for that path.
  EXPECT_EQ(kept_pdf_pages_of(path), 1U);
  h.list.remove_file_entries({once}, 0);
  EXPECT_EQ(kept_pdf_pages_of(path), 0U);

  const std::string late = sheet("late.pdf");
  // Removed before its metadata task runs, so the page that task keeps must be let go once the
  // late size arrives.
  h.list.remove_file_entries({h.list.add_file_entries({late}).at(0)}, 0);
  read_sizes();
  EXPECT_EQ(kept_pdf_pages_of(late), 0U);

  const std::string both = sheet("twice.pdf");
  const std::vector<std::string> twice = h.list.add_file_entries({both, both});
  read_sizes();
  EXPECT_EQ(kept_pdf_pages_of(both), 1U);
  h.list.remove_file_entries({twice.at(0)}, 0);
  EXPECT_EQ(kept_pdf_pages_of(both), 1U);
  h.list.remove_file_entries({twice.at(1)}, 0);
  EXPECT_EQ(kept_pdf_pages_of(both), 0U);
}

// Runs `step` on a thread of its own, as the window would; false when it has not returned within
// the bound, and then the share is let go so that it does.
bool returns_at_once(test::DeadShare &share, const std::function<void()> &step) {
  // std::async with launch::async runs the step on a new thread. The future it returns blocks in
  // its destructor until the step ends, so a stuck step has to be freed before this function
  // returns.
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    return true;
  }
  // Letting the share go lets the stuck call finish, so done.wait() returns and the test reports
  // false instead of hanging.
  share.let_go();
  done.wait();
  return false;
}

// The window never asks the file system about a file that leaves the list: with the file's share
// not answering, removing it, a size that comes after it left, and its thumbnail's turn all return
// at once, and the thumbnail draws nothing.
TEST(ProjectModel, AFileOnAShareThatStoppedAnsweringLeavesTheListAtOnce) {
  test::DeadShare share;
  // When the share cannot be made here, the test is skipped rather than failed.
  if (!share.error().empty()) {
    GTEST_SKIP() << "no share can be made here: " << share.error();
  }
  ListHarness h;
  const std::string path = share.path() + "/jobs/sheet.pdf";
  const std::string id = h.list.add_file_entries({path}).at(0);
  h.tasks.clear(); // its size is never read: the share does not answer
  FileLoadResult size;
  size.id = id;
  size.path = path;
  size.width_in = 10.0F;
  size.height_in = 10.0F;
  // A size result built by hand, as the metadata task would post it, makes the list queue the
  // thumbnail.
  h.list.apply_file_load_result(size);
  ASSERT_EQ(h.tasks.size(), 1U); // its thumbnail, waiting for its turn

  EXPECT_TRUE(returns_at_once(share, [&] { h.list.remove_file_entries({id}, 0); }));
  EXPECT_TRUE(h.project.file_entries.empty());
  EXPECT_TRUE(returns_at_once(share, [&] { h.list.apply_file_load_result(size); }));
  // The thumbnail task of a file that has left the list returns without reading it and posts
  // nothing.
  EXPECT_TRUE(returns_at_once(share, [&] { h.tasks.at(0)(); }));
  int answers = 0;
  h.shell.events.drain([&](UiEvent &) { ++answers; });
  EXPECT_EQ(answers, 0);
  // The share holds no unanswered request, so none of these calls reached the file.
  EXPECT_EQ(share.requests_held(), 0U);
}

TEST(ProjectModel, BookkeepingHelpers) {
  EXPECT_EQ(summarize_source_list({}), "(none)");
  EXPECT_EQ(summarize_source_list({"a"}), "a");
  // Three names are shown and the rest are counted, so five names end with "+2 more".
  EXPECT_EQ(summarize_source_list({"a", "b", "c", "d", "e"}), "a; b; c; +2 more");
  // List order is kept, ids missing from the selection are skipped, and ids in the third set are
  // left out. f3 goes, leaving f2 then f4.
  EXPECT_EQ(
      ordered_selection_ids({"f1", "f2", "f3", "f4"}, ids_of({"f4", "f2", "f3"}), ids_of({"f3"})),
      (std::vector<std::string>{"f2", "f4"}));
  // Only an all-digit suffix after an underscore is stripped: _3 goes, _x3 stays.
  EXPECT_EQ(strip_numeric_copy_suffix("f12_3"), "f12");
  EXPECT_EQ(strip_numeric_copy_suffix("name_x3"), "name_x3");
  std::set<std::string> selection = ids_of({"f1", "f2", "f7"});
  std::string current = "f7";
  // Only ids found in either of the first two sets stay selected. The current id f7 is in neither,
  // so it is cleared.
  prune_selection(ids_of({"f1"}), ids_of({"f2"}), selection, current);
  EXPECT_EQ(selection, ids_of({"f1", "f2"}));
  EXPECT_TRUE(current.empty());
  NestEntry nest;
  nest.layout.unplaced = {{"f1_1", "f1", "", 1, 1, "too wide"},
                          {"f1_2", "f1", "", 1, 1, "too wide"},
                          {"f2", "", "", 1, 1, "too long"}};
  // Pieces are counted by the file they came from. f1's two pieces count once, and an entry with
  // an empty source counts under its own id, f2.
  EXPECT_EQ(count_unplaced_files(nest), 2);
  EXPECT_EQ(member_unplaced_info(nest, "f1").count, 2);
  EXPECT_EQ(member_unplaced_info(nest, "f2").reason, "too long");
  // A file with no unplaced piece gets a count of 0.
  EXPECT_EQ(member_unplaced_info(nest, "f3").count, 0);
}

TEST(JobListRows, NestsMembersThenLooseFilesBelowAGap) {
  ListHarness h;
  h.add_ready(4);
  // Nests are made collapsed and newest on top. n1 took f5, so the middle nest is f6 and n3 is f7.
  const std::string n1 = h.make_nest(ids_of({"f1", "f2"}), false);
  h.make_nest({}, false);
  const std::string n3 = h.make_nest(ids_of({}), false);
  find_nest_entry(h.project, n1)->expanded = true;
  // The expansion was set directly, so the rows are marked dirty and then rebuilt.
  h.project.rows_dirty = true;
  h.list.rebuild_rows_if_dirty();
  struct Expect {
    JobListRowKind kind;
    std::string id;
    std::int64_t top;
    bool gap;
  };
  // Tops follow from the heights: n3 at 0, f6 at 62, n1 at 124, and its members at 50 each from
  // 186. A 6-pixel gap follows, so f3 starts at 236 + 50 + 6 = 292 and f4 at 350.
  const std::vector<Expect> expected = {{JobListRowKind::Nest, n3, 0, false},
                                        {JobListRowKind::Nest, "f6", 62, false},
                                        {JobListRowKind::Nest, n1, 124, false},
                                        {JobListRowKind::NestMember, "f1", 186, false},
                                        {JobListRowKind::NestMember, "f2", 236, false},
                                        {JobListRowKind::LooseFile, "f3", 292, true},
                                        {JobListRowKind::LooseFile, "f4", 350, false}};
  const std::vector<JobListRow> &rows = h.list.list().rows;
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].kind, expected[i].kind) << i;
    EXPECT_EQ(rows[i].id, expected[i].id) << i;
    EXPECT_EQ(rows[i].top, expected[i].top) << i;
    EXPECT_EQ(rows[i].gap_above, expected[i].gap) << i;
  }
  EXPECT_EQ(rows[3].nest_id, n1);
  // f4 ends at 350 + 58 = 408.
  EXPECT_EQ(job_list_content_height(h.project, 96), 408);
  // 289 lies in the gap from 286 to 292, and 408 is one past the last row.
  EXPECT_EQ(h.list.hit_test_row(289), nullptr); // the gap
  EXPECT_EQ(h.list.hit_test_row(292)->id, "f3");
  EXPECT_EQ(h.list.hit_test_row(407)->id, "f4");
  EXPECT_EQ(h.list.hit_test_row(408), nullptr);
  // At 144 DPI every height scales: 93 + 75 + 75 + 9 + 87.
  EXPECT_EQ(job_list_content_height(h.project, 144), 3 * 93 + 2 * 75 + 9 + 2 * 87);
}

TEST(JobListSelection, ClickCtrlShiftAndTheSingleSelectRelease) {
  ListHarness h;
  h.add_ready(12);
  h.click(h.text_point("f1"));
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1"}));
  // The second modifier flag toggles one row in or out, like Ctrl.
  h.click(h.text_point("f3"), {false, true});
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1", "f3"}));
  h.click(h.text_point("f3"), {false, true});
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1"}));

  // The anchor is the smallest id as text: "f10", not "f3".
  h.project.selected_ids = ids_of({"f3", "f10"});
  // With the first flag, like Shift, the range runs from the anchor f10 to f12 and is added to the
  // existing selection.
  h.click(h.text_point("f12"), {true, false});
  EXPECT_EQ(h.project.selected_ids, ids_of({"f3", "f10", "f11", "f12"}));
  // Shift on the anchor itself runs to the last row.
  h.project.selected_ids = ids_of({"f5"});
  h.click(h.text_point("f5"), {true, false});
  EXPECT_EQ(h.project.selected_ids, ids_of({"f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12"}));

  // Releasing on a row of a multi-selection without moving leaves nothing selected.
  h.project.selected_ids = ids_of({"f1", "f2"});
  // The press alone leaves the multi-selection as it was; only the release without movement clears
  // it.
  h.list.on_button_down(h.text_point("f1"), {});
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1", "f2"}));
  h.list.on_button_up(h.text_point("f1"));
  EXPECT_TRUE(h.project.selected_ids.empty());

  h.project.selected_ids = ids_of({"f1", "f2"});
  // Ctrl+A is reported as handled and selects all twelve files.
  EXPECT_TRUE(h.list.on_key(ListKey::A, true));
  EXPECT_EQ(h.project.selected_ids.size(), 12u);
}

TEST(JobListSelection, BandSelectsTheRowsItCrosses) {
  ListHarness empty;
  // A press on empty space starts a band even in an empty list, and releasing without any movement
  // selects nothing.
  empty.list.on_button_down({50, 50}, {});
  EXPECT_TRUE(empty.list.list().marquee_active);
  empty.list.on_button_up({50, 50});
  EXPECT_TRUE(empty.project.selected_ids.empty());

  ListHarness h;
  h.add_ready(3);
  const std::string nest = h.make_nest({}, false);
  h.project.selected_ids = ids_of({"f1"});
  // The collapsed nest covers 0 to 62 and the loose files follow the 6-pixel gap, so f1 covers 68
  // to 126, f2 126 to 184 and f3 184 to 242. The press below them clears the old selection.
  h.list.on_button_down({100, 500}, {}); // below the rows
  EXPECT_TRUE(h.project.selected_ids.empty());
  h.list.on_mouse_move({102, 130}, true);
  EXPECT_EQ(h.project.selected_ids, ids_of({"f2", "f3"})); // rows 126.. and 184..
  h.list.on_mouse_move({103, 10}, true);
  // Reaching y = 10 crosses the nest row too, and a nest caught in the band becomes current.
  EXPECT_EQ(h.project.selected_ids, ids_of({nest.c_str(), "f1", "f2", "f3"}));
  EXPECT_EQ(h.project.current_nest_id, nest);
  h.list.on_mouse_move({101, 10}, true); // narrower than 2 pixels: unchanged
  h.list.on_button_up({100, 10});
  EXPECT_FALSE(h.list.list().marquee_active);
  EXPECT_EQ(h.project.selected_ids.size(), 4u);
}

TEST(JobListDrag, ThresholdAndDropTargets) {
  ListHarness h;
  h.add_ready(3);
  const std::string nest = h.make_nest(ids_of({"f1"}));
  h.services.relayouts.clear();

  const Point start = h.text_point("f2");
  h.list.on_button_down(start, {});
  // A move of 3 pixels each way stays below the drag threshold; 4 pixels up passes it.
  h.list.on_mouse_move({start.x + 3, start.y + 3}, true);
  EXPECT_FALSE(h.list.list().dragging);
  h.list.on_mouse_move({start.x, start.y - 4}, true);
  EXPECT_TRUE(h.list.list().dragging);
  h.list.on_mouse_move(h.text_point("f1"), true); // a member row: its nest
  EXPECT_EQ(h.list.list().drop_target_nest_id, nest);
  EXPECT_EQ(h.port.cursor, ListCursor::Hand);
  h.list.on_button_up(h.text_point("f1"));
  // Dropped files go after the nest's existing members, and only that nest is laid out again.
  EXPECT_EQ(find_nest_entry(h.project, nest)->member_ids, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(h.port.statuses.back(), "Moved selected files to nest.");
  EXPECT_EQ(h.services.relayouts, (std::vector<std::string>{nest}));
  EXPECT_EQ(h.project.current_nest_id, nest);

  // Members dragged onto empty space become loose files and no nest stays current.
  h.project.selected_ids = ids_of({"f1", "f2"});
  h.list.on_button_down(h.text_point("f2"), {});
  // y = 590 is below every row, so no nest is the target.
  h.list.on_mouse_move({20, 590}, true);
  EXPECT_TRUE(h.list.list().drop_target_nest_id.empty());
  h.list.on_button_up({20, 590});
  EXPECT_TRUE(find_nest_entry(h.project, nest)->member_ids.empty());
  EXPECT_EQ(h.port.statuses.back(), "Moved selected files to RIP list.");
  EXPECT_TRUE(h.project.current_nest_id.empty());
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1", "f2"}));

  // A press on a nest row never drags; a vanished target refuses the drop.
  h.list.on_button_down(h.text_point(nest), {});
  EXPECT_TRUE(h.list.list().drag_ids.empty());
  h.list.on_button_up(h.text_point(nest));
  // An unknown target nest refuses the move, and so does a move of no files.
  EXPECT_FALSE(h.list.move_dragged_files(ids_of({"f3"}), "f99", false));
  EXPECT_FALSE(h.list.move_dragged_files({}, {}, true));
}

TEST(ListActions, NestsAreMadeMovedAndDeleted) {
  ListHarness h;
  h.add_ready(4);
  const std::string a = h.make_nest(ids_of({"f1", "f2"}));
  EXPECT_EQ(find_nest_entry(h.project, a)->name, "Nest 1");
  const std::string b = h.make_nest(ids_of({"f3"}));
  h.services.relayouts.clear();

  // A file moved from nest A into nest B lays out both.
  EXPECT_TRUE(h.list.move_dragged_files(ids_of({"f1"}), b, false));
  EXPECT_EQ(std::set<std::string>(h.services.relayouts.begin(), h.services.relayouts.end()),
            ids_of({a.c_str(), b.c_str()}));

  // Add to Nest with a selection of nests only: an empty new nest becomes current.
  h.project.selected_ids = {a};
  h.list.add_selection_to_nest({});
  const std::string c = h.project.current_nest_id;
  EXPECT_TRUE(find_nest_entry(h.project, c)->member_ids.empty());

  // Add to Nest moving a file out of nest A lays out A too, so A never prints it.
  h.services.relayouts.clear();
  h.project.selected_ids = ids_of({"f2"});
  h.list.add_selection_to_nest(c);
  // The target nest is laid out before the nest the file left.
  EXPECT_EQ(h.services.relayouts, (std::vector<std::string>{c, a}));
  EXPECT_TRUE(find_nest_entry(h.project, a)->member_ids.empty());
  // f2 returns to A, where it stays until the ungroup at the end.
  ASSERT_TRUE(h.list.move_dragged_files(ids_of({"f2"}), a, false));

  // The delete button of nest B removes it and its members, once.
  h.services.finalized.clear();
  const JobListRow &row_b = h.row_of(b);
  // The centre of nest B's remove button, at scroll offset 0.
  h.click(ListHarness::centre(nest_row_geometry(row_b, 300, 0, 96).remove));
  EXPECT_EQ(find_nest_entry(h.project, b), nullptr);
  ASSERT_EQ(h.services.finalized.size(), 1u);
  // B held f3 and f1, which was moved in earlier; both are finalized in one call.
  EXPECT_EQ(h.services.finalized[0].first, ids_of({"f3", "f1"}));
  EXPECT_EQ(h.project.file_entries.size(), 2u);

  // Delete on two empty nests: both go, no file and no source finalizing.
  h.project.selected_ids = {c};
  h.list.add_selection_to_nest({});
  // A second empty nest is made from c alone, then both empty nests are selected for Delete.
  h.project.selected_ids = {c, h.project.current_nest_id};
  EXPECT_TRUE(h.list.on_key(ListKey::Delete, false));
  EXPECT_EQ(h.project.nest_entries.size(), 1u);
  EXPECT_TRUE(h.project.selected_ids.empty());
  EXPECT_EQ(h.services.finalized.size(), 1u);
  // Nothing is left selected, so a second delete only reports that.
  h.list.delete_selection();
  EXPECT_EQ(h.port.statuses.back(), "Nothing selected.");

  // Ungroup keeps the files.
  h.list.remove_nest_entry(a);
  EXPECT_EQ(h.project.file_entries.size(), 2u);
  EXPECT_TRUE(h.project.nest_entries.empty());
}

TEST(ListActions, AddToNestOffersTheNestsOrMakesTheFirst) {
  // Entries with an empty id are left out, so this list has no nests.
  const AddToNestItems none = add_to_nest_menu_items({{"", "x"}});
  EXPECT_FALSE(none.has_nests);
  EXPECT_EQ(resolve_add_to_nest_choice(none, std::nullopt).kind, AddToNestChoice::Kind::NewNest);
  // A duplicate id keeps only its first entry, so the menu is New Nest, a separator and the two
  // nests.
  const AddToNestItems items =
      add_to_nest_menu_items({{"f4", "Nest 2"}, {"f3", "Nest 1"}, {"f4", "again"}});
  ASSERT_EQ(items.items.size(), 4u);
  EXPECT_EQ(items.items[0].label, "NEW NEST");
  EXPECT_EQ(items.items[1].kind, AddToNestItem::Kind::Separator);
  EXPECT_EQ(items.items[3].label, "Nest 1");
  EXPECT_EQ(resolve_add_to_nest_choice(items, 0).kind, AddToNestChoice::Kind::NewNest);
  // The separator and any index past the end choose nothing.
  EXPECT_EQ(resolve_add_to_nest_choice(items, 1).kind, AddToNestChoice::Kind::Nothing);
  EXPECT_EQ(resolve_add_to_nest_choice(items, 3).nest_id, "f3");
  EXPECT_EQ(resolve_add_to_nest_choice(items, 9).kind, AddToNestChoice::Kind::Nothing);

  ListHarness h;
  h.add_ready(3);
  h.project.selected_ids = ids_of({"f1"});
  h.list.add_to_nest_command({}); // no nests: no menu, a new one
  EXPECT_TRUE(h.port.last_menu.empty());
  const std::string first = h.project.current_nest_id;
  EXPECT_EQ(find_nest_entry(h.project, first)->member_ids, (std::vector<std::string>{"f1"}));
  h.project.selected_ids = ids_of({"f2", "f3"});
  // The first nest's item is the third in the menu and carries FirstAddToNestTarget + 1.
  h.port.menu_answer = list_menu_id(ListMenuCommand::FirstAddToNestTarget) + 1; // the first nest
  h.list.add_to_nest_command({});
  ASSERT_EQ(h.port.last_menu.size(), 3u);
  EXPECT_EQ(h.port.last_menu[2].id, list_menu_id(ListMenuCommand::FirstAddToNestTarget) + 1);
  EXPECT_EQ(find_nest_entry(h.project, first)->member_ids,
            (std::vector<std::string>{"f1", "f2", "f3"}));
  // Adding to a nest through the menu clears the selection.
  EXPECT_TRUE(h.project.selected_ids.empty());
}

TEST(ListActions, EditSizeStoresTheOverrideAndLaysOutEveryNest) {
  ListHarness h;
  h.add_ready(2);
  h.make_nest(ids_of({"f1"}));
  h.make_nest({});
  h.services.relayouts.clear();
  h.services.edit_accepts = true;
  h.services.edit_answer = {true, 5.0F, 2.5F};
  // A double click on the name opens the size dialog. An accepted change is stored, the file is
  // selected, and every nest, the empty one too, is laid out again.
  h.list.on_double_click(h.text_point("f1"));
  EXPECT_EQ(find_file_entry(h.project, "f1")->override_width_in, 5.0F);
  EXPECT_EQ(h.services.relayouts.size(), 2u);
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1"}));
  // An accepted dialog that reports no change leaves the override at 0.
  h.services.edit_answer.changed = false;
  h.list.open_edit_size("f2");
  EXPECT_EQ(find_file_entry(h.project, "f2")->override_width_in, 0.0F);
  h.list.open_edit_size("f99"); // gone: nothing happens
}

TEST(ListActions, MemberMenuRemovesTheSelectionFromItsNest) {
  ListHarness h;
  h.add_ready(2);
  const std::string nest = h.make_nest(ids_of({"f1", "f2"}));
  h.project.selected_ids = ids_of({"f1", "f2"});
  h.port.menu_answer = list_menu_id(ListMenuCommand::RemoveFromNest);
  // The right click on a member row opens its seven-item menu. The fake answers Remove from Nest,
  // which takes the whole selection out of the nest and keeps the files.
  h.list.on_right_button_down(h.text_point("f2"));
  EXPECT_EQ(h.port.last_menu.size(), 7u);
  EXPECT_EQ(h.port.last_menu[4].label, "Remove from Nest");
  EXPECT_TRUE(find_nest_entry(h.project, nest)->member_ids.empty());
  EXPECT_EQ(h.project.file_entries.size(), 2u);
}

TEST(CopiesEdit, TypedCountsAreLimitedAndEscapeKeeps) {
  // Text is cut to its leading digits and held to 1..999. "12x" gives 12, a leading space is
  // allowed, a sign or no digits gives 1, and thirty nines give 999 rather than overflowing.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"0", 1},   {"1500", 999}, {std::string(30, '9'), 999},
      {"abc", 1}, {"12x", 12},   {" 7", 7},
      {"-3", 1},  {"", 1},       {"999", 999}};
  for (const auto &[text, expected] : cases) {
    EXPECT_EQ(parse_copies_text(text), expected) << text;
  }

  ListHarness h;
  h.add_ready(1);
  // A click on the count cell opens the editor holding the current count.
  h.click(ListHarness::centre(h.file_geometry("f1").count));
  ASSERT_TRUE(h.port.editor_open);
  EXPECT_EQ(h.port.editor_text, "1");
  h.port.editor_text = "1500";
  // true commits, like Enter: 1500 is held to 999 and the editor closes.
  h.list.copies_edit_key(true);
  EXPECT_EQ(find_file_entry(h.project, "f1")->copies, 999);
  EXPECT_FALSE(h.port.editor_open);

  h.click(ListHarness::centre(h.file_geometry("f1").count));
  h.port.editor_text = "5";
  h.list.copies_edit_key(false); // Escape
  EXPECT_EQ(find_file_entry(h.project, "f1")->copies, 999);

  // The entry removed while its edit is open: the value is dropped.
  h.click(ListHarness::centre(h.file_geometry("f1").count));
  h.list.remove_file_entries(ids_of({"f1"}), 3);
  // Committing after the entry is gone drops the typed value and still closes the editor.
  h.list.end_copies_edit(true);
  EXPECT_FALSE(h.port.editor_open);
}

TEST(CopiesStepper, ABurstOfClicksLaysOutTheNestOnce) {
  ListHarness h;
  h.add_ready(1);
  const std::string nest = h.make_nest(ids_of({"f1"}));
  h.services.relayouts.clear();
  const Point plus = ListHarness::centre(h.file_geometry("f1").plus);
  for (int i = 0; i < 5; ++i) {
    // Each click adds one copy at once but leaves the nest's relayout to timer 1001.
    h.click(plus);
  }
  EXPECT_EQ(find_file_entry(h.project, "f1")->copies, 6);
  EXPECT_TRUE(h.services.relayouts.empty());
  EXPECT_TRUE(h.port.timers[1001]);
  // The timer lays out the nest once for the whole burst and then turns itself off.
  h.list.on_timer(1001);
  EXPECT_EQ(h.services.relayouts, (std::vector<std::string>{nest}));
  EXPECT_FALSE(h.port.timers[1001]);
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1"}));
  EXPECT_EQ(h.project.current_nest_id, nest);

  // Minus at 1 changes nothing but still selects the row.
  find_file_entry(h.project, "f1")->copies = 1;
  h.project.selected_ids.clear();
  // Copies never go below 1.
  h.click(ListHarness::centre(h.file_geometry("f1").minus));
  EXPECT_EQ(find_file_entry(h.project, "f1")->copies, 1);
  EXPECT_EQ(h.project.selected_ids, ids_of({"f1"}));
}

TEST(CopiesStepper, AnEditCommittedByAnotherRowsStepperKeepsTheNestsRelayout) {
  ListHarness h;
  h.add_ready(2);
  const std::string nest = h.make_nest(ids_of({"f1"}));
  h.services.relayouts.clear();
  h.click(ListHarness::centre(h.file_geometry("f1").count));
  h.port.editor_text = "4";
  // The press on the loose file's plus commits the edit first.
  h.click(ListHarness::centre(h.file_geometry("f2").plus));
  EXPECT_EQ(find_file_entry(h.project, "f1")->copies, 4);
  EXPECT_EQ(find_file_entry(h.project, "f2")->copies, 2);
  const int previews = h.port.preview_invalidations;
  // f2 is loose, so the one pending relayout is f1's nest from the committed edit, and the preview
  // is invalidated as well.
  h.list.on_timer(1001);
  EXPECT_EQ(h.services.relayouts, (std::vector<std::string>{nest}));
  EXPECT_GT(h.port.preview_invalidations, previews);
  h.list.on_timer(1001); // nothing left pending
  EXPECT_EQ(h.services.relayouts.size(), 1u);
}

TEST(ListScroll, WheelAndThumbStayInsideTheContent) {
  ListHarness h;
  h.add_ready(5); // 290 pixels: fits, no scrollbar
  EXPECT_FALSE(h.list.scroll_metrics().needed);
  EXPECT_EQ(h.port.relayouts, 0);
  h.add_ready(15); // 1160 pixels in 600
  EXPECT_TRUE(h.list.scroll_metrics().needed);
  EXPECT_EQ(h.port.relayouts, 1); // the main window placed the new scrollbar once
  // One notch of -120 scrolls down 29 pixels. Larger turns stop at 1160 - 600 = 560 going down and
  // at 0 going up.
  h.list.on_wheel(-120);
  EXPECT_EQ(h.list.list().scroll_offset, 29);
  h.list.on_wheel(-120 * 100);
  EXPECT_EQ(h.list.list().scroll_offset, 560);
  h.list.on_wheel(120 * 100);
  EXPECT_EQ(h.list.list().scroll_offset, 0);

  ListScrollMetrics m = h.list.scroll_metrics();
  // 600 * 600 / 1160 = 310, the view's share of the content.
  EXPECT_EQ(m.thumb_length, 600 * 600 / 1160);
  // Dragging the thumb far past the end of the track stops at the last offset.
  h.list.scrollbar_button_down(static_cast<int>(m.thumb_position + 1));
  h.list.scrollbar_mouse_move(10000);
  h.list.scrollbar_button_up();
  EXPECT_EQ(h.list.list().scroll_offset, 1160 - 600);
  h.list.scrollbar_button_down(5); // the track above the thumb pages up
  // A page is the view less one loose row: 560 - (600 - 58) = 18.
  EXPECT_EQ(h.list.list().scroll_offset, 560 - (600 - 58));
}

TEST(ListScroll, TensOfThousandsOfRowsStayExact) {
  ListHarness h;
  for (int i = 0; i < 50000; ++i) {
    FileEntry entry;
    // Entries are pushed straight into the project and then picked up by repaint_job_list.
    entry.id = next_entry_id(h.project);
    h.project.file_entries.push_back(entry);
  }
  h.list.repaint_job_list();
  ListScrollMetrics m = h.list.scroll_metrics();
  EXPECT_EQ(m.content, 50000LL * 58);
  EXPECT_EQ(m.thumb_length, 22); // never shorter at 96 DPI
  h.list.scrollbar_button_down(static_cast<int>(m.thumb_position));
  // Moving the thumb to the end of the track scrolls exactly to the last offset, 2,900,000 - 600.
  h.list.scrollbar_mouse_move(static_cast<int>(m.track - m.thumb_length));
  EXPECT_EQ(h.list.list().scroll_offset, 50000LL * 58 - 600);
  EXPECT_EQ(h.list.hit_test_row(599)->id, "f50000");
  // At that offset y = 0 falls in row 2,899,400 / 58 = 49,989, whose id is f49990 because ids
  // start at f1.
  EXPECT_EQ(h.list.hit_test_row(0)->id, "f49990");
  // A wide track: the product of offset and track stays in range.
  std::int64_t offset = 3'000'000'000LL;
  const ListScrollMetrics wide = list_scroll_metrics(100000, 4'000'000'000LL, offset, 96);
  // (100,000 - thumb) * 3,000,000,000 is about 3 * 10^14, beyond 32 bits but within std::int64_t.
  // The divisor is content less track.
  EXPECT_EQ(wide.thumb_position, (100000 - wide.thumb_length) * 3'000'000'000LL / 3'999'900'000LL);

  const LogScrollMetrics log = log_scroll_metrics(160, 100, 500, 16, 96);
  EXPECT_EQ(log.visible_lines, 10);
  EXPECT_EQ(log.first_line, 90);
  EXPECT_EQ(log.thumb_length, 20);
  EXPECT_EQ(log.thumb_position, 140);
}

} // namespace
} // namespace pelmo
