#include "image/pdf_render_worker.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/pdf_render_bounds.h"
#include "image/pdf_renderer.h"
#include "image/pdfium_backend.h"
#include "pdf_render_backends.h"
#include "platform/file_system.h"
#include "platform/process_files.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::PdfWriter;

constexpr const char *kLimitsKnob = "PELMO_RIP_PDF_WORKER_LIMITS";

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

// Both renderers' probe and render, as the program calls them when each is the one in use.
struct Renderer {
  std::string name;
  std::function<PdfPageInfo(const std::string &)> probe;
  std::function<PdfRenderResult(const std::string &)> render;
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
                    }});
  }
  list.push_back(
      {"poppler", [](const std::string &path) { return PdfRenderer::probe_system(path, 0, 72.0F); },
       [](const std::string &path) { return PdfRenderer::render_system(path, 0, 72.0F); }});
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

// A probe leaves its page open in its worker for the render that follows, which renders it
// there; only the newest few pages are kept so, and a page no longer kept is opened again.
TEST(PdfRenderWorker, ARenderUsesTheWorkerItsProbeLeft) {
  test::TempFolder folder;
  PdfWriter pdf;
  pdf.add_page("/MediaBox [0 0 20 10]", "1 0 0 rg 0 0 10 10 re f");
  std::vector<std::string> paths;
  for (std::size_t i = 0; i <= kKeptPdfPages; ++i) {
    paths.push_back(folder.file("page" + std::to_string(i) + ".pdf"));
    ASSERT_TRUE(pdf.save(paths.back()));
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

// A worker ends with the thread that started it; the page a probe kept on a thread that has
// ended since is still there for the render.
TEST(PdfRenderWorker, APageKeptByAThreadThatHasEndedIsStillRendered) {
  test::TempFolder folder;
  PdfWriter pdf;
  pdf.add_page("/MediaBox [0 0 20 10]", "1 0 0 rg 0 0 10 10 re f");
  const std::string path = folder.file("page.pdf");
  ASSERT_TRUE(pdf.save(path));
  for (const Renderer &renderer : renderers()) {
    SCOPED_TRACE(renderer.name);
    std::thread([&] { renderer.probe(path); }).join();
    EXPECT_EQ(test::refusal_outcome([&] { renderer.render(path); }), "passed");
  }
}

} // namespace
} // namespace pelmo
