/*
 * Tests thumbnail generation: `ThumbGen::decode_scaled` and the helpers `make_preview_bitmap` and
 * `box_downscale`. Each test writes a fixture image into a `TempFolder`, decodes it and checks the
 * `Thumbnail` it gets back: pixel size after scaling, size in inches, dpi, kind, alpha and the
 * premultiplied pixels. The limit passed to `decode_scaled` bounds the shorter side, and smaller
 * images are never enlarged. Pixels are compared as 32-bit words with alpha in the top byte, then
 * red, green and blue. The out-of-memory test runs in a death-test child that caps its own address
 * space, so the cap never reaches the test process.
 */
#include "image/fixtures.h"
#include "image/image_meta_probe.h"
#include "image/pdf_render_worker.h"
#include "image/thumbnail.h"
#include "image/tiff_fixtures.h"
#include "support/log_capture.h"
#include "support/pdf_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace pelmo {
namespace {

using test::TempFolder;

// Row-major lookup using the thumbnail's own width; the `size_t` cast keeps `y * width` from
// overflowing 32 bits on large previews.
std::uint32_t pixel_at(const Thumbnail &thumb, std::uint32_t x, std::uint32_t y) {
  return thumb.bitmap->pixels[std::size_t{y} * thumb.width + x];
}

TEST(ThumbGen, ScaledPhotoKeepsItsPhysicalSize) {
  TempFolder dir;
  const std::string path = dir.file("photo.jpg");
  // 3000 x 2000 at 150 dpi: 20 x 13.33 inches, shorter side 2000 scaled to 500.
  test::write_jpeg(path, 3000, 2000, test::rgba_pattern(3000, 2000, false),
                   {.density_unit = 1, .x_density = 150, .y_density = 150});
  // A limit of 500 on the shorter side gives a scale of 500 / 2000 = 0.25, so 3000 x 2000 becomes
  // 750 x 500.
  const Thumbnail thumb = ThumbGen::decode_scaled(path, 500);
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_EQ(thumb.width, 750U);
  EXPECT_EQ(thumb.height, 500U);
  ASSERT_TRUE(thumb.bitmap);
  EXPECT_EQ(thumb.bitmap->width, 750);
  EXPECT_EQ(thumb.bitmap->height, 500);
  EXPECT_EQ(thumb.bitmap->pixels.size(), 750U * 500U);
  // The inch sizes come from the source pixels and the source density (3000 / 150 = 20), not from
  // the thumbnail's pixels, and `dpi` stays the source's 150.
  EXPECT_FLOAT_EQ(thumb.width_in, 20.0F);
  EXPECT_NEAR(thumb.height_in, 13.333F, 0.001F);
  EXPECT_FLOAT_EQ(thumb.dpi, 150.0F);
  EXPECT_EQ(thumb.kind, ImageKind::Codec);
  EXPECT_FALSE(thumb.has_alpha);
  EXPECT_TRUE(thumb.error.empty());
}

TEST(ThumbGen, TransparentPngGivesPremultipliedPreview) {
  TempFolder dir;
  const std::string path = dir.file("logo.png");
  // A 4 x 2 RGBA buffer that starts all zero, so every pixel except the first two is fully
  // transparent black.
  std::vector<std::uint8_t> px(4 * 2 * 4, 0);
  const std::uint8_t opaque[4] = {10, 20, 30, 255};
  const std::uint8_t half[4] = {200, 100, 50, 128};
  std::memcpy(&px[0], opaque, 4);
  std::memcpy(&px[4], half, 4);
  test::write_png(path, 4, 2, px);
  // 4 x 2 is below the limit, so the image is decoded at its own size.
  const Thumbnail thumb = ThumbGen::decode_scaled(path, 500);
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_TRUE(thumb.has_alpha);
  EXPECT_EQ(thumb.width, 4U);
  // Opaque pixels keep their colour: alpha 255, red 10 (0x0A), green 20 (0x14), blue 30 (0x1E).
  EXPECT_EQ(pixel_at(thumb, 0, 0), 0xFF0A141EU);
  // Premultiplied by 128 / 255 and rounded down: 200 becomes 100, 100 becomes 50 and 50 becomes
  // 25, with alpha 128 kept.
  EXPECT_EQ(pixel_at(thumb, 1, 0), (128U << 24) | (100U << 16) | (50U << 8) | 25U);
  // A pixel with alpha 0 comes out as the zero word.
  EXPECT_EQ(pixel_at(thumb, 2, 0), 0U);
  // A PNG with no density is taken at 96 dpi, so 4 pixels are 4 / 96 inch wide.
  EXPECT_FLOAT_EQ(thumb.width_in, 4.0F / 96.0F);
}

TEST(ThumbGen, PreviewBitmapStoresPremultipliedBgraAndRefusesBadSizes) {
  // Two RGBA pixels: an opaque colour, then white with alpha 0.
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 255, 255, 255, 255, 0};
  const auto bitmap = make_preview_bitmap(rgba, 2, 1);
  ASSERT_TRUE(bitmap);
  std::uint8_t bytes[4];
  std::memcpy(bytes, &bitmap->pixels[0], 4);
  // Each pixel is a 0xAARRGGBB word, which a little-endian host lays out in memory as B, G, R, A.
  EXPECT_EQ(bytes[0], 30); // blue first in memory
  EXPECT_EQ(bytes[1], 20);
  EXPECT_EQ(bytes[2], 10);
  EXPECT_EQ(bytes[3], 255);
  // White at alpha 0 premultiplies to all zero.
  EXPECT_EQ(bitmap->pixels[1], 0U);

  // A zero or negative side yields no bitmap.
  EXPECT_FALSE(make_preview_bitmap(rgba, 0, 1));
  EXPECT_FALSE(make_preview_bitmap(rgba, 2, -1));
  // 3 x 1 RGBA needs 12 bytes, but the buffer holds 8.
  EXPECT_FALSE(make_preview_bitmap(rgba, 3, 1)); // buffer too short
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPreviewCapWorks = false; // the sanitizers reserve terabytes up front
#else
constexpr bool kPreviewCapWorks = true;
#endif

// In the child: the preview's pixels do not fit under the cap; the failure is logged once.
[[noreturn]] void make_a_preview_without_the_memory() {
  constexpr std::int32_t kPreviewSide = 4096; // 64 MiB of preview pixels
  // The source buffer is allocated before the cap is set, so only the preview's own allocation has
  // to fit under it.
  const std::vector<std::uint8_t> rgba(std::size_t{kPreviewSide} * kPreviewSide * 4, 200);
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  // The first field of `statm` is the process's total virtual size in pages.
  statm >> pages;
  const rlim_t cap =
      pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (std::uint64_t{16} << 20);
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    // Exit code 2 means the cap could not be set, which keeps that case apart from a wrong result
    // (1).
    std::_Exit(2);
  }
  // Built after the cap, so the capture must fit in the 16 MiB of headroom.
  test::LogCapture capture;
  const bool none = !make_preview_bitmap(rgba, kPreviewSide, kPreviewSide).has_value();
  // Exactly one matching line: the failure is logged once, not once per attempt.
  const bool logged = capture.count_containing("ThumbGen: not enough memory for a 4096x4096 "
                                               "preview; none is shown.") == 1;
  // `_Exit` ends the child at once, without running destructors or exit handlers; the exit code
  // alone reports the result.
  std::_Exit(none && logged ? 0 : 1);
}

// Out of memory gave no preview and said nothing.
TEST(ThumbGen, PreviewWithoutTheMemoryForItIsLogged) {
  if (!kPreviewCapWorks) {
    GTEST_SKIP() << "an address space cap cannot be set under the sanitizers";
  }
  // With the threadsafe style the child runs the test binary afresh, so the limit is measured and
  // set only inside that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 from the child means there was no preview and exactly one log line.
  EXPECT_EXIT(make_a_preview_without_the_memory(), ::testing::ExitedWithCode(0), "");
}

TEST(ThumbGen, BoxFilterSharesBorderRowsAndColumns) {
  // A 4 x 4 RGBA source whose byte for pixel i, channel c is i * 10 + c; the largest value, 153,
  // fits in a byte.
  std::vector<std::uint8_t> src(4 * 4 * 4);
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t c = 0; c < 4; ++c) {
      src[i * 4 + c] = static_cast<std::uint8_t>(i * 10 + c);
    }
  }
  // Scaling 4 to 2 gives overlapping boxes: the top-left box covers rows and columns 0..2, and the
  // bottom-right box covers 2..3, so row 2 and column 2 feed both.
  const auto out = box_downscale(src, 4, 4, 2, 2);
  ASSERT_EQ(out.size(), 16U);
  // Top-left box: rows 0..2, columns 0..2 (nine pixels).
  int sum = 0;
  for (int y = 0; y <= 2; ++y) {
    for (int x = 0; x <= 2; ++x) {
      // Channel 0 of pixel y * 4 + x.
      sum += (y * 4 + x) * 10;
    }
  }
  // The pixel indices 0, 1, 2, 4, 5, 6, 8, 9 and 10 sum to 45, so the box sum is 450 and the
  // average is 50.
  EXPECT_EQ(out[0], sum / 9);
  // Bottom-right box: rows 2..3, columns 2..3.
  EXPECT_EQ(out[12], (100 + 110 + 140 + 150) / 4);
  // Byte 15 is channel 3 of the bottom-right pixel; each value is 3 above channel 0, so the
  // average is 128 against 125.
  EXPECT_EQ(out[15], (103 + 113 + 143 + 153) / 4);

  // A target width of zero gives an empty result.
  EXPECT_TRUE(box_downscale(src, 4, 4, 0, 2).empty());
  // 4 x 5 RGBA needs 80 bytes, but the source holds 64.
  EXPECT_TRUE(box_downscale(src, 4, 5, 2, 2).empty()); // buffer shorter than 4 x 5
}

// A TIFF header for a large image whose pixel data is never read.
void write_large_tiff_header(const std::string &path, std::uint32_t width, std::uint32_t height) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip for all rows, which holds only the 16 raw bytes written below.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::uint8_t raw[16] = {};
  // The header promises 12000 x 9000 x 3 bytes, so any attempt to read the pixels would hit the
  // end of the file.
  TIFFWriteRawStrip(tif, 0, raw, sizeof raw);
  TIFFClose(tif);
}

TEST(ThumbGen, RefusesFullDecodeOfHugeTiffButReportsItsSize) {
  TempFolder dir;
  const std::string path = dir.file("poster.tif");
  write_large_tiff_header(path, 12000, 9000);
  test::LogCapture log;
  // The size is checked from the header and refused before any pixel is read.
  const Thumbnail thumb = ThumbGen::decode_scaled(path, 500);
  EXPECT_FALSE(thumb.ok);
  EXPECT_FALSE(thumb.bitmap);
  EXPECT_EQ(thumb.error, "Thumbnail source too large for safe full decode");
  EXPECT_EQ(thumb.kind, ImageKind::Tiff);
  // The file has no resolution tags, so 300 dpi is assumed: 12000 / 300 = 40 inches and 9000 / 300
  // = 30 inches.
  EXPECT_FLOAT_EQ(thumb.width_in, 40.0F);
  EXPECT_FLOAT_EQ(thumb.height_in, 30.0F);
  std::vector<test::LogCapture::Entry> warnings;
  // Only `ThumbGen` lines are counted, so libtiff messages in the same capture do not matter.
  for (const auto &entry : log.entries()) {
    if (entry.message.starts_with("ThumbGen: ")) {
      warnings.push_back(entry);
    }
  }
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].level, LogLevel::Warn);
  EXPECT_EQ(warnings[0].message,
            "ThumbGen: " + path + ": Thumbnail source too large for safe full decode (12000x9000)");
}

// A PDF page of any size the rip takes is drawn at the preview's size, never whole at its print
// resolution; its size stays the one it prints at. It is drawn from the page its size probe left
// open, which is then let go.
TEST(ThumbGen, APdfPageOfAnySizeIsRenderedAtThePreviewsSize) {
  struct Case {
    float width_in, height_in;
    std::uint32_t width, height; // of the preview
  };
  // At 300 dpi a 22 in side is 6600 px; scaled to 500, a 60 in side of 18000 px becomes 1363.6, so
  // 1364. The 135 in side, 40500 px, becomes 3068. The 2 x 1 in page is 600 x 300, whose shorter
  // side is below 500, so it is not scaled.
  const Case cases[] = {
      {22.0F, 60.0F, 500, 1364},  // 6,600 x 18,000 px at 300 dpi, past the whole-decode cap
      {22.0F, 135.0F, 500, 3068}, // the longest 22 in page whose raster the rip takes (1 GiB)
      {60.0F, 22.0F, 1364, 500},
      {2.0F, 1.0F, 600, 300}, // small: at its print resolution, never enlarged
  };
  TempFolder dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width_in) + " x " + std::to_string(c.height_in));
    // Red above, blue below.
    const std::string w = std::to_string(c.width_in * 72.0F);
    const std::string h = std::to_string(c.height_in * 72.0F);
    const std::string half = std::to_string(c.height_in * 36.0F);
    test::PdfWriter pdf;
    // The PDF y axis points up, so the red rectangle starting at `half` is the top half and the
    // blue one at 0 is the bottom half.
    pdf.add_page("/MediaBox [0 0 " + w + " " + h + "]", "1 0 0 rg 0 " + half + " " + w + " " +
                                                            half + " re f 0 0 1 rg 0 0 " + w + " " +
                                                            half + " re f");
    // The index of the case in the array makes each file name unique.
    const std::string path = dir.file("sheet" + std::to_string(&c - cases) + ".pdf");
    ASSERT_TRUE(pdf.save(path));
    ImageMetaProbe::probe(path);
    ASSERT_EQ(kept_pdf_pages_of(path), 1U);

    const Thumbnail thumb = ThumbGen::decode_scaled(path, 500);
    ASSERT_TRUE(thumb.ok) << thumb.error;
    EXPECT_EQ(thumb.kind, ImageKind::Pdf);
    EXPECT_FLOAT_EQ(thumb.width_in, c.width_in);
    EXPECT_FLOAT_EQ(thumb.height_in, c.height_in);
    EXPECT_FLOAT_EQ(thumb.dpi, 300.0F);
    // The shorter side must match exactly; the longer side may differ by one pixel of rounding.
    EXPECT_EQ(std::min(thumb.width, thumb.height), std::min(c.width, c.height));
    EXPECT_NEAR(thumb.width, c.width, 1.0);
    EXPECT_NEAR(thumb.height, c.height, 1.0);
    ASSERT_TRUE(thumb.bitmap);
    // The pixels sampled on rows 2 and height - 3 stay clear of the edges and of the red/blue
    // boundary.
    EXPECT_EQ(pixel_at(thumb, thumb.width / 2, 2), 0xFFFF0000U);
    EXPECT_EQ(pixel_at(thumb, thumb.width / 2, thumb.height - 3), 0xFF0000FFU);
    EXPECT_EQ(kept_pdf_pages_of(path), 0U);
  }
}

TEST(ThumbGen, SmallTiffIsNotScaled) {
  TempFolder dir;
  const std::string path = dir.file("small.tif");
  test::TiffLayout tiff;
  tiff.width = 400;
  tiff.height = 300;
  tiff.x_resolution = 200.0F;
  tiff.y_resolution = 100.0F;
  tiff.resolution_unit = RESUNIT_INCH;
  test::write_tiff(path, tiff);
  const Thumbnail thumb = ThumbGen::decode_scaled(path, 500);
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_EQ(thumb.width, 400U);
  EXPECT_EQ(thumb.height, 300U);
  // X and y resolution are applied separately: 400 / 200 = 2 inches wide and 300 / 100 = 3 inches
  // high.
  EXPECT_FLOAT_EQ(thumb.width_in, 2.0F);
  EXPECT_FLOAT_EQ(thumb.height_in, 3.0F);
  EXPECT_FALSE(thumb.has_alpha);
  const std::vector<std::uint8_t> expected = test::tiff_pattern(tiff);
  const std::uint32_t value = pixel_at(thumb, 5, 7);
  // Byte offset of pixel (5, 7) in the 3-bytes-per-pixel pattern; the expected word is that pixel,
  // opaque, as 0xFFRRGGBB.
  const std::size_t at = (7 * 400 + 5) * 3;
  EXPECT_EQ(value, 0xFF000000U | (std::uint32_t{expected[at]} << 16) |
                       (std::uint32_t{expected[at + 1]} << 8) | expected[at + 2]);
}

TEST(ThumbGen, LargeTiffIsBoxFilteredToTheLimit) {
  TempFolder dir;
  const std::string path = dir.file("wide.tif");
  test::TiffLayout tiff;
  tiff.width = 1200;
  tiff.height = 600;
  // Every sample is 90 (0x5A), so the box filter must keep that value everywhere, including in the
  // last pixel.
  tiff.pixels.assign(std::size_t{1200} * 600 * 3, 90);
  test::write_tiff(path, tiff);
  // A limit of 300 on the 600 px side halves both sides, to 600 x 300.
  const Thumbnail thumb = ThumbGen::decode_scaled(path, 300);
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_EQ(thumb.width, 600U);
  EXPECT_EQ(thumb.height, 300U);
  EXPECT_EQ(pixel_at(thumb, 599, 299), 0xFF5A5A5AU);
  // A limit that is not positive scales every side down to its floor of one pixel.
  for (const std::int32_t limit : {0, -5}) {
    const Thumbnail tiny = ThumbGen::decode_scaled(path, limit);
    ASSERT_TRUE(tiny.ok) << limit << ": " << tiny.error;
    EXPECT_EQ(tiny.width, 1U);
    EXPECT_EQ(tiny.height, 1U);
  }
}

TEST(ThumbGen, SeparatedTiffShowsInkOverTransparency) {
  TempFolder dir;
  const std::string path = dir.file("cmyk.tif");
  test::TiffLayout tiff;
  tiff.width = 4;
  tiff.height = 1;
  tiff.samples = 5;
  tiff.photometric = PHOTOMETRIC_SEPARATED;
  // The explicit length of 32 keeps the embedded NULs that a plain C-string constructor would stop
  // at.
  tiff.ink_names = std::string("Cyan\0Magenta\0Yellow\0Black\0White\0", 32);
  // C, M, Y, K, White (255 minus coverage): no ink and no white, pure black ink, full cyan,
  // no ink over full white.
  tiff.pixels = {0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0};
  test::write_tiff(path, tiff);
  const Thumbnail thumb = ThumbGen::decode_scaled(path, 500);
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_TRUE(thumb.has_alpha);
  // The five pixels hold no ink and no white, so the pixel is fully transparent.
  EXPECT_EQ(pixel_at(thumb, 0, 0), 0U);
  EXPECT_EQ(pixel_at(thumb, 1, 0), 0xFF000000U);
  // Full cyan coverage shows as opaque cyan (no red, full green and blue).
  EXPECT_EQ(pixel_at(thumb, 2, 0), 0xFF00FFFFU);
  // A white channel at full coverage and no other ink gives opaque white.
  EXPECT_EQ(pixel_at(thumb, 3, 0), 0xFFFFFFFFU);
}

TEST(ThumbGen, RgbTiffWithWhiteChannelIsTransparentWithoutWhite) {
  TempFolder dir;
  const std::string path = dir.file("rgbw.tif");
  test::TiffLayout tiff;
  tiff.width = 2;
  tiff.height = 1;
  tiff.samples = 4;
  // An extra sample of type 0 (unspecified) is read as a white channel.
  tiff.extra_samples = std::vector<std::uint16_t>{0};
  // White samples hold 255 minus the coverage: first pixel full white, second none.
  tiff.pixels = {10, 20, 30, 0, 40, 50, 60, 255};
  test::write_tiff(path, tiff);
  const Thumbnail thumb = ThumbGen::decode_scaled(path, 500);
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_TRUE(thumb.has_alpha);
  // Full white coverage makes the pixel opaque and shows its RGB colour, 10, 20, 30.
  EXPECT_EQ(pixel_at(thumb, 0, 0), 0xFF0A141EU);
  // With no white coverage the pixel is transparent.
  EXPECT_EQ(pixel_at(thumb, 1, 0), 0U);
}

TEST(ThumbGen, ErrorsOfProbeAndDecodePropagate) {
  TempFolder dir;
  // The GIF file is never created, so the failure to open it propagates as an exception, like the
  // PNG below.
  EXPECT_THROW(ThumbGen::decode_scaled(dir.file("anim.gif"), 500), std::runtime_error);
  const std::string missing = dir.file("missing.png");
  try {
    ThumbGen::decode_scaled(missing, 500);
    // `FAIL()` returns from the test, so it is reached only if no exception was thrown.
    FAIL() << "a missing file must throw";
  } catch (const std::runtime_error &e) {
    // The outer message prefix wraps the inner open error, which ends in the system's text for a
    // missing file.
    EXPECT_EQ(std::string(e.what()), "WIC cannot open: " + missing + ": cannot open '" + missing +
                                         "': No such file or directory");
  }
}

} // namespace
} // namespace pelmo
