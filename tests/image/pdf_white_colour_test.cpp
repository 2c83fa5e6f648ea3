// White ink in a PDF goes to the white channel only: what the renderers draw in colour is the
// page without its white paints, which knock out or overprint the colour below them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/image_loader.h"
#include "image/pdf_render_backends.h"
#include "image/pdf_renderer.h"
#include "platform/system_pdf.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::PdfWriter;

enum class Look { Red, Magenta, Paper };

const char *look_name(Look look) {
  switch (look) {
  case Look::Red:
    return "red";
  case Look::Magenta:
    return "magenta";
  case Look::Paper:
    return "paper white";
  }
  return "?";
}

std::string look_of(const std::vector<std::uint8_t> &rgba, std::size_t pixel) {
  const std::uint8_t *p = rgba.data() + pixel * 4;
  if (p[3] < 20) {
    return "clear";
  }
  if (p[3] < 235) {
    return "partly covered";
  }
  const auto high = [](std::uint8_t v) { return v > 200; };
  const auto low = [](std::uint8_t v) { return v < 60; };
  if (high(p[0]) && low(p[1]) && low(p[2])) {
    return "red";
  }
  // Process magenta comes out of the renderers' CMYK conversion as about 237 0 140.
  if (high(p[0]) && low(p[1]) && p[2] > 100) {
    return "magenta";
  }
  if (high(p[0]) && high(p[1]) && high(p[2])) {
    return "paper white";
  }
  return "rgb " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

const std::string kArt = "1 0 0 rg 0 0 144 72 re f\n";

struct WhitePage {
  std::string alternate = "[0 1 0 0]"; // C1 of the White spot's tint transform
  bool overprint = true;
  bool white_under_art = false;
  bool device_n = false; // White mixed with Magenta in one DeviceN colour
  std::string white_box = "72 0 144 72";
  std::string colourant = "White"; // a lone spot colour of any name prints as white
};

// A 3 x 1 in page: red art over the left two thirds, white ink over the right two thirds (or
// over `white_box`).
std::string white_page(test::TempFolder &folder, const std::string &name, const WhitePage &page) {
  PdfWriter w;
  std::string space;
  std::string paint;
  if (page.device_n) {
    // Magenta tint to M, White tint to Y: a render that shows the White prints red.
    const int tint = w.add_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
                                  "{ 0 3 1 roll 0 }");
    space = "[/DeviceN [/Magenta /White] /DeviceCMYK " + PdfWriter::ref(tint) + "]";
    paint = "/CsW cs 1 1 scn " + page.white_box + " re f\n";
  } else {
    space = "[/Separation /" + page.colourant +
            " /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 " + page.alternate +
            " /N 1 >>]";
    paint = "/CsW cs 1 scn " + page.white_box + " re f\n";
  }
  const std::string flag = page.overprint ? "true" : "false";
  const std::string white = "q /GsW gs " + paint + "Q\n";
  w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsW " + space +
                 " >> /ExtGState << /GsW << /OP " + flag + " /op " + flag + " /OPM 1 >> >> >>",
             page.white_under_art ? white + kArt : kArt + white);
  const std::string path = folder.file(name);
  EXPECT_TRUE(w.save(path));
  return path;
}

TEST(PdfWhiteColour, WhiteInkNeitherPrintsItsPreviewNorHidesArtItOverprints) {
  struct Case {
    const char *name;
    WhitePage page;
    Look overlap;
    Look white_only;
  };
  const Case cases[] = {
      {"on top, overprint", {"[0 1 0 0]", true, false, false}, Look::Red, Look::Paper},
      {"on top, knockout", {"[0 1 0 0]", false, false, false}, Look::Paper, Look::Paper},
      {"paper alternate, overprint", {"[0 0 0 0]", true, false, false}, Look::Red, Look::Paper},
      {"paper alternate, knockout", {"[0 0 0 0]", false, false, false}, Look::Paper, Look::Paper},
      {"under the art, overprint", {"[0 1 0 0]", true, true, false}, Look::Red, Look::Paper},
      {"under the art, knockout", {"[0 1 0 0]", false, true, false}, Look::Red, Look::Paper},
      {"DeviceN with magenta", {"", false, false, true}, Look::Magenta, Look::Magenta},
      {"lone spot colour",
       {"[0 1 0 0]", true, false, false, "72 0 144 72", "Gold"},
       Look::Red,
       Look::Paper},
  };
  test::TempFolder folder;
  int index = 0;
  for (const Case &c : cases) {
    const std::string path = white_page(folder, "white" + std::to_string(index++) + ".pdf", c.page);
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      const PdfRenderResult r = render(path);
      ASSERT_EQ(r.page.width_px, 216U);
      const std::size_t row = 36 * 216;
      EXPECT_EQ(look_of(r.rgba, row + 36), "red") << c.name << ", " << backend;
      EXPECT_EQ(look_of(r.rgba, row + 108), look_name(c.overlap)) << c.name << ", " << backend;
      EXPECT_EQ(look_of(r.rgba, row + 180), look_name(c.white_only)) << c.name << ", " << backend;
      // The white channel is what it was.
      ASSERT_TRUE(r.spot_white_extracted)
          << c.name << ", " << backend << ": " << r.spot_white_status;
      EXPECT_EQ(r.spot_white_mask[row + 36], 0) << c.name;
      EXPECT_EQ(r.spot_white_mask[row + 108], 255) << c.name;
      EXPECT_EQ(r.spot_white_mask[row + 180], 255) << c.name;
    }
  }
}

// A page without white paint renders exactly as the file says; white overprinted on the art
// adds nothing to the colour render, so the page renders exactly as its art alone.
TEST(PdfWhiteColour, PagesRenderAsTheirArtAloneWhenWhiteAddsNoColour) {
  test::TempFolder folder;
  PdfWriter art;
  art.add_page("/MediaBox [0 0 216 72] /Resources << >>", kArt);
  const std::string art_path = folder.file("art.pdf");
  ASSERT_TRUE(art.save(art_path));
  PdfWriter declared;
  declared.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsW [/Separation "
                    "/White /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 "
                    ">>] >> >>",
                    kArt);
  const std::string declared_path = folder.file("declared.pdf");
  ASSERT_TRUE(declared.save(declared_path));
  WhitePage under_art;
  under_art.white_box = "0 0 144 72";
  const std::string overprinted = white_page(folder, "overprinted.pdf", under_art);

  for (const auto &[backend, render] : test::pdf_render_backends()) {
    const std::vector<std::uint8_t> expected = render(art_path).rgba;
    EXPECT_EQ(render(declared_path).rgba, expected) << backend;
    EXPECT_EQ(render(overprinted).rgba, expected) << backend;
  }
  // Without white the system renderer's own raster comes back untouched.
  std::vector<std::uint8_t> direct;
  ASSERT_EQ(platform::system_pdf_render(art_path, 0, 216, 72, direct).status,
            platform::SystemPdfStatus::Ok);
  EXPECT_EQ(PdfRenderer::render_system(art_path, 0, 72.0F).rgba, direct);
}

// White drawn inside a form XObject is out of the mask's reach: without overprint it still knocks
// out, under overprint it keeps its preview colour; either way with a warning.
TEST(PdfWhiteColour, WarnsWhereWhiteStaysInTheColourRender) {
  test::TempFolder folder;
  const std::string space = "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                            "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]";
  for (const bool overprint : {false, true}) {
    PdfWriter w;
    const int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 216 72] /Resources "
                                  "<< /ColorSpace << /CsW " +
                                      space + " >> >>",
                                  "/CsW cs 1 scn 144 0 72 72 re f");
    const std::string flag = overprint ? "true" : "false";
    w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsW " + space +
                   " >> /ExtGState << /GsW << /OP " + flag + " /op " + flag +
                   " >> >> /XObject << /Fm0 " + PdfWriter::ref(form) + " >> >>",
               kArt + "/GsW gs /CsW cs 1 scn 72 0 72 72 re f /Fm0 Do");
    const std::string path = folder.file(std::string("form") + flag + ".pdf");
    ASSERT_TRUE(w.save(path));
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      test::LogCapture log;
      const PdfRenderResult r = render(path);
      const std::size_t row = 36 * 216;
      EXPECT_EQ(look_of(r.rgba, row + 108), overprint ? "red" : "paper white") << backend;
      EXPECT_EQ(look_of(r.rgba, row + 180), overprint ? "magenta" : "paper white") << backend;
      EXPECT_EQ(log.count_containing(
                    overprint ? "has white ink out of reach (a form XObject); it prints its "
                                "preview colour and gets no white ink"
                              : "has white ink out of reach (a form XObject); it knocks out what "
                                "lies below, prints no colour and gets no white ink"),
                1U)
          << backend << ", overprint " << flag;
    }
  }
}

// Pages kept in object streams cannot be updated in place: they render as before, with a
// warning.
TEST(PdfWhiteColour, ObjectStreamsKeepTheRenderAndWarn) {
  test::TempFolder folder;
  const std::string plain = white_page(folder, "plain.pdf", WhitePage{});
  const std::string packed = folder.file("packed.pdf");
  const std::string command =
      "qpdf --object-streams=generate '" + plain + "' '" + packed + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    GTEST_SKIP() << "qpdf could not write object streams";
  }
  for (const auto &[backend, render] : test::pdf_render_backends()) {
    test::LogCapture log;
    const PdfRenderResult r = render(packed);
    EXPECT_EQ(look_of(r.rgba, 36 * 216 + 108), "magenta") << backend;
    EXPECT_EQ(log.count_containing("out of reach (the file keeps objects in object streams)"), 1U)
        << backend;
  }
}

// White the white mask does not take prints as it did before the colour render left white out,
// and a page the reader is unsure of renders as the file is. Each page puts red art on the left
// two thirds and its White object on the right two thirds; its colour render must equal that of
// `expected`, which draws the White's preview colour (process magenta) where the White stays, or
// paper where the mask takes it and nothing lies below.
TEST(PdfWhiteColour, WhiteTheMaskDoesNotTakeKeepsItsRenderAndUnsurePagesRenderAsTheFileIs) {
  const std::string space = "/CsW [/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                            "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]";
  const std::string resources =
      "/ColorSpace << " + space + " >> /ExtGState << /GsW << /OP true /op true /OPM 1 >> >>";
  const std::string white = "q /GsW gs /CsW cs 1 scn ";
  const std::string magenta = "q /GsW gs 0 1 0 0 k ";
  const std::string stencil = "q 144 0 0 72 72 0 cm ";
  const std::string inline_stencil = "BI /W 8 /H 1 /IM true /D [1 0] ID \xff EI Q\n";
  // Gray samples that hold " EI " followed by what reads as a white colour.
  const std::string inline_gray =
      "q 16 0 0 1 0 0 cm BI /W 16 /H 1 /BPC 8 /CS /G ID 0 EI /CsW cs 1 0 EI Q\n";
  const std::string white_fill = "q /GsW gs /CsW cs 1 scn 72 0 144 72 re f Q\n";
  struct Case {
    const char *name;
    std::string content;
    std::string expected;
    std::string warning;          // empty: none
    std::size_t short_length = 0; // the content stream's /Length when it is written too short
  };
  const Case cases[] = {
      {"stencil image under overprint", kArt + white + stencil + "/Im0 Do Q Q\n",
       kArt + magenta + stencil + "/Im0 Do Q Q\n",
       "(a stencil mask); it prints its preview colour; its white comes from the artwork's "
       "coverage"},
      {"inline stencil under overprint", kArt + white + stencil + inline_stencil + "Q\n",
       kArt + magenta + stencil + inline_stencil + "Q\n", "(a stencil mask)"},
      {"text under overprint", kArt + white + "BT /F1 40 Tf 76 12 Td (WWW) Tj ET Q\n",
       kArt + magenta + "BT /F1 40 Tf 76 12 Td (WWW) Tj ET Q\n", "(text)"},
      {"inline image whose data holds EI", white + "72 0 144 72 re f " + inline_gray + "Q\n" + kArt,
       "q " + inline_gray + "Q\n" + kArt + "1 g 144 0 72 72 re f\n", ""},
      {"content longer than its /Length", white_fill + kArt,
       "q /GsW gs 0 1 0 0 k 72 0 144 72 re f Q\n" + kArt,
       "(a content stream whose /Length does not end at endstream); the page renders as the file "
       "is",
       white_fill.size()},
      {"inline image longer than its size",
       white_fill + "BI /W 4 /H 1 /BPC 8 /CS /G ID 012345 EI\n" + kArt,
       "q /GsW gs 0 1 0 0 k 72 0 144 72 re f Q\nBI /W 4 /H 1 /BPC 8 /CS /G ID 012345 EI\n" + kArt,
       "(an inline image whose data does not end where its size says); the page renders as the "
       "file is"},
      {"an operator the reader does not know", white_fill + "1 Xq " + kArt,
       "q /GsW gs 0 1 0 0 k 72 0 144 72 re f Q\n1 Xq " + kArt,
       "(an operator the reader does not know (Xq))"},
  };
  test::TempFolder folder;
  const auto save = [&folder](const std::string &name, const std::string &content,
                              const std::string &extra, std::size_t short_length) {
    PdfWriter w;
    // A font of one glyph, a square drawn in the text's colour, that needs no system font.
    const int glyph = w.add_stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    const std::string font = " /Font << /F1 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 "
                             "1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /W " +
                             PdfWriter::ref(glyph) +
                             " >> /Encoding << /Differences [87 /W] >> /FirstChar 87 /LastChar "
                             "87 /Widths [1100] /Resources << >> >> >>";
    const int stencil_image =
        w.add("<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Decode [1 0] "
              "/Length 1 >>\nstream\n\xff\nendstream");
    const int page = w.add_page("/MediaBox [0 0 216 72] /Resources << " + extra + font +
                                    " /XObject << /Im0 " + PdfWriter::ref(stencil_image) + " >> >>",
                                content);
    if (short_length != 0) {
      w.set(page - 1, "<< /Length " + std::to_string(short_length) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    const std::string path = folder.file(name);
    EXPECT_TRUE(w.save(path));
    return path;
  };
  const std::string art = save("art.pdf", kArt, resources, 0);
  int index = 0;
  for (const Case &c : cases) {
    const std::string n = std::to_string(index++);
    const std::string path = save("page" + n + ".pdf", c.content, resources, c.short_length);
    const std::string expected = save("expected" + n + ".pdf", c.expected, resources, 0);
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      std::size_t warnings = 0;
      bool warned = false;
      PdfRenderResult r;
      {
        test::LogCapture log;
        r = render(path);
        warnings = log.count_containing("has white ink out of reach " + c.warning);
        warned = log.contains("out of reach");
      }
      if (c.warning.empty()) {
        EXPECT_FALSE(warned) << c.name << ", " << backend;
      } else {
        EXPECT_EQ(warnings, 1U) << c.name << ", " << backend;
      }
      const std::vector<std::uint8_t> art_only = render(art).rgba;
      ASSERT_EQ(r.rgba.size(), art_only.size());
      // The art third is the art alone, pixel for pixel.
      bool art_kept = true;
      for (std::size_t row = 0; row < 72; ++row) {
        for (std::size_t i = row * 216 * 4; i < (row * 216 + 70) * 4; ++i) {
          art_kept = art_kept && r.rgba[i] == art_only[i];
        }
      }
      EXPECT_TRUE(art_kept) << c.name << ", " << backend;
      EXPECT_TRUE(r.rgba == render(expected).rgba) << c.name << ", " << backend;
    }
  }
}

// Every kind of White paint: under overprint it never removes the art below (at tint 0 it paints
// nothing), without overprint it knocks out and carries no colour. A spot colour space chosen
// without a colour paints at tint 1. Each page puts red art on the left two thirds and its White
// object on the right two thirds, or on the middle third only where `overlap_only`.
TEST(PdfWhiteColour, EveryWhitePaintKnocksOutOrOverprintsAsTheFileSays) {
  const std::string white =
      "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 "
      "0 0] /N 1 >>]";
  const std::string stencil = "144 0 0 72 72 0 cm ";
  const std::string inline_stencil = "BI /W 8 /H 1 /IM true /D [1 0] ID \xff EI";
  const std::string text = "BT /F1 72 Tf 72 0 Td (WW) Tj ET";
  const std::string knockout_warning = "); it knocks out what lies below and prints no colour; its "
                                       "white comes from the artwork's coverage";
  struct Case {
    const char *name;
    bool overprint;
    std::string content;
    Look overlap;
    const char *white_only; // a look name, or "clear" where nothing is painted
    std::string warning = {};
  };
  const Case cases[] = {
      // Tint 0 under overprint paints nothing.
      {"fill at tint 0", true, "/CsW cs 0 scn 72 0 144 72 re f", Look::Red, "clear"},
      {"fill and stroke at tint 0", true, "/CsW cs 0 scn /CsW CS 0 SCN 74 2 140 68 re B", Look::Red,
       "clear"},
      {"stencil at tint 0", true, "/CsW cs 0 scn " + stencil + "/Im0 Do", Look::Red, "clear"},
      {"inline stencil at tint 0", true, "/CsW cs 0 scn " + stencil + inline_stencil, Look::Red,
       "clear"},
      {"text at tint 0", true, "/CsW cs 0 scn " + text, Look::Red, "clear"},
      // The initial colour is tint 1.
      {"space alone, fill, overprint", true, "/CsW cs 72 0 144 72 re f", Look::Red, "paper white"},
      {"space alone, stroke, overprint", true, "/CsW CS 72 w 72 36 m 216 36 l S", Look::Red,
       "paper white"},
      {"space alone, fill, knockout", false, "/CsW cs 72 0 144 72 re f", Look::Paper,
       "paper white"},
      {"space alone, DeviceN", false, "/CsN cs 72 0 144 72 re f", Look::Magenta, "magenta"},
      // Without overprint every paint knocks out in paper white.
      {"fill and stroke", false, "/CsW cs 1 scn /CsW CS 1 SCN 4 w 74 2 140 68 re B", Look::Paper,
       "paper white"},
      {"closed, even-odd, fill white", false, "/CsW cs 1 scn 0 0 1 RG 4 w 74 2 140 68 re b*",
       Look::Paper, "paper white"},
      {"stencil", false, "/CsW cs 1 scn " + stencil + "/Im0 Do", Look::Paper, "paper white",
       "(a stencil mask" + knockout_warning},
      {"inline stencil", false, "/CsW cs 1 scn " + stencil + inline_stencil, Look::Paper,
       "paper white", "(a stencil mask" + knockout_warning},
      {"Type 3 text", false, "/CsW cs 1 scn " + text, Look::Paper, "paper white",
       "(text" + knockout_warning},
      {"shading", false, "72 0 144 72 re W n /Sh0 sh", Look::Paper, "paper white",
       "(a shading" + knockout_warning},
      {"DeviceN shading", false, "72 0 144 72 re W n /Sh1 sh", Look::Magenta, "magenta",
       "(a shading" + knockout_warning},
      // A form paints in the colour it is drawn with; Fm1 has resources of its own, without
      // the page's colour spaces.
      {"form in the White it is drawn with", false, "/CsW cs 1 scn /Fm0 Do", Look::Paper,
       "paper white", "(a form XObject" + knockout_warning},
      {"form in White at tint 0", true, "/CsW cs 0 scn /Fm0 Do", Look::Red, "clear"},
      {"form of its own resources, space alone", false, "/CsW cs /Fm1 Do", Look::Paper,
       "paper white", "(a form XObject" + knockout_warning},
      {"form of its own resources, DeviceN alone", false, "/CsN cs /Fm1 Do", Look::Magenta,
       "magenta", "(a form XObject" + knockout_warning},
      {"form stroking in White", false, "/CsW CS 1 SCN 72 w /Fm2 Do", Look::Paper, "paper white",
       "(a form XObject" + knockout_warning},
      {"form drawn in red and in White", false,
       "1 0 0 rg q 1 0 0 1 -72 0 cm /Fm0 Do Q /CsW cs 1 scn /Fm0 Do", Look::Magenta, "magenta",
       "(a form XObject drawn more than once, whose white paints differ between its drawings); "
       "the page renders as the file is"},
      {"form drawn in White and, inside another form, in red", false,
       "/CsW cs 1 scn /Fm0 Do 1 0 0 rg q 1 0 0 1 -72 0 cm /Fm3 Do Q", Look::Red, "magenta",
       "(a form XObject drawn more than once, whose white paints differ between its drawings); "
       "the page renders as the file is"},
  };
  test::TempFolder folder;
  int index = 0;
  for (const Case &c : cases) {
    PdfWriter w;
    // A font of one glyph, a square drawn in the text's colour, that needs no system font.
    const int glyph = w.add_stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    const int image =
        w.add("<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Decode [1 0] "
              "/Length 1 >>\nstream\n\xff\nendstream");
    // Magenta tint to M, White tint to Y: a render that shows the White prints red.
    const int tint = w.add_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
                                  "{ 0 3 1 roll 0 }");
    const int shading = w.add("<< /ShadingType 2 /ColorSpace " + white +
                              " /Coords [72 0 216 0] /Function << /FunctionType 2 /Domain [0 1] "
                              "/C0 [1] /C1 [1] /N 1 >> /Extend [true true] >>");
    const int mixed =
        w.add("<< /ShadingType 2 /ColorSpace [/DeviceN [/Magenta /White] /DeviceCMYK " +
              PdfWriter::ref(tint) +
              "] /Coords [72 0 216 0] /Function << /FunctionType 2 /Domain [0 1] "
              "/C0 [1 1] /C1 [1 1] /N 1 >> /Extend [true true] >>");
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 216 72]";
    const int fm0 = w.add_stream(form, "72 0 144 72 re f");
    const int fm1 = w.add_stream(form + " /Resources << >>", "72 0 72 72 re f 144 0 72 72 re f");
    const int fm2 = w.add_stream(form, "72 36 m 216 36 l S");
    const int fm3 = w.add_stream(form, "/Fm0 Do");
    const std::string flag = c.overprint ? "true" : "false";
    w.add_page("/MediaBox [0 0 216 72] /Resources << /Shading << /Sh0 " + PdfWriter::ref(shading) +
                   " /Sh1 " + PdfWriter::ref(mixed) + " >> /ColorSpace << /CsW " + white +
                   " /CsN [/DeviceN [/Magenta /White] /DeviceCMYK " + PdfWriter::ref(tint) +
                   "] >> /ExtGState << /GsW << /OP " + flag + " /op " + flag +
                   " /OPM 1 >> >> /XObject << /Im0 " + PdfWriter::ref(image) + " /Fm0 " +
                   PdfWriter::ref(fm0) + " /Fm1 " + PdfWriter::ref(fm1) + " /Fm2 " +
                   PdfWriter::ref(fm2) + " /Fm3 " + PdfWriter::ref(fm3) +
                   " >> /Font << /F1 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                   "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /W " +
                   PdfWriter::ref(glyph) +
                   " >> /Encoding << /Differences [87 /W] >> /FirstChar 87 /LastChar 87 /Widths "
                   "[1100] /Resources << >> >> >> >>",
               kArt + "q /GsW gs " + c.content + " Q\n");
    const std::string path = folder.file("paint" + std::to_string(index++) + ".pdf");
    ASSERT_TRUE(w.save(path));
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      test::LogCapture log;
      const PdfRenderResult r = render(path);
      ASSERT_EQ(r.page.width_px, 216U);
      const std::size_t row = 36 * 216;
      EXPECT_EQ(look_of(r.rgba, row + 36), "red") << c.name << ", " << backend;
      EXPECT_EQ(look_of(r.rgba, row + 108), look_name(c.overlap)) << c.name << ", " << backend;
      EXPECT_EQ(look_of(r.rgba, row + 180), c.white_only) << c.name << ", " << backend;
      if (c.warning.empty()) {
        EXPECT_FALSE(log.contains("out of reach")) << c.name << ", " << backend;
      } else {
        EXPECT_EQ(log.count_containing("has white ink out of reach " + c.warning), 1U)
            << c.name << ", " << backend;
      }
    }
  }
}

// White the rewrite cannot place is named with the reason it cannot, never silently.
TEST(PdfWhiteColour, WarnsOfWhiteItCannotPlaceWithItsTrueReason) {
  const std::string white = "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                            "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]";
  const std::string white_fill = "/CsW cs 1 scn 72 0 144 72 re f\n";
  std::string long_page;
  for (int i = 0; i < 130'000; ++i) {
    long_page += "0 0 1 1 re f\n"; // six tokens each, past the reader's limit together
  }
  struct Case {
    const char *name;
    std::string content;
    std::string warning;
    bool listed_twice = false;
    const char *at_left = "red"; // the look of the page's left edge
  };
  const Case cases[] = {
      {"uncoloured pattern in White", kArt + "/CsP cs 1 /P1 scn 72 0 144 72 re f\n",
       "(a pattern); it prints its preview colour"},
      {"coloured pattern drawing White", kArt + "/Pattern cs /P2 scn 72 0 144 72 re f\n",
       "(a pattern); it prints its preview colour"},
      {"content past the token limit", kArt + white_fill + long_page,
       "(a content stream of more than the reader's limit of 750000 tokens); the page renders "
       "as the file is"},
      {"stream listed twice", "0 0 36 72 re f /GsW gs " + white_fill,
       "(a content stream listed more than once in /Contents, whose white paints differ between "
       "its listings); the page renders as the file is",
       true, "magenta"},
      {"form drawn with and without overprint", kArt + "/Fm0 Do q /GsW gs /Fm0 Do Q\n",
       "(a form XObject drawn more than once, whose white paints differ between its drawings); "
       "the page renders as the file is"},
      // Once knocked out, a White set outside the form cannot be set again inside it, unless the
      // form reads the page's resources.
      {"form of the page's resources overprinting the White it is drawn with",
       kArt + "/CsW cs /Fm3 Do\n",
       "(a form XObject; under overprint: a form XObject); it knocks out"},
      {"form overprinting the White it is drawn with", kArt + "/CsW cs /Fm1 Do\n",
       "(a white colour set before the form is drawn, painted both with and without overprint "
       "in a form XObject); the page renders as the file is"},
      {"form setting a tint of the space it is drawn with", kArt + "/CsW cs /Fm2 Do\n",
       "(tints set in a white colour space chosen before the form is drawn in a form XObject); "
       "the page renders as the file is"},
  };
  test::TempFolder folder;
  int index = 0;
  for (const Case &c : cases) {
    PdfWriter w;
    const int coloured = w.add_stream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 /Resources "
        "<< /ColorSpace << /CsW " +
            white + " >> >>",
        "/CsW cs 1 scn 0 0 8 8 re f");
    const int uncoloured = w.add_stream("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 8 8] "
                                        "/XStep 8 /YStep 8 /Resources << >>",
                                        "0 0 8 8 re f");
    const int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 216 72] /Resources "
                                  "<< /ColorSpace << /CsW " +
                                      white + " >> >>",
                                  white_fill);
    const std::string bare = "/Type /XObject /Subtype /Form /BBox [0 0 216 72]";
    const std::string overprint = "72 0 72 72 re f /GsW gs 144 0 72 72 re f";
    const int overprinting = w.add_stream(
        bare + " /Resources << /ExtGState << /GsW << /OP true /op true >> >> >>", overprint);
    const int tinting =
        w.add_stream(bare + " /Resources << >>", "72 0 72 72 re f 0.5 scn 144 0 72 72 re f");
    const int page_overprinting = w.add_stream(bare, overprint);
    const std::string attributes =
        "/MediaBox [0 0 216 72] /Resources << /XObject << /Fm0 " + PdfWriter::ref(form) + " /Fm1 " +
        PdfWriter::ref(overprinting) + " /Fm2 " + PdfWriter::ref(tinting) + " /Fm3 " +
        PdfWriter::ref(page_overprinting) + " >> /ColorSpace << /CsW " + white +
        " /CsP [/Pattern /CsW] >> /Pattern << /P1 " + PdfWriter::ref(uncoloured) + " /P2 " +
        PdfWriter::ref(coloured) + " >> /ExtGState << /GsW << /OP true /op true >> >> >>";
    const int page = w.add_page(attributes, c.content);
    if (c.listed_twice) {
      const std::string stream = PdfWriter::ref(page - 1);
      w.set(page, "<< /Type /Page /Parent 2 0 R " + attributes + " /Contents [" + stream + " " +
                      stream + "] >>");
    }
    const std::string path = folder.file("reason" + std::to_string(index++) + ".pdf");
    ASSERT_TRUE(w.save(path));
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      test::LogCapture log;
      const PdfRenderResult r = render(path);
      EXPECT_EQ(log.count_containing("has white ink out of reach " + c.warning), 1U)
          << c.name << ", " << backend;
      EXPECT_EQ(look_of(r.rgba, 36 * 216 + 18), c.at_left) << c.name << ", " << backend;
    }
  }
}

// A White image prints white, and knocks out the art below, only where its masks let it draw;
// its /Decode says which samples are white. Each image covers the right two thirds of the page
// in two halves, over the red art's right half and beside it.
TEST(PdfWhiteColour, WhiteImagesPrintOnlyWhereTheyAreDrawn) {
  const std::string white = "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                            "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]";
  struct Case {
    const char *name;
    std::string samples; // two, 8 bits each
    std::string extra;   // more of the image dictionary; "SMASK" and "STENCIL" name objects
    const char *overlap; // the look over the art's right half
    std::uint8_t white_at_overlap;
  };
  const Case cases[] = {
      {"soft mask", "\xff\xff", "/SMask SMASK", "red", 0},
      {"colour key", std::string("\x00\xff", 2), "/Mask [0 0]", "red", 0},
      {"stencil mask", "\xff\xff", "/Mask STENCIL", "red", 0},
      {"inverted decode", std::string("\xff\x00", 2), "/Decode [1 0]", "paper white", 0},
  };
  test::TempFolder folder;
  int index = 0;
  for (const Case &c : cases) {
    PdfWriter w;
    const int soft = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                  "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                  std::string("\x00\xff", 2));
    // The set bit masks the image out: its left half.
    const int stencil = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                     "/ImageMask true",
                                     "\x80");
    std::string extra = c.extra;
    for (const auto &[word, object] : {std::pair{"SMASK", soft}, {"STENCIL", stencil}}) {
      if (const auto at = extra.find(word); at != std::string::npos) {
        extra.replace(at, std::string(word).size(), PdfWriter::ref(object));
      }
    }
    const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                   "/BitsPerComponent 8 /ColorSpace /CsW " +
                                       extra,
                                   c.samples);
    w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsW " + white +
                   " >> /XObject << /Im0 " + PdfWriter::ref(image) + " >> >>",
               kArt + "q 144 0 0 72 72 0 cm /Im0 Do Q\n");
    const std::string path = folder.file("image" + std::to_string(index++) + ".pdf");
    ASSERT_TRUE(w.save(path));
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      const PdfRenderResult r = render(path);
      const std::size_t row = 36 * 216;
      EXPECT_EQ(look_of(r.rgba, row + 36), "red") << c.name << ", " << backend;
      EXPECT_EQ(look_of(r.rgba, row + 108), c.overlap) << c.name << ", " << backend;
      EXPECT_EQ(look_of(r.rgba, row + 180), "paper white") << c.name << ", " << backend;
      ASSERT_TRUE(r.spot_white_extracted) << c.name << ", " << backend;
      EXPECT_EQ(r.spot_white_mask[row + 108], c.white_at_overlap) << c.name << ", " << backend;
      EXPECT_EQ(r.spot_white_mask[row + 180], 255) << c.name << ", " << backend;
    }
  }
}

// The samples of a White image say where its white goes, also when its /Decode [1 0] makes
// them tint 0 everywhere: then the page prints no white at all, neither where the image is drawn
// nor under the art beside it. At tint 1 everywhere it prints white where it is drawn.
TEST(PdfWhiteColour, AWhiteImageOfTintZeroPrintsNoWhite) {
  const std::string white = "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                            "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]";
  struct Case {
    const char *name;
    std::string samples; // two, 8 bits each
    std::uint8_t white_at_image;
  };
  const Case cases[] = {
      {"tint 0 everywhere", "\xff\xff", 0},
      {"tint 1 everywhere", std::string(2, '\0'), 255},
  };
  test::TempFolder folder;
  int index = 0;
  for (const Case &c : cases) {
    PdfWriter w;
    const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                   "/BitsPerComponent 8 /ColorSpace /CsW /Decode [1 0]",
                                   c.samples);
    w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsW " + white +
                   " >> /XObject << /Im0 " + PdfWriter::ref(image) + " >> >>",
               kArt + "q 144 0 0 72 72 0 cm /Im0 Do Q\n");
    const std::string path = folder.file("decode" + std::to_string(index++) + ".pdf");
    ASSERT_TRUE(w.save(path));
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      const LoadedImage loaded = image_from_pdf_render(path, 72.0F, render(path));
      const std::size_t row = 36 * 216;
      ASSERT_EQ(loaded.white_coverage.size(), 216U * 72) << c.name << ", " << backend;
      EXPECT_EQ(loaded.white_coverage[row + 36], 0) << c.name << ", " << backend;
      EXPECT_EQ(loaded.white_coverage[row + 108], c.white_at_image) << c.name << ", " << backend;
      EXPECT_EQ(loaded.white_coverage[row + 180], c.white_at_image) << c.name << ", " << backend;
    }
  }
}

// White in optional content that the file's default configuration turns off prints neither
// white nor colour.
TEST(PdfWhiteColour, WhiteTurnedOffPrintsNothing) {
  const std::string white = "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                            "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]";
  const std::string marked = "/OC /MC0 BDC /CsW cs 1 scn 72 0 144 72 re f EMC\n";
  const std::string image = "q 144 0 0 72 72 0 cm /Im0 Do Q\n";
  struct Case {
    const char *name;
    std::string config;  // the default configuration; GROUP names the group
    bool membership;     // /MC0 names a membership dictionary of the group, not the group
    std::string content; // after the art
    bool shown;
  };
  const Case cases[] = {
      {"marked content, group off", "/OFF [GROUP]", false, marked, false},
      {"marked content, base state off", "/BaseState /OFF", false, marked, false},
      {"membership of a group off", "/OFF [GROUP]", true, marked, false},
      {"image XObject, group off", "/OFF [GROUP]", false, image, false},
      {"group on", "/BaseState /OFF /ON [GROUP]", false, marked, true},
  };
  test::TempFolder folder;
  int index = 0;
  for (const Case &c : cases) {
    PdfWriter w;
    const int group = w.add("<< /Type /OCG /Name (White) >>");
    const int membership = w.add("<< /Type /OCMD /OCGs [" + PdfWriter::ref(group) + "] >>");
    const int picture = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                     "/BitsPerComponent 8 /ColorSpace /CsW /OC " +
                                         PdfWriter::ref(group),
                                     "\xff");
    std::string config = c.config;
    if (const auto at = config.find("GROUP"); at != std::string::npos) {
      config.replace(at, 5, PdfWriter::ref(group));
    }
    w.set_catalog_attributes("/OCProperties << /OCGs [" + PdfWriter::ref(group) + "] /D << " +
                             config + " >> >>");
    w.add_page("/MediaBox [0 0 216 72] /Resources << /ColorSpace << /CsW " + white +
                   " >> /Properties << /MC0 " + PdfWriter::ref(c.membership ? membership : group) +
                   " >> /XObject << /Im0 " + PdfWriter::ref(picture) + " >> >>",
               kArt + c.content);
    const std::string path = folder.file("off" + std::to_string(index++) + ".pdf");
    ASSERT_TRUE(w.save(path));
    for (const auto &[backend, render] : test::pdf_render_backends()) {
      const PdfRenderResult r = render(path);
      const std::size_t row = 36 * 216;
      EXPECT_EQ(look_of(r.rgba, row + 108), c.shown ? "paper white" : "red")
          << c.name << ", " << backend;
      EXPECT_EQ(look_of(r.rgba, row + 180), c.shown ? "paper white" : "clear")
          << c.name << ", " << backend;
      EXPECT_EQ(r.spot_white_extracted, c.shown) << c.name << ", " << backend;
    }
  }
}

TEST(PdfWhiteColour, MultiPageFilesSayOnlyTheFirstPagePrints) {
  test::TempFolder folder;
  PdfWriter two;
  two.add_page("/MediaBox [0 0 20 10] /Resources << >>", "0 0 1 rg 0 0 20 10 re f");
  two.add_page("/MediaBox [0 0 20 10] /Resources << >>", "0 0 1 rg 0 0 20 10 re f");
  const std::string path = folder.file("two.pdf");
  ASSERT_TRUE(two.save(path));
  PdfWriter one;
  one.add_page("/MediaBox [0 0 20 10] /Resources << >>", "0 0 1 rg 0 0 20 10 re f");
  const std::string single = folder.file("one.pdf");
  ASSERT_TRUE(one.save(single));

  test::LogCapture log;
  PdfRenderer::render(path, 0, 72.0F);
  PdfRenderer::render(single, 0, 72.0F);
  EXPECT_EQ(log.count_containing("PdfRenderer: '" + path + "' has 2 pages; only page 1 is printed"),
            1U);
  EXPECT_FALSE(log.contains("'" + single + "' has"));
}

} // namespace
} // namespace pelmo
