/*
 * Each test writes images through the fixture helpers into a temporary folder, then opens them
 * with open_codec_reader or codec_probe. It compares the reported header and the decoded RGBA rows
 * with what was written. Lossless formats must match byte for byte, JPEG must match within a small
 * mean difference, and resolution must match within 0.001 dpi. Other cases cut files short or
 * declare absurd sizes and expect a CodecError, sometimes of a given kind. AreaScaler averaging
 * and the encode_png round trip get their own checks.
 */
#include "image/fixtures.h"
#include "platform/codec_area_scaler.h"
#include "platform/codec_png_writer.h"
#include "platform/codec_reader.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace pelmo {
namespace {

using test::TempFolder;

// Takes the vector by value and sets every fourth byte, starting at index 3, to 255. The result is
// what a decoder of an alpha-less file returns for the same colours.
std::vector<std::uint8_t> opaque(std::vector<std::uint8_t> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    rgba[i] = 255;
  }
  return rgba;
}

// Copies red into green and blue of each pixel, since the PNG and JPEG fixtures store red as the
// gray sample. With keep_alpha false the alpha is forced to 255.
std::vector<std::uint8_t> gray_of(std::vector<std::uint8_t> rgba, bool keep_alpha) {
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i + 1] = rgba[i + 2] = rgba[i];
    if (!keep_alpha) {
      rgba[i + 3] = 255;
    }
  }
  return rgba;
}

// Averages the absolute byte difference over a.size(), so b must be at least as long as a. For
// example, {10, 20} against {13, 20} gives 3 / 2 = 1.5. An empty a returns 0 rather than dividing
// by zero.
double mean_abs_diff(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  }
  return a.empty() ? 0.0 : sum / static_cast<double>(a.size());
}

// One table row: format and has_alpha are what info() must report for the file the writer
// produces.
struct LosslessCase {
  const char *name;
  CodecFormat format;
  bool has_alpha;
  // Writes the file for the given pixels and returns the RGBA the decoder must give back.
  std::function<std::vector<std::uint8_t>(const std::string &, std::uint32_t, std::uint32_t)> write;
};

// Every file is named with ".img", so the reader has to find each format from the bytes rather
// than the extension.
TEST(CodecReader, DecodesLosslessFormatsToExactRgbaRows) {
  const auto pattern = [](std::uint32_t w, std::uint32_t h) {
    return test::rgba_pattern(w, h, true);
  };
  const auto colors = [](std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    return test::palette_pattern(w, h, n);
  };
  const std::vector<LosslessCase> cases = {
      {"png_rgba", CodecFormat::Png, true,
       [&](const std::string &p, auto w, auto h) {
         auto px = pattern(w, h);
         test::write_png(p, w, h, px);
         return px;
       }},
      {"png_rgb16", CodecFormat::Png, false,
       [&](const std::string &p, auto w, auto h) {
         auto px = opaque(pattern(w, h));
         test::write_png(p, w, h, px, {.color = test::PngColor::Rgb, .bit_depth = 16});
         return px;
       }},
      {"png_gray", CodecFormat::Png, false,
       [&](const std::string &p, auto w, auto h) {
         auto px = gray_of(pattern(w, h), false);
         test::write_png(p, w, h, px, {.color = test::PngColor::Gray});
         return px;
       }},
      {"png_gray_alpha_interlaced", CodecFormat::Png, true,
       [&](const std::string &p, auto w, auto h) {
         auto px = gray_of(pattern(w, h), true);
         test::write_png(p, w, h, px, {.color = test::PngColor::GrayAlpha, .interlaced = true});
         return px;
       }},
      {"png_palette_trns", CodecFormat::Png, true,
       [&](const std::string &p, auto w, auto h) {
         auto px = colors(w, h, 5);
         // Pixel 0's alpha is cleared first, so the loop compares only RGB and clears alpha on
         // every pixel of that colour. The palette keeps 5 entries, one of them with alpha 0.
         px[3] = 0; // the first colour becomes transparent
         for (std::size_t i = 0; i < px.size(); i += 4) {
           if (px[i] == px[0] && px[i + 1] == px[1] && px[i + 2] == px[2]) {
             px[i + 3] = 0;
           }
         }
         test::write_png(p, w, h, px, {.color = test::PngColor::Palette, .trns = true});
         return px;
       }},
      {"bmp_24_bottom_up", CodecFormat::Bmp, false,
       [&](const std::string &p, auto w, auto h) {
         auto px = opaque(pattern(w, h));
         test::write_bmp(p, w, h, px);
         return px;
       }},
      {"bmp_32_top_down", CodecFormat::Bmp, false,
       [&](const std::string &p, auto w, auto h) {
         auto px = opaque(pattern(w, h));
         test::write_bmp(p, w, h, px, {.bpp = 32, .top_down = true});
         return px;
       }},
      {"bmp_32_alpha_masks", CodecFormat::Bmp, true,
       [&](const std::string &p, auto w, auto h) {
         auto px = pattern(w, h);
         test::write_bmp(p, w, h, px, {.bpp = 32, .bitfields = true});
         return px;
       }},
      {"bmp_16_565", CodecFormat::Bmp, false,
       [&](const std::string &p, auto w, auto h) {
         // Full-scale components survive 5 and 6 bits exactly.
         auto px = colors(w, h, 4);
         for (std::size_t i = 0; i < px.size(); ++i) {
           // Each colour channel becomes 0 or 255 by its top bit, and alpha stays 255. For
           // example, colour 1 (37, 232, 91) becomes (0, 255, 0).
           px[i] = (i % 4 == 3 || px[i] >= 128) ? 255 : 0;
         }
         test::write_bmp(p, w, h, px, {.bpp = 16, .bitfields = true});
         return px;
       }},
      {"bmp_8_palette", CodecFormat::Bmp, false,
       [&](const std::string &p, auto w, auto h) {
         // The counts 200, 16 and 2 stay within the 256, 16 and 2 palette entries of 8, 4 and 1
         // bpp; make_palette throws beyond those limits.
         auto px = colors(w, h, 200);
         test::write_bmp(p, w, h, px, {.bpp = 8});
         return px;
       }},
      {"bmp_4_palette", CodecFormat::Bmp, false,
       [&](const std::string &p, auto w, auto h) {
         auto px = colors(w, h, 16);
         test::write_bmp(p, w, h, px, {.bpp = 4});
         return px;
       }},
      {"bmp_1_palette", CodecFormat::Bmp, false,
       [&](const std::string &p, auto w, auto h) {
         auto px = colors(w, h, 2);
         test::write_bmp(p, w, h, px, {.bpp = 1});
         return px;
       }},
      {"bmp_rle8", CodecFormat::Bmp, false,
       [&](const std::string &p, auto w, auto h) {
         auto px = colors(w, h, 3);
         test::write_bmp(p, w, h, px, {.bpp = 8, .rle8 = true});
         return px;
       }},
      {"webp_lossless_alpha", CodecFormat::Webp, true,
       [&](const std::string &p, auto w, auto h) {
         auto px = pattern(w, h);
         test::write_webp(p, w, h, px);
         return px;
       }},
  };
  TempFolder dir;
  // An odd width exercises row padding and partial bytes of packed rows.
  const std::uint32_t w = 37;
  const std::uint32_t h = 23;
  for (const LosslessCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".img");
    std::vector<std::uint8_t> expected = c.write(path, w, h);
    auto reader = open_codec_reader(path);
    EXPECT_EQ(reader->info().format, c.format);
    EXPECT_EQ(reader->info().width, w);
    EXPECT_EQ(reader->info().height, h);
    EXPECT_EQ(reader->info().has_alpha, c.has_alpha);
    // Two reads in order cover every row once.
    std::vector<std::uint8_t> got(expected.size());
    // split is 37 * 4 * 10 = 1480 bytes, which holds rows 0 to 9. The second read fills rows 10 to
    // 22, the remaining 13 rows.
    const std::size_t split = std::size_t{w} * 4 * 10;
    reader->read_rows(0, 10, std::span(got).first(split));
    reader->read_rows(10, h - 10, std::span(got).subspan(split));
    EXPECT_EQ(got, expected);
  }
}

TEST(CodecReader, DecodesJpegInAllColourModelsCloseToTheSource) {
  TempFolder dir;
  const std::uint32_t w = 64;
  const std::uint32_t h = 48;
  // Smooth content so that lossy compression stays close.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  // The channels stay in byte range without wrapping: red runs up to 252, green up to 235, and
  // blue from 200 down to 137.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t *p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(200 - x);
      p[3] = 255;
    }
  }
  struct Case {
    const char *name;
    test::JpegOptions options;
    std::vector<std::uint8_t> expected;
  };
  // The gray case expects the red channel repeated, which is what write_jpeg stores as luminance.
  // The CMYK case expects the original RGB back, because write_jpeg stores R, G, B unchanged with
  // K = 255.
  const std::vector<Case> cases = {
      {"rgb", {}, px},
      {"gray", {.gray = true}, gray_of(px, false)},
      {"adobe_cmyk", {.cmyk = true}, px},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".jpg");
    test::write_jpeg(path, w, h, px, c.options);
    auto reader = open_codec_reader(path);
    EXPECT_EQ(reader->info().format, CodecFormat::Jpeg);
    EXPECT_FALSE(reader->info().has_alpha);
    const std::vector<std::uint8_t> got = codec_read_all(*reader);
    ASSERT_EQ(got.size(), c.expected.size());
    // A mean absolute difference below 3 per byte counts as close, and it also covers the constant
    // alpha of 255.
    EXPECT_LT(mean_abs_diff(got, c.expected), 3.0);
  }
}

TEST(CodecReader, ReadsResolutionOfEachFormat) {
  TempFolder dir;
  const auto px = test::rgba_pattern(8, 8, false);
  struct Case {
    const char *name;
    std::function<void(const std::string &)> write;
    double dpi_x;
    double dpi_y;
  };
  // PNG and BMP store pixels per metre, so 11811 * 0.0254 = 299.9994 and 5906 * 0.0254 = 150.0124.
  // JFIF unit 2 is per centimetre, so 100 * 2.54 = 254. A zero ppm_y in the BMP case must yield 0
  // on that axis only.
  const std::vector<Case> cases = {
      {"png_phys",
       [&](const std::string &p) { test::write_png(p, 8, 8, px, {.ppm_x = 11811, .ppm_y = 5906}); },
       299.9994, 150.0124},
      {"png_none", [&](const std::string &p) { test::write_png(p, 8, 8, px); }, 0.0, 0.0},
      {"jpeg_jfif_inch",
       [&](const std::string &p) {
         test::write_jpeg(p, 8, 8, px, {.density_unit = 1, .x_density = 300, .y_density = 150});
       },
       300.0, 150.0},
      {"jpeg_jfif_cm",
       [&](const std::string &p) {
         test::write_jpeg(p, 8, 8, px, {.density_unit = 2, .x_density = 100, .y_density = 100});
       },
       254.0, 254.0},
      {"jpeg_exif_when_jfif_has_no_unit",
       [&](const std::string &p) {
         test::write_jpeg(p, 8, 8, px, {.exif_dpi_x = 240.0, .exif_dpi_y = 120.0});
       },
       240.0, 120.0},
      {"jpeg_aspect_only", [&](const std::string &p) { test::write_jpeg(p, 8, 8, px); }, 0.0, 0.0},
      {"bmp_ppm",
       [&](const std::string &p) { test::write_bmp(p, 8, 8, px, {.ppm_x = 11811, .ppm_y = 0}); },
       299.9994, 0.0},
      {"webp_exif",
       [&](const std::string &p) { test::write_webp(p, 8, 8, px, {.exif_dpi = 600.0}); }, 600.0,
       600.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    c.write(path);
    const ImageHeader info = codec_probe(path);
    EXPECT_NEAR(info.dpi_x, c.dpi_x, 0.001);
    EXPECT_NEAR(info.dpi_y, c.dpi_y, 0.001);
  }
}

TEST(CodecReader, ForwardOnlyFormatsRefuseRowsOutOfOrderWhileBmpServesAnyRow) {
  TempFolder dir;
  const std::uint32_t w = 16;
  const std::uint32_t h = 12;
  const auto px = test::rgba_pattern(w, h, false);
  const std::size_t stride = std::size_t{w} * 4;
  test::write_png(dir.file("a.png"), w, h, px);
  test::write_bmp(dir.file("a.bmp"), w, h, px);

  auto png = open_codec_reader(dir.file("a.png"));
  // A PNG reader must refuse rows 5 and 6 before rows 0 to 4 are read, with the Usage kind rather
  // than a file error.
  EXPECT_FALSE(png->random_access());
  std::vector<std::uint8_t> rows(stride * 2);
  try {
    png->read_rows(5, 2, rows);
    FAIL() << "an out-of-order read must fail";
  } catch (const CodecError &e) {
    EXPECT_EQ(e.kind(), CodecErrorKind::Usage);
  }

  auto bmp = open_codec_reader(dir.file("a.bmp"));
  EXPECT_TRUE(bmp->random_access());
  // Bottom strip first, as the strip pipeline asks.
  for (std::uint32_t first : {10U, 4U, 0U, 7U}) {
    bmp->read_rows(first, 2, rows);
    // Each two-row read must equal the source rows starting at first * stride bytes, whatever
    // order the reads come in.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(),
                           px.begin() + static_cast<std::ptrdiff_t>(first * stride)))
        << "rows from " << first;
  }
  // Rows 11 and 12 would pass the last row index 11 of a 12-row image, so the read throws.
  EXPECT_THROW(bmp->read_rows(11, 2, rows), CodecError);
}

TEST(CodecReader, RefusesDamagedFilesWithCodecErrors) {
  TempFolder dir;
  const std::uint32_t w = 40;
  const std::uint32_t h = 30;
  const auto px = test::rgba_pattern(w, h, true);
  test::write_png(dir.file("t.png"), w, h, px);
  test::write_jpeg(dir.file("t.jpg"), w, h, px);
  test::write_webp(dir.file("t.webp"), w, h, px);
  test::write_bmp(dir.file("t.bmp"), w, h, px);
  test::write_bmp(dir.file("t_rle.bmp"), w, h, test::palette_pattern(w, h, 3),
                  {.bpp = 8, .rle8 = true});
  struct Case {
    const char *file;
    // Each cut is shorter than the file, which ASSERT_GT checks before resizing. Whether the
    // failure comes from opening or from codec_read_all, EXPECT_THROW covers both.
    std::size_t keep; // bytes kept of the file
  };
  // Headers cut short fail on opening; pixel data cut short fails on reading.
  const std::vector<Case> cases = {
      {"t.png", 20},   {"t.png", 200}, {"t.jpg", 100}, {"t.jpg", 700},      {"t.webp", 20},
      {"t.webp", 200}, {"t.bmp", 30},  {"t.bmp", 500}, {"t_rle.bmp", 1200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.keep));
    // Prefixing the kept size keeps the two cuts of one file from overwriting each other.
    const std::string path = dir.file(std::to_string(c.keep) + "_" + c.file);
    auto bytes = test::read_bytes(dir.file(c.file));
    ASSERT_GT(bytes.size(), c.keep);
    bytes.resize(c.keep);
    test::write_bytes(path, bytes);
    EXPECT_THROW(
        {
          auto reader = open_codec_reader(path);
          codec_read_all(*reader);
        },
        CodecError);
  }
  test::write_bytes(dir.file("empty.png"), {});
  test::write_bytes(dir.file("text.png"), std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
  // missing.png is never written, so all three names must fail at opening with the Open kind.
  for (const std::string name : {"empty.png", "text.png", "missing.png"}) {
    SCOPED_TRACE(name);
    try {
      open_codec_reader(dir.file(name));
      FAIL() << "opening must fail";
    } catch (const CodecError &e) {
      EXPECT_EQ(e.kind(), CodecErrorKind::Open);
    }
  }
}

TEST(CodecReader, ReadsAfterAFailedReadFailToo) {
  TempFolder dir;
  const std::uint32_t w = 40;
  const std::uint32_t h = 30;
  const auto px = test::rgba_pattern(w, h, false);
  test::write_png(dir.file("i.png"), w, h, px, {.interlaced = true});
  test::write_png(dir.file("p.png"), w, h, px);
  test::write_jpeg(dir.file("j.jpg"), w, h, px);
  test::write_webp(dir.file("w.webp"), w, h, px);
  std::vector<std::uint8_t> rows(std::size_t{w} * 4 * 5);
  for (const char *name : {"i.png", "p.png", "j.jpg", "w.webp"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    // Halving the file leaves a valid header, so opening succeeds and only reading fails.
    test::truncate_file(path, test::read_bytes(path).size() / 2);
    auto reader = open_codec_reader(path);
    // The damage lies in the first half of the rows or, for interlaced and WebP files, in
    // the first read, which decodes the whole image.
    EXPECT_THROW(
        {
          for (std::uint32_t y = 0; y < h; y += 5) {
            reader->read_rows(y, 5, rows);
          }
        },
        CodecError);
    // After a failure the reader stays failed, and a read from next_row() must throw again instead
    // of resuming.
    const std::uint32_t next = reader->next_row();
    EXPECT_THROW(reader->read_rows(next, 5, rows), CodecError);
  }
}

TEST(CodecReader, HostileBmpSizesFailBeforeAllocating) {
  TempFolder dir;
  const auto px = test::rgba_pattern(4, 4, false);
  struct Case {
    const char *name;
    test::BmpOptions options;
  };
  // The header fields are overridden while the pixel data stays 4x4; each size must be rejected
  // when the reader opens.
  const std::vector<Case> cases = {
      {"huge_width", {.header_width = 0x7FFFFFFF}},
      {"huge_height", {.header_height = 0x7FFFFFFF}},
      {"negative_width", {.header_width = -4}},
      {"most_negative_height", {.header_height = std::numeric_limits<std::int32_t>::min()}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".bmp");
    test::write_bmp(path, 4, 4, px, c.options);
    EXPECT_THROW(open_codec_reader(path), CodecError);
  }
  // A zero size opens, so that the caller can name the empty image.
  test::write_bmp(dir.file("zero.bmp"), 4, 4, px, {.header_width = 0});
  EXPECT_EQ(codec_probe(dir.file("zero.bmp")).width, 0U);
}

TEST(CodecReader, ReducedJpegDecodeKeepsAtLeastTheRequestedSize) {
  TempFolder dir;
  const auto px = test::rgba_pattern(400, 100, false);
  test::write_jpeg(dir.file("r.jpg"), 400, 100, px);
  struct Case {
    std::uint32_t target_w, target_h, out_w, out_h;
  };
  // From 400x100, each expected size is the source divided by 8, 8, 4 or 1 and rounded up: 50x13,
  // 50x13, 100x25 and 400x100. The divisor is the largest that keeps both sides at or above the
  // target, so 1/2 (200x50) is too small for 300x80.
  for (const Case &c : {Case{50, 12, 50, 13}, Case{50, 13, 50, 13}, Case{60, 20, 100, 25},
                        Case{300, 80, 400, 100}}) {
    auto reader = open_codec_reader(dir.file("r.jpg"));
    reader->request_reduced_size(c.target_w, c.target_h);
    EXPECT_EQ(reader->output_width(), c.out_w) << c.target_w << "x" << c.target_h;
    EXPECT_EQ(reader->output_height(), c.out_h) << c.target_w << "x" << c.target_h;
    // info() keeps the file's size, while output_width() and output_height() give the reduced size
    // that codec_read_all fills.
    EXPECT_EQ(reader->info().width, 400U);
    EXPECT_EQ(codec_read_all(*reader).size(), std::size_t{c.out_w} * c.out_h * 4);
  }
}

TEST(AreaScaler, AveragesExactAreasWeightedByAlpha) {
  struct Case {
    const char *name;
    std::uint32_t sw, sh, dw, dh;
    std::vector<std::uint8_t> src;
    std::vector<std::uint8_t> expected;
  };
  // In the first case, red is (0 + 100 + 200 + 100) / 4 = 100, green is (0 + 100 + 200 + 40) / 4 =
  // 85 and blue is (0 + 100 + 200 + 0) / 4 = 75.
  const std::vector<Case> cases = {
      {"2x2 to 1x1",
       2,
       2,
       1,
       1,
       {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255, 100, 40, 0, 255},
       {100, 85, 75, 255}},
      // Three columns into two: the middle column is shared half and half.
      {"3x1 to 2x1",
       3,
       1,
       2,
       1,
       {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255},
       {30, 30, 30, 255, 150, 150, 150, 255}},
      // A transparent neighbour lowers alpha but lends no colour.
      {"alpha weighting", 2, 1, 1, 1, {200, 100, 50, 255, 0, 0, 0, 0}, {200, 100, 50, 128}},
      {"all transparent", 2, 1, 1, 1, {9, 9, 9, 0, 7, 7, 7, 0}, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AreaScaler scaler(c.sw, c.sh, c.dw, c.dh);
    scaler.push_rows(c.src, c.sh);
    EXPECT_EQ(scaler.take(), c.expected);
  }
  // A destination wider than the source is refused, since the scaler only reduces.
  EXPECT_THROW(AreaScaler(2, 2, 3, 1), CodecError);
}

TEST(AreaScaler, StreamedRowsMatchOneShotAverageOfBlocks) {
  // 12x9 to 4x3: every destination pixel is the plain mean of a 3x3 block.
  const auto src = test::rgba_pattern(12, 9, false);
  AreaScaler scaler(12, 9, 4, 3);
  for (std::uint32_t y = 0; y < 9; ++y) {
    // Each row is 12 * 4 = 48 bytes and is pushed one at a time. The result must equal one-shot
    // averaging.
    scaler.push_rows(std::span(src).subspan(std::size_t{y} * 48, 48), 1);
  }
  const auto got = scaler.take();
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        int sum = 0;
        for (std::uint32_t yy = 0; yy < 3; ++yy) {
          for (std::uint32_t xx = 0; xx < 3; ++xx) {
            sum += src[((y * 3 + yy) * 12 + x * 3 + xx) * 4 + c];
          }
        }
        // A tolerance of 0.51 allows for rounding the mean to a whole byte.
        EXPECT_NEAR(got[(y * 4 + x) * 4 + c], sum / 9.0, 0.51) << x << "," << y << " c" << c;
      }
    }
  }
}

TEST(PngEncoder, RoundTripsPixelsAndResolution) {
  TempFolder dir;
  const std::uint32_t w = 21;
  const std::uint32_t h = 7;
  const auto rgba = test::rgba_pattern(w, h, true);
  std::vector<std::uint8_t> gray(std::size_t{w} * h);
  for (std::size_t i = 0; i < gray.size(); ++i) {
    gray[i] = rgba[i * 4];
  }
  const std::string rgba_path = dir.file("rgba.png");
  // The encoder's 300 dpi must come back through the reader's pHYs handling within 0.01.
  test::write_bytes(rgba_path, encode_png(rgba, w, h, PngPixelLayout::Rgba8, 300.0));
  auto reader = open_codec_reader(rgba_path);
  EXPECT_NEAR(reader->info().dpi_x, 300.0, 0.01);
  EXPECT_EQ(codec_read_all(*reader), rgba);

  const std::string gray_path = dir.file("gray.png");
  test::write_bytes(gray_path, encode_png(gray, w, h, PngPixelLayout::Gray8));
  auto gray_reader = open_codec_reader(gray_path);
  EXPECT_EQ(gray_reader->info().dpi_x, 0.0);
  EXPECT_EQ(codec_read_all(*gray_reader), gray_of(rgba, false));

  // Ten bytes are far fewer than the 21 * 7 a Gray8 image needs, so encode_png throws.
  EXPECT_THROW(encode_png(std::span(gray).first(10), w, h, PngPixelLayout::Gray8),
               std::runtime_error);
}

} // namespace
} // namespace pelmo
