/*
 * Tests PDF loading, which rasterizes a page at 300 dpi unless told otherwise and adds white
 * coverage. When a White separation is extracted it becomes a fifth channel holding the inverted
 * coverage, plus a coverage byte per pixel. When white is only suspected, the rendered alpha is
 * the coverage, and a note and a log line explain why. write_page builds one 72×36-point page
 * whose resources declare the White separation under the name CsW. Further tests use Ghostscript
 * and qpdf output when those tools are present, check the consistency checks in
 * image_from_pdf_render, and compare the probe and RasterSource with a full load.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image/image_loader.h"
#include "image/image_meta_probe.h"
#include "image/raster_source.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::PdfWriter;

// A Separation named White whose tint transform maps every tint to zero CMYK ink, so painting it
// leaves no visible colour in the render.
const std::string kWhiteSpace = "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                                "/C0 [0 0 0 0] /C1 [0 0 0 0] /N 1 >>]";

// The page is 72×36 points. A failed save is recorded by EXPECT_TRUE, but the path is returned
// anyway.
std::string write_page(test::TempFolder &folder, const std::string &name,
                       const std::string &content) {
  PdfWriter w;
  w.add_page("/MediaBox [0 0 72 36] /Resources << /ColorSpace << /CsW " + kWhiteSpace + " >> >>",
             content);
  const std::string path = folder.file(name);
  EXPECT_TRUE(w.save(path));
  return path;
}

std::string pdf_error_of(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "(no error)";
}

// 72×36 points at 300 dpi gives 300×150 pixels. Row 75, column 10 lies under the white half and
// column 290 outside it.
TEST(PdfLoading, ExtractedWhiteBecomesAFifthChannelAndTheCoverage) {
  test::TempFolder folder;
  // White ink on the left half (36 points of 72, 150 of 300 pixels), red over all of it.
  const std::string path =
      write_page(folder, "white.pdf", "/CsW cs 1 scn 0 0 36 36 re f 1 0 0 rg 0 0 72 36 re f");
  test::LogCapture log;
  const LoadedImage image = ImageLoader::load(path);
  EXPECT_EQ(image.kind, ImageKind::Pdf);
  EXPECT_EQ(image.width, 300U);
  EXPECT_EQ(image.height, 150U);
  EXPECT_EQ(image.dpi_x, 300.0F);
  EXPECT_EQ(image.channel_count, 5U);
  EXPECT_EQ(image.has_alpha, 1U);
  ASSERT_EQ(image.channels.size(), 5U);
  EXPECT_EQ(image.channels[3].role, ChannelRole::Alpha);
  EXPECT_EQ(image.channels[4], (ChannelInfo{ChannelRole::White, "White", 4}));
  const std::size_t left = 75 * 300 + 10;
  const std::size_t right = 75 * 300 + 290;
  EXPECT_EQ(image.white_coverage[left], 255);
  EXPECT_EQ(image.white_coverage[right], 0);
  // The fifth channel stores the inverse of the coverage: 0 where white is painted and 255 where
  // it is not. Channels are interleaved 5 per pixel.
  EXPECT_EQ(image.pixels[left * 5 + 4], 0);
  EXPECT_EQ(image.pixels[right * 5 + 4], 255);
  EXPECT_EQ(image.pixels[right * 5], 255); // red
  EXPECT_TRUE(image.notes.empty());
  EXPECT_EQ(log.count_containing("ImageLoader(PDF): extracted spot-white mask from '" + path +
                                 "' and mapped it to explicit white coverage. Status: extracted "
                                 "vector spot-white mask."),
            1U);
}

// The resources declare White but the content never uses it, so white is suspected yet nothing is
// extracted. Page 0 at 72 dpi renders as 72×36 pixels.
TEST(PdfLoading, SuspectedWhiteFallsBackToTheRenderedAlpha) {
  test::TempFolder folder;
  const std::string path = write_page(folder, "unpainted.pdf", "1 0 0 rg 0 0 36 36 re f");
  test::LogCapture log;
  const LoadedImage image = ImageLoader::load_pdf(path, 0, 72.0F);
  EXPECT_EQ(image.channel_count, 4U);
  EXPECT_EQ(image.has_alpha, 1U);
  ASSERT_EQ(image.notes.size(), 1U);
  EXPECT_EQ(image.notes[0], "possible spot-white separation detected; spot-white not extracted; "
                            "using preview/raster alpha fallback for white coverage; status: no "
                            "supported spot-white content found by best-effort parser");
  EXPECT_EQ(log.count_containing("ImageLoader(PDF): possible spot-white separation detected in '" +
                                 path + "'. Best-effort PDF spot parser did not extract"),
            1U);
  // The red square spans all 36 rows and columns 0 to 35, so column 5 is painted and column 60 is
  // not.
  EXPECT_EQ(image.white_coverage[10 * 72 + 5], 255); // painted: opaque
  EXPECT_EQ(image.white_coverage[10 * 72 + 60], 0);  // unpainted: transparent
}

// Red on the left and a white spot colour on the right, written by Ghostscript, which puts the
// /ColorSpace dictionary in an object of its own and a line break between /Separation and /White.
TEST(PdfLoading, WhiteSpotFromAGhostscriptPdfGoesUnderItsOwnAreaOnly) {
  // Without a gs executable on the PATH the test is skipped rather than failed.
  if (std::system("command -v gs >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Ghostscript is not installed";
  }
  test::TempFolder folder;
  // On a 200×100-point page at 72 dpi, this gives a red square at 10 to 90 and a White-separation
  // square at 110 to 190, both 80 points tall.
  const std::string script = folder.write_file(
      "art.ps", "<< /PageSize [200 100] >> setpagedevice\n"
                "1 0 0 setrgbcolor 10 10 80 80 rectfill\n"
                "[/Separation /White /DeviceCMYK {dup 0.2 mul exch 0 exch 0}] setcolorspace\n"
                "1 setcolor 110 10 80 80 rectfill\nshowpage\n");
  const std::string path = folder.file("art.pdf");
  // Newer releases pack objects into object streams unless told not to; the packed layout is
  // checked below.
  const std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -dWriteObjStms=false "
                              "-dWriteXRefStm=false -sDEVICE=pdfwrite -sOutputFile='" +
                              path + "' '" + script + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  test::LogCapture log;
  const LoadedImage image = ImageLoader::load_pdf(path, 0, 72.0F);
  ASSERT_EQ(image.width, 200U);
  ASSERT_EQ(image.height, 100U);
  ASSERT_EQ(image.channel_count, 5U);
  std::size_t red = 0;
  std::size_t red_white = 0;
  std::size_t spot_white = 0;
  // Only the inner 76×76 pixels of each square are counted, keeping clear of anti-aliased edges.
  // The white square is the same area shifted 100 columns right.
  for (std::size_t y = 12; y < 88; ++y) {
    for (std::size_t x = 12; x < 88; ++x) {
      red += image.pixels[(y * 200 + x) * 5] == 255 && image.pixels[(y * 200 + x) * 5 + 1] == 0;
      red_white += image.white_coverage[y * 200 + x];
      spot_white += image.white_coverage[y * 200 + x + 100] == 255 ? 1 : 0;
    }
  }
  EXPECT_EQ(red, 76U * 76U);
  EXPECT_EQ(red_white, 0U);
  EXPECT_EQ(spot_white, 76U * 76U);
  EXPECT_EQ(log.count_containing("possible spot-white separation detected"), 0U);

  // The same file with its objects packed into object streams is out of the parser's reach;
  // the warning says so.
  const std::string packed = folder.file("packed.pdf");
  // qpdf repacks the same file into object streams. If qpdf is missing, the test is skipped after
  // the Ghostscript checks have already run.
  if (std::system(("qpdf --object-streams=generate '" + path + "' '" + packed + "' >/dev/null 2>&1")
                      .c_str()) != 0) {
    GTEST_SKIP() << "qpdf is not installed";
  }
  // The parser cannot read this layout, so the load falls back to 4 channels.
  const LoadedImage fallback = ImageLoader::load_pdf(packed, 0, 72.0F);
  EXPECT_EQ(fallback.channel_count, 4U);
  EXPECT_EQ(log.count_containing("ImageLoader(PDF): possible spot-white separation detected in '" +
                                 packed +
                                 "'. Best-effort PDF spot parser did not extract a "
                                 "supported spot mask; status: parse found no page "
                                 "object supported by the partial parser; PDF object "
                                 "streams/xref streams are unsupported."),
            1U);
}

// Each case corrupts one field of an otherwise consistent 2×2 result and expects the matching
// error.
TEST(PdfLoading, ChecksTheRenderResult) {
  const auto result = [](std::uint32_t w, std::uint32_t h) {
    PdfRenderResult r;
    r.page.width_px = w;
    r.page.height_px = h;
    r.rgba = PdfPixels(std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255));
    return r;
  };
  struct Case {
    const char *what;
    std::function<void(PdfRenderResult &)> change;
    std::string error;
  };
  // In order: zero width, an RGBA buffer one byte short, a plane of 3 bytes for 4 pixels, a mask
  // present while extraction is false, and an extracted mask of the wrong size.
  const Case cases[] = {
      {"empty", [](PdfRenderResult &r) { r.page.width_px = 0; },
       "ImageLoader(PDF): renderer produced empty raster geometry"},
      {"rgba",
       [](PdfRenderResult &r) {
         r.rgba = PdfPixels(std::vector<std::uint8_t>(r.rgba.size() - 1, 255));
       },
       "ImageLoader(PDF): renderer RGBA buffer size mismatch"},
      {"plane", [](PdfRenderResult &r) { r.spot_white_plane.assign(3, 0); },
       "ImageLoader(PDF): renderer process alpha coverage size mismatch"},
      {"flag", [](PdfRenderResult &r) { r.spot_white_mask.assign(4, 0); },
       "ImageLoader(PDF): renderer spot white coverage flag mismatch"},
      {"mask",
       [](PdfRenderResult &r) {
         r.spot_white_extracted = true;
         r.spot_white_mask.assign(3, 0);
       },
       "ImageLoader(PDF): renderer spot white coverage size mismatch"},
  };
  for (const Case &c : cases) {
    PdfRenderResult r = result(2, 2);
    c.change(r);
    EXPECT_EQ(pdf_error_of([&] { image_from_pdf_render("x.pdf", 300.0F, std::move(r)); }), c.error)
        << c.what;
  }

  // The soft-mask coverage of an extracted page leaves the rendered alpha as it is: colour the
  // soft masks do not cover still prints.
  PdfRenderResult soft = result(2, 1);
  soft.spot_white_extracted = true;
  soft.spot_white_mask = {255, 0};
  soft.spot_white_plane = {255, 40};
  // A page dpi of 0 makes the result take the 150 passed in, on both axes.
  soft.page.dpi_x = 0.0F;
  const LoadedImage image = image_from_pdf_render("x.pdf", 150.0F, std::move(soft));
  EXPECT_EQ(image.dpi_x, 150.0F);
  EXPECT_EQ(image.dpi_y, 150.0F);
  // Each pixel keeps RGBA 255 and gets 255 minus its mask byte as a fifth byte: 255 − 255 = 0 and
  // 255 − 0 = 255. The coverage equals the mask, and the plane values {255, 40} do not appear.
  EXPECT_EQ(image.pixels,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 255, 255, 255, 255, 255}));
  EXPECT_EQ(image.white_coverage, (std::vector<std::uint8_t>{255, 0}));
}

// The probe reports the same 300×150 raster at 300 dpi as a full load.
TEST(PdfLoading, ProbeAndRowSourceServeTheSamePage) {
  test::TempFolder folder;
  const std::string path = write_page(folder, "rows.pdf", "/CsW cs 1 scn 0 0 36 36 re f");
  const ImageMeta meta = ImageMetaProbe::probe(path);
  EXPECT_EQ(meta.kind, ImageKind::Pdf);
  EXPECT_EQ(meta.width, 300U);
  EXPECT_EQ(meta.height, 150U);
  EXPECT_EQ(meta.dpi, 300.0F);

  // Opening the source decodes the whole page once, and later row reads are served from that
  // cached raster.
  const auto source = RasterSource::open(path);
  EXPECT_EQ(source->stats().full_decodes, 1U);
  EXPECT_EQ(source->stats().row_reads, 0U);
  EXPECT_EQ(source->row_read_mode(), "cached PDF raster row reads");
  EXPECT_EQ(source->metadata().channel_count, 5U);
  const LoadedImage whole = ImageLoader::load(path);
  std::vector<std::uint8_t> rows;
  ASSERT_TRUE(source->read_rows(140, 10, rows));
  // Rows 140 to 149 are the last 10 of 150, so they must equal the final 300 × 5 × 10 bytes of the
  // full load.
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), whole.pixels.end() - 300 * 5 * 10));
  std::string error;
  // Rows 149 and 150 would run past row 149, so the read fails and sets the error text.
  EXPECT_FALSE(source->read_rows(149, 2, rows, &error));
  EXPECT_EQ(error, "requested row range is out of bounds");
}

} // namespace
} // namespace pelmo
