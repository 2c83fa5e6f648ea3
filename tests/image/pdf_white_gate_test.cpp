// Only a page that draws white ink, as the white mask counts it, has its content read to take the
// white out of the colour render; every other page, spot colours included, renders from the file
// as it is.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image/pdf_render_backends.h"
#include "image/pdf_renderer.h"
#include "image/pdf_spot_white.h"
#include "platform/system_pdf.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {
namespace white_gate { // the image tests build as one unit

using test::PdfWriter;

constexpr const char *kReadLine = "may draw white ink; its content is read for white paints";

class DebugLines {
public:
  DebugLines() { Logger::instance().set_min_level(LogLevel::Debug); }
  ~DebugLines() { Logger::instance().set_min_level(LogLevel::Info); }
  DebugLines(const DebugLines &) = delete;
  DebugLines &operator=(const DebugLines &) = delete;
};

std::string separation(const std::string &colourant) {
  return "[/Separation /" + colourant +
         " /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 0.8 0] /N 1 >>]";
}

// A 1 x 1 image of full tint in `space`.
int add_image(PdfWriter &w, const std::string &space) {
  return w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                      "/ColorSpace " +
                          space,
                      std::string(1, '\xff'));
}

struct Page {
  const char *name;
  bool white; // the mask takes part of this page
  std::function<void(PdfWriter &)> write;
};

const std::string kArt = "1 0 0 rg 0 0 144 72 re f\n";

// Pages a designer's file may hold, with or without white as the mask counts it.
std::vector<Page> pages() {
  const auto spots = [](const std::string &spaces, const std::string &paint) {
    return [=](PdfWriter &w) {
      w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << " + spaces + " >> >>",
                 kArt + paint);
    };
  };
  const std::string gold_and_varnish =
      "/CsG " + separation("Gold") + " /CsV " + separation("Varnish");
  const std::string small_spots = "/CsG cs 1 scn 150 10 8 8 re f /CsV cs 0.5 scn 170 10 8 8 re f\n";
  return {
      {"Gold and Varnish", false, spots(gold_and_varnish, small_spots)},
      // Named so that the file's byte scan takes them for white.
      {"Spot 1 and Spot 2", false,
       spots("/CsG " + separation("Spot#201") + " /CsV " + separation("Spot#202"), small_spots)},
      {"White", true, spots("/CsW " + separation("White"), "/CsW cs 1 scn 72 0 144 72 re f\n")},
      {"lone spot Gold", true,
       spots("/CsG " + separation("Gold"), "/CsG cs 1 scn 150 10 8 8 re f\n")},
      {"DeviceN Magenta and White", true,
       [](PdfWriter &w) {
         const int tint = w.add_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
                                       "{ 0 3 1 roll 0 }");
         w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsN [/DeviceN "
                    "[/Magenta /White] /DeviceCMYK " +
                        PdfWriter::ref(tint) + "] >> >>",
                    kArt + "/CsN cs 1 1 scn 72 0 144 72 re f\n");
       }},
      {"Gold image, the only spot colour", true,
       [](PdfWriter &w) {
         const int image = add_image(w, separation("Gold"));
         w.add_page("/MediaBox [0 0 216 72] /Resources << /XObject << /Im0 " +
                        PdfWriter::ref(image) + " >> >>",
                    kArt + "q 72 0 0 72 144 0 cm /Im0 Do Q\n");
       }},
      {"Gold image beside Varnish", false,
       [](PdfWriter &w) {
         const int image = add_image(w, "/CsG");
         w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsG " +
                        separation("Gold") + " /CsV " + separation("Varnish") +
                        " >> /XObject << /Im0 " + PdfWriter::ref(image) + " >> >>",
                    kArt + "/CsV cs 1 scn 170 10 8 8 re f q 72 0 0 72 144 0 cm /Im0 Do Q\n");
       }},
      {"White image", true,
       [](PdfWriter &w) {
         const int image = add_image(w, separation("White"));
         w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsG " +
                        separation("Gold") + " /CsV " + separation("Varnish") +
                        " >> /XObject << /Im0 " + PdfWriter::ref(image) + " >> >>",
                    kArt + "q 72 0 0 72 144 0 cm /Im0 Do Q\n");
       }},
      // Resources inherited from the page tree count as the page's own.
      {"White inherited from the page tree", true,
       [](PdfWriter &w) {
         w.set_root_attributes("/Resources << /ColorSpace << /CsW " + separation("White") +
                               " >> >>");
         w.add_page("/MediaBox [0 0 216 72]", kArt + "/CsW cs 1 scn 72 0 144 72 re f\n");
       }},
  };
}

TEST(PdfWhiteGate, OnlyPagesThatDrawWhiteHaveTheirContentRead) {
  test::TempFolder folder;
  int index = 0;
  for (const Page &page : pages()) {
    PdfWriter w;
    page.write(w);
    const std::string path = folder.file("page" + std::to_string(index++) + ".pdf");
    ASSERT_TRUE(w.save(path));
    EXPECT_EQ(classify_page_white(w.bytes(), 0).white, page.white) << page.name;
    EXPECT_TRUE(classify_page_white(w.bytes(), 0).readable) << page.name;
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      DebugLines debug;
      test::LogCapture log;
      const PdfRenderResult r = render(path);
      EXPECT_EQ(log.count_containing(kReadLine), page.white ? 1U : 0U)
          << page.name << ", " << backend;
      EXPECT_FALSE(log.contains("out of reach")) << page.name << ", " << backend;
      ASSERT_EQ(r.rgba.size(), std::size_t{216} * 72 * 4) << page.name << ", " << backend;
    }
    if (!page.white) {
      // The file itself is rendered: the system renderer's own raster, byte for byte.
      std::vector<std::uint8_t> direct;
      ASSERT_EQ(platform::system_pdf_render(path, 0, 216, 72, direct).status,
                platform::SystemPdfStatus::Ok);
      EXPECT_EQ(PdfRenderer::render_system(path, 0, 72.0F).rgba, direct) << page.name;
    }
  }
}

// White that the page's own resources do not show: a candidate file whose page draws forms, or
// whose objects the scan cannot see, still goes to the rewrite, which names what it cannot reach.
TEST(PdfWhiteGate, WhiteTheResourcesDoNotShowIsLeftToTheRewrite) {
  PdfWriter w;
  const int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 216 72] /Resources << "
                                "/ColorSpace << /CsW " +
                                    separation("White") + " >> >>",
                                "/CsW cs 1 scn 144 0 72 72 re f");
  w.add_page("/MediaBox [0 0 216 72] /Resources << /XObject << /Fm0 " + PdfWriter::ref(form) +
                 " >> >>",
             kArt + "/Fm0 Do");
  const PdfPageWhiteUse forms = classify_page_white(w.bytes(), 0);
  EXPECT_TRUE(forms.readable);
  EXPECT_FALSE(forms.white);
  EXPECT_TRUE(forms.forms);

  std::string packed = w.bytes();
  packed.insert(packed.find("obj") + 3, " << /Type /ObjStm /N 0 /First 0 >> ");
  EXPECT_FALSE(classify_page_white(packed, 0).readable);
  std::string xref_stream = w.bytes();
  xref_stream.insert(xref_stream.find("obj") + 3, " << /type\n/XRef >> ");
  EXPECT_FALSE(classify_page_white(xref_stream, 0).readable);

  // The page is found by its place in the tree; a page past the last one is not.
  PdfWriter two;
  two.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsG " + separation("Gold") +
                   " /CsV " + separation("Varnish") + " >> >>",
               kArt);
  two.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsW " + separation("White") +
                   " >> >>",
               kArt);
  EXPECT_FALSE(classify_page_white(two.bytes(), 0).white);
  EXPECT_TRUE(classify_page_white(two.bytes(), 1).white);
  EXPECT_FALSE(classify_page_white(two.bytes(), 2).readable);
}

} // namespace white_gate
} // namespace
} // namespace pelmo
