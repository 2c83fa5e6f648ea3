/*
 * Tests for check_pdf_render_bounds, which reads a page's raw PDF bytes before any renderer gets
 * them and refuses pages whose images, decoded data or content would pass a PdfRenderBudget. Each
 * test builds a small file with PdfWriter, either runs the check on the bytes with a tight budget
 * or saves the file and goes through the renderers, and compares the captured outcome string with
 * the refusal text. The first test runs real files through every renderer and probe and through
 * the PdfRenderer front. The later tests probe the edges: what is counted, which page it belongs
 * to, how far object streams are read, how the check's work grows with the file, and that a page
 * passes once that work is spent.
 */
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

// Builds one content-stream fragment that scales a unit square to 72 x 72 and draws an 8-bit gray
// inline image of the given size. The filter text goes right after "/CS /G", so it must start with
// a blank, as " /F /Fl" does, or be empty for raw samples.
std::string gray_inline(int width, int height, const std::string &filter, const std::string &data) {
  return "q 72 0 0 72 0 0 cm BI /W " + std::to_string(width) + " /H " + std::to_string(height) +
         " /BPC 8 /CS /G" + filter + " ID " + data + " EI Q\n";
}

// One file that every renderer must refuse: a label for the trace, a writer callback that builds
// the page, and a piece of the expected refusal text.
struct HostilePage {
  const char *name;
  std::function<void(PdfWriter &)> write;
  // Matched as a substring, so it can leave out the prefix and the path that each test adds
  // itself.
  std::string why; // part of the refusal
};

// The 16385 claims sit one pixel past a side of 16384, whose square is the 268435456 pixels the
// messages name. The object numbers in the expected texts are the ones PdfWriter gives the objects
// in the order each callback adds them.
std::vector<HostilePage> hostile_pages() {
  const std::string page = "/MediaBox [0 0 72 72]";
  return {
      {"an inline image claiming more pixels than a page holds",
       [page](PdfWriter &w) { w.add_page(page, gray_inline(16385, 16385, "", "\x01\x02")); },
       "an inline image in content stream object 3 claims 16385 x 16385 pixels, more than the "
       "268435456 a page's raster may hold"},
      {"an image XObject whose width, given by reference, passes the budget",
       [page](PdfWriter &w) {
         // The width is stored as an object of its own and named only by reference, so the check
         // has to resolve the reference before it can multiply.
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
      {"an image within the budget drawn more often than a page may decode",
       [page](PdfWriter &w) {
         // 16384 x 16384 is exactly the per-image budget, so the image alone passes. Only its 17
         // draws, 17 x 268435456 = 4563402752 pixels, are refused.
         const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 16384 /Height "
                                        "16384 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                                        "\x01\x02");
         std::string content;
         for (int i = 0; i < 17; ++i) {
           content += "q 72 0 0 72 0 0 cm /Im1 Do Q\n";
         }
         w.add_page(page + " /Resources << /XObject << /Im1 " + PdfWriter::ref(image) + " >> >>",
                    content);
       },
       "page object 5 draws images of 4563402752 pixels in all"},
      {"an inline Flate bomb",
       [page](PdfWriter &w) {
         // 4 MiB of zeros squeezed into an image whose 10 x 10 gray samples need 100 bytes.
         w.add_page(page, gray_inline(10, 10, " /F /Fl",
                                      test::zlib_compress(std::string(4U << 20, '\0'))));
       },
       "the Flate data of an inline image in content stream object 3 gives more than its 10 x 10 "
       "pixels take (a decompression bomb)"},
      {"inline images within their size that together pass the budget",
       [page](PdfWriter &w) {
         // 16 MiB is exactly what 4096 x 4096 8-bit gray samples take, so no single image
         // overflows. Five of them inflate to 80 MiB, past the 64 MiB the message names.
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
  // The folder outlives the loop, and each case saves over the same hostile.pdf, so the path in
  // the refusal prefix is the same for every case.
  test::TempFolder folder;
  for (const HostilePage &hostile : hostile_pages()) {
    SCOPED_TRACE(hostile.name);
    PdfWriter w;
    hostile.write(w);
    const std::string path = folder.file("hostile.pdf");
    ASSERT_TRUE(w.save(path));
    // Every refusal has to arrive as a PdfRefusedError whose text starts with this prefix. Any
    // other exception shows up as "other: ...", and a call that returns shows up as "passed", and
    // either fails the first check.
    const std::string refused = "refused: PdfRenderer: refused '" + path + "': ";
    const auto expect_refused = [&](const std::string &outcome) {
      // rfind with a start position of 0 only matches at the front, so this checks that the
      // outcome starts with the prefix.
      EXPECT_EQ(outcome.rfind(refused, 0), 0U) << outcome;
      EXPECT_NE(outcome.find(hostile.why), std::string::npos) << outcome;
    };
    for (const auto &[renderer, render] : test::pdf_render_backends()) {
      SCOPED_TRACE(renderer);
      expect_refused(test::refusal_outcome([&] { render(path); }));
    }
    // The PDFium probe is called only when its library loads; the system probe below is called
    // every time.
    if (PdfiumLibrary::instance().available()) {
      expect_refused(test::refusal_outcome(
          [&] { PdfRenderer::probe_pdfium(PdfiumLibrary::instance(), path, 0, 72.0F); }));
    }
    expect_refused(test::refusal_outcome([&] { PdfRenderer::probe_system(path, 0, 72.0F); }));
    // The capture starts before the front's render and probe. Their refusal must end the call
    // there and then, and no fallback to the other renderer may be logged.
    test::LogCapture log;
    expect_refused(test::refusal_outcome([&] { PdfRenderer::render(path, 0, 72.0F); }));
    expect_refused(test::refusal_outcome([&] { PdfRenderer::probe(path, 0, 72.0F); }));
    EXPECT_FALSE(log.contains("falling back"));
  }
}

// Only what a renderer would draw counts: "BI" in strings and comments is no image, an image of
// exactly the budget passes, and so do Flate data that fills its samples exactly and a stream
// under a filter the check cannot read.
TEST(PdfRenderBounds, PassesWhatStaysWithinTheBudget) {
  // A tiny budget, so each edge sits a few bytes or pixels from its limit: 100 pixels per image,
  // 250 inflated inline bytes in all, 4096 bytes of content.
  PdfRenderBudget budget;
  budget.image_pixels = 100;
  budget.inline_inflated_bytes = 250;
  budget.content_bytes = 4096;
  const std::string page = "/MediaBox [0 0 72 72]";
  struct Case {
    const char *name;
    std::string content;
    // When true, add_page writes the content as a Flate stream. The content-size cases use this,
    // so the 4096 limit is measured after inflating.
    bool flate;
    std::string why; // empty when the page passes
  };
  // 100 bytes of Flate data, exactly the 10 x 10 samples. Two copies make 200 bytes and pass the
  // 250 budget; three make 300 and are refused.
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
  // Here the check gets the writer's bytes directly under a made-up name, which is why the refusal
  // prefix below says 'page.pdf' and no file is saved.
  for (const Case &c : cases) {
    PdfWriter w;
    w.add_page(page, c.content, c.flate);
    const std::string outcome =
        test::refusal_outcome([&] { check_pdf_render_bounds(w.bytes(), "page.pdf", 0, budget); });
    if (c.why.empty()) {
      EXPECT_EQ(outcome, "passed") << c.name;
    } else {
      EXPECT_EQ(outcome.rfind("refused: PdfRenderer: refused 'page.pdf': ", 0), 0U) << c.name;
      EXPECT_NE(outcome.find(c.why), std::string::npos) << c.name << ": " << outcome;
    }
  }
  // The extra LZW stream holds 8192 bytes, twice the content budget, and the check must still pass
  // it, since it cannot decode that filter.
  PdfWriter lzw;
  lzw.add_page(page, "");
  lzw.add_stream("/Filter /LZWDecode", std::string(8192, 'x'));
  EXPECT_EQ(
      test::refusal_outcome([&] { check_pdf_render_bounds(lzw.bytes(), "page.pdf", 0, budget); }),
      "passed");
}

// Each draw of an image counts, through the forms that draw it and with resources kept in an
// object stream; a name no resource gives, and "Do" in a string, count nothing.
TEST(PdfRenderBounds, CountsEveryDrawOfAnImage) {
  // Each draw of the 10 x 10 image counts 100 pixels against the 1000 drawn-pixel budget. Ten
  // draws reach it exactly, and an eleventh passes it.
  PdfRenderBudget budget;
  budget.image_pixels = 100;
  budget.drawn_pixels = 1000;
  // Each draw is wrapped in q/Q, so the content is just count repeats of one "Do".
  const auto draws = [](int count, const std::string &name) {
    std::string content;
    for (int i = 0; i < count; ++i) {
      content += "q " + name + " Do Q\n";
    }
    return content;
  };
  struct Case {
    const char *name;
    std::function<void(PdfWriter &, int image)> write;
    bool refused;
  };
  const std::string xobjects = " /Resources << /XObject << /Im1 ";
  const Case cases[] = {
      {"ten draws",
       [&](PdfWriter &w, int image) {
         // 10 draws x 100 pixels = 1000, equal to the budget, which still passes.
         w.add_page(xobjects + PdfWriter::ref(image) + " >> >>", draws(10, "/Im1"));
       },
       false},
      {"eleven draws",
       [&](PdfWriter &w, int image) {
         w.add_page(xobjects + PdfWriter::ref(image) + " >> >>", draws(11, "/Im1"));
       },
       true},
      {"a form of four draws drawn three times",
       [&](PdfWriter &w, int image) {
         // The form has its own /Im1 resource. Four draws inside it, drawn three times from the
         // page, make 12 x 100 = 1200 pixels, so draws are multiplied through forms rather than
         // counted once per form.
         const int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]" + xobjects +
                                           PdfWriter::ref(image) + " >> >>",
                                       draws(4, "/Im1"));
         w.add_page(" /Resources << /XObject << /Fm1 " + PdfWriter::ref(form) + " >> >>",
                    draws(3, "/Fm1"));
       },
       true},
      {"a form using the page's resources",
       [&](PdfWriter &w, int image) {
         // The form has no /Resources, so /Im1 is resolved in the page's dictionary. Six draws
         // times two draws of the form make 1200 pixels.
         const int form =
             w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", draws(6, "/Im1"));
         w.add_page(xobjects + PdfWriter::ref(image) + " /Fm1 " + PdfWriter::ref(form) + " >> >>",
                    draws(2, "/Fm1"));
       },
       true},
      {"resources in an object stream",
       [&](PdfWriter &w, int image) {
         // The resources dictionary gets an object number with no ordinary object behind it. Its
         // body lives only inside the object stream, after a header that maps the number to offset
         // 0, and /First is set to the header's length.
         const int resources = w.reserve();
         const std::string header = std::to_string(resources) + " 0 ";
         w.add_stream("/Type /ObjStm /N 1 /First " + std::to_string(header.size()),
                      header + "<< /XObject << /Im1 " + PdfWriter::ref(image) + " >> >>", true);
         w.add_page(" /Resources " + PdfWriter::ref(resources), draws(11, "/Im1"));
       },
       true},
      {"a name no resource gives",
       [&](PdfWriter &w, int image) {
         // /Im2 is in no resource dictionary, so its 20 draws add nothing, even though /Im1 is
         // defined.
         w.add_page(xobjects + PdfWriter::ref(image) + " >> >>", draws(20, "/Im2"));
       },
       false},
      {"draws in a string",
       [&](PdfWriter &w, int image) {
         // The "Do" operators sit inside a string operand of Tj, so none of them is a draw.
         w.add_page(xobjects + PdfWriter::ref(image) + " >> >>", "(" + draws(20, "/Im1") + ") Tj");
       },
       false},
  };
  for (const Case &c : cases) {
    PdfWriter w;
    // Every case gets a fresh writer, with the 10 x 10 image added first, and hands its object
    // number to the callback.
    const int image =
        w.add_stream("/Type /XObject /Subtype /Image /Width 10 /Height 10 /BitsPerComponent 8 "
                     "/ColorSpace /DeviceGray",
                     std::string(100, 'x'));
    c.write(w, image);
    const std::string outcome =
        test::refusal_outcome([&] { check_pdf_render_bounds(w.bytes(), "page.pdf", 0, budget); });
    if (c.refused) {
      EXPECT_NE(outcome.find("pixels in all, more than the 1000 a page may have decoded"),
                std::string::npos)
          << c.name << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, "passed") << c.name;
    }
  }
}

// What a page counts is what it would have a renderer read: its content, its resources (its own
// or inherited) and what its annotations draw, not what another page of the file holds, even
// one it links to. Without a page tree the page's objects cannot be told apart and the whole
// file counts.
TEST(PdfRenderBounds, CountsOnlyThePageItChecks) {
  // Every case writes two pages and checks each one alone, so a page is refused only for what it
  // needs itself.
  PdfRenderBudget budget;
  budget.image_pixels = 100;
  budget.drawn_pixels = 1000;
  budget.inline_inflated_bytes = 250;
  budget.content_bytes = 4096;
  const std::string image = "/Type /XObject /Subtype /Image /Height 10 /BitsPerComponent 8 "
                            "/ColorSpace /DeviceGray /Width ";
  // 100 bytes of Flate data: two fit the inline budget, three do not.
  const std::string two_inline =
      gray_inline(10, 10, " /F /Fl", test::zlib_compress(std::string(100, 'x'))) +
      gray_inline(10, 10, " /F /Fl", test::zlib_compress(std::string(100, 'x')));
  // Each /Im1 draw costs 100 pixels when /Im1 is the 10 x 10 image; 11 draws pass the 1000 budget.
  const auto draws = [](int count) {
    std::string content;
    for (int i = 0; i < count; ++i) {
      content += "q /Im1 Do Q\n";
    }
    return content;
  };
  // A resource dictionary mapping /Im1 to the given object, used either as page attributes or
  // appended to a form's dictionary.
  const auto xobject = [](int number) {
    return " /Resources << /XObject << /Im1 " + PdfWriter::ref(number) + " >> >>";
  };
  struct Case {
    const char *name;
    // Writes two pages; page 0 is the first added, unless the writer orders the kids.
    std::function<void(PdfWriter &)> write;
    // Like page0, this holds part of page 1's refusal text, or stays empty when page 1 should
    // pass.
    std::string page0; // part of the refusal of page 0; empty when it passes
    std::string page1;
  };
  const Case cases[] = {
      {"inline images of two pages, each within the budget",
       [&](PdfWriter &w) {
         // Each page holds 200 inflated inline bytes. The sum across both pages, 400, would pass
         // 250, so the pass shows that pages are counted apart.
         w.add_page("", two_inline);
         w.add_page("", two_inline);
       },
       "", ""},
      {"an image drawn past the budget on the second page",
       [&](PdfWriter &w) {
         // The two pages share one image object, yet page 0 makes only 100 drawn pixels while page
         // 1 makes 1100.
         const int im = w.add_stream(image + "10", std::string(100, 'x'));
         w.add_page(xobject(im), draws(1));
         w.add_page(xobject(im), draws(11));
       },
       "", "pixels in all, more than the 1000 a page may have decoded"},
      {"an image's claim and a content stream's size past their bounds on the second page",
       [&](PdfWriter &w) {
         const int im = w.add_stream(image + "11", std::string(110, 'x'));
         w.add_page("", "");
         // Page 1 is past two bounds at once: its 11 x 10 image and its Flate content of 4096
         // blanks plus a draw. The test accepts the image's refusal and lets the first page pass.
         w.add_page(xobject(im), draws(1) + std::string(4096, ' '), true);
       },
       "", "claims 11 x 10 pixels"},
      {"an inline bomb on the second page",
       [&](PdfWriter &w) {
         w.add_page("", "");
         // 1 MiB of zeros for a 10 x 10 image, well past its 100 bytes. It sits on page 1, so page
         // 0 must still pass.
         w.add_page(
             "", gray_inline(10, 10, " /F /Fl", test::zlib_compress(std::string(1U << 20, '\0'))));
       },
       "", "(a decompression bomb)"},
      {"resources inherited from the page tree",
       [&](PdfWriter &w) {
         const int im = w.add_stream(image + "10", std::string(100, 'x'));
         // The resources go on the page tree's root, so both pages inherit /Im1, and only page 1's
         // 11 draws pass the budget.
         w.set_root_attributes(xobject(im));
         w.add_page("", draws(1));
         w.add_page("", draws(11));
       },
       "", "pixels in all, more than the 1000 a page may have decoded"},
      {"pages in the tree's order, not the file's",
       [&](PdfWriter &w) {
         const int im = w.add_stream(image + "11", std::string(110, 'x'));
         const int first = w.add_page("", "");
         const int second = w.add_page(xobject(im), draws(1));
         // With the kids reordered, page 0 is the second page added, the one that draws the 11 x
         // 10 image. So page 0 is refused and page 1, the empty first page, passes.
         w.set_kids({second, first});
       },
       "claims 11 x 10 pixels", ""},
      {"an image an annotation draws",
       [&](PdfWriter &w) {
         const int im = w.add_stream(image + "11", std::string(110, 'x'));
         const int form =
             w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]" + xobject(im), draws(1));
         // The stamp's normal appearance is a form that draws the oversized image. The page
         // content is empty, and page 0 is still refused.
         const int annotation = w.add("<< /Type /Annot /Subtype /Stamp /Rect [0 0 9 9] /AP << /N " +
                                      PdfWriter::ref(form) + " >> >>");
         w.add_page("/Annots [" + PdfWriter::ref(annotation) + "]", "");
         w.add_page("", "");
       },
       "claims 11 x 10 pixels", ""},
      {"a link to a page that draws past the budget",
       [&](PdfWriter &w) {
         const int im = w.add_stream(image + "11", std::string(110, 'x'));
         // The link annotation needs the target page's object number, which only exists once that
         // page is added. So its number is reserved first and filled in afterwards with set.
         const int link = w.reserve();
         w.add_page("/Annots [" + PdfWriter::ref(link) + "]", "");
         const int target = w.add_page(xobject(im), draws(1));
         w.set(link, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [" +
                         PdfWriter::ref(target) + " /Fit] >>");
       },
       "", "claims 11 x 10 pixels"},
      {"no page tree",
       [&](PdfWriter &w) {
         // With no page tree, both pages count as one: four inline images, 400 bytes, pass 250, so
         // both page indices are refused.
         w.omit_page_tree();
         w.add_page("", two_inline);
         w.add_page("", two_inline);
       },
       "gives more than 250 bytes together", "gives more than 250 bytes together"},
  };
  for (const Case &c : cases) {
    PdfWriter w;
    c.write(w);
    // The bytes are taken once and checked for page indices 0 and 1.
    const std::string bytes = w.bytes();
    for (std::uint32_t page = 0; page < 2; ++page) {
      const std::string &why = page == 0 ? c.page0 : c.page1;
      const std::string outcome =
          test::refusal_outcome([&] { check_pdf_render_bounds(bytes, "page.pdf", page, budget); });
      if (why.empty()) {
        EXPECT_EQ(outcome, "passed") << c.name << ", page " << page;
      } else {
        EXPECT_NE(outcome.find(why), std::string::npos)
            << c.name << ", page " << page << ": " << outcome;
      }
    }
  }
}

// An object stream is read only as far as the objects the page needs from it: objects past the
// content budget refuse the page that needs them, and no other.
TEST(PdfRenderBounds, ReadsObjectStreamsAsFarAsThePageNeeds) {
  // Only content_bytes and image_pixels are set here, to 4096 bytes and 100 pixels. Only the far
  // object refers to the 11 x 10 image.
  PdfRenderBudget budget;
  budget.content_bytes = 4096;
  budget.image_pixels = 100;
  for (const bool needs_the_far_one : {false, true}) {
    PdfWriter w;
    const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 11 /Height 10 "
                                   "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                   std::string(110, 'x'));
    // Both numbers are reserved so that their bodies exist only inside the object stream built
    // below.
    const int near = w.reserve();
    const int far = w.reserve();
    const std::string first = "<< >>";
    // The 8192-byte pad keeps the far object's end past the 4096-byte content budget once the
    // stream is inflated.
    const std::string filler = "<< /Pad (" + std::string(8192, 'x') + ") /XObject << /Im1 " +
                               PdfWriter::ref(image) + " >> >>";
    // The header pairs each number with its offset from /First. near is at 0 and far is at
    // first.size() + 1 = 6, just past "<< >>" and the separating blank.
    std::string header = std::to_string(near) + " 0 " + std::to_string(far) + " " +
                         std::to_string(first.size() + 1) + " ";
    const int stream = w.add_stream("/Type /ObjStm /N 2 /First " + std::to_string(header.size()),
                                    header + first + " " + filler, true);
    // Only the resource object the page names is read. near ends within the first 4096 bytes, and
    // far needs reading past them.
    w.add_page("/Resources " + PdfWriter::ref(needs_the_far_one ? far : near), "/Im1 Do");
    const std::string outcome =
        test::refusal_outcome([&] { check_pdf_render_bounds(w.bytes(), "page.pdf", 0, budget); });
    // The far object also names the 11 x 10 image, but the refusal expected is the object stream's
    // one, so reading stops before the image is reached.
    if (needs_the_far_one) {
      EXPECT_EQ(outcome, "refused: PdfRenderer: refused 'page.pdf': object stream object " +
                             std::to_string(stream) +
                             " inflates past 4096 bytes, more than can be read for the page's "
                             "objects");
    } else {
      EXPECT_EQ(outcome, "passed");
    }
  }
}

// An object without "endobj" ends where the next one begins, which is read as itself.
TEST(PdfRenderBounds, ReadsTheObjectAfterOneWithoutItsEnd) {
  PdfRenderBudget budget;
  budget.image_pixels = 100;
  PdfWriter w;
  // This object is written just before the image, so losing its endobj leaves the image directly
  // after it.
  const int unended = w.add("<< /Unended true >>");
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 11 /Height 10 "
                                 "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                 std::string(110, 'x'));
  w.add_page(" /Resources << /XObject << /Im1 " + PdfWriter::ref(image) + " >> >>", "/Im1 Do");
  std::string bytes = w.bytes();
  // The exact text PdfWriter writes for the object. It is searched for so that its trailing
  // "endobj" can be cut out in place.
  const std::string written = std::to_string(unended) + " 0 obj\n<< /Unended true >>\nendobj";
  const auto at = bytes.find(written);
  ASSERT_NE(at, std::string::npos);
  // Removes the six characters of "endobj" at the end of the found text.
  bytes.erase(at + written.size() - 6, 6);
  // The image's refusal shows it was still read as an object of its own after the unended one.
  EXPECT_EQ(test::refusal_outcome([&] { check_pdf_render_bounds(bytes, "page.pdf", 0, budget); }),
            "refused: PdfRenderer: refused 'page.pdf': image object " + std::to_string(image) +
                " claims 11 x 10 pixels, more than the 100 a page's raster may hold");
}

// Forms without resources of their own, each drawing all the others, are counted only so far.
TEST(PdfRenderBounds, StopsCountingFormsThatDrawOneAnother) {
  // Ten forms without resources of their own, each drawing all ten by name. Each resolves through
  // the page's dictionary, so every draw leads back to all the forms without end.
  PdfWriter w;
  std::string names;
  std::string content;
  for (int i = 0; i < 10; ++i) {
    content += "/Fm" + std::to_string(i) + " Do ";
  }
  for (int i = 0; i < 10; ++i) {
    const int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", content);
    names += " /Fm" + std::to_string(i) + " " + PdfWriter::ref(form);
  }
  w.add_page("/Resources << /XObject <<" + names + " >> >>", content);
  // No budget is passed here, so the default PdfRenderBudget applies.
  EXPECT_EQ(test::refusal_outcome([&] { check_pdf_render_bounds(w.bytes(), "page.pdf", 0); }),
            "refused: PdfRenderer: refused 'page.pdf': its forms draw one another more often "
            "than can be counted");
}

// Files whose work grew with the square of their size: streams whose /Length lands in one long
// run of blanks that no endstream follows (each stepped over the rest of the run again), and a
// form without resources of its own drawn through many names of a page of many names (each draw
// looked all the names up again). Four times the file costs about four times the work.
TEST(PdfRenderBounds, WorkGrowsAsTheFileDoes) {
  // Builds a file of 100 x scale small streams and one "null" object followed by 100000 x scale
  // blanks. Each stream's /Length is then patched to end inside that run.
  const auto lengths_into_blanks = [](int scale) {
    PdfWriter w;
    w.add_page("/MediaBox [0 0 72 72]", "0 0 1 rg 0 0 72 72 re f");
    // The ten-digit /Length field leaves room to write in any offset without changing the file's
    // size, so the offsets PdfWriter recorded stay correct.
    const std::string placeholder = "<< /Length 0000000000 >>\nstream\nx\nendstream";
    for (int i = 0; i < 100 * scale; ++i) {
      w.add(placeholder);
    }
    w.add("null" + std::string(static_cast<std::size_t>(100'000) * scale, ' '));
    std::string bytes = w.bytes();
    // Each length reaches 1,000 bytes into the run of blanks.
    const std::size_t run = bytes.find("null ") + 4;
    for (std::size_t at = bytes.find(placeholder); at != std::string::npos;
         at = bytes.find(placeholder, at + 1)) {
      const std::size_t data = at + placeholder.find("x");
      // The length that makes data + length land exactly 1000 bytes past the start of the run.
      const std::string length = std::to_string(run + 1000 - data);
      const std::size_t digits = at + placeholder.find('0');
      // Writes the digits at the right end of the ten-zero field, keeping the leading zeros, so
      // the field's width does not change.
      bytes.replace(digits + 10 - length.size(), length.size(), length);
    }
    return bytes;
  };
  // A form with no resources of its own draws 1000 x scale names that all point to one object,
  // 999999, which the writer never adds. The page maps those names plus 100 x scale names of the
  // form, so each draw of the form looks up names in the page's large dictionary.
  const auto form_of_inherited_names = [](int scale) {
    PdfWriter w;
    const int missing = 999'999;
    std::string form_draws;
    std::string names;
    for (int i = 0; i < 1000 * scale; ++i) {
      form_draws += "/I" + std::to_string(i) + " Do\n";
      names += " /I" + std::to_string(i) + " " + PdfWriter::ref(missing);
    }
    const int form =
        w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", form_draws, true);
    std::string page_draws;
    for (int i = 0; i < 100 * scale; ++i) {
      page_draws += "/F" + std::to_string(i) + " Do\n";
      names += " /F" + std::to_string(i) + " " + PdfWriter::ref(form);
    }
    w.add_page("/MediaBox [0 0 72 72] /Resources << /XObject <<" + names + " >> >>", page_draws,
               true);
    return w.bytes();
  };
  // Each shape is built at scale 1 and scale 4 and checked with the default budget.
  const std::pair<const char *, std::function<std::string(int)>> shapes[] = {
      {"lengths into one run of blanks", lengths_into_blanks},
      {"a form drawn through many names of a page of many names", form_of_inherited_names}};
  for (const auto &[name, write] : shapes) {
    SCOPED_TRACE(name);
    const std::string small = write(1);
    const std::string large = write(4);
    const PdfRenderBoundsWork small_work = check_pdf_render_bounds(small, "page.pdf", 0);
    const PdfRenderBoundsWork large_work = check_pdf_render_bounds(large, "page.pdf", 0);
    // Both checks must finish within their work budget, or the step counts would only show where
    // the check stopped.
    EXPECT_TRUE(small_work.finished);
    EXPECT_TRUE(large_work.finished);
    const double bytes_grew = static_cast<double>(large.size()) / static_cast<double>(small.size());
    const double work_grew =
        static_cast<double>(large_work.steps) / static_cast<double>(small_work.steps);
    // The work may grow at most a quarter faster than the file: with about four times the bytes,
    // under about five times the steps.
    EXPECT_LT(work_grew, 1.25 * bytes_grew) << small_work.steps << " then " << large_work.steps;
  }
}

// Whatever the file, the check stops at its work budget and leaves the page to the worker's own
// bounds, with a line in the log: a page it would have refused passes once the work is spent.
TEST(PdfRenderBounds, LeavesThePageToTheWorkerOnceItsWorkIsSpent) {
  PdfWriter w;
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 11 /Height 10 "
                                 "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                 std::string(110, 'x'));
  w.add_page(" /Resources << /XObject << /Im1 " + PdfWriter::ref(image) + " >> >>", "/Im1 Do");
  const std::string bytes = w.bytes();
  // With the default work budget, the 11 x 10 image is refused against 100 pixels.
  PdfRenderBudget budget;
  budget.image_pixels = 100;
  EXPECT_NE(test::refusal_outcome([&] {
              check_pdf_render_bounds(bytes, "page.pdf", 0, budget);
            }).find("image object " + std::to_string(image) + " claims 11 x 10 pixels"),
            std::string::npos);
  // Zero work per byte and a floor of 200 leave the check 200 steps for this file, fewer than it
  // needs, so it stops before it reaches the image.
  budget.work_per_byte = 0;
  budget.work_floor = 200;
  test::LogCapture log;
  PdfRenderBoundsWork work;
  EXPECT_EQ(
      test::refusal_outcome([&] { work = check_pdf_render_bounds(bytes, "page.pdf", 0, budget); }),
      "passed");
  EXPECT_FALSE(work.finished);
  EXPECT_LE(work.steps, 200U);
  // The log counts pages from 1, so page index 0 appears as "page 1", and it names the byte count
  // the budget was set for.
  EXPECT_TRUE(log.contains("PdfRenderer: the check of page 1 of 'page.pdf' stopped after 200 "
                           "steps, its budget for " +
                           std::to_string(bytes.size()) +
                           " bytes; the page is left to the renderer's memory and time bounds"));
}

// A page within the bounds renders on both renderers as before.
TEST(PdfRenderBounds, PagesWithinTheBoundsStillRender) {
  test::TempFolder folder;
  PdfWriter w;
  // An 8 x 8 page filled by an 8 x 8 inline image of Flate-compressed zeros, so every pixel is
  // black, and it is within every default bound.
  w.add_page("/MediaBox [0 0 8 8]", "q 8 0 0 8 0 0 cm BI /W 8 /H 8 /BPC 8 /CS /G /F /Fl ID " +
                                        test::zlib_compress(std::string(64, '\0')) + " EI Q");
  const std::string path = folder.file("small.pdf");
  ASSERT_TRUE(w.save(path));
  for (const auto &[renderer, render] : test::pdf_render_backends()) {
    SCOPED_TRACE(renderer);
    const PdfRenderResult result = render(path);
    const std::vector<std::uint8_t> rgba = result.rgba.bytes();
    // The renderers are called at 72 dpi, so the 8-point page gives 8 x 8 pixels of 4 RGBA bytes
    // each.
    ASSERT_EQ(rgba.size(), 8U * 8 * 4);
    // The first pixel's red byte is zero for black, and its alpha byte is fully opaque.
    EXPECT_EQ(rgba[0], 0); // the black image
    EXPECT_EQ(rgba[3], 255);
  }
}

} // namespace
} // namespace pelmo
