/*
 * Checks the spot-colour reading used to find white ink in PDF content. Text is tokenised by
 * tokenize_pdf, and indirect objects are gathered by scan_indirect_objects into a PdfObjectTable.
 * Resolvers then follow colour spaces, image XObjects, soft masks and graphics states through that
 * table and through a resources dictionary given as a string. The cases cover white colourant
 * names, the rule that a non-white spot counts only when it is the only one, reference cycles,
 * indexed palettes and overprint flags.
 */
#include "image/pdf_spot_colour.h"

#include <gtest/gtest.h>

#include <string>

#include "support/pdf_writer.h"

namespace pelmo {
namespace {

// Resolves the whole token range of text as one colour space; text must yield at least one token.
std::optional<SpotColourSpace> resolve_spot(const std::string &text,
                                            const PdfObjectTable &table = {}) {
  const PdfTokens tokens = tokenize_pdf(text);
  return resolve_spot_colour_space(tokens, 0, tokens.size() - 1, table);
}

TEST(SpotColourSpaces, RecognisesWhiteColourantsByName) {
  struct Case {
    const char *space;
    bool resolves;
    bool white;
    std::int32_t white_index;
    std::uint32_t count;
  };
  // Spot_White, White#20Ink and WHITE-INK all count as white, as does plain White. A non-white
  // Separation still resolves, with is_white false, while All and None do not resolve. A DeviceN
  // resolves only when one colourant is white, giving its zero-based index (2 here) and the
  // colourant count. Device and ICC spaces give nothing.
  const Case cases[] = {
      {"[/Separation /White /DeviceCMYK 12 0 R]", true, true, 0, 1},
      {"[/Separation /Spot_White /DeviceCMYK 12 0 R]", true, true, 0, 1},
      {"[/Separation /White#20Ink /DeviceCMYK 12 0 R]", true, true, 0, 1},
      {"[/Separation /WHITE-INK /DeviceCMYK 12 0 R]", true, true, 0, 1},
      {"[/Separation /Varnish /DeviceCMYK 12 0 R]", true, false, 0, 1},
      {"[/Separation /All /DeviceCMYK 12 0 R]", false, false, 0, 0},
      {"[/Separation /None /DeviceCMYK 12 0 R]", false, false, 0, 0},
      {"[/DeviceN [/Cyan /Magenta /White] /DeviceCMYK 12 0 R]", true, true, 2, 3},
      {"[/DeviceN [/Cyan /Magenta] /DeviceCMYK 12 0 R]", false, false, 0, 0},
      {"/DeviceCMYK", false, false, 0, 0},
      {"[/ICCBased 4 0 R]", false, false, 0, 0},
  };
  for (const Case &c : cases) {
    const auto space = resolve_spot(c.space);
    ASSERT_EQ(space.has_value(), c.resolves) << c.space;
    if (space) {
      EXPECT_EQ(space->is_white, c.white) << c.space;
      EXPECT_EQ(space->white_index, c.white_index) << c.space;
      EXPECT_EQ(space->colorant_count, c.count) << c.space;
    }
  }
}

TEST(SpotColourSpaces, KeepsALoneSpotAndDropsItBesideOthers) {
  // Object 8 is a white Separation reached by reference. One non-white spot on its own is kept,
  // but two non-white spots together are both dropped. A white space is kept beside others, and a
  // device space such as DeviceRGB does not count against the white one. A ColorSpace dictionary
  // given by reference yields an empty table.
  const PdfObjectTable table =
      scan_indirect_objects("8 0 obj [/Separation /White /DeviceGray 9 0 R] endobj");
  const auto keys = [&](const std::string &spaces) {
    std::string out;
    for (const auto &[name, space] :
         build_spot_colour_space_table("<< /ColorSpace << " + spaces + " >> >>", table)) {
      out += name + (space.is_white ? "(w) " : " ");
    }
    return out;
  };
  EXPECT_EQ(keys("/V [/Separation /Varnish /DeviceCMYK 1 0 R]"), "V ");
  EXPECT_EQ(keys("/V [/Separation /Varnish /DeviceCMYK 1 0 R] /G [/Separation /Gold /DeviceRGB "
                 "1 0 R]"),
            "");
  EXPECT_EQ(keys("/V [/Separation /Varnish /DeviceCMYK 1 0 R] /W 8 0 R"), "W(w) ");
  EXPECT_EQ(keys("/Cs#201 /DeviceRGB /W 8 0 R"), "W(w) ");
  EXPECT_EQ(build_spot_colour_space_table("<< /ColorSpace 8 0 R >>", table).size(), 0U);
}

TEST(SpotColourSpaces, SelfReferringSpacesResolveToNothing) {
  // Object 5 refers to itself; 6 and 7 refer to each other through an Indexed base.
  const PdfObjectTable table =
      scan_indirect_objects("5 0 obj 5 0 R endobj 6 0 obj [/Indexed 7 0 R 1 9 0 R] endobj "
                            "7 0 obj [/Indexed 6 0 R 1 9 0 R] endobj 9 0 obj (ab) endobj");
  EXPECT_FALSE(resolve_spot("5 0 R", table));
  const PdfTokens tokens = tokenize_pdf("6 0 R");
  EXPECT_FALSE(resolve_image_colour_space(tokens, 0, 2, table, {}));
  // Resource names that name each other.
  const std::string resources = "<< /ColorSpace << /A /B /B /A >> >>";
  EXPECT_FALSE(lookup_named_image_colour_space(resources, "A", table));
}

TEST(ImageColourSpaces, ResolvesSeparationIndexedAndNamedSpaces) {
  // Object 10 is a two-byte hex string used as a palette, and object 11 is the white Separation
  // that the resources call CsW. A palette taken from a referenced object is decoded to bytes,
  // while the inline hex palette and the Indexed space over DeviceRGB give nothing. Named spaces
  // resolve through the resources.
  const PdfObjectTable table = scan_indirect_objects(
      "10 0 obj <AB07> endobj 11 0 obj [/Separation /White /DeviceGray 12 0 R] endobj");
  const std::string resources = "<< /ColorSpace << /CsW 11 0 R >> >>";
  const auto resolve = [&](const std::string &text) {
    const PdfTokens tokens = tokenize_pdf(text);
    return resolve_image_colour_space(tokens, 0, object_end(tokens, 0), table, resources);
  };
  const auto indexed = resolve("[/Indexed [/Separation /White /DeviceGray 12 0 R] 1 10 0 R]");
  ASSERT_TRUE(indexed);
  EXPECT_TRUE(indexed->is_indexed && indexed->is_separation && indexed->is_white);
  EXPECT_EQ(indexed->palette, (std::vector<std::uint8_t>{0xAB, 0x07}));
  EXPECT_FALSE(resolve("[/Indexed [/Separation /White /DeviceGray 12 0 R] 1 <AB07>]"));
  EXPECT_FALSE(resolve("[/Indexed /DeviceRGB 1 10 0 R]"));
  const auto named = resolve("/CsW");
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->is_white);
  EXPECT_TRUE(resolve("/DeviceGray")->is_gray);
  EXPECT_FALSE(resolve("/DeviceRGB")->is_separation);
  EXPECT_FALSE(resolve("[/DeviceN [/White] /DeviceGray 1 0 R]"));
}

TEST(WhiteImages, MapsIndexedSamplesAndLoadsSoftMasksOfAnyImage) {
  test::PdfWriter w;
  // The palette stream has two entries and the soft mask is a 2 by 1 grey image. The indexed
  // image's samples 0 and 5 go through the palette, so 0 becomes 0x10. The RGB image carries the
  // soft mask.
  const int palette = w.add_stream("", "\x10\x20", false);
  const int smask = w.add_stream("/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceGray",
                                 "\x80\xFF");
  const int indexed =
      w.add_stream("/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed "
                   "[/Separation /White /DeviceGray 1 0 R] 1 " +
                       test::PdfWriter::ref(palette) + "]",
                   std::string("\x00\x05", 2));
  const int rgb = w.add_stream("/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                               "/ColorSpace /DeviceRGB /SMask " +
                                   test::PdfWriter::ref(smask),
                               "abcdef");
  const int form = w.add_stream("/Subtype /Form /BBox [0 0 1 1]", "");
  const PdfObjectTable table = scan_indirect_objects(w.bytes());
  const std::string resources = "<< /XObject << /Im0 " + test::PdfWriter::ref(indexed) + " /Im1 " +
                                test::PdfWriter::ref(rgb) + " /Fm0 " + test::PdfWriter::ref(form) +
                                " /Gone 99 0 R >> >>";

  // load_white_image accepts only an image in a white colour space. load_soft_mask reads the SMask
  // of any image, here giving the raw grey samples 0x80 and 0xFF.
  const auto white = load_white_image(indexed, table, resources);
  ASSERT_TRUE(white);
  EXPECT_EQ(white->samples, (std::vector<std::uint8_t>{0x10, 0x00})); // 5 is past the palette
  EXPECT_FALSE(load_white_image(rgb, table, resources));
  const auto soft = load_soft_mask(rgb, table, resources);
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->samples, (std::vector<std::uint8_t>{0x80, 0xFF}));

  // Only XObjects of subtype Image that exist are kept: the form and the reference to the absent
  // object 99 are dropped.
  const ImageXObjectTable images = build_image_xobject_table(resources, table);
  EXPECT_EQ(images, (ImageXObjectTable{{"Im0", indexed}, {"Im1", rgb}}));
}

TEST(WhiteImages, ANonWhiteSeparationImageCountsOnlyAsTheLoneSpot) {
  // The image names its colour space /CsV, which is resolved through the resources passed to each
  // call. With Varnish as the only spot, its one sample 0x7F is returned as white. Once a White
  // space is also present, the same image no longer counts.
  test::PdfWriter w;
  const int image = w.add_stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                 "/ColorSpace /CsV",
                                 "\x7F");
  const PdfObjectTable table = scan_indirect_objects(w.bytes());
  const std::string lone = "<< /ColorSpace << /CsV [/Separation /Varnish /DeviceGray 1 0 R] >> >>";
  const std::string crowded = "<< /ColorSpace << /CsV [/Separation /Varnish /DeviceGray 1 0 R] "
                              "/CsW [/Separation /White /DeviceGray 1 0 R] >> >>";
  ASSERT_TRUE(load_white_image(image, table, lone));
  EXPECT_EQ(load_white_image(image, table, lone)->samples, (std::vector<std::uint8_t>{0x7F}));
  EXPECT_FALSE(load_white_image(image, table, crowded));
}

// Overprint of a graphics state: /op for fills, /OP for strokes and for fills without /op.
TEST(SpotColourSpaces, ReadsOverprintFromGraphicsStates) {
  // Object 7 is put straight into table.objects, so E resolves through a reference without any
  // scanning. /OP alone sets both fill and stroke, /op false overrides /OP for fills, and a flag
  // nested in another dictionary such as SMask is ignored, leaving both values unset.
  PdfObjectTable table;
  table.objects[7] = PdfIndirectObject{7, 0, "<< /Type /ExtGState /OP true >>"};
  const auto states = build_overprint_table(
      "<< /ExtGState << /A << /OP true >> /B << /op true >> /C << /OP true /op false >> "
      "/D << /SMask << /OP true >> >> /E 7 0 R >> >>",
      table);
  struct Case {
    const char *name;
    std::optional<bool> fill;
    std::optional<bool> stroke;
  };
  const Case cases[] = {{"A", true, true},
                        {"B", true, std::nullopt},
                        {"C", false, true},
                        {"D", std::nullopt, std::nullopt},
                        {"E", true, true}};
  for (const Case &c : cases) {
    ASSERT_EQ(states.count(c.name), 1U) << c.name;
    EXPECT_EQ(states.at(c.name).fill, c.fill) << c.name;
    EXPECT_EQ(states.at(c.name).stroke, c.stroke) << c.name;
  }
}

} // namespace
} // namespace pelmo
