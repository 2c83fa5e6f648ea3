/*
 * Exercises the PDF rendering front end and its two backends, PDFium and the system renderer, on
 * small PDFs that PdfWriter writes into a temporary folder. A request is first checked for
 * extension, DPI, file size and file type. Pages are then probed for their pixel size, or rendered
 * to RGBA together with a spot-white mask. Tests that need PDFium skip themselves when the library
 * cannot be loaded beside the test program. The last test depends on PdfRenderer::render
 * remembering a PDFium failure per file until the file's modification time changes, so its steps
 * must run in the order written.
 */
#include "image/pdf_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image/pdfium_backend.h"
#include "platform/system_pdf_library.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::PdfWriter;

// Runs fn and returns the message of the first std::exception it throws, or "(no error)" when it
// returns normally, so expected errors can be compared as plain strings. Exceptions not derived
// from std::exception are not caught and end the test.
std::string render_error_of(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "(no error)";
}

// A Separation colour space whose colourant is named White, with a DeviceCMYK alternate and a type
// 2 function whose C0 and C1 are both zero ink, so the spot-white detection sees a white colourant
// that adds nothing to the CMYK alternate.
const std::string kRendererWhiteSpace =
    "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
    "/C0 [0 0 0 0] /C1 [0 0 0 0] /N 1 >>]";

// A page with a red square drawn over a white-ink square of the same place.
std::string spot_page(test::TempFolder &folder, const std::string &name,
                      const std::string &frame = "/MediaBox [0 0 100 50]") {
  // The content selects the white space at tint 1 and fills a 10 by 10 square at (50, 0), then
  // fills the same square red. At 72 dpi on the default 100 by 50 box, that gives 100 red pixels
  // in columns 50 to 59 and rows 40 to 49, counted from the top.
  PdfWriter w;
  w.add_page(frame + " /Resources << /ColorSpace << /CsW " + kRendererWhiteSpace + " >> >>",
             "/CsW cs 1 scn 50 0 10 10 re f 1 0 0 rg 50 0 10 10 re f");
  const std::string path = folder.file(name);
  // EXPECT rather than ASSERT, so a failed save records a failure but the path is still returned.
  EXPECT_TRUE(w.save(path));
  return path;
}

// Writes pages pages, each a 20 by 10 point box filled entirely in blue with no spot colour, so
// renders come out opaque and no white candidate is found.
std::string opaque_page(test::TempFolder &folder, const std::string &name, int pages = 1) {
  PdfWriter w;
  for (int i = 0; i < pages; ++i) {
    w.add_page("/MediaBox [0 0 20 10] /Resources << >>", "0 0 1 rg 0 0 20 10 re f");
  }
  const std::string path = folder.file(name);
  EXPECT_TRUE(w.save(path));
  return path;
}

// Reads the pixel-th RGBA quadruple and accepts near-red values rather than only exact 255, 0, 0,
// with full alpha. There is no bounds check: pixel must be below width times height.
bool is_red(const std::vector<std::uint8_t> &rgba, std::size_t pixel) {
  const std::uint8_t *p = rgba.data() + pixel * 4;
  return p[0] > 200 && p[1] < 60 && p[2] < 60 && p[3] == 255;
}

// validate_request looks only at the name and the DPI. missing.PDF passes although the file is
// absent, so the extension test ignores case and an absent file is not an error at this stage. The
// extension must be exactly .pdf at the very end. Zero, negative, NaN and infinite DPI all give
// one message.
TEST(PdfRendererRequest, RefusesBadPathsAndResolutions) {
  struct Case {
    std::string path;
    float dpi;
    std::string error;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"missing.PDF", 300.0F, "(no error)"},
      {"art.pdf.bak", 300.0F, "PdfRenderer: expected a .pdf file: art.pdf.bak"},
      {"art", 300.0F, "PdfRenderer: expected a .pdf file: art"},
      {"art.", 300.0F, "PdfRenderer: expected a .pdf file: art."},
      {"a.pdf", 0.0F, "PdfRenderer: dpi must be a positive finite value"},
      {"a.pdf", -72.0F, "PdfRenderer: dpi must be a positive finite value"},
      {"a.pdf", std::numeric_limits<float>::quiet_NaN(),
       "PdfRenderer: dpi must be a positive finite value"},
      {"a.pdf", inf, "PdfRenderer: dpi must be a positive finite value"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(render_error_of([&] { PdfRenderer::validate_request(c.path, c.dpi); }), c.error)
        << c.path;
  }
  // a.pdf does not exist, yet probe reports the DPI, so the DPI check runs before the file is
  // read.
  EXPECT_EQ(render_error_of([] { PdfRenderer::probe("a.pdf", 0, 0.0F); }),
            "PdfRenderer: dpi must be a positive finite value");
}

// 536'870'912 bytes is exactly 512 MiB and passes, and one byte more is refused, so the cap is
// inclusive. resize_file pads the four-byte file with zero bytes, so only the size is under test,
// not the content.
TEST(PdfRendererRequest, CapsTheFileSizeAt512MiB) {
  test::TempFolder folder;
  const std::string exact = folder.write_file("exact.pdf", "%PDF");
  std::filesystem::resize_file(exact, 536'870'912);
  EXPECT_EQ(render_error_of([&] { PdfRenderer::validate_request(exact, 300.0F); }), "(no error)");
  const std::string over = folder.write_file("over.pdf", "%PDF");
  std::filesystem::resize_file(over, 536'870'913);
  EXPECT_EQ(render_error_of([&] { PdfRenderer::validate_request(over, 300.0F); }),
            "PdfRenderer: PDF file exceeds 512 MiB safety cap: " + over);
  // Only a regular file is opened: a FIFO would wait for a writer for ever.
  const std::string dir = folder.file("dir.pdf");
  // A directory whose name ends in .pdf is refused as not a regular file.
  std::filesystem::create_directory(dir);
  EXPECT_EQ(render_error_of([&] { PdfRenderer::validate_request(dir, 300.0F); }),
            "PdfRenderer: not a regular file: " + dir);
}

// A page box the backends cannot use came out at Letter size, silently, with exit 0.
TEST(PdfRendererRequest, RefusesPagesWhoseBoxCannotBeUsed) {
  // Writes a one-page PDF whose page dictionary starts with attributes. An empty string leaves the
  // page with no MediaBox at all.
  test::TempFolder folder;
  const auto page = [&](const std::string &name, const std::string &attributes) {
    PdfWriter w;
    w.add_page(attributes + " /Resources << >>", "0 0 1 rg 0 0 20 10 re f");
    const std::string path = folder.file(name);
    EXPECT_TRUE(w.save(path));
    return path;
  };
  // rfind(prefix, 0) == 0 is a prefix test. A box in exponent notation, negative or zero extents,
  // and a three-number array are all unusable. A 1e9-point box written as integers passes as a box
  // but then fails on the 1 GiB buffer cap.
  const struct {
    const char *name;
    const char *box;
    const char *error;
  } refused[] = {
      {"exponent.pdf", "/MediaBox [0 0 1e9 1e9]", "PdfRenderer: page 1 has an unusable "},
      {"negative.pdf", "/MediaBox [0 0 -612 -792]", "PdfRenderer: page 1 has an unusable "},
      {"zero.pdf", "/MediaBox [0 0 0 0]", "PdfRenderer: page 1 has an unusable "},
      {"short.pdf", "/MediaBox [0 0 612]", "PdfRenderer: page 1 has an unusable "},
      {"huge.pdf", "/MediaBox [0 0 1000000000 1000000000]",
       "PdfRenderer: requested PDF render exceeds 1 GiB RGBA buffer"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.name);
    const std::string path = page(c.name, c.box);
    const std::string error = render_error_of([&] { PdfRenderer::probe(path, 0, 72.0F); });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  // The log capture starts before the Letter page, so it also proves that an explicit 612 by 792
  // box logs nothing. At 72 dpi one point is one pixel, so 612 points give 612 pixels.
  test::LogCapture log;
  const PdfPageInfo letter =
      PdfRenderer::probe(page("letter.pdf", "/MediaBox [0 0 612 792]"), 0, 72.0F);
  EXPECT_EQ(letter.width_px, 612u);
  EXPECT_FALSE(log.contains("declares no MediaBox"));
  // A page without a MediaBox is probed at Letter size, 792 points tall, and a warning naming the
  // file is logged.
  const std::string bare = page("bare.pdf", "");
  EXPECT_EQ(PdfRenderer::probe(bare, 0, 72.0F).height_px, 792u);
  EXPECT_TRUE(
      log.contains("PdfRenderer: page 1 declares no MediaBox; printed at Letter size: " + bare));
}

// Pixels are points times dpi over 72, rounded. 612 × 300 / 72 = 2550 exactly; 595.276 gives
// 2480.3, so 2480; 841.89 gives 3507.9, so 3508. Tiny pages still get one pixel: 0.5 × 50 / 72 ≈
// 0.35 becomes 1. Zero points is invalid, and 1e300 points is reported as too large for the named
// dimension.
TEST(PdfRenderLimits, ConvertsPointsAndCapsBuffers) {
  EXPECT_EQ(points_to_pixels(612.0, 300.0F, "width"), 2550U);
  EXPECT_EQ(points_to_pixels(792.0, 300.0F, "height"), 3300U);
  EXPECT_EQ(points_to_pixels(595.276, 300.0F, "width"), 2480U);
  EXPECT_EQ(points_to_pixels(841.89, 300.0F, "height"), 3508U);
  EXPECT_EQ(points_to_pixels(0.5, 72.0F, "width"), 1U);
  EXPECT_EQ(points_to_pixels(0.5, 50.0F, "width"), 1U);
  EXPECT_EQ(render_error_of([] { points_to_pixels(0.0, 72.0F, "width"); }),
            "PdfRenderer(PDFium): invalid PDF page width in points");
  EXPECT_EQ(render_error_of([] { points_to_pixels(1e300, 72.0F, "height"); }),
            "PdfRenderer(PDFium): requested PDF render height is too large; lower DPI or use a "
            "smaller page");
  // 16'384 × 16'384 × 4 bytes is exactly 1 GiB and is accepted. One more row exceeds it, and the
  // PDFium-side check gives the same message. A zero width is reported as empty rather than as too
  // large.
  EXPECT_EQ(render_error_of([] { PdfRenderer::check_buffer_limits(16'384, 16'384); }),
            "(no error)");
  const std::string gib = "PdfRenderer: requested PDF render exceeds 1 GiB RGBA buffer; lower "
                          "DPI or render a smaller page";
  EXPECT_EQ(render_error_of([] { PdfRenderer::check_buffer_limits(16'384, 16'385); }), gib);
  EXPECT_EQ(render_error_of([] { check_pdfium_bitmap_limits(16'384, 16'385); }), gib);
  EXPECT_EQ(render_error_of([] { PdfRenderer::check_buffer_limits(0, 5); }),
            "PdfRenderer: rendered PDF dimensions are empty");
  // pdfium_error_name turns PDFium error code 4 into the password text and formats unknown codes
  // as "error N".
  EXPECT_EQ(pdfium_error_name(4), "password required or incorrect password");
  EXPECT_EQ(pdfium_error_name(42), "error 42");
}

// 1'048'576 bytes is 1 MiB, and starting the pattern 5 bytes before it makes it straddle that
// offset. Matching ignores case (/SEPARATION). A Separation not named White is not a candidate,
// and a missing file gives false rather than an error.
TEST(PdfCandidateScan, FindsPatternsAcrossChunkBoundaries) {
  test::TempFolder folder;
  const std::string split =
      folder.write_file("split.pdf", std::string(1'048'576 - 5, ' ') + "/SEPARATION /White");
  EXPECT_TRUE(scan_spot_white_candidate(split));
  const std::string none =
      folder.write_file("none.pdf", std::string(1'048'580, ' ') + "/Separation /Gold");
  EXPECT_FALSE(scan_spot_white_candidate(none));
  EXPECT_FALSE(scan_spot_white_candidate(folder.file("missing.pdf")));
}

// load_from reports each failure through error() instead of throwing. Only the prefix up to "(" is
// checked for the unloadable file, because the loader's own reason follows it. The library at
// PELMO_FAKE_PDFIUM loads but lacks FPDF_GetLastError, so it is neither available nor initialised.
TEST(PdfiumLibraryLoading, StaysUnavailableWithTheReason) {
  test::TempFolder folder;
  const std::string missing = folder.file("libpdfium.so");
  EXPECT_EQ(PdfiumLibrary::load_from(missing)->error(),
            "libpdfium.so was not found next to the executable at " + missing);
  const std::string garbage = folder.write_file("garbage/libpdfium.so", "not a library");
  const auto broken = PdfiumLibrary::load_from(garbage);
  EXPECT_FALSE(broken->available());
  EXPECT_EQ(broken->error().rfind("libpdfium.so next to the executable could not be loaded from " +
                                      garbage + " (",
                                  0),
            0U);
  const auto fake = PdfiumLibrary::load_from(PELMO_FAKE_PDFIUM);
  EXPECT_FALSE(fake->available());
  EXPECT_FALSE(fake->initialized());
  EXPECT_EQ(fake->error(), "libpdfium.so is missing required public API symbol FPDF_GetLastError");
}

// SetUp skips the test when the process-wide PDFium instance is unavailable. folder keeps the
// fixture files for the lifetime of each test.
class PdfiumRender : public ::testing::Test {
protected:
  void SetUp() override {
    if (!PdfiumLibrary::instance().available()) {
      GTEST_SKIP() << "PDFium is not beside the test program: "
                   << PdfiumLibrary::instance().error();
    }
  }
  PdfiumLibrary &library() { return PdfiumLibrary::instance(); }
  test::TempFolder folder;
};

// At 72 dpi the 100 by 50 point page is 100 by 50 pixels and 100/72 inches wide. The render starts
// transparent and only painted pixels gain alpha, so has_transparency is set and pixel 0 keeps
// alpha 0. Pixel (55, 45) lies inside the red square.
TEST_F(PdfiumRender, RendersPagesInRgbaOverTransparency) {
  const std::string path = spot_page(folder, "spot.pdf");
  const PdfRenderResult r = PdfRenderer::render_pdfium(library(), path, 0, 72.0F);
  EXPECT_EQ(r.page.page_count, 1U);
  EXPECT_EQ(r.page.width_px, 100U);
  EXPECT_EQ(r.page.height_px, 50U);
  EXPECT_FLOAT_EQ(r.page.width_in, 100.0F / 72.0F);
  EXPECT_TRUE(r.page.spot_white_candidate);
  const std::vector<std::uint8_t> rgba = r.rgba.bytes();
  ASSERT_EQ(rgba.size(), 100U * 50 * 4);
  EXPECT_TRUE(r.has_transparency);
  EXPECT_EQ(rgba[3], 0); // untouched corner stays transparent
  EXPECT_TRUE(is_red(rgba, 45 * 100 + 55));
  EXPECT_TRUE(r.spot_white_extracted);
  EXPECT_EQ(r.spot_white_status, "extracted vector spot-white mask");

  // 144 dpi doubles the 20-point width to 40 pixels. The full-page blue fill leaves no transparent
  // pixel, and byte 2 of the first pixel being 255 confirms R, G, B, A byte order.
  const PdfRenderResult opaque =
      PdfRenderer::render_pdfium(library(), opaque_page(folder, "blue.pdf"), 0, 144.0F);
  EXPECT_EQ(opaque.page.width_px, 40U);
  EXPECT_FALSE(opaque.has_transparency);
  EXPECT_EQ(opaque.rgba.bytes()[2], 255); // blue lands in the third byte
  EXPECT_FALSE(opaque.spot_white_extracted);
  EXPECT_EQ(opaque.spot_white_status,
            "no spot-white candidate heuristic detected; extraction not needed");
}

// An empty file is reported before PDFium is asked to load it, and a broken body gives PDFium's
// format error. Page indices are zero-based, so index 2 of a two-page file is out of range while
// index 1 probes fine.
TEST_F(PdfiumRender, ReportsDocumentErrors) {
  const std::string empty = folder.write_file("empty.pdf", "");
  EXPECT_EQ(render_error_of([&] { PdfRenderer::probe_pdfium(library(), empty, 0, 72.0F); }),
            "PdfRenderer(PDFium): PDF file is empty: " + empty);
  const std::string junk = folder.write_file("junk.pdf", "%PDF-1.7 broken");
  EXPECT_EQ(render_error_of([&] { PdfRenderer::probe_pdfium(library(), junk, 0, 72.0F); }),
            "PdfRenderer(PDFium): failed to load PDF '" + junk + "': file format error");
  const std::string two = opaque_page(folder, "two.pdf", 2);
  EXPECT_EQ(render_error_of([&] { PdfRenderer::render_pdfium(library(), two, 2, 72.0F); }),
            "PdfRenderer(PDFium): page index 2 is out of range for 2 page PDF: " + two);
  EXPECT_EQ(PdfRenderer::probe_pdfium(library(), two, 1, 72.0F).page_count, 2U);

  // The qpdf command-line tool makes an encrypted copy with user password "user". If qpdf is
  // absent or fails, the rest of the test is skipped rather than failed. Each backend then reports
  // the password problem in its own words.
  const std::string locked = folder.file("locked.pdf");
  const std::string command =
      "qpdf --encrypt user owner 256 -- '" + two + "' '" + locked + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    GTEST_SKIP() << "qpdf could not encrypt the fixture";
  }
  EXPECT_EQ(render_error_of([&] { PdfRenderer::probe_pdfium(library(), locked, 0, 72.0F); }),
            "PdfRenderer(PDFium): failed to load PDF '" + locked +
                "': password required or incorrect password");
  EXPECT_EQ(render_error_of([&] { PdfRenderer::probe_system(locked, 0, 72.0F); }),
            "PdfRenderer: failed to load PDF '" + locked +
                "': the document is encrypted and needs a password");
}

// Eight threads each render the shared file four times, at DPIs 72 to 79. Each thread writes only
// its own slot of red, so the vector needs no lock. All 32 renders must extract the white mask.
TEST_F(PdfiumRender, SerialisesRendersFromManyThreads) {
  const std::string path = spot_page(folder, "shared.pdf");
  std::vector<std::thread> threads;
  std::vector<int> red(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const PdfRenderResult r = PdfRenderer::render_pdfium(library(), path, 0, 72.0F + t);
        red[static_cast<std::size_t>(t)] += r.spot_white_extracted ? 1 : 0;
      }
    });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  EXPECT_EQ(red, std::vector<int>(8, 4));
}

// The white mask must cover exactly the pixels where the renderer drew the square, whatever
// the crop box and rotation of the page.
TEST_F(PdfiumRender, BothBackendsDrawWhereTheMaskLands) {
  // The crop box is 100 by 80 points, and the square at (50, 0)–(60, 10) sits at its bottom-left
  // corner, so each rotation moves it to a different place in the raster. For every frame and both
  // backends, exactly 100 pixels must be red, and the mask must be 255 on exactly those pixels.
  const char *frames[] = {"/MediaBox [0 0 200 100] /CropBox [50 0 150 80]",
                          "/MediaBox [0 0 200 100] /CropBox [50 0 150 80] /Rotate 90",
                          "/MediaBox [0 0 200 100] /CropBox [50 0 150 80] /Rotate 180",
                          "/MediaBox [0 0 200 100] /CropBox [50 0 150 80] /Rotate 270"};
  int index = 0;
  for (const char *frame : frames) {
    const std::string path = spot_page(folder, "frame" + std::to_string(index++) + ".pdf", frame);
    const PdfRenderResult results[] = {PdfRenderer::render_pdfium(library(), path, 0, 72.0F),
                                       PdfRenderer::render_system(path, 0, 72.0F)};
    for (const PdfRenderResult &r : results) {
      ASSERT_TRUE(r.spot_white_extracted) << frame << ": " << r.spot_white_status;
      const std::size_t pixels = static_cast<std::size_t>(r.page.width_px) * r.page.height_px;
      const std::vector<std::uint8_t> rgba = r.rgba.bytes();
      std::size_t red = 0;
      std::size_t mismatched = 0;
      for (std::size_t i = 0; i < pixels; ++i) {
        red += is_red(rgba, i) ? 1 : 0;
        mismatched += is_red(rgba, i) != (r.spot_white_mask[i] == 255) ? 1 : 0;
      }
      EXPECT_EQ(red, 100U) << frame;
      EXPECT_EQ(mismatched, 0U) << frame;
    }
  }
}

// /Rotate 90 swaps the axes. At 144 dpi the 100 by 50 point page renders 100 pixels wide (50 × 2)
// and 200 tall (100 × 2), and height_in is 100/72.
TEST(SystemPdfBackend, ProbesAndRendersThroughTheSystemRenderer) {
  test::TempFolder folder;
  const std::string path = spot_page(folder, "turned.pdf", "/MediaBox [0 0 100 50] /Rotate 90");
  const PdfPageInfo info = PdfRenderer::probe_system(path, 0, 144.0F);
  EXPECT_EQ(info.width_px, 100U);
  EXPECT_EQ(info.height_px, 200U);
  EXPECT_FLOAT_EQ(info.height_in, 100.0F / 72.0F);
  EXPECT_TRUE(info.spot_white_candidate);
  const PdfRenderResult r = PdfRenderer::render_system(path, 0, 144.0F);
  ASSERT_EQ(r.rgba.size(), 100U * 200 * 4);
  EXPECT_TRUE(r.has_transparency);
  EXPECT_EQ(r.rgba.bytes()[3], 0);
  EXPECT_FALSE(
      PdfRenderer::render_system(opaque_page(folder, "opaque.pdf"), 0, 72.0F).has_transparency);
  // Page indices are zero-based here too, so index 3 of a one-page file is refused.
  EXPECT_EQ(render_error_of([&] { PdfRenderer::probe_system(path, 3, 72.0F); }),
            "PdfRenderer: page index 3 is out of range for 1 page PDF: " + path);
  // poppler's complaint, which went to standard error, is the reason in the message, also for
  // files too short for poppler to read from memory.
  const struct {
    std::string name;
    std::string bytes;
    std::string reason; // empty: any
  } damaged[] = {{"junk.pdf", "not a pdf at all", ""},
                 {"empty.pdf", "", "Document stream is empty"},
                 {"header.pdf", "%PDF-1.4", "Couldn't read xref table"}};
  for (const auto &d : damaged) {
    const std::string file = folder.write_file(d.name, d.bytes);
    const std::string refused =
        render_error_of([&] { PdfRenderer::render_system(file, 0, 72.0F); });
    const std::string said = "PdfRenderer: failed to load PDF '" + file +
                             "': the system PDF renderer could not open the document (";
    EXPECT_EQ(refused.rfind(said, 0), 0u) << refused;
    EXPECT_GT(refused.size(), said.size() + 1) << refused;
    EXPECT_EQ(refused.back(), ')') << refused;
    EXPECT_NE(refused.find("(" + d.reason), std::string::npos) << refused;
  }
}

// Without a usable module the system renderer is unavailable: every call reports LoadFailed and
// leaves the caller's raster alone. A bare name is refused rather than searched for.
TEST(SystemPdfLibraryLoading, ReportsLoadFailedWithoutAUsableModule) {
  // Each module fails differently: a missing file, a file that is not a library, a library without
  // the pelmo_system_pdf_page symbol, and a bare name with no directory. render must neither
  // resize nor overwrite the three-byte vector it is given.
  test::TempFolder folder;
  const std::string pdf = opaque_page(folder, "page.pdf");
  const std::string missing = folder.file("libpelmo_system_pdf.so");
  const std::string garbage = folder.write_file("garbage/libpelmo_system_pdf.so", "not a library");
  const struct {
    std::string module;
    std::string reason;
  } cases[] = {{missing, missing},
               {garbage, garbage},
               {PELMO_FAKE_PDFIUM, "pelmo_system_pdf_page"},
               {"libpelmo_system_pdf.so", "not a module path"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.module);
    const platform::SystemPdfLibrary library(c.module);
    EXPECT_FALSE(library.available());
    EXPECT_NE(library.error().find(c.reason), std::string::npos) << library.error();
    EXPECT_EQ(library.page(pdf, 0).status, platform::SystemPdfStatus::LoadFailed);
    std::vector<std::uint8_t> rgba{1, 2, 3};
    EXPECT_EQ(library.render(pdf, 0, 20, 10, rgba).status, platform::SystemPdfStatus::LoadFailed);
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

// render tries PDFium first. Page 5 of a one-page file fails there, the failure is logged once,
// and poppler is tried next. Poppler also refuses the page, so poppler's message is what the
// caller sees. The failure is then recorded against this file.
TEST(PdfRendererBackends, RemembersPdfiumFailuresPerFileVersion) {
  if (!PdfiumLibrary::instance().available()) {
    GTEST_SKIP() << PdfiumLibrary::instance().error();
  }
  test::TempFolder folder;
  const std::string path = opaque_page(folder, "remember.pdf");
  test::LogCapture log;
  EXPECT_EQ(render_error_of([&] { PdfRenderer::render(path, 5, 72.0F); }),
            "PdfRenderer: page index 5 is out of range for 1 page PDF: " + path);
  EXPECT_EQ(log.count_containing("PdfRenderer: selected PDFium backend for render '" + path), 1U);
  EXPECT_EQ(log.count_containing("PdfRenderer: PDFium render failed for '" + path +
                                 "'; falling back to poppler: PdfRenderer(PDFium): page index 5"),
            1U);
  EXPECT_EQ(log.count_containing("PdfRenderer: selected poppler backend for render '" + path), 1U);

  // From now on this version of the file goes straight to the system renderer, silently.
  log.clear();
  // Both render and probe now skip PDFium for this file. The poppler selection for probe is logged
  // once and not again on the repeated probe.
  EXPECT_EQ(PdfRenderer::render(path, 0, 72.0F).page.width_px, 20U);
  EXPECT_EQ(PdfRenderer::probe(path, 0, 72.0F).page_count, 1U);
  EXPECT_FALSE(log.contains("selected PDFium backend"));
  EXPECT_FALSE(log.contains("PDFium render failed"));
  EXPECT_EQ(log.count_containing("selected poppler backend for probe"), 1U);
  PdfRenderer::probe(path, 0, 72.0F);
  EXPECT_EQ(log.count_containing("selected poppler backend for probe"), 1U);

  // A new version of the file is tried with PDFium again.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) +
                                             std::chrono::seconds(5));
  log.clear();
  EXPECT_EQ(PdfRenderer::render(path, 0, 72.0F).page.width_px, 20U);
  EXPECT_EQ(log.count_containing("PdfRenderer: selected PDFium backend for render '" + path), 1U);
  EXPECT_FALSE(log.contains("poppler"));
}

} // namespace
} // namespace pelmo
