/*
 * Checks the image decoding entry points against files written by the test fixtures.
 * check_image_pixel_caps guards sizes, codec_probe_frame reads header facts, codec_decode_full
 * decodes whole RGBA images and codec_decode_scaled shrinks to a side limit. Failures come out as
 * std::runtime_error, and decode_error_of turns each into its text. Tests then compare exact
 * messages: a stage name such as 'WIC full decode' or 'WIC CopyPixels failed', followed by the
 * decoder's reason.
 */
#include "image/codec_decode.h"
#include "image/fixtures.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <zlib.h>

namespace pelmo {
namespace {

using test::TempFolder;

// Returns what() of a thrown runtime_error, or '(no error)' when the call returns normally, so a
// missing failure shows up as a text mismatch.
std::string decode_error_of(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "(no error)";
}

TEST(CodecDecode, PixelCapsNameTheLabelAndNumbers) {
  struct Case {
    std::uint32_t w, h;
    const char *expected;
  };
  // A zero side is rejected first. A width of 1073741824 needs 4294967296 bytes a row at 4 bytes a
  // pixel, one more than 32 bits hold; that check comes before the pixel cap, which that image
  // would also exceed. 20000 x 20000 = 400000000 exceeds the cap of 268435456.
  const std::vector<Case> errors = {
      {0, 10, "WIC full decode: empty image dimensions"},
      {10, 0, "WIC full decode: empty image dimensions"},
      {1073741824, 1, "WIC full decode: image row is too wide"},
      {20000, 20000, "WIC full decode: image exceeds pixel cap (400000000 > 268435456)"},
      {268435457, 1, "WIC full decode: image exceeds pixel cap (268435457 > 268435456)"},
  };
  for (const Case &c : errors) {
    EXPECT_EQ(decode_error_of([&] { check_image_pixel_caps(c.w, c.h, "WIC full decode"); }),
              c.expected);
  }
  // 16384 x 16384 equals the cap exactly and is allowed: 16384 * 4 = 65536 bytes a row and
  // 1073741824 bytes in all, which still fits in 32 bits.
  const PixelBufferLayout at_cap = check_image_pixel_caps(16384, 16384, "x");
  EXPECT_EQ(at_cap.row_stride, 65536U);
  EXPECT_EQ(at_cap.buffer_size, 1073741824U);
  EXPECT_EQ(at_cap.buffer_size32, 1073741824U);
}

TEST(CodecDecode, FullDecodeGivesRgbaAlphaFlagAndBothResolutions) {
  TempFolder dir;
  const auto px = test::rgba_pattern(30, 20, true);
  // 11811 pixels per metre is 300 dpi (11811 * 0.0254) and 5906 is 150 dpi, so each axis must be
  // read on its own.
  test::write_png(dir.file("a.png"), 30, 20, px, {.ppm_x = 11811, .ppm_y = 5906});
  const CodecImage image = codec_decode_full(dir.file("a.png"));
  EXPECT_EQ(image.width, 30U);
  EXPECT_EQ(image.height, 20U);
  EXPECT_TRUE(image.has_alpha);
  EXPECT_NEAR(image.dpi, 300.0F, 0.01F);
  EXPECT_NEAR(image.dpi_y, 150.0F, 0.02F);
  EXPECT_EQ(image.pixels, px);
}

TEST(CodecDecode, ResolutionFallsBackTo96ThenToTheHorizontalValue) {
  TempFolder dir;
  const auto px = test::rgba_pattern(8, 8, false);
  struct Case {
    const char *name;
    std::function<void(const std::string &)> write;
    float dpi_x, dpi_y;
  };
  // A JPEG with no density reads as 96 on both axes, and a BMP with only a horizontal value uses
  // it for the vertical one too.
  const std::vector<Case> cases = {
      {"none.jpg", [&](const std::string &p) { test::write_jpeg(p, 8, 8, px); }, 96.0F, 96.0F},
      {"x_only.bmp", [&](const std::string &p) { test::write_bmp(p, 8, 8, px, {.ppm_x = 11811}); },
       300.0F, 300.0F},
      {"both.bmp",
       [&](const std::string &p) { test::write_bmp(p, 8, 8, px, {.ppm_x = 11811, .ppm_y = 5906}); },
       300.0F, 150.0F},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.write(dir.file(c.name));
    const CodecFrameInfo info = codec_probe_frame(dir.file(c.name));
    EXPECT_NEAR(info.dpi_x, c.dpi_x, 0.02F);
    EXPECT_NEAR(info.dpi_y, c.dpi_y, 0.02F);
  }
}

TEST(CodecDecode, TransparencyChunkCountsOnlyBeforeImageData) {
  TempFolder dir;
  auto px = test::palette_pattern(10, 10, 4);
  px[3] = 0;
  test::write_png(dir.file("before.png"), 10, 10, px,
                  {.color = test::PngColor::Palette, .trns = true});
  test::write_png(dir.file("after.png"), 10, 10, px,
                  {.color = test::PngColor::Palette, .trns = true, .trns_after_idat = true});
  test::write_png(dir.file("plain.png"), 10, 10, test::rgba_pattern(10, 10, false),
                  {.color = test::PngColor::Rgb});
  test::write_jpeg(dir.file("photo.jpg"), 10, 10, px);

  // A tRNS chunk counts only before IDAT. One after it, a PNG with none, a JPEG and a missing file
  // all give false, the missing file without throwing.
  EXPECT_TRUE(png_has_trns_chunk(dir.file("before.png")));
  EXPECT_FALSE(png_has_trns_chunk(dir.file("after.png")));
  EXPECT_FALSE(png_has_trns_chunk(dir.file("plain.png")));
  EXPECT_FALSE(png_has_trns_chunk(dir.file("photo.jpg")));
  EXPECT_FALSE(png_has_trns_chunk(dir.file("missing.png")));

  // The probe's has_alpha follows the same rule for these files.
  EXPECT_TRUE(codec_probe_frame(dir.file("before.png")).has_alpha);
  EXPECT_FALSE(codec_probe_frame(dir.file("after.png")).has_alpha);
  EXPECT_FALSE(codec_probe_frame(dir.file("plain.png")).has_alpha);
  EXPECT_FALSE(codec_probe_frame(dir.file("photo.jpg")).has_alpha);
}

TEST(CodecDecode, ScaledDecodeShrinksTheShorterSideToTheLimit) {
  TempFolder dir;
  struct Case {
    std::uint32_t w, h;
    std::int32_t max_side;
    std::uint32_t out_w, out_h;
  };
  // The shorter side is scaled down to max_side, keeping the aspect: 4000 x 1000 at 500 gives 2000
  // x 500. A limit at or above the shorter side, or 0, leaves the size unchanged, so 1 x 3000
  // stays. 600 x 601 at 500 gives 500 x 501, since 601 * 500 / 600 = 500.8 rounds to 501.
  const std::vector<Case> cases = {
      {4000, 1000, 500, 2000, 500}, {4000, 1000, 1000, 4000, 1000}, {4000, 1000, 0, 4000, 1000},
      {1, 3000, 500, 1, 3000},      {600, 601, 500, 500, 501},      {601, 600, 500, 501, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " limit " +
                 std::to_string(c.max_side));
    const std::string path = dir.file(std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg");
    test::write_jpeg(path, c.w, c.h, test::rgba_pattern(c.w, c.h, false),
                     {.density_unit = 1, .x_density = 300, .y_density = 300});
    CodecFrameInfo full;
    const CodecImage image = codec_decode_scaled(path, c.max_side, &full);
    EXPECT_EQ(image.width, c.out_w);
    EXPECT_EQ(image.height, c.out_h);
    EXPECT_EQ(image.pixels.size(), std::size_t{c.out_w} * c.out_h * 4);
    // full receives the source's own size, and the dpi stays that of the source rather than being
    // scaled with the pixels.
    EXPECT_EQ(full.width, c.w);
    EXPECT_EQ(full.height, c.h);
    EXPECT_EQ(image.dpi, 300.0F);
  }
}

TEST(CodecDecode, ImageBeyondThePixelCapDecodesOnlyScaled) {
  TempFolder dir;
  // 16400 x 16400 is just above the cap of 268435456 pixels.
  const std::string path = dir.file("big.png");
  test::write_flat_gray_png(path, 16400, 16400, 77);
  // 16400 * 16400 = 268960000 pixels, so the full decode refuses the image.
  EXPECT_EQ(decode_error_of([&] { codec_decode_full(path); }),
            "WIC full decode: image exceeds pixel cap (268960000 > 268435456)");
  // A limit of 0 asks for no shrinking, so the scaled decode hits the same cap as the full one.
  EXPECT_EQ(decode_error_of([&] { codec_decode_scaled(path, 0); }),
            "WIC scaled decode: image exceeds pixel cap (268960000 > 268435456)");
  // Shrunk to 500 x 500, the image decodes, and every pixel keeps gray 77 and full alpha.
  const CodecImage small = codec_decode_scaled(path, 500);
  ASSERT_EQ(small.width, 500U);
  ASSERT_EQ(small.height, 500U);
  for (std::size_t i = 0; i < small.pixels.size(); i += 4) {
    ASSERT_EQ(small.pixels[i], 77);
    ASSERT_EQ(small.pixels[i + 3], 255);
  }
}

// A small PNG whose header claims another size; the image data stays that of the small one.
void write_png_claiming_size(const std::string &path, std::uint32_t width, std::uint32_t height) {
  // PNG bytes 16 to 23 hold the IHDR width and height, big-endian. The CRC covers the chunk type
  // and its 13 data bytes, 17 bytes from offset 12, and is rewritten at 29 so the header stays
  // valid.
  std::vector<std::uint8_t> bytes = test::png_bytes(8, 8, test::rgba_pattern(8, 8, false));
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const auto crc = static_cast<std::uint32_t>(crc32(0, bytes.data() + 12, 17));
  for (int i = 0; i < 4; ++i) {
    bytes[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  }
  test::write_bytes(path, bytes);
}

TEST(CodecDecode, HugeDeclaredSizeIsProbedButNeverAllocated) {
  TempFolder dir;
  const std::string path = dir.file("claims.png");
  write_png_claiming_size(path, 1000000, 1000000);
  // The probe reads only the header and reports the claimed size. The full decode stops at the cap
  // of 1000000000000 pixels before any buffer is made.
  const CodecFrameInfo info = codec_probe_frame(path);
  EXPECT_EQ(info.width, 1000000U);
  EXPECT_EQ(info.height, 1000000U);
  EXPECT_EQ(decode_error_of([&] { codec_decode_full(path); }),
            "WIC full decode: image exceeds pixel cap (1000000000000 > 268435456)");
  // The scaled decode streams rows and fails where the data ends.
  EXPECT_EQ(decode_error_of([&] { codec_decode_scaled(path, 100); }),
            "WIC CopyPixels (scaled) failed: PNG: Not enough image data");
}

TEST(CodecDecode, FailuresCarryTheirFixedTexts) {
  TempFolder dir;
  const auto px = test::rgba_pattern(64, 64, false);
  test::write_png(dir.file("cut.png"), 64, 64, px);
  test::truncate_file(dir.file("cut.png"), 300);
  // A BMP header claiming a height of 0 still opens, but its decode is rejected as an empty image.
  test::write_bmp(dir.file("zero.bmp"), 4, 4, px, {.header_height = 0});
  test::write_bytes(dir.file("text.png"), std::vector<std::uint8_t>{'n', 'o', 't'});
  // A 3-byte text file and a 0-byte file each get their own reason for failing to open.
  test::write_bytes(dir.file("empty.png"), std::vector<std::uint8_t>{});

  const std::string missing = dir.file("missing.png");
  // The decoder's reason follows the fixed text.
  EXPECT_EQ(decode_error_of([&] { codec_probe_frame(missing); }),
            "WIC cannot open: " + missing + ": cannot open '" + missing +
                "': No such file or directory");
  EXPECT_EQ(decode_error_of([&] { codec_probe_frame(dir.file("text.png")); }),
            "WIC cannot open: " + dir.file("text.png") + ": unrecognised image format: '" +
                dir.file("text.png") + "'");
  // A file of 0 bytes was an "unrecognised image format".
  EXPECT_EQ(decode_error_of([&] { codec_probe_frame(dir.file("empty.png")); }),
            "WIC cannot open: " + dir.file("empty.png") + ": the file is empty: '" +
                dir.file("empty.png") + "'");
  EXPECT_EQ(decode_error_of([&] { codec_decode_full(dir.file("zero.bmp")); }),
            "Empty image: " + dir.file("zero.bmp"));
  // libpng's own "Read Error" did not say that the file ends early.
  EXPECT_EQ(decode_error_of([&] { codec_decode_full(dir.file("cut.png")); }),
            "WIC CopyPixels failed: PNG: the file ends before its image data (truncated)");
  EXPECT_EQ(decode_error_of([&] { codec_decode_scaled(dir.file("cut.png"), 10); }),
            "WIC CopyPixels (scaled) failed: PNG: the file ends before its image data "
            "(truncated)");
}

// A file cut inside its pixel data opens and then fails; the error carries the decoder's reason.
TEST(CodecDecode, CutPixelDataFailsWithTheDecodersReason) {
  TempFolder dir;
  const auto px = test::rgba_pattern(64, 64, true);
  test::write_png(dir.file("cut.png"), 64, 64, px);
  test::write_jpeg(dir.file("cut.jpg"), 64, 64, px);
  test::write_jpeg(dir.file("cut_progressive.jpg"), 64, 64, px, {.progressive = true});
  test::write_webp(dir.file("cut.webp"), 64, 64, px);
  test::write_webp(dir.file("cut_lossy.webp"), 64, 64, px, {.lossless = false});
  test::write_bmp(dir.file("cut.bmp"), 64, 64, test::palette_pattern(64, 64, 16),
                  {.bpp = 8, .rle8 = true});
  struct Case {
    const char *name;
    const char *decoder;
  };
  const Case cases[] = {
      {"cut.png", "PNG: "},   {"cut.jpg", "JPEG: "},        {"cut_progressive.jpg", "JPEG: "},
      {"cut.webp", "WebP: "}, {"cut_lossy.webp", "WebP: "}, {"cut.bmp", "BMP: "}};
  for (const Case &c : cases) {
    const std::string path = dir.file(c.name);
    // Each file is cut to 70 percent of its length, so it still opens and then fails inside its
    // pixel data.
    test::truncate_file(path, test::read_bytes(path).size() * 7 / 10);
    // The stage's text, then the decoder's own words (its name and a reason after it).
    const auto carries_reason = [&](const std::string &error, const std::string &stage) {
      const std::string head = stage + ": " + c.decoder;
      // Requiring the error to be longer than the head rejects a message that ends right at the
      // decoder name.
      return error.starts_with(head) && error.size() > head.size();
    };
    const std::string full = decode_error_of([&] { codec_decode_full(path); });
    EXPECT_TRUE(carries_reason(full, "WIC CopyPixels failed")) << c.name << ": " << full;
    const std::string scaled = decode_error_of([&] { codec_decode_scaled(path, 10); });
    EXPECT_TRUE(carries_reason(scaled, "WIC CopyPixels (scaled) failed"))
        << c.name << ": " << scaled;
  }
}

TEST(CodecDecode, FormatComesFromContentNotExtension) {
  TempFolder dir;
  const auto px = test::rgba_pattern(12, 6, true);
  // A PNG saved under a .jpg name decodes as PNG, with its alpha and exact pixels.
  test::write_png(dir.file("misnamed.jpg"), 12, 6, px);
  const CodecImage image = codec_decode_full(dir.file("misnamed.jpg"));
  EXPECT_TRUE(image.has_alpha);
  EXPECT_EQ(image.pixels, px);
}

} // namespace
} // namespace pelmo
