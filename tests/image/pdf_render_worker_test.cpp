#include "image/pdf_render_worker.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/pdf_render_bounds.h"
#include "image/pdf_renderer.h"
#include "image/pdfium_backend.h"
#include "image/thumbnail.h"
#include "pdf_render_backends.h"
#include "platform/file_system.h"
#include "platform/process_files.h"
#include "platform/process_runner.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelmo {
namespace {

using test::PdfWriter;

constexpr const char *kLimitsKnob = "PELMO_RIP_PDF_WORKER_LIMITS";

// A 20 x 10 pt page whose left half is red, saved as `name` in `folder`.
std::string half_red_page(const test::TempFolder &folder, const std::string &name) {
  PdfWriter pdf;
  pdf.add_page("/MediaBox [0 0 20 10]", "1 0 0 rg 0 0 10 10 re f");
  const std::string path = folder.file(name);
  EXPECT_TRUE(pdf.save(path));
  return path;
}

// A page filled with a tiling pattern whose cell draws `cell` with `resources`; our own checks
// count no draw of a pattern.
std::string pattern_page(const test::TempFolder &folder, const std::string &name,
                         const std::string &pattern, const std::string &cell,
                         const std::string &resources = {}) {
  PdfWriter pdf;
  const int tile = pdf.add_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 " +
                                      pattern + " /Resources << " + resources + " >>",
                                  cell);
  pdf.add_page("/MediaBox [0 0 200 200] /Resources << /Pattern << /P1 " + PdfWriter::ref(tile) +
                   " >> >>",
               "/Pattern cs /P1 scn 0 0 200 200 re f");
  const std::string path = folder.file(name);
  EXPECT_TRUE(pdf.save(path));
  return path;
}

// Pattern cells that draw three 4096 x 4096 images: PDFium holds them decoded (144 MiB), and
// poppler draws the second pattern's cell, which spans 10000 x 10000 pt, into a raster of its
// whole size (400 MB at 72 dpi).
std::string greedy_page(const test::TempFolder &folder) {
  // One grey sample for every byte, deflated a slice at a time.
  std::string samples;
  const std::string slice(std::size_t{1} << 16, '\x80');
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 1), Z_OK);
  char out[1 << 16];
  for (std::size_t left = std::size_t{4096} * 4096 * 3; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(slice.data()));
      z.avail_in = static_cast<uInt>(std::min(left, slice.size()));
      left -= z.avail_in;
    }
    z.next_out = reinterpret_cast<Bytef *>(out);
    z.avail_out = sizeof out;
    deflate(&z, Z_NO_FLUSH);
    samples.append(out, sizeof out - z.avail_out);
  }
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef *>(out);
    z.avail_out = sizeof out;
    status = deflate(&z, Z_FINISH);
    samples.append(out, sizeof out - z.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  deflateEnd(&z);
  PdfWriter pdf;
  std::string names;
  std::string draws;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "/Im" + std::to_string(i);
    const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 4096 /Height 4096 "
                                     "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                                     "/FlateDecode",
                                     samples);
    names += name + " " + PdfWriter::ref(image) + " ";
    draws += "q 100 0 0 100 0 0 cm " + name + " Do Q ";
  }
  const std::string cell = "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 "
                           "100 100] /XStep 100 /YStep 100 /Resources << /XObject << " +
                           names + ">> >>";
  const int decoded = pdf.add_stream(cell, draws);
  const int spread = pdf.add_stream(cell + " /Matrix [100 0 0 100 0 0]", draws);
  pdf.add_page("/MediaBox [0 0 200 200] /Resources << /Pattern << /P1 " + PdfWriter::ref(decoded) +
                   " /P2 " + PdfWriter::ref(spread) + " >> >>",
               "/Pattern cs /P2 scn 100 0 100 200 re f /P1 scn 0 0 100 200 re f");
  const std::string path = folder.file("greedy.pdf");
  EXPECT_TRUE(pdf.save(path));
  return path;
}

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

TEST(PdfRenderWorker, RefusesPagesPastTheMemoryBound) {
  if (sanitized_build()) {
    GTEST_SKIP() << "the sanitizers' address space leaves no room for a memory limit";
  }
  test::TempFolder folder;
  const std::string greedy = greedy_page(folder);
  const std::string plain =
      pattern_page(folder, "plain.pdf", "/BBox [0 0 10 10] /XStep 10 /YStep 10", "0 0 5 5 re f");
  const test::ScopedEnv limits(kLimitsKnob, "64:300000");
  const std::string refusal = "refused: PdfRenderer: refused '" + greedy +
                              "': the renderer needed more than 64 MiB of memory";
  for (const auto &backend : test::pdf_render_backends()) {
    SCOPED_TRACE(backend.first);
    const auto &render = backend.second;
    EXPECT_EQ(test::refusal_outcome([&] { render(plain); }), "passed");
    EXPECT_EQ(test::refusal_outcome([&] { render(greedy); }), refusal);
  }
  // The front tries no other renderer after it.
  test::LogCapture log;
  EXPECT_EQ(test::refusal_outcome([&] { PdfRenderer::render(greedy, 0, 72.0F); }), refusal);
  EXPECT_FALSE(log.contains("falling back"));
}

TEST(PdfRenderWorker, RefusesPagesPastTheDeadline) {
  test::TempFolder folder;
  // A cell 1/100 pt apart: four hundred million of them on the page.
  const std::string slow =
      pattern_page(folder, "slow.pdf", "/BBox [0 0 1 1] /XStep 0.01 /YStep 0.01", "0 0 1 1 re f");
  const test::ScopedEnv limits(kLimitsKnob, "4096:200");
  for (const auto &backend : test::pdf_render_backends()) {
    SCOPED_TRACE(backend.first);
    const auto &render = backend.second;
    EXPECT_EQ(test::refusal_outcome([&] { render(slow); }),
              "refused: PdfRenderer: refused '" + slow + "': the renderer took longer than 200 ms");
  }
}

// A worker the system kills (as the kernel does when memory runs short) is refused with one line
// that says so, and no other renderer is tried: it would need as much memory again.
TEST(PdfRenderWorker, AWorkerKilledByTheSystemIsRefusedWithoutAnotherRenderer) {
  if (!PdfiumLibrary::instance().available()) {
    GTEST_SKIP() << PdfiumLibrary::instance().error();
  }
  test::TempFolder folder;
  const std::string slow =
      pattern_page(folder, "slow.pdf", "/BBox [0 0 1 1] /XStep 0.01 /YStep 0.01", "0 0 1 1 re f");
  const test::ScopedEnv limits(kLimitsKnob, "4096:30000");
  const auto me = static_cast<std::uint32_t>(platform::current_process_id());
  std::set<std::uint32_t> before;
  for (const auto &[process, parent] : platform::process_parents()) {
    if (parent == me) {
      before.insert(process);
    }
  }
  // A new child once it runs the worker program. The kill may land at any step of its run, as the
  // kernel's may: each is the same kill to the caller.
  const auto is_new_worker = [&](std::uint32_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/cmdline");
    std::string line; // arguments apart by NULs, no line feed
    std::getline(in, line);
    return before.count(process) == 0 && line.find(platform::kPdfWorkerName) != std::string::npos;
  };
  std::thread killer([&] {
    test::wait_for([&] {
      for (const auto &[process, parent] : platform::process_parents()) {
        if (parent == me && is_new_worker(process)) {
          ::kill(static_cast<pid_t>(process), SIGKILL);
          return true;
        }
      }
      return false;
    });
  });
  test::LogCapture log;
  const std::string outcome = test::refusal_outcome([&] { PdfRenderer::render(slow, 0, 72.0F); });
  killer.join();
  EXPECT_EQ(outcome, "refused: PdfRenderer: refused '" + slow +
                         "': the PDF worker was killed by the system (SIGKILL); memory may have "
                         "run short");
  EXPECT_FALSE(log.contains("falling back"));
  EXPECT_FALSE(log.contains("poppler"));
}

// Both renderers' probe and render, as the program calls them when each is the one in use.
struct Renderer {
  std::string name;
  std::function<PdfPageInfo(const std::string &)> probe;
  std::function<PdfRenderResult(const std::string &)> render;
  // A render for a preview, at 36 dpi.
  std::function<PdfRenderResult(const std::string &)> preview;
};
std::vector<Renderer> renderers() {
  std::vector<Renderer> list;
  if (PdfiumLibrary::instance().available()) {
    list.push_back({"PDFium",
                    [](const std::string &path) {
                      return PdfRenderer::probe_pdfium(PdfiumLibrary::instance(), path, 0, 72.0F);
                    },
                    [](const std::string &path) {
                      return PdfRenderer::render_pdfium(PdfiumLibrary::instance(), path, 0, 72.0F);
                    },
                    [](const std::string &path) {
                      return PdfRenderer::render_pdfium(PdfiumLibrary::instance(), path, 0, 36.0F,
                                                        PdfRenderUse::Preview);
                    }});
  }
  list.push_back(
      {"poppler", [](const std::string &path) { return PdfRenderer::probe_system(path, 0, 72.0F); },
       [](const std::string &path) { return PdfRenderer::render_system(path, 0, 72.0F); },
       [](const std::string &path) {
         return PdfRenderer::render_system(path, 0, 36.0F, PdfRenderUse::Preview);
       }});
  return list;
}

// Workers this process started that still run.
std::size_t running_workers() {
  const auto me = static_cast<std::uint32_t>(platform::current_process_id());
  std::size_t running = 0;
  for (const auto &[process, parent] : platform::process_parents()) {
    running += parent == me ? 1 : 0;
  }
  return running;
}

// The program ends with no page kept and no worker running, so that the leak checker at exit
// never meets a worker being let go.
class NoKeptPagesAtExit : public ::testing::Environment {
public:
  void TearDown() override {
    set_kept_pdf_page_idle_time(std::chrono::milliseconds(1));
    EXPECT_TRUE(test::wait_for([] { return kept_pdf_pages() == 0 && running_workers() == 0; }));
  }
};
const auto *const kNoKeptPagesAtExit = ::testing::AddGlobalTestEnvironment(new NoKeptPagesAtExit);

// Lets go of what earlier tests kept, so that the workers counted are the test's own.
void start_with_nothing_kept() {
  set_kept_pdf_page_idle_time(std::chrono::milliseconds(1));
  EXPECT_TRUE(test::wait_for([] { return kept_pdf_pages() == 0 && running_workers() == 0; }));
  set_kept_pdf_page_idle_time(std::chrono::seconds(platform::kPdfWorkerIdleSeconds));
}

// A probe leaves its page open in its worker for the render that follows, which renders it
// there; only the newest few pages are kept so, and a page no longer kept is opened again.
TEST(PdfRenderWorker, ARenderUsesTheWorkerItsProbeLeft) {
  test::TempFolder folder;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i <= kKeptPdfPages; ++i) {
    paths.push_back(half_red_page(folder, "page" + std::to_string(i) + ".pdf"));
  }
  for (const Renderer &renderer : renderers()) {
    SCOPED_TRACE(renderer.name);
    for (const std::string &path : paths) {
      EXPECT_EQ(renderer.probe(path).width_px, 20U);
    }
    EXPECT_EQ(running_workers(), kKeptPdfPages);
    for (const std::string &path : {paths.back(), paths.front()}) {
      const PdfRenderResult r = renderer.render(path);
      const std::vector<std::uint8_t> rgba = r.rgba.bytes();
      ASSERT_EQ(rgba.size(), 20U * 10 * 4);
      EXPECT_EQ(rgba[0], 255);        // red at the left
      EXPECT_EQ(rgba[15 * 4 + 3], 0); // nothing at the right
      EXPECT_TRUE(r.has_transparency);
      EXPECT_EQ(running_workers(), kKeptPdfPages - 1);
    }
  }
}

// A preview renders the page a probe kept, rather than opening it a second time, and lets it go:
// nothing of the file stays kept and no worker of it stays running.
// With nothing kept it opens the page itself and keeps nothing either, and a print render after it
// opens the page again.
TEST(PdfRenderWorker, APreviewRendersTheKeptPageAndKeepsNothing) {
  test::TempFolder folder;
  const std::string path = half_red_page(folder, "page.pdf");
  const auto check_preview = [&](const Renderer &renderer) {
    const PdfRenderResult preview = renderer.preview(path);
    const std::vector<std::uint8_t> rgba = preview.rgba.bytes();
    ASSERT_EQ(rgba.size(), 10U * 5 * 4);
    EXPECT_EQ(rgba[0], 255);       // red at the left
    EXPECT_EQ(rgba[8 * 4 + 3], 0); // nothing at the right
  };
  for (const Renderer &renderer : renderers()) {
    SCOPED_TRACE(renderer.name);
    start_with_nothing_kept();
    renderer.probe(path);
    ASSERT_EQ(kept_pdf_pages_of(path), 1U);
    EXPECT_EQ(running_workers(), 1U);
    check_preview(renderer);
    EXPECT_EQ(kept_pdf_pages_of(path), 0U);
    EXPECT_TRUE(test::wait_for([] { return running_workers() == 0U; }));

    check_preview(renderer);
    EXPECT_EQ(kept_pdf_pages_of(path), 0U);
    EXPECT_TRUE(test::wait_for([] { return running_workers() == 0U; }));
    EXPECT_EQ(test::refusal_outcome([&] { renderer.render(path); }), "passed");
  }
}

// A file that leaves the list lets go at once of every page kept for it, and of no other file's.
TEST(PdfRenderWorker, LettingGoOfAFilesPagesEndsTheirWorkers) {
  test::TempFolder folder;
  const std::string path = half_red_page(folder, "page.pdf");
  const std::string other = half_red_page(folder, "other.pdf");
  for (const Renderer &renderer : renderers()) {
    SCOPED_TRACE(renderer.name);
    start_with_nothing_kept();
    renderer.probe(path);
    renderer.probe(other);
    ASSERT_EQ(kept_pdf_pages_of(path), 1U);
    let_go_of_pdf_pages(path);
    EXPECT_EQ(kept_pdf_pages_of(path), 0U);
    EXPECT_EQ(kept_pdf_pages_of(other), 1U);
    EXPECT_TRUE(test::wait_for([] { return running_workers() == 1U; }));
    let_go_of_pdf_pages(other);
    EXPECT_TRUE(test::wait_for([] { return running_workers() == 0U; }));
  }
}

// Letting go goes by the names the page was asked for, with no look-up of the file: a name that
// no longer leads to it (a link removed, a share gone) lets it go as well as its own.
TEST(PdfRenderWorker, APageIsLetGoByAnyNameItWasAskedForBy) {
  test::TempFolder folder;
  const std::string path = half_red_page(folder, "page.pdf");
  const std::filesystem::path link = folder.path() / "linked";
  for (const Renderer &renderer : renderers()) {
    SCOPED_TRACE(renderer.name);
    start_with_nothing_kept();
    std::filesystem::create_directory_symlink(folder.path(), link);
    const std::string by_link = (link / "page.pdf").string();
    renderer.probe(by_link);
    renderer.probe(path); // the same page, asked for by another name
    ASSERT_EQ(kept_pdf_pages(), 1U);
    EXPECT_EQ(kept_pdf_pages_of(by_link), 1U);
    EXPECT_EQ(kept_pdf_pages_of(path), 1U);
    std::filesystem::remove(link);
    let_go_of_pdf_pages(by_link);
    EXPECT_EQ(kept_pdf_pages(), 0U);
    EXPECT_TRUE(test::wait_for([] { return running_workers() == 0U; }));
  }
}

// As the program closes, the workers of every kept page end at once, without the closing thread
// waiting for them.
TEST(PdfRenderWorker, EndingTheKeptPagesEndsTheirWorkersAtOnce) {
  test::TempFolder folder;
  const std::string path = half_red_page(folder, "page.pdf");
  const std::string other = half_red_page(folder, "other.pdf");
  for (const Renderer &renderer : renderers()) {
    SCOPED_TRACE(renderer.name);
    start_with_nothing_kept();
    renderer.probe(path);
    renderer.probe(other);
    ASSERT_EQ(kept_pdf_pages(), 2U);
    end_kept_pdf_pages();
    EXPECT_EQ(kept_pdf_pages(), 0U);
    EXPECT_TRUE(test::wait_for([] { return running_workers() == 0U; }));
  }
}

// The close hands the kept pages to the reaper and the program returns from main while the
// reaper still ends a worker and logs the lines it left out: nothing the reaper uses is destroyed
// by exit. The sanitizers' build tells a use of what exit destroyed; the handing over in a static's
// destructor makes the reaper log after all else is gone.
TEST(PdfRenderWorker, PagesHandedOverAsTheProgramEndsLogNothingThroughWhatExitDestroys) {
  for (const std::string when : {"at-exit", "in-main"}) {
    SCOPED_TRACE(when);
    for (int run = 0; run < (when == "at-exit" ? 3 : 20); ++run) {
      const platform::CapturedProcessResult probe = platform::run_captured_process(
          {PELMO_PDF_EXIT_PROBE, when}, platform::current_environment(), {});
      ASSERT_EQ(probe.exit_code, 0) << probe.error << probe.output;
      EXPECT_NE(probe.output.find("probe: left out said"), std::string::npos) << probe.output;
      EXPECT_EQ(probe.output.find("Sanitizer"), std::string::npos) << probe.output;
      EXPECT_EQ(probe.output.find("runtime error"), std::string::npos) << probe.output;
    }
  }
}

// A preview's render that nobody waits for any more ends at once with its worker killed, whether
// it was dropped before its page opened or while the worker works. That is no failure of the
// renderer: no other renderer is tried, and nothing is logged.
TEST(PdfRenderWorker, ARenderNobodyWaitsForEndsWithoutAnotherRenderer) {
  test::TempFolder folder;
  const std::string slow =
      pattern_page(folder, "slow.pdf", "/BBox [0 0 1 1] /XStep 0.01 /YStep 0.01", "0 0 1 1 re f");
  // Past any wait of the test: a render that is drawn to its bound fails it.
  const test::ScopedEnv limits(kLimitsKnob,
                               "4096:" + std::to_string((2 * test::kFailAfter).count()));
  for (const bool dropped_first : {true, false}) {
    SCOPED_TRACE(dropped_first ? "dropped first" : "dropped while it works");
    start_with_nothing_kept();
    const auto cancel = std::make_shared<platform::PdfWorkerCancel>();
    if (dropped_first) {
      cancel->cancel();
    }
    std::thread dropper([&] {
      if (!dropped_first) {
        test::wait_for([] { return running_workers() == 1; });
        cancel->cancel();
      }
    });
    test::LogCapture log;
    std::string outcome;
    {
      const platform::PdfWorkerWatch watch(cancel);
      outcome = test::refusal_outcome([&] { PdfRenderer::render_preview(slow, 0, 72.0F); });
    }
    dropper.join();
    EXPECT_EQ(outcome,
              "refused: PdfRenderer: '" + slow + "': nobody waits for its render any more");
    EXPECT_FALSE(log.contains("falling back"));
    EXPECT_FALSE(log.contains("poppler"));
    EXPECT_EQ(running_workers(), 0U);
    EXPECT_EQ(kept_pdf_pages(), 0U);
  }
}

// A preview cut short by a passing cause (its time on a busy machine) says so, so that it can be
// tried again; one refused for the page's own reason (its memory bound, a broken file) does not.
TEST(PdfRenderWorker, OnlyAPreviewCutShortByAPassingCauseMayBeTriedAgain) {
  test::TempFolder folder;
  const std::string slow =
      pattern_page(folder, "slow.pdf", "/BBox [0 0 1 1] /XStep 0.01 /YStep 0.01", "0 0 1 1 re f");
  const std::string greedy = greedy_page(folder);
  const std::string broken = folder.write_file("broken.pdf", "%PDF-1.4 not a document");
  struct Case {
    std::string path;
    const char *limits;
    bool cut_short;
    std::string error; // part of it
  } cases[] = {
      {slow, "4096:200", true, "the renderer took longer than 200 ms"},
      {greedy, "64:300000", false, "the renderer needed more than 64 MiB of memory"},
      {broken, "4096:300000", false, "broken.pdf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    if (c.path == greedy && sanitized_build()) {
      continue; // the sanitizers' address space leaves no room for a memory limit
    }
    const test::ScopedEnv limits(kLimitsKnob, c.limits);
    const Thumbnail thumb = ThumbGen::render_pdf_thumbnail(c.path, 500);
    EXPECT_FALSE(thumb.ok);
    EXPECT_FALSE(thumb.bitmap);
    EXPECT_EQ(thumb.cut_short, c.cut_short);
    EXPECT_NE(thumb.error.find(c.error), std::string::npos) << thumb.error;
    EXPECT_EQ(kept_pdf_pages_of(c.path), 0U);
  }
}

// A worker ends with the thread that started it; the page a probe kept on a thread that has
// ended since is still there for the render.
TEST(PdfRenderWorker, APageKeptByAThreadThatHasEndedIsStillRendered) {
  test::TempFolder folder;
  const std::string path = half_red_page(folder, "page.pdf");
  for (const Renderer &renderer : renderers()) {
    SCOPED_TRACE(renderer.name);
    std::thread([&] { renderer.probe(path); }).join();
    EXPECT_EQ(test::refusal_outcome([&] { renderer.render(path); }), "passed");
  }
}

// A kept page is let go once its idle time has passed, though no other page is kept or taken
// after it: its documents are freed and its worker reaped.
TEST(PdfRenderWorker, AKeptPageIsLetGoOnItsOwnTime) {
  test::TempFolder folder;
  const std::string path = half_red_page(folder, "page.pdf");
  const auto all_gone = [] { return kept_pdf_pages() == 0 && running_workers() == 0; };
  for (const Renderer &renderer : renderers()) {
    SCOPED_TRACE(renderer.name);
    set_kept_pdf_page_idle_time(std::chrono::milliseconds(100));
    ASSERT_TRUE(test::wait_for(all_gone)); // what earlier tests kept
    set_kept_pdf_page_idle_time(std::chrono::hours(1));
    renderer.probe(path);
    EXPECT_EQ(kept_pdf_pages(), 1U);
    EXPECT_EQ(running_workers(), 1U);
    set_kept_pdf_page_idle_time(std::chrono::milliseconds(100));
    EXPECT_TRUE(test::wait_for(all_gone));
  }
  set_kept_pdf_page_idle_time(std::chrono::seconds(platform::kPdfWorkerIdleSeconds));
}

// The memory group this process is in, under the first mounted memory controller; empty when
// none can be told.
std::string own_memory_group() {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const std::size_t tag = line.find(":memory:");
    if (tag != std::string::npos) {
      return "/sys/fs/cgroup/memory" + line.substr(tag + 8);
    }
  }
  return {};
}

// A render's raster is held once, beside no more than its renderer draws with: nothing freed stays
// held while the raster fills. Everything the worker holds at once, the shared raster included, is
// counted by a memory group of its own.
TEST(PdfRenderWorker, AWorkerHoldsNoMoreThanItsRenderNeeds) {
  if (sanitized_build()) {
    GTEST_SKIP() << "the sanitizers' own memory would be counted";
  }
  const std::string parent = own_memory_group();
  if (parent.empty()) {
    GTEST_SKIP() << "no memory group can be made here";
  }
  test::TempFolder folder;
  PdfWriter pdf;
  pdf.add_page("/MediaBox [0 0 4000 4000]", "1 0 0 rg 0 0 2000 4000 re f");
  const std::string path = folder.file("page.pdf");
  ASSERT_TRUE(pdf.save(path));
  const auto bytes = read_file_bytes(path, 1 << 20);
  ASSERT_TRUE(bytes);
  constexpr std::uint64_t kRaster = std::uint64_t{4000} * 4000 * 4; // 61 MiB
  // PDFium draws into the raster's pieces; poppler draws the page over black and over white and
  // copies each bitmap it draws, so it holds three pages while drawing; never four.
  const struct {
    platform::PdfWorkerRenderer renderer;
    bool available;
    std::uint64_t most;
  } cases[] = {
      {platform::PdfWorkerRenderer::Pdfium, PdfiumLibrary::instance().available(),
       kRaster + kRaster / 2},
      {platform::PdfWorkerRenderer::System, true, kRaster * 15 / 4},
  };
  for (const auto &c : cases) {
    if (!c.available) {
      continue;
    }
    SCOPED_TRACE(c.renderer == platform::PdfWorkerRenderer::Pdfium ? "PDFium" : "poppler");
    const std::string group = parent + "/pelmo-raster-test-" +
                              std::to_string(platform::current_process_id()) + "-" +
                              std::to_string(static_cast<int>(c.renderer));
    std::error_code error;
    if (!std::filesystem::create_directory(group, error)) {
      GTEST_SKIP() << "no memory group can be made here: " << error.message();
    }
    // The worker joins the group before it runs.
    const std::string program =
        folder.write_file("worker", "#!/bin/sh\necho $$ > " + group + "/cgroup.procs && exec '" +
                                        platform::pdf_worker_path() + "' \"$@\"\n");
    ASSERT_EQ(platform::set_file_mode(program, 0755), 0);
    {
      platform::PdfWorker worker(program, c.renderer, true, *bytes, 0,
                                 {0, std::chrono::milliseconds(60'000)});
      platform::PdfWorkerPage page;
      ASSERT_EQ(worker.page(page), platform::PdfWorkerEnd::Answered) << worker.failure();
      ASSERT_EQ(page.status, platform::PdfWorkerStatus::Ok);
      platform::PdfRaster raster;
      ASSERT_EQ(worker.render(4000, 4000, raster, page), platform::PdfWorkerEnd::Answered)
          << worker.failure();
      ASSERT_EQ(page.status, platform::PdfWorkerStatus::Ok);
      std::vector<std::uint8_t> pixel(4);
      ASSERT_TRUE(raster.read(0, pixel));
      EXPECT_EQ(pixel, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    }
    std::ifstream peak_file(group + "/memory.max_usage_in_bytes");
    std::uint64_t peak = 0;
    peak_file >> peak;
    std::filesystem::remove(group, error);
    ASSERT_GT(peak, kRaster);
    EXPECT_LT(peak, c.most) << "MiB: " << (peak >> 20);
  }
}

} // namespace
} // namespace pelmo
