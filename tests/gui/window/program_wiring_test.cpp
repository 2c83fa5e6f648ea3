// The program's project as an operator starts it: job list, preview and commands joined through
// the shell's services. Needs a display (Xvfb in CI) and skips without one.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/thread_pool.h"
#include "gui/window/program_wiring.h"
#include "image/fixtures.h"
#include "image/pdf_render_worker.h"
#include "image/thumbnail.h"
#include "platform/file_system.h"
#include "platform/gtk/toolkit.h"
#include "platform/process_files.h"
#include "support/pdf_writer.h"
#include "support/log_capture.h"
#include "support/program_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/window_display.h"
#include "support/xdo.h"

namespace pelmo {
namespace {

using test::wait_until;

// A solid colour with a darker diagonal band, so that orientation shows.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool band = std::abs(static_cast<int>(x * height / width) - static_cast<int>(y)) <
                        static_cast<int>(height / 10);
      const std::uint32_t c = band ? (rgb >> 1) & 0x7F7F7FU : rgb;
      std::uint8_t *p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(c >> 16);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c);
      p[3] = 255;
    }
  }
  return rgba;
}

// Pixels of an area of a screenshot within a small distance of the colour.
int count_colour(const std::string &png, const Rect &area, std::uint32_t rgb) {
  const Thumbnail shot = ThumbGen::decode_scaled(png, 100000);
  if (!shot.ok || !shot.bitmap) {
    return -1;
  }
  const auto near = [](std::uint32_t a, std::uint32_t b, int shift) {
    return std::abs(static_cast<int>((a >> shift) & 0xFFU) -
                    static_cast<int>((b >> shift) & 0xFFU)) <= 3;
  };
  int count = 0;
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, shot.bitmap->height); ++y) {
    for (int x = std::max(area.left, 0); x < std::min(area.right, shot.bitmap->width); ++x) {
      const std::uint32_t pixel =
          shot.bitmap->pixels[static_cast<std::size_t>(y * shot.bitmap->width + x)];
      count += near(pixel, rgb, 16) && near(pixel, rgb, 8) && near(pixel, rgb, 0) ? 1 : 0;
    }
  }
  return count;
}

constexpr std::uint32_t kOrange = 0xE07A1F, kTeal = 0x1FA89A, kViolet = 0x7B4FD0;

class ProgramWiringTest : public test::ProgramFixture {
protected:
  // Waits until the preview area of the window, written to `name` in the screenshot folder,
  // shows each of the three colours, then checks each.
  void expect_colours_shown(const std::string &name) {
    const Rect area = state_.geometry.layout.preview_area;
    const std::string shot = std::string(PELMO_SCREENSHOT_DIR) + "/" + name;
    const auto shown = [&](std::uint32_t colour) { return count_colour(shot, area, colour) > 300; };
    EXPECT_TRUE(test::wait_until([&] {
      return app_->window().write_png(shot) && shown(kOrange) && shown(kTeal) && shown(kViolet);
    }));
    for (const std::uint32_t colour : {kOrange, kTeal, kViolet}) {
      EXPECT_GT(count_colour(shot, area, colour), 300) << name << " " << std::hex << colour;
    }
  }

  // Clicks, through the X server, `x` pixels into the list's row of that kind and id, once the
  // list is drawn again; false when the row or the window cannot be found.
  bool click_row(JobListRowKind kind, const std::string &id, int x) {
    JobListController &list = wiring_->list().controller();
    list.refresh_job_list(false);
    test::drain();
    list.rebuild_rows_if_dirty();
    for (const JobListRow &row : list.list().rows) {
      int ox = 0;
      int oy = 0;
      if (row.kind != kind || row.id != id || !app_->window().screen_origin(ox, oy)) {
        continue;
      }
      const Rect list_area = state_.geometry.layout.list_area;
      const int y = static_cast<int>(row.top - list.list().scroll_offset) + 12;
      return test::click_at(ox + list_area.left + x, oy + list_area.top + y);
    }
    return false;
  }

  // A page of `width` x `height` pt in three bands, top to bottom orange, teal and violet.
  std::string three_band_pdf(const std::string &name, int width, int height) {
    test::PdfWriter pdf;
    const int third = height / 3;
    const auto band = [&](std::uint32_t rgb, int bottom) {
      const auto part = [rgb](int shift) {
        return std::to_string(((rgb >> shift) & 0xFFU) / 255.0);
      };
      return part(16) + " " + part(8) + " " + part(0) + " rg 0 " + std::to_string(bottom) + " " +
             std::to_string(width) + " " + std::to_string(third) + " re f ";
    };
    pdf.add_page("/MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) + "]",
                 band(kOrange, 2 * third) + band(kTeal, third) + band(kViolet, 0));
    const std::string path = folder_.file(name);
    EXPECT_TRUE(pdf.save(path));
    return path;
  }

  test::TempFolder folder_;
};

// The PDF workers this process runs.
std::size_t pdf_workers() {
  const auto me = static_cast<std::uint32_t>(platform::current_process_id());
  std::size_t count = 0;
  for (const auto &[process, parent] : platform::process_parents()) {
    std::ifstream in("/proc/" + std::to_string(process) + "/cmdline");
    std::string line; // arguments apart by NULs
    std::getline(in, line);
    count += parent == me && line.find(platform::kPdfWorkerName) != std::string::npos ? 1 : 0;
  }
  return count;
}

TEST_F(ProgramWiringTest, ANestOfAddedImagesShowsItsSheetInThePreviewWhenSelected) {
  // 96 dpi without a stored resolution: 10 x 7.5, 5 x 5 and 20 x 4 inches.
  const std::string poster = folder_.file("poster.png");
  test::write_png(poster, 960, 720, picture(960, 720, kOrange));
  const std::string badge = folder_.file("badge.png");
  test::write_png(badge, 480, 480, picture(480, 480, kTeal));
  const std::string banner = folder_.file("banner.png");
  test::write_png(banner, 1920, 384, picture(1920, 384, kViolet));
  JobListController &list = wiring_->list().controller();
  const std::vector<std::string> ids = list.add_file_entries({poster, badge, banner});
  ASSERT_EQ(ids.size(), 3u);

  // Grouped at once: the nest is laid out when its members' sizes arrive.
  project().selected_ids = {ids.begin(), ids.end()};
  list.add_selection_to_nest("");
  ASSERT_EQ(project().nest_entries.size(), 1u);
  const std::string nest_id = project().nest_entries[0].id;

  // The sizes arriving lay the nest out through the real relayout and render its sheet.
  ASSERT_TRUE(wait_until([&] {
    const NestEntry *nest = find_nest_entry(project(), nest_id);
    bool thumbnails = true;
    for (const FileEntry &file : project().file_entries) {
      thumbnails = thumbnails && file.thumbnail_ready;
    }
    return thumbnails && nest != nullptr && !nest->layout.sheets.empty() &&
           !nest->sheet_bitmaps.empty();
  }));
  EXPECT_EQ(wiring_->relayout().not_ready_reasons().count(nest_id), 0u);

  // The operator clicks the nest's header row and sees its sheet.
  project().selected_ids.clear();
  project().current_nest_id.clear();
  ASSERT_TRUE(click_row(JobListRowKind::Nest, nest_id, 40));
  ASSERT_TRUE(wait_until([&] {
    return project().current_nest_id == nest_id &&
           wiring_->pane().preview().shows() == PreviewShows::Nests;
  }));

  // The sheet's three pictures, once the preview has painted them.
  expect_colours_shown("gui_program_nest_selected.png");

  // The main window's zoom command reaches the preview through the shell.
  const float fit = wiring_->pane().preview().compute_fit_zoom();
  state_.events.post(UiMessage::Command, nullptr, command_id(MenuCommand::PreviewZoomOut));
  ASSERT_TRUE(wait_until([&] { return wiring_->pane().preview().view().manual_zoom; }));
  EXPECT_LT(wiring_->pane().preview().view().zoom, fit);
}

// A gang sheet past the whole decode's pixel cap, as film-transfer shops rip them: selected
// alone, it shows its picture, not a wait without end.
TEST_F(ProgramWiringTest, ALongPdfSheetShowsItsPreviewWhenSelectedAlone) {
  // 22 x 60 in (6,600 x 18,000 px at 300 dpi) in three bands.
  const std::string sheet = three_band_pdf("gang sheet.pdf", 1584, 4320);
  JobListController &list = wiring_->list().controller();
  const std::vector<std::string> ids = list.add_file_entries({sheet});
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(wait_until([&] {
    const FileEntry *file = find_file_entry(project(), ids[0]);
    return file != nullptr && file->thumbnail_ready;
  }));

  // The operator clicks the file's row.
  project().selected_ids.clear();
  ASSERT_TRUE(click_row(JobListRowKind::LooseFile, ids[0], 80));
  ASSERT_TRUE(wait_until([&] {
    return project().selected_ids == std::set<std::string>{ids[0]} &&
           wiring_->pane().preview().shows() == PreviewShows::SingleImage;
  }));

  // The three bands, once the preview has painted them; then the same in the sheet of a nest.
  expect_colours_shown("gui_program_long_pdf_sheet.png");
  list.add_selection_to_nest("");
  ASSERT_EQ(project().nest_entries.size(), 1u);
  const std::string nest_id = project().nest_entries[0].id;
  ASSERT_TRUE(wait_until([&] {
    const NestEntry *nest = find_nest_entry(project(), nest_id);
    return nest != nullptr && !nest->layout.sheets.empty() && !nest->sheet_bitmaps.empty() &&
           wiring_->pane().preview().shows() == PreviewShows::Nests;
  }));
  expect_colours_shown("gui_program_long_pdf_sheet_nest.png");
  // The page its size probe left open for a rip is let go before the test ends.
  set_kept_pdf_page_idle_time(std::chrono::milliseconds(1));
  EXPECT_TRUE(wait_until([] { return kept_pdf_pages() == 0; }));
  set_kept_pdf_page_idle_time(std::chrono::seconds(platform::kPdfWorkerIdleSeconds));
}

// Once the previews of the PDFs in the list are drawn, in the list and selected alone, no PDF
// worker is left running: each page was opened for its size, drawn there and let go.
TEST_F(ProgramWiringTest, PdfPreviewsLeaveNoWorkerBehind) {
  // What earlier tests kept goes first, at the idle time the program has.
  set_kept_pdf_page_idle_time(std::chrono::milliseconds(1));
  ASSERT_TRUE(wait_until([] { return kept_pdf_pages() == 0 && pdf_workers() == 0; }));
  set_kept_pdf_page_idle_time(std::chrono::seconds(platform::kPdfWorkerIdleSeconds));

  std::vector<std::string> sheets;
  for (int i = 0; i < 4; ++i) {
    sheets.push_back(three_band_pdf("sheet " + std::to_string(i) + ".pdf", 1584, 720 + 360 * i));
  }
  JobListController &list = wiring_->list().controller();
  const std::vector<std::string> ids = list.add_file_entries(sheets);
  ASSERT_TRUE(wait_until([&] {
    return std::all_of(ids.begin(), ids.end(), [&](const std::string &id) {
      const FileEntry *file = find_file_entry(project(), id);
      return file != nullptr && file->thumbnail_ready;
    });
  }));
  for (const std::string &id : ids) {
    EXPECT_NE(find_file_entry(project(), id)->thumbnail, nullptr) << id;
  }

  // The operator clicks the last file's row: its sharper preview is drawn too.
  project().selected_ids.clear();
  ASSERT_TRUE(click_row(JobListRowKind::LooseFile, ids.back(), 80));
  ASSERT_TRUE(wait_until([&] {
    return project().selected_ids == std::set<std::string>{ids.back()} &&
           wiring_->pane().preview().shows() == PreviewShows::SingleImage;
  }));
  expect_colours_shown("gui_program_pdf_previews.png");
  EXPECT_TRUE(wait_until([&] { return !wiring_->pane().preview().image_cache().pending(); }));
  EXPECT_TRUE(wait_until([] { return pdf_workers() == 0; }));
  EXPECT_EQ(kept_pdf_pages(), 0u);
}

// A page that takes its renderer longer than any test waits: a page (10 x 10 in unless told)
// filled with a pattern of cells a hundredth of a point wide.
std::string slow_pdf(const test::TempFolder &folder, const std::string &name, int width = 720,
                     int height = 720) {
  test::PdfWriter pdf;
  const int tile = pdf.add_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                                  "/BBox [0 0 1 1] /XStep 0.01 /YStep 0.01 /Resources << >>",
                                  "0 0 1 1 re f");
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  pdf.add_page("/MediaBox [0 0 " + size + "] /Resources << /Pattern << /P1 " +
                   test::PdfWriter::ref(tile) + " >> >>",
               "/Pattern cs /P1 scn 0 0 " + size + " re f");
  const std::string path = folder.file(name);
  EXPECT_TRUE(pdf.save(path));
  return path;
}

// A PDF page slow to draw holds up no other preview: the thumbnails of five quick PDFs added after
// it come while it still renders, and so does the sharper preview of the one the operator clicks.
TEST_F(ProgramWiringTest, ASlowPdfHoldsUpNoOtherPreview) {
  set_kept_pdf_page_idle_time(std::chrono::milliseconds(1));
  ASSERT_TRUE(wait_until([] { return kept_pdf_pages() == 0 && pdf_workers() == 0; }));
  set_kept_pdf_page_idle_time(std::chrono::seconds(platform::kPdfWorkerIdleSeconds));

  JobListController &list = wiring_->list().controller();
  const std::string slow = list.add_file_entries({slow_pdf(folder_, "slow.pdf")}).at(0);
  // Its thumbnail renders.
  ASSERT_TRUE(wait_until([&] {
    const FileEntry *file = find_file_entry(project(), slow);
    return file != nullptr && file->thumbnail_pending && pdf_workers() == 1;
  }));
  std::vector<std::string> quick_files;
  for (int i = 0; i < 5; ++i) {
    quick_files.push_back(three_band_pdf("quick " + std::to_string(i) + ".pdf", 720, 720));
  }
  const std::vector<std::string> quick = list.add_file_entries(quick_files);
  ASSERT_TRUE(wait_until([&] {
    return std::all_of(quick.begin(), quick.end(), [&](const std::string &id) {
      const FileEntry *file = find_file_entry(project(), id);
      return file != nullptr && file->thumbnail_ready;
    });
  }));
  for (const std::string &id : quick) {
    EXPECT_NE(find_file_entry(project(), id)->thumbnail, nullptr) << id;
  }
  EXPECT_FALSE(find_file_entry(project(), slow)->thumbnail_ready);

  project().selected_ids.clear();
  ASSERT_TRUE(click_row(JobListRowKind::LooseFile, quick.back(), 80));
  ASSERT_TRUE(wait_until([&] {
    return project().selected_ids == std::set<std::string>{quick.back()} &&
           wiring_->pane().preview().shows() == PreviewShows::SingleImage;
  }));
  expect_colours_shown("gui_program_slow_pdf_beside.png");
  EXPECT_TRUE(wait_until([&] { return !wiring_->pane().preview().image_cache().pending(); }));
  EXPECT_FALSE(find_file_entry(project(), slow)->thumbnail_ready);

  // Its workers killed as the system would, it is tried once more and then given up.
  const auto me = static_cast<std::uint32_t>(platform::current_process_id());
  EXPECT_TRUE(wait_until([&] {
    for (const auto &[process, parent] : platform::process_parents()) {
      std::ifstream in("/proc/" + std::to_string(process) + "/cmdline");
      std::string line;
      std::getline(in, line);
      if (parent == me && line.find(platform::kPdfWorkerName) != std::string::npos) {
        ::kill(static_cast<pid_t>(process), SIGKILL);
      }
    }
    return find_file_entry(project(), slow)->thumbnail_ready;
  }));
  EXPECT_EQ(find_file_entry(project(), slow)->thumbnail, nullptr);
  EXPECT_TRUE(wait_until([] { return pdf_workers() == 0; }));
}

// The PDF workers this process runs at a preview's lowered priority: a preview's render is under
// way in each.
std::size_t preview_workers() {
  const auto me = static_cast<std::uint32_t>(platform::current_process_id());
  std::size_t count = 0;
  for (const auto &[process, parent] : platform::process_parents()) {
    std::ifstream cmdline("/proc/" + std::to_string(process) + "/cmdline");
    std::string line;
    std::getline(cmdline, line);
    std::ifstream stat_file("/proc/" + std::to_string(process) + "/stat");
    std::string stat;
    std::getline(stat_file, stat);
    // The fields after the name: the 17th of them is the niceness.
    std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
    std::string field;
    for (int i = 0; i < 17; ++i) {
      fields >> field;
    }
    const bool worker = parent == me && line.find(platform::kPdfWorkerName) != std::string::npos;
    count += worker && field == "10" ? 1 : 0;
  }
  return count;
}

// A 22 x 60 in sheet slower to draw than any test waits, whose preview nobody waits for once it
// renders. Its render's own bound is past any wait of the test, so that whatever waits for the
// render to end fails the test.
class UnwaitedPreviewTest : public ProgramWiringTest {
protected:
  // Adds the sheet and waits until its preview renders.
  void add_the_sheet() {
    set_kept_pdf_page_idle_time(std::chrono::milliseconds(1));
    ASSERT_TRUE(wait_until([] { return kept_pdf_pages() == 0 && pdf_workers() == 0; }));
    set_kept_pdf_page_idle_time(std::chrono::seconds(platform::kPdfWorkerIdleSeconds));
    sheet_ = slow_pdf(folder_, "gang sheet.pdf", 1584, 4320);
    id_ = wiring_->list().controller().add_file_entries({sheet_}).at(0);
    ASSERT_TRUE(wait_until([&] {
      const FileEntry *file = find_file_entry(project(), id_);
      return file != nullptr && file->thumbnail_pending && preview_workers() == 1;
    }));
  }

  // Closes the program by `close` while the sheet's preview renders: it is closed at once, with no
  // PDF worker left, and nothing is said of the preview.
  void close_while_the_sheet_renders(const std::function<void()> &close) {
    add_the_sheet();
    const auto began = std::chrono::steady_clock::now();
    close();
    ASSERT_TRUE(wait_until([&] { return !app_->window_alive(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - began, test::kFailAfter);
    EXPECT_EQ(pdf_workers(), 0U);
    EXPECT_EQ(kept_pdf_pages(), 0U);
    EXPECT_FALSE(log_.contains("review of '" + sheet_));
  }

  const test::ScopedEnv limits_{"PELMO_RIP_PDF_WORKER_LIMITS",
                                "4096:" + std::to_string((2 * test::kFailAfter).count())};
  test::LogCapture log_;
  std::string sheet_;
  std::string id_;
};

TEST_F(UnwaitedPreviewTest, ClosingTheWindowEndsTheRenderOfASheetsPreview) {
  close_while_the_sheet_renders([&] {
    const Rect button = state_.geometry.title.close_button;
    int ox = 0;
    int oy = 0;
    ASSERT_TRUE(app_->window().screen_origin(ox, oy));
    ASSERT_TRUE(test::click_at(ox + (button.left + button.right) / 2,
                               oy + (button.top + button.bottom) / 2));
  });
}

TEST_F(UnwaitedPreviewTest, TheTerminationSignalEndsTheRenderOfASheetsPreview) {
  close_while_the_sheet_renders([] { ASSERT_EQ(::raise(SIGTERM), 0); });
}

// The operator deletes the sheet while its preview renders: the render's worker ends, and nothing
// is said of the preview.
TEST_F(UnwaitedPreviewTest, DeletingASheetEndsTheRenderOfItsPreview) {
  add_the_sheet();
  project().selected_ids.clear();
  ASSERT_TRUE(click_row(JobListRowKind::LooseFile, id_, 80));
  ASSERT_TRUE(wait_until([&] { return project().selected_ids == std::set<std::string>{id_}; }));
  ASSERT_TRUE(test::xdotool("key Delete"));
  ASSERT_TRUE(wait_until([&] { return find_file_entry(project(), id_) == nullptr; }));
  EXPECT_TRUE(wait_until([] { return pdf_workers() == 0; }));
  EXPECT_TRUE(wait_until([&] { return !wiring_->pane().preview().image_cache().pending(); }));
  EXPECT_FALSE(log_.contains("review of '" + sheet_));
  EXPECT_EQ(kept_pdf_pages(), 0U);
}

TEST_F(ProgramWiringTest, ARemovedNestLeavesTheLayoutsBookkeeping) {
  ProjectState &p = project();
  FileEntry waiting;
  waiting.id = next_entry_id(p);
  waiting.name = "late.png";
  waiting.path = folder_.file("late.png");
  p.file_entries.push_back(waiting);
  NestEntry &nest = new_named_nest_entry(p, "Caps");
  nest.member_ids = {waiting.id};
  const std::string nest_id = nest.id;
  wiring_->relayout_nest(p, nest);
  ASSERT_EQ(wiring_->relayout().not_ready_reasons().count(nest_id), 1u);
  wiring_->list().controller().remove_nest_entry(nest_id);
  EXPECT_EQ(wiring_->relayout().not_ready_reasons().count(nest_id), 0u);
}

// Families that write down which dialog was asked for.
struct Asked {
  std::vector<std::string> dialogs;
};
class AskedSettings final : public SettingsDialogs {
public:
  explicit AskedSettings(Asked &asked) : asked_(asked) {}
  PageDialogResult job_settings(JobSettingsDialogRequest &request,
                                JobSettingsDialogResult &) override {
    asked_.dialogs.push_back("job settings " + request.target_label);
    return PageDialogResult::Cancelled;
  }
  PageDialogResult printer_settings(const JobSettings &, UiLanguage, JobSettings &) override {
    asked_.dialogs.push_back("printer settings");
    return PageDialogResult::Cancelled;
  }
  PageDialogResult filename_copies(const FilenameCopiesSettings &, UiLanguage,
                                   FilenameCopiesSettings &) override {
    asked_.dialogs.push_back("filename copies");
    return PageDialogResult::Cancelled;
  }
  PageDialogResult edit_size(const EditSizeRequest &request, EditSizeResult &) override {
    asked_.dialogs.push_back("edit size " + request.file_name);
    return PageDialogResult::Cancelled;
  }

private:
  Asked &asked_;
};
class AskedApplication final : public ApplicationDialogs {
public:
  explicit AskedApplication(Asked &asked) : asked_(asked) {}
  PageDialogResult output(OutputDialogSettings &) override { return note("output"); }
  PageDialogResult language(UiLanguage, const std::string &, UiLanguage,
                            LanguageDialogChoice &) override {
    return note("language");
  }
  PageDialogResult about(const AboutDialogModel &) override { return note("about"); }
  PageDialogResult whats_new(const WhatsNewDialogModel &) override { return note("what's new"); }
  PageDialogResult update_status(const UpdateDialogActions &) override { return note("update"); }
  PageDialogResult hot_folder(const HotFolderSettings &, HotFolderSettings &, UiLanguage) override {
    return note("hot folder");
  }

private:
  PageDialogResult note(const char *what) {
    asked_.dialogs.emplace_back(what);
    return PageDialogResult::Cancelled;
  }
  Asked &asked_;
};
class AskedLinearization final : public LinearizationDialogs {
public:
  explicit AskedLinearization(Asked &asked) : asked_(asked) {}
  PageDialogResult linearization(bool draft, RipSettings &) override {
    asked_.dialogs.emplace_back(draft ? "draft linearization" : "linearization");
    return PageDialogResult::Cancelled;
  }
  PageDialogResult wizard() override {
    asked_.dialogs.emplace_back("wizard");
    return PageDialogResult::Cancelled;
  }

private:
  Asked &asked_;
};
class AskedPerformance final : public PerformanceDialogs {
public:
  explicit AskedPerformance(Asked &asked) : asked_(asked) {}
  PageDialogResult performance(RipPerformanceSettings &) override {
    asked_.dialogs.emplace_back("performance");
    return PageDialogResult::Cancelled;
  }

private:
  Asked &asked_;
};

TEST_F(ProgramWiringTest, EveryDialogCommandReachesItsFamily) {
  Asked asked;
  wiring_->dialogs().install(std::make_unique<AskedSettings>(asked));
  wiring_->dialogs().install(std::make_unique<AskedApplication>(asked));
  wiring_->dialogs().install(std::make_unique<AskedLinearization>(asked));
  wiring_->dialogs().install(std::make_unique<AskedPerformance>(asked));
  FileEntry file;
  file.id = "f1";
  file.name = "poster.png";
  project().file_entries.push_back(file);

  // The main window's commands, as its menu sends them.
  using C = MenuCommand;
  for (const MenuCommand command : {C::JobSettings, C::PrinterSettings, C::FilenameCopies,
                                    C::Linearization, C::DraftLinearization, C::LinearizationWizard,
                                    C::Output, C::LanguageUnits, C::About, C::Performance}) {
    app_->controller().on_command(command);
  }
  // Update has one path, for the menu and for the start that asks for it.
  wiring_->shell_services().show_update_status_dialog();
  HotFolderSettings chosen;
  wiring_->shell_services().show_hot_folder_dialog({}, chosen);
  // The list menu of a loose file.
  wiring_->commands().run_loose_file_command(command_id(MenuCommand::FileJobSettingsOverride),
                                             "f1");
  wiring_->commands().run_loose_file_command(command_id(MenuCommand::FileEditSize), "f1");
  EXPECT_EQ(asked.dialogs,
            (std::vector<std::string>{"job settings ", "printer settings", "filename copies",
                                      "linearization", "draft linearization", "wizard", "output",
                                      "language", "about", "performance", "update", "hot folder",
                                      "job settings poster.png", "edit size poster.png"}));

  // Null puts the stand-in back: it cancels.
  wiring_->dialogs().install(std::unique_ptr<PerformanceDialogs>());
  RipPerformanceSettings working;
  EXPECT_EQ(wiring_->show_performance_dialog(working), PageDialogResult::Cancelled);
  EXPECT_EQ(asked.dialogs.back(), "edit size poster.png");
}

} // namespace
} // namespace pelmo
