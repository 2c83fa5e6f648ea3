#include "image/pdf_spot_painters.h"

#include <gtest/gtest.h>

#include <string>

#include "support/pdf_writer.h"

namespace pelmo {
namespace {

const PdfMediaBox kBox{0, 0, 100, 100};

SpotColourSpaceTable white_table() {
  return {{"CS0", SpotColourSpace{0, 1, true}}, {"DN", SpotColourSpace{2, 3, true}}};
}

std::vector<std::uint8_t> paint(const std::string &content, std::uint32_t w = 100,
                                std::uint32_t h = 100, bool *aborted = nullptr) {
  SpotWhiteVectorPainter painter(white_table(), kBox, w, h);
  painter.run(tokenize_pdf(content));
  if (aborted != nullptr) {
    *aborted = painter.aborted();
  }
  return painter.mask();
}

std::size_t count_set(const std::vector<std::uint8_t> &mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 255));
}

bool at(const std::vector<std::uint8_t> &mask, int x, int y, int w = 100) {
  return mask[static_cast<std::size_t>(y * w + x)] == 255;
}

TEST(SpotWhiteVectorPainter, FillsARectangleAtTheBottomLeft) {
  const auto mask = paint("/CS0 cs 1 scn 0 0 10 10 re f");
  EXPECT_EQ(count_set(mask), 100U);
  for (int y = 90; y < 100; ++y) {
    for (int x = 0; x < 10; ++x) {
      ASSERT_TRUE(at(mask, x, y)) << x << "," << y;
    }
  }
}

TEST(SpotWhiteVectorPainter, StrokesWithHalfPixelRadiusAtZeroWidth) {
  const auto mask = paint("/CS0 CS 1 SCN 0 w 10 10 20 20 re S");
  // A side on a pixel boundary marks both neighbouring rows or columns.
  EXPECT_TRUE(at(mask, 20, 69) && at(mask, 20, 70)); // top side, y = 70 in pixels
  EXPECT_TRUE(at(mask, 20, 89) && at(mask, 20, 90)); // bottom side
  EXPECT_TRUE(at(mask, 9, 80) && at(mask, 10, 80));  // left side
  EXPECT_FALSE(at(mask, 20, 80));                    // inside stays empty
  EXPECT_FALSE(at(mask, 20, 68));
  // Two-pixel sides of 22 pixels, overlapping at the corners, whose outer pixel stays empty.
  EXPECT_EQ(count_set(mask), 4U * 2 * 22 - 4 * 4 - 4);
}

TEST(SpotWhiteVectorPainter, FillsEachSubpathOnItsOwn) {
  // A ring of two subpaths fills as a full disc (here, a full square).
  const auto mask = paint("/CS0 cs 1 scn 0 0 m 50 0 l 50 50 l 0 50 l h 10 10 m 40 10 l 40 40 l "
                          "10 40 l h f*");
  EXPECT_EQ(count_set(mask), 2500U);
}

TEST(SpotWhiteVectorPainter, PaintsOnlyInAWhiteColour) {
  struct Case {
    const char *colour;
    bool white;
  };
  const Case cases[] = {
      {"/CS0 cs 0.5 scn", true},
      {"/CS0 cs 0 scn", false},
      // A spot colour space starts at tint 1 in each colourant.
      {"/CS0 cs", true},
      {"/DN cs", true},
      {"/CS0 CS", false},
      {"/CS0 cs 1 sc", true},
      {"/DN cs 0 0 1 scn", true},
      {"/DN cs 1 1 0 scn", false},
      {"/DN cs 1 scn", true},
      {"/X cs 1 scn", false},
      {"/CS0 cs /P1 scn", false},
      {"/CS0 cs nan scn", false},
      {"/CS0 CS 1 SCN", false},
      // A device colour after the white one ends the white, also for a later scn.
      {"/CS0 cs 1 scn 1 0 0 rg", false},
      {"/CS0 cs 1 scn 0 g 1 scn", false},
      {"/CS0 cs 1 scn 0 0 0 1 k", false},
      {"/CS0 cs 1 scn 0 G", true},
  };
  for (const Case &c : cases) {
    const auto mask = paint(std::string(c.colour) + " 0 0 10 10 re f");
    EXPECT_EQ(count_set(mask) != 0, c.white) << c.colour;
  }
  // Fill and stroke at once paint each in its own colour.
  EXPECT_EQ(count_set(paint("/CS0 cs 0 0 10 10 re B")), 100U);
  EXPECT_EQ(count_set(paint("/CS0 cs 0 0 10 10 re b*")), 100U);
  EXPECT_EQ(count_set(paint("/CS0 CS 0 w 2 2 6 6 re B")), 4U * 2 * 8 - 4 * 4 - 4);
  EXPECT_EQ(count_set(paint("/CS0 cs 0 scn 0 0 10 10 re B")), 0U);
  // A non-white stroke clears the path without painting; a later fill finds nothing.
  EXPECT_EQ(count_set(paint("/CS0 cs 1 scn 0 0 10 10 re S f")), 0U);
  EXPECT_EQ(count_set(paint("/CS0 CS 1 SCN 1 0 0 RG 0 0 m 10 10 l S")), 0U);
}

TEST(SpotWhiteVectorPainter, FollowsTheMatrixAndItsOperandRules) {
  // cm with five operands changes nothing.
  EXPECT_TRUE(at(paint("/CS0 cs 1 scn 1 0 0 1 50 cm 0 0 10 10 re f"), 0, 95));
  // Operands accumulate across operators the painter does not know: cm takes the last six
  // numbers, one of them before Tz.
  const auto moved = paint("/CS0 cs 1 scn 1 Tz 0 0 1 50 50 cm 0 0 10 10 re f");
  EXPECT_TRUE(at(moved, 55, 45));
  EXPECT_FALSE(at(moved, 5, 95));
  // q/Q restore the matrix.
  const auto restored = paint("/CS0 cs 1 scn q 2 0 0 2 0 0 cm Q 0 0 10 10 re f");
  EXPECT_EQ(count_set(restored), 100U);
}

TEST(SpotWhiteVectorPainter, AbortsPastItsLimits) {
  std::string nested;
  for (int i = 0; i < 129; ++i) {
    nested += "q ";
  }
  bool aborted = false;
  paint(nested, 10, 10, &aborted);
  EXPECT_TRUE(aborted);
  paint(nested.substr(2), 10, 10, &aborted);
  EXPECT_FALSE(aborted);

  std::string text_ops;
  for (int i = 0; i < 4097; ++i) {
    text_ops += "Tj ";
  }
  paint(text_ops, 10, 10, &aborted);
  EXPECT_TRUE(aborted);
  paint(text_ops.substr(3), 10, 10, &aborted);
  EXPECT_FALSE(aborted);
}

TEST(SpotWhiteVectorPainter, NonFiniteAndHugeNumbersStayInsideTheMask) {
  struct Case {
    const char *content;
    std::size_t set;
  };
  const Case cases[] = {
      // Non-finite operands read as 0.
      {"/CS0 cs 1 scn nan inf 10 10 re f", 100},
      // A matrix that overflows to infinity makes the path unpaintable.
      {"/CS0 cs 1 scn 1e300 0 0 1e300 0 0 cm 1e300 0 0 1e300 0 0 cm 0 0 1 1 re f", 0},
      {"/CS0 CS 1 SCN 1e300 0 0 1e300 0 0 cm 1e300 0 0 1e300 0 0 cm 0 0 m 1 1 l S", 0},
      // Huge but finite coordinates clamp to the mask.
      {"/CS0 cs 1 scn -1e300 -1e300 2e300 2e300 re f", 10'000},
      {"/CS0 CS 1 SCN 1e200 w 0 0 m 1 1 l S", 10'000},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(count_set(paint(c.content)), c.set) << c.content;
  }
}

TEST(SpotWhiteVectorPainter, StopsWhenTheWorkBudgetRunsOut) {
  PdfWorkBudget budget(5'000);
  SpotWhiteVectorPainter painter(white_table(), kBox, 100, 100, 0, &budget);
  painter.run(tokenize_pdf("/CS0 cs 1 scn 0 0 100 100 re f"));
  EXPECT_TRUE(painter.aborted());
  EXPECT_TRUE(budget.exhausted());
}

TEST(PagePixelTransform, TurnsTheBoxWithThePageRotation) {
  const PdfMediaBox box{10, 20, 110, 220}; // 100 × 200 points
  struct Case {
    int rotate;
    std::uint32_t w, h;
    double x, y; // where the box's top-left corner lands
  };
  const Case cases[] = {{0, 100, 200, 0, 0},
                        {90, 200, 100, 200, 0},
                        {180, 100, 200, 100, 200},
                        {270, 200, 100, 0, 100},
                        {-90, 200, 100, 0, 100}};
  for (const Case &c : cases) {
    const PdfMatrix m = page_pixel_transform(box, c.rotate, c.w, c.h);
    EXPECT_NEAR(m.a * 10 + m.c * 220 + m.e, c.x, 1e-9) << c.rotate;
    EXPECT_NEAR(m.b * 10 + m.d * 220 + m.f, c.y, 1e-9) << c.rotate;
  }
}

TEST(SpotWhiteImagePainter, PaintsWhiteImagesAndSoftMasksWhereTheyAreDrawn) {
  test::PdfWriter w;
  const int smask = w.add_stream("/Width 1 /Height 1 /BitsPerComponent 8", "\x40");
  // Two rows: the first (top) row 200, the second 100.
  const int white = w.add_stream("/Subtype /Image /Width 1 /Height 2 /BitsPerComponent 8 "
                                 "/ColorSpace [/Separation /White /DeviceGray 1 0 R]",
                                 "\xC8\x64");
  const int rgb = w.add_stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                               "/ColorSpace /DeviceRGB /SMask " +
                                   test::PdfWriter::ref(smask),
                               "abc");
  const PdfObjectTable table = scan_indirect_objects(w.bytes());
  SpotWhiteImagePainter painter({{"W", white}, {"C", rgb}}, table, "", PdfMediaBox{0, 0, 200, 200},
                                200, 200);
  painter.run(tokenize_pdf("q 100 0 0 50 10 10 cm /W Do Q q 10 0 0 10 0 190 cm /C Do Q /None Do"));
  EXPECT_FALSE(painter.aborted());
  SpotWhiteImagePainter::Masks masks = painter.take_masks();
  ASSERT_EQ(masks.white_mask.size(), 40'000U);
  const auto px = [](const std::vector<std::uint8_t> &m, int x, int y) {
    return m[static_cast<std::size_t>(y * 200 + x)];
  };
  // User (10, 10)–(110, 60) is rows 140–189, columns 10–109; the top half holds the first row.
  EXPECT_EQ(px(masks.white_mask, 10, 140), 200);
  EXPECT_EQ(px(masks.white_mask, 109, 164), 200);
  EXPECT_EQ(px(masks.white_mask, 50, 165), 100);
  EXPECT_EQ(px(masks.white_mask, 50, 189), 100);
  EXPECT_EQ(px(masks.white_mask, 50, 190), 0);
  EXPECT_EQ(px(masks.white_mask, 9, 150), 0);
  EXPECT_EQ(px(masks.white_mask, 110, 150), 0);
  ASSERT_EQ(masks.soft_mask_coverage.size(), 40'000U);
  EXPECT_EQ(px(masks.soft_mask_coverage, 5, 5), 0x40);
  EXPECT_EQ(px(masks.soft_mask_coverage, 50, 150), 0);
}

TEST(SpotWhiteImagePainter, GivesNoMasksAfterAnAbortOrWithoutPaint) {
  const PdfObjectTable table;
  SpotWhiteImagePainter idle({}, table, "", kBox, 10, 10);
  idle.run(tokenize_pdf("/Im0 Do"));
  auto masks = idle.take_masks();
  EXPECT_TRUE(masks.white_mask.empty() && masks.soft_mask_coverage.empty());

  std::string nested;
  for (int i = 0; i < 129; ++i) {
    nested += "q ";
  }
  SpotWhiteImagePainter aborted({}, table, "", kBox, 10, 10);
  aborted.run(tokenize_pdf(nested));
  EXPECT_TRUE(aborted.aborted());
}

} // namespace
} // namespace pelmo
