#include "image/pdf_render_bounds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/pdf_renderer.h"
#include "image/pdfium_backend.h"
#include "pdf_render_backends.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::PdfWriter;

// What a call threw: "refused: <text>" for a refusal, "other: <text>" for any other error.
std::string bounds_outcome(const std::function<void()> &call) {
  try {
    call();
  } catch (const PdfRefusedError &e) {
    return std::string("refused: ") + e.what();
  } catch (const std::exception &e) {
    return std::string("other: ") + e.what();
  }
  return "passed";
}

std::string gray_inline(int width, int height, const std::string &filter, const std::string &data) {
  return "q 72 0 0 72 0 0 cm BI /W " + std::to_string(width) + " /H " + std::to_string(height) +
         " /BPC 8 /CS /G" + filter + " ID " + data + " EI Q\n";
}

struct HostilePage {
  const char *name;
  std::function<void(PdfWriter &)> write;
  std::string why; // part of the refusal
};

std::vector<HostilePage> hostile_pages() {
  const std::string page = "/MediaBox [0 0 72 72]";
  return {
      {"an inline image claiming more pixels than a page holds",
       [page](PdfWriter &w) { w.add_page(page, gray_inline(16385, 16385, "", "\x01\x02")); },
       "an inline image in content stream object 3 claims 16385 x 16385 pixels, more than the "
       "268435456 a page's raster may hold"},
      {"an image XObject whose width, given by reference, passes the budget",
       [page](PdfWriter &w) {
         const int width = w.add("16385");
         const int image =
             w.add_stream("/Type /XObject /Subtype /Image /Width " + PdfWriter::ref(width) +
                              " /Height 16385 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceGray",
                          "\x01\x02");
         w.add_page(page + " /Resources << /XObject << /Im1 " + PdfWriter::ref(image) + " >> >>",
                    "q 72 0 0 72 0 0 cm /Im1 Do Q");
       },
       "image object 4 claims 16385 x 16385 pixels"},
      {"an inline Flate bomb",
       [page](PdfWriter &w) {
         w.add_page(page, gray_inline(10, 10, " /F /Fl",
                                      test::zlib_compress(std::string(4U << 20, '\0'))));
       },
       "the Flate data of an inline image in content stream object 3 gives more than its 10 x 10 "
       "pixels take (a decompression bomb)"},
      {"inline images within their size that together pass the budget",
       [page](PdfWriter &w) {
         const std::string data = test::zlib_compress(std::string(16U << 20, '\0'));
         std::string content;
         for (int i = 0; i < 5; ++i) {
           content += gray_inline(4096, 4096, " /F /Fl", data);
         }
         w.add_page(page, content);
       },
       "the Flate data of the inline images gives more than 64 MiB together"},
  };
}

// Both renderers, probing and rendering, are refused such a page before they are handed it, and
// the renderer front tries no other renderer after a refusal.
TEST(PdfRenderBounds, RefusesPagesThatAskTooMuchOfEveryRenderer) {
  test::TempFolder folder;
  for (const HostilePage &hostile : hostile_pages()) {
    SCOPED_TRACE(hostile.name);
    PdfWriter w;
    hostile.write(w);
    const std::string path = folder.file("hostile.pdf");
    ASSERT_TRUE(w.save(path));
    const std::string refused = "refused: PdfRenderer: refused '" + path + "': ";
    const auto expect_refused = [&](const std::string &outcome) {
      EXPECT_EQ(outcome.rfind(refused, 0), 0U) << outcome;
      EXPECT_NE(outcome.find(hostile.why), std::string::npos) << outcome;
    };
    for (const auto &[renderer, render] : test::pdf_render_backends()) {
      SCOPED_TRACE(renderer);
      expect_refused(bounds_outcome([&] { render(path); }));
    }
    if (PdfiumLibrary::instance().available()) {
      expect_refused(bounds_outcome(
          [&] { PdfRenderer::probe_pdfium(PdfiumLibrary::instance(), path, 0, 72.0F); }));
    }
    expect_refused(bounds_outcome([&] { PdfRenderer::probe_system(path, 0, 72.0F); }));
    test::LogCapture log;
    expect_refused(bounds_outcome([&] { PdfRenderer::render(path, 0, 72.0F); }));
    expect_refused(bounds_outcome([&] { PdfRenderer::probe(path, 0, 72.0F); }));
    EXPECT_FALSE(log.contains("falling back"));
  }
}

// Only what a renderer would draw counts: "BI" in strings and comments is no image, an image of
// exactly the budget passes, and so do Flate data that fills its samples exactly and a stream
// under a filter the check cannot read.
TEST(PdfRenderBounds, PassesWhatStaysWithinTheBudget) {
  PdfRenderBudget budget;
  budget.image_pixels = 100;
  budget.inline_inflated_bytes = 250;
  budget.content_bytes = 4096;
  const std::string page = "/MediaBox [0 0 72 72]";
  struct Case {
    const char *name;
    std::string content;
    bool flate;
    std::string why; // empty when the page passes
  };
  const std::string flate_samples =
      gray_inline(10, 10, " /F /Fl", test::zlib_compress(std::string(100, 'x')));
  const Case cases[] = {
      {"strings and comments", "(BI /W 99 /H 99 ID x EI) Tj % BI /W 99 /H 99 ID\n", false, ""},
      {"exactly the budget", gray_inline(10, 10, "", std::string(100, 'x')), false, ""},
      {"one row past it", gray_inline(10, 11, "", std::string(110, 'x')), false,
       "an inline image in content stream object 3 claims 10 x 11 pixels, more than the 100 a "
       "page's raster may hold"},
      {"a claim that is no whole number", "BI /W 10.5 /H 10 /CS /G /BPC 8 ID x EI", false,
       "claims 10.5 x 10 pixels"},
      {"in a Flate content stream", gray_inline(10, 11, "", std::string(110, 'x')), true,
       "claims 10 x 11 pixels"},
      {"Flate samples within the budget", flate_samples + flate_samples, false, ""},
      {"past it together", flate_samples + flate_samples + flate_samples, false,
       "the Flate data of the inline images gives more than 250 bytes together"},
      {"content at the budget", std::string(4096, ' '), true, ""},
      {"content past it", std::string(4097, ' '), true,
       "content stream object 3 inflates past 4096 bytes"},
  };
  for (const Case &c : cases) {
    PdfWriter w;
    w.add_page(page, c.content, c.flate);
    const std::string outcome =
        bounds_outcome([&] { check_pdf_render_bounds(w.bytes(), "page.pdf", budget); });
    if (c.why.empty()) {
      EXPECT_EQ(outcome, "passed") << c.name;
    } else {
      EXPECT_EQ(outcome.rfind("refused: PdfRenderer: refused 'page.pdf': ", 0), 0U) << c.name;
      EXPECT_NE(outcome.find(c.why), std::string::npos) << c.name << ": " << outcome;
    }
  }
  PdfWriter lzw;
  lzw.add_page(page, "");
  lzw.add_stream("/Filter /LZWDecode", std::string(8192, 'x'));
  EXPECT_EQ(bounds_outcome([&] { check_pdf_render_bounds(lzw.bytes(), "page.pdf", budget); }),
            "passed");
}

// A page within the bounds renders on both renderers as before.
TEST(PdfRenderBounds, PagesWithinTheBoundsStillRender) {
  test::TempFolder folder;
  PdfWriter w;
  w.add_page("/MediaBox [0 0 8 8]", "q 8 0 0 8 0 0 cm BI /W 8 /H 8 /BPC 8 /CS /G /F /Fl ID " +
                                        test::zlib_compress(std::string(64, '\0')) + " EI Q");
  const std::string path = folder.file("small.pdf");
  ASSERT_TRUE(w.save(path));
  for (const auto &[renderer, render] : test::pdf_render_backends()) {
    SCOPED_TRACE(renderer);
    const PdfRenderResult result = render(path);
    ASSERT_EQ(result.rgba.size(), 8U * 8 * 4);
    EXPECT_EQ(result.rgba[0], 0); // the black image
    EXPECT_EQ(result.rgba[3], 255);
  }
}

} // namespace
} // namespace pelmo
