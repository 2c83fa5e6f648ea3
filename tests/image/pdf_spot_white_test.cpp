/*
 * Tests the spot-white extractor, which reads a PDF page with a partial parser and returns a
 * white-ink mask at a requested pixel size. Each result also carries a status saying how far
 * parsing got and, for images with soft masks, a separate soft-mask coverage buffer. The helpers
 * call the byte-based entry point, count fully marked pixels and read one pixel of the row-major
 * mask. Each case builds a small PDF with PdfWriter, either in memory or saved to a temporary
 * folder, and checks the mask and the exact status text.
 */
#include "image/pdf_spot_white.h"

#include <gtest/gtest.h>

#include <string>

#include "image/image_records.h"
#include "image/pdf_page_records.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::PdfWriter;

// A Separation space named White whose tint transform gives zero CMYK at both ends;
// kWhiteResources binds it to the resource name CsW, which content selects with "/CsW cs".
const std::string kSpotWhiteSpace =
    "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
    "/C0 [0 0 0 0] /C1 [0 0 0 0] /N 1 >>]";
const std::string kWhiteResources =
    "/Resources << /ColorSpace << /CsW " + kSpotWhiteSpace + " >> >>";

// Works on bytes held in memory, so no file or file-size cap is involved; the defaults ask for
// page 0 at 100 x 100 pixels.
PdfSpotWhiteResult extract(const PdfWriter &w, std::uint32_t page = 0, std::uint32_t width = 100,
                           std::uint32_t height = 100) {
  return extract_pdf_spot_white_from_bytes(w.bytes(), page, width, height);
}

// Only value 255 counts, so pixels that a soft mask lowers, such as 0x80, are left out of the
// total.
std::size_t count_marked(const std::vector<std::uint8_t> &mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 255));
}

// The index is y * w + x with row 0 at the top; w must match the width passed to extract. An empty
// mask gives false instead of an out-of-range read.
bool set_at(const PdfSpotWhiteResult &r, std::uint32_t x, std::uint32_t y, std::uint32_t w = 100) {
  return !r.mask.empty() && r.mask[static_cast<std::size_t>(y) * w + x] == 255;
}

TEST(SpotWhiteExtraction, ExtractsAWhiteRectangleFromAFile) {
  test::TempFolder folder;
  PdfWriter w;
  // The square at PDF (0,0), the bottom-left corner, is 10 x 10 points; at 1 pixel per point it
  // covers 100 pixels in rows 90..99 and columns 0..9.
  w.add_page("/MediaBox [0 0 100 100] " + kWhiteResources, "/CsW cs 1 scn 0 0 10 10 re f", true);
  const std::string path = folder.file("white.pdf");
  ASSERT_TRUE(w.save(path));
  const PdfSpotWhiteResult r = extract_pdf_spot_white(path, 0, 100, 100);
  EXPECT_EQ(r.status, "extracted vector spot-white mask");
  EXPECT_EQ(count_marked(r.mask), 100U);
  EXPECT_TRUE(set_at(r, 0, 99) && set_at(r, 9, 90));
  // Only vector paint is involved, so no soft-mask coverage is produced.
  EXPECT_TRUE(r.soft_mask_coverage.empty());
}

TEST(SpotWhiteExtraction, ReportsHowFarItGot) {
  test::TempFolder folder;
  PdfWriter plain;
  plain.add_page("/MediaBox [0 0 100 100] /Resources << >>", "0 0 10 10 re f");
  PdfWriter no_box;
  no_box.add_page(kWhiteResources, "");
  PdfWriter no_resources;
  no_resources.add_page("/MediaBox [0 0 100 100]", "");
  PdfWriter no_content;
  // The page's only content reference does not lead to a supported stream, so parsing stops at the
  // content-stream stage.
  no_content.add("<< /Type /Page /MediaBox [0 0 9 9] /Resources << >> /Contents 77 0 R >>");
  PdfWriter unpainted;
  // Painting at tint 0 lays down no white, so the run ends with the best-effort "none found"
  // status instead of a mask.
  unpainted.add_page("/MediaBox [0 0 100 100] " + kWhiteResources, "/CsW cs 0 scn 0 0 1 1 re f");
  struct Case {
    std::string bytes;
    std::uint32_t page;
    std::uint32_t width;
    const char *status;
  };
  // Each status names the furthest stage reached. Width 0 is rejected before any parsing, and a
  // page without any white name ends at the candidate heuristic. Inputs that look like xref or
  // object streams get that note appended.
  const Case cases[] = {
      {plain.bytes(), 0, 0, "skipped: rendered page dimensions are empty"},
      {"%PDF-1.7 nothing here", 0, 10,
       "parse found no indirect objects supported by the partial parser"},
      {"%PDF-1.5 <</Type /XRef>>", 0, 10,
       "parse found no indirect objects supported by the partial parser; PDF object "
       "streams/xref streams are unsupported"},
      {"1 0 obj << /Type /ObjStm >> stream\nx\nendstream endobj", 0, 10,
       "parse found no page object supported by the partial parser; PDF object streams/xref "
       "streams are unsupported"},
      {plain.bytes(), 1, 10, "parse found no page object supported by the partial parser"},
      {no_box.bytes(), 0, 10, "parse found page object but no supported MediaBox"},
      {no_resources.bytes(), 0, 10, "parse found page object but no supported page resources"},
      {no_content.bytes(), 0, 10,
       "parse found page/resources but no supported content streams (unsupported filters or "
       "stream caps may apply)"},
      {unpainted.bytes(), 0, 10, "no supported spot-white content found by best-effort parser"},
      {plain.bytes(), 0, 10, "no spot-white candidate heuristic detected; extraction not needed"},
  };
  for (const Case &c : cases) {
    const PdfSpotWhiteResult r = extract_pdf_spot_white_from_bytes(c.bytes, c.page, c.width, 10);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.mask.empty()) << c.status;
  }
  // A file that cannot be read reports the same status as one that cannot be read within the cap.
  EXPECT_EQ(extract_pdf_spot_white(folder.file("missing.pdf"), 0, 10, 10).status,
            "skipped: could not read PDF bytes within the 64 MiB spot-white extractor cap");
}

TEST(SpotWhiteExtraction, SkipsFilesOverTheCap) {
  test::TempFolder folder;
  const std::string path = folder.write_file("big.pdf", "%PDF");
  // One byte over kSpotWhiteFileCap is enough for the size check to skip the file before its bytes
  // are read.
  std::filesystem::resize_file(path, kSpotWhiteFileCap + 1);
  EXPECT_EQ(extract_pdf_spot_white(path, 0, 10, 10).status,
            "skipped: PDF file is over 64 MiB spot-white extractor cap; visual render may still "
            "work under the 512 MiB PDF render cap");
}

TEST(SpotWhiteExtraction, TakesPageOrderFromThePageTree) {
  PdfWriter w;
  const std::string attrs = "/MediaBox [0 0 100 100] " + kWhiteResources;
  // This page is added first and gets the lower object number. Because set_kids puts it second, it
  // becomes page 1, so page order follows /Kids and not object numbers.
  const int second = w.add_page(attrs, "/CsW cs 1 scn 90 90 10 10 re f"); // lower number
  const int first = w.add_page(attrs, "/CsW cs 1 scn 0 0 10 10 re f");
  w.set_kids({first, second});
  // Page 0 paints at the bottom-left, which is pixel (0,99); page 1 paints at 90 90, the
  // top-right, which is pixel (99,0).
  EXPECT_TRUE(set_at(extract(w, 0), 0, 99));
  EXPECT_TRUE(set_at(extract(w, 1), 99, 0));

  // Without a readable tree, two page objects have no known order.
  w.omit_page_tree();
  // With two page objects and no tree, the extractor declines to pick one, and the mask stays
  // empty.
  const PdfSpotWhiteResult unknown = extract(w, 0);
  EXPECT_TRUE(unknown.mask.empty());
  EXPECT_EQ(unknown.status,
            "parse found several page objects but no readable page tree; page order unknown");
  // A single page object is found without a tree.
  PdfWriter single;
  single.add_page(attrs, "/CsW cs 1 scn 0 0 10 10 re f");
  single.omit_page_tree();
  EXPECT_EQ(count_marked(extract(single).mask), 100U);
}

TEST(SpotWhiteExtraction, WalksNestedPageTreesAndInheritsAttributes) {
  PdfWriter w;
  // Reserving the number first lets the page name its parent before the parent's dictionary is
  // written.
  const int inner = w.reserve();
  // The page has no MediaBox or Resources of its own. It takes its resources from inner and its
  // MediaBox from the root attributes.
  const int page = w.add("<< /Type /Page /Parent " + PdfWriter::ref(inner) + " /Contents " +
                         PdfWriter::ref(w.add_stream("", "/CsW cs 1 scn 0 0 10 10 re f")) + " >>");
  w.set(inner, "<< /Type /Pages /Parent 2 0 R /Kids [" + PdfWriter::ref(page) + "] /Count 1 " +
                   kWhiteResources + " >>");
  w.set_kids({inner});
  w.set_root_attributes("/MediaBox [0 0 200 200]");
  const PdfSpotWhiteResult r = extract(w);
  EXPECT_EQ(r.status, "extracted vector spot-white mask");
  // A 200-point box at 100 pixels is 0.5 pixel per point, so the 10-point square becomes 5 x 5 =
  // 25 pixels.
  EXPECT_EQ(count_marked(r.mask), 25U); // 10 points of 200 over 100 pixels

  // An ancestor more than 15 levels up is not examined.
  PdfWriter deep;
  int parent = 2;
  // This builds a chain of 15 Pages nodes above the root, so the root holding the MediaBox ends up
  // 16 levels above the page, one past the limit.
  for (int level = 0; level < 15; ++level) {
    parent = deep.add("<< /Type /Pages /Parent " + PdfWriter::ref(parent) + " >>");
  }
  deep.add("<< /Type /Page /Parent " + PdfWriter::ref(parent) + " " + kWhiteResources +
           " /Contents " + PdfWriter::ref(deep.add_stream("", "/CsW cs 1 scn 0 0 1 1 re f")) +
           " >>");
  deep.omit_page_tree();
  deep.set_root_attributes("/MediaBox [0 0 100 100]");
  EXPECT_EQ(extract(deep).status, "parse found page object but no supported MediaBox");
}

TEST(SpotWhiteExtraction, MapsTheMaskOverCropBoxAndRotation) {
  // The crop box is the 100 x 100 point window from x 50 to 150 on a 200-wide MediaBox. The mask
  // covers only the crop box, so the square at x 50 lands in its corner at full 1:1 scale.
  const auto page_with = [](const std::string &frame,
                            const std::string &crop = "/CropBox [50 0 150 100]") {
    PdfWriter w;
    // A white square at the crop box's lower-left corner.
    w.add_page("/MediaBox [0 0 200 100] " + crop + " " + frame + " " + kWhiteResources,
               "/CsW cs 1 scn 50 0 10 10 re f");
    return w;
  };
  struct Case {
    const char *frame;
    std::uint32_t w, h;
    std::uint32_t x, y; // a pixel inside the square
  };
  // /Rotate turns the page clockwise: 90 moves the lower-left corner to the top-left, 180 to the
  // top-right, and 270 to the bottom-right. -90 gives the same result as 270.
  const Case cases[] = {{"", 100, 100, 0, 99},
                        {"/Rotate 90", 100, 100, 0, 0},
                        {"/Rotate 180", 100, 100, 99, 0},
                        {"/Rotate 270", 100, 100, 99, 99},
                        {"/Rotate -90", 100, 100, 99, 99}};
  for (const Case &c : cases) {
    const PdfSpotWhiteResult r = extract(page_with(c.frame), 0, c.w, c.h);
    EXPECT_EQ(count_marked(r.mask), 100U) << c.frame;
    EXPECT_TRUE(set_at(r, c.x, c.y)) << c.frame;
  }
  // A rotation that is not a multiple of 90 and values given as references are not read. Each of
  // these cases refuses to map the mask instead of guessing.
  for (const char *unreadable : {"/Rotate 45", "/Rotate 9 0 R", "/CropBox 4 0 R"}) {
    const bool crop = std::string(unreadable).find("CropBox") != std::string::npos;
    const PdfSpotWhiteResult r = extract(crop ? page_with("", unreadable) : page_with(unreadable));
    EXPECT_TRUE(r.mask.empty()) << unreadable;
    EXPECT_EQ(r.status, "parse found page object but could not read its CropBox or Rotate; "
                        "spot-white mask not mapped")
        << unreadable;
  }
}

TEST(SpotWhiteExtraction, CombinesImageWhiteSoftMasksAndAborts) {
  PdfWriter w;
  // A 1 x 1 soft mask with value 0x80 bounds the 1 x 1 image, whose sample 0xFF is full tint.
  const int smask = w.add_stream("/Width 1 /Height 1 /BitsPerComponent 8", "\x80");
  const int white = w.add_stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                 "/ColorSpace /CsW /SMask " +
                                     PdfWriter::ref(smask),
                                 "\xFF");
  const std::string resources = "/Resources << /ColorSpace << /CsW " + kSpotWhiteSpace +
                                " >> /XObject << /Im0 " + PdfWriter::ref(white) + " >> >>";
  // The vector square marks the top-right 10 x 10 pixels. The cm scales the image to 50 x 50
  // points at the origin, which is 2500 pixels.
  w.add_page("/MediaBox [0 0 100 100] " + resources,
             "/CsW cs 1 scn 90 90 10 10 re f 50 0 0 50 0 0 cm /Im0 Do");
  const PdfSpotWhiteResult both = extract(w);
  EXPECT_EQ(both.status, "extracted vector and image spot-white masks");
  // The soft mask bounds the image's white.
  EXPECT_EQ(count_marked(both.mask), 100U);
  // Image white is tint times soft mask, so 255 x 128 / 255 = 0x80 over all 2500 image pixels, and
  // soft_mask_coverage holds the same 0x80 there.
  EXPECT_EQ(std::count(both.mask.begin(), both.mask.end(), 0x80), 2500);
  EXPECT_EQ(std::count(both.soft_mask_coverage.begin(), both.soft_mask_coverage.end(), 0x80), 2500);

  // A path past its point cap aborts the vector painter; q Q keep the image painter's operand
  // list short, so it still draws the image.
  std::string content = "50 0 0 50 0 0 cm /Im0 Do ";
  for (int i = 0; i < 50'010; ++i) {
    content += "0 0 1 1 re q Q ";
  }
  PdfWriter aborting;
  const int plain_white = aborting.add_stream("/Subtype /Image /Width 1 /Height 1 "
                                              "/BitsPerComponent 8 /ColorSpace /CsW",
                                              "\xFF");
  aborting.add_page("/MediaBox [0 0 100 100] /Resources << /ColorSpace << /CsW " + kSpotWhiteSpace +
                        " >> /XObject << /Im0 " + PdfWriter::ref(plain_white) + " >> >>",
                    content, true);
  const PdfSpotWhiteResult image_only = extract(aborting);
  EXPECT_EQ(image_only.status, "extracted image spot-white mask; one spot-white interpreter "
                               "aborted on unsupported/too-complex content");
  // This image has no soft mask, so all 50 x 50 of its pixels are fully marked.
  EXPECT_EQ(count_marked(image_only.mask), 2500U);
}

TEST(SpotWhiteExtraction, ReadsDeviceNFillsAndIndexedWhiteImages) {
  PdfWriter w;
  // A one-component palette with hival 1: index 0 gives 0x00 and index 1 gives 0x80.
  const int palette = w.add_stream("", std::string("\x00\x80", 2));
  const int smask = w.add_stream("/Width 1 /Height 1 /BitsPerComponent 8", "\x30", true);
  const int image = w.add_stream("/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                 "/ColorSpace [/Indexed " +
                                     kSpotWhiteSpace + " 1 " + PdfWriter::ref(palette) +
                                     "] /SMask " + PdfWriter::ref(smask),
                                 std::string("\x01\x00", 2), true);
  // In /Spot#20White, #20 is an escaped space. "0 1 scn" sets only the white colourant, at the
  // top-right; "1 0 scn" sets only cyan, at the top-left. The image is drawn 100 x 50 over the
  // bottom half.
  w.add_page("/MediaBox [0 0 100 100] /Resources << /ColorSpace << /DN [/DeviceN [/Cyan "
             "/Spot#20White] /DeviceCMYK 1 0 R] >> /XObject << /Im0 " +
                 PdfWriter::ref(image) + " >> >>",
             "/DN cs 0 1 scn 90 90 10 10 re f /DN cs 1 0 scn 0 90 10 10 re f "
             "q 100 0 0 50 0 0 cm /Im0 Do Q",
             true);
  const PdfSpotWhiteResult r = extract(w);
  EXPECT_EQ(r.status, "extracted vector and image spot-white masks");
  EXPECT_TRUE(set_at(r, 95, 5));
  EXPECT_FALSE(set_at(r, 5, 5)); // the cyan-only fill is not white
  // Left sample 1 maps to the palette's 0x80, its soft mask 0x30 bounds it.
  EXPECT_EQ(r.mask[75 * 100 + 10], (0x80 * 0x30 + 127) / 255);
  // The right sample, 0, maps to the palette's 0x00. The left one works out as (128 x 48 + 127) /
  // 255 = 6271 / 255 = 24.
  EXPECT_EQ(r.mask[75 * 100 + 90], 0x00);
  ASSERT_EQ(r.soft_mask_coverage.size(), 10'000U);
  // The 1 x 1 soft mask spreads over the whole image area, so row 75 carries 0x30 and row 25,
  // above the image, carries none.
  EXPECT_EQ(r.soft_mask_coverage[75 * 100 + 90], 0x30);
  EXPECT_EQ(r.soft_mask_coverage[25 * 100 + 90], 0x00);
}

// A page as a common writer lays it out: the /ColorSpace and /XObject dictionaries, the
// resources and the colour space array are objects of their own, and names are split by line
// breaks. Red on the left (10..90 points), white spot on the right (110..190) of a 200 x 100 page.
TEST(SpotWhiteExtraction, FollowsResourceDictionariesWrittenAsReferences) {
  const std::string red = "1 0 0 rg\n10 10 80 80 re f\n";
  struct Case {
    const char *name;
    bool indirect_resources;
    bool image;
  };
  const Case cases[] = {
      {"vector white, inline resources", false, false},
      {"vector white, resources as a reference", true, false},
      {"image white, resources as a reference", true, true},
  };
  for (const Case &c : cases) {
    PdfWriter w;
    const int function =
        w.add_stream("/FunctionType 4\n/Domain[0\n1]\n/Range[0\n1\n0\n1\n0\n1\n0\n1]",
                     "{dup 0.2 mul exch 0 exch 0 }");
    // The colour space, its function and the /ColorSpace dictionary are separate objects, and
    // tokens are split by newlines, so every lookup has to follow a reference.
    const int space = w.add("[/Separation\n/White\n/DeviceCMYK\n" + PdfWriter::ref(function) + "]");
    const int spaces = w.add("<</R8\n" + PdfWriter::ref(space) + ">>");
    std::string resources = "<</ProcSet[/PDF]\n/ColorSpace " + PdfWriter::ref(spaces) + "\n";
    std::string content = "q\n" + red;
    if (c.image) {
      const int image = w.add_stream("/Subtype/Image\n/ColorSpace /R8\n/Width 1\n/Height 1\n"
                                     "/BitsPerComponent 8",
                                     "\xFF");
      const int images = w.add("<</R9\n" + PdfWriter::ref(image) + ">>");
      resources += "/XObject " + PdfWriter::ref(images) + "\n";
      content += "80 0 0 80 110 10 cm\n/R9 Do\n";
    } else {
      content += "/R8 cs\n1 scn\n110 10 80 80 re f\n";
    }
    resources += ">>";
    const std::string attribute =
        c.indirect_resources ? " " + PdfWriter::ref(w.add(resources)) : resources;
    w.add_page("/MediaBox [0 0 200 100]\n/Resources" + attribute, content + "Q\n", true);
    const PdfSpotWhiteResult r = extract(w, 0, 200, 100);
    EXPECT_EQ(r.status,
              c.image ? "extracted image spot-white mask" : "extracted vector spot-white mask")
        << c.name;
    ASSERT_EQ(r.mask.size(), 200U * 100U) << c.name;
    std::size_t red_white = 0;
    std::size_t spot_white = 0;
    // At one pixel per point, points 10..90 map to rows and columns 10..89. The white area is the
    // same 80 x 80 block shifted 100 pixels right.
    for (std::uint32_t y = 10; y < 90; ++y) {
      for (std::uint32_t x = 10; x < 90; ++x) {
        red_white += r.mask[y * 200 + x] != 0 ? 1 : 0;
        spot_white += r.mask[y * 200 + x + 100] == 255 ? 1 : 0;
      }
    }
    EXPECT_EQ(red_white, 0U) << c.name;
    EXPECT_EQ(spot_white, 80U * 80U) << c.name;
    // The total equals the 6400 pixels of the white block, so nothing outside it is marked.
    EXPECT_EQ(count_marked(r.mask), 80U * 80U) << c.name;
  }
}

// Objects inside a compressed object stream are beyond the scan; the white named in them still
// counts as a candidate, and a page whose white stayed out of reach says why.
TEST(SpotWhiteExtraction, NamesObjectStreamsWhenWhiteStaysOutOfReach) {
  test::TempFolder folder;
  PdfWriter w;
  // Object 9, the White space, exists only inside this object stream. The assertion below shows
  // its name does not appear in the saved bytes.
  w.add_stream("/Type /ObjStm /N 1 /First 5", "9 0\n[/Separation\n/White /DeviceGray 1 0 R]", true);
  w.add_page("/MediaBox [0 0 100 100] /Resources << /ColorSpace << /R9 9 0 R >> >>",
             "/R9 cs 1 scn 0 0 10 10 re f", true);
  const std::string path = folder.file("objstm.pdf");
  ASSERT_TRUE(w.save(path));
  ASSERT_EQ(w.bytes().find("/White"), std::string::npos);
  // The candidate scan still finds the White inside the object stream, but the page parser cannot
  // resolve 9 0 R, so no mask is made.
  EXPECT_TRUE(scan_spot_white_candidate(path));
  const PdfSpotWhiteResult r = extract_pdf_spot_white(path, 0, 100, 100);
  EXPECT_TRUE(r.mask.empty());
  EXPECT_EQ(r.status, "no supported spot-white content found by best-effort parser; PDF object "
                      "streams/xref streams are unsupported");
}

TEST(SpotWhiteExtraction, EndsWithoutAMaskWhenThePixelBudgetRunsOut) {
  PdfWriter w;
  std::string content = "/CsW cs 1 scn ";
  // 2000 full-page fills of 10,000 pixels each make 20 million pixel writes; the run gives up and
  // returns no partial mask.
  for (int i = 0; i < 2000; ++i) {
    content += "0 0 100 100 re f ";
  }
  w.add_page("/MediaBox [0 0 100 100] " + kWhiteResources, content, true);
  const PdfSpotWhiteResult r = extract(w);
  EXPECT_TRUE(r.mask.empty());
  EXPECT_EQ(r.status,
            "spot-white interpreter stopped: pixel work budget exhausted on too-complex content");
}

TEST(SpotWhiteExtraction, DropsAllContentWhenTheStreamsPassTheirBudget) {
  PdfWriter w;
  // Two streams of 16,000,000 bytes fit the 32 MiB budget; a third of 1,600,000 does not.
  const int a = w.add_stream("", std::string(16'000'000, ' '), true);
  const int b = w.add_stream("", "/CsW cs 1 scn 0 0 1 1 re f" + std::string(16'000'000, ' '), true);
  const int c = w.add_stream("", std::string(1'600'000, ' '), true);
  const int page = w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + kWhiteResources +
                         " /Contents [" + PdfWriter::ref(a) + " " + PdfWriter::ref(b) + " " +
                         PdfWriter::ref(c) + "] >>");
  w.set_kids({page});
  // Crossing the budget drops every stream, including b and its white fill, so the page is left
  // with no content.
  EXPECT_EQ(extract(w, 0, 10, 10).status,
            "parse found page/resources but no supported content streams (unsupported filters or "
            "stream caps may apply)");
}

TEST(SpotWhiteCandidate, RecognisesWhiteSpotNames) {
  struct Case {
    const char *text;
    bool candidate;
  };
  // The input text is lowercase. The heuristic needs /separation or /devicen before the name;
  // /gold and names that merely start with "white", such as /whitening, do not count.
  const Case cases[] = {
      {"/separation /white /devicecmyk", true},
      {"/separation/spot#20white", true},
      {"/separation /spot_1", true},
      {"/separation /gold", false},
      {"/devicen [/cyan /white] /devicecmyk", true},
      {"/devicen [/cyan/white_ink]", true},
      {"[/cyan /white] no device-n", false},
      {"/devicen [/whitening]", false},
      // Any whitespace or a comment may stand between the names.
      {"/separation\n/white\n/devicecmyk", true},
      {"/separation\r\n%a comment\r\n\t/spot_1", true},
      {"/separation\n/gold", false},
      {"/devicen [/cyan\n/white\n]", true},
      {"/devicen [/cyan /white%note\n]", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(has_spot_white_candidate(c.text), c.candidate) << c.text;
  }
  // The check ignores case and looks only at the end of the whole path, so a ".pdf" directory or a
  // trailing dot does not match.
  EXPECT_TRUE(has_pdf_extension("art.PDF"));
  EXPECT_FALSE(has_pdf_extension("folder.pdf/art"));
  EXPECT_FALSE(has_pdf_extension("art.pdf."));
}

} // namespace
} // namespace pelmo
