/*
 * Tests ImageLoader, which picks a decoder from the file extension and fills a LoadedImage with
 * its pixels, channel map, resolution and white coverage. Each test first writes fixture files
 * into a TempFolder and then loads them. error_of turns a thrown exception into its message so
 * expected errors can be compared as text. Other tests build LoadedImage values by hand to drive
 * set_white_coverage and mul_size_or_throw directly.
 */
#include "image/image_loader.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/fixtures.h"
#include "image/tiff_fixtures.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::TiffLayout;

// Returns the what() text of any std::exception that fn throws, or "(no error)" if it returns
// normally. A test that expected an error then fails with a readable mismatch rather than an
// uncaught exception.
std::string error_of(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "(no error)";
}

// Builds the channel map expected for 8-bit RGB output: Red, Green and Blue with role None at
// indices 0 to 2, plus an Alpha-role entry at index 3 only when alpha is requested.
std::vector<ChannelInfo> rgb_map(bool alpha) {
  std::vector<ChannelInfo> m{{ChannelRole::None, "Red", 0},
                             {ChannelRole::None, "Green", 1},
                             {ChannelRole::None, "Blue", 2}};
  if (alpha) {
    m.push_back({ChannelRole::Alpha, "Alpha", 3});
  }
  return m;
}

// Extension matching ignores case, so ".PNG", ".TIF" and ".tiff" all dispatch. The Codec kind goes
// to raster formats and the Tiff kind to TIFF.
TEST(ImageLoader, DispatchesByExtension) {
  test::TempFolder dir;
  const auto rgba = test::rgba_pattern(3, 2, false);
  test::write_png(dir.file("photo.PNG"), 3, 2, rgba);
  test::write_tiff(dir.file("scan.TIF"), TiffLayout{});
  test::write_tiff(dir.file("scan.tiff"), TiffLayout{});
  EXPECT_EQ(ImageLoader::load(dir.file("photo.PNG")).kind, ImageKind::Codec);
  EXPECT_EQ(ImageLoader::load(dir.file("scan.TIF")).kind, ImageKind::Tiff);
  EXPECT_EQ(ImageLoader::load(dir.file("scan.tiff")).kind, ImageKind::Tiff);
  // Neither file is created, yet the error is the extension message. The extension is therefore
  // rejected before any attempt to open the path.
  for (const std::string name : {"anim.gif", "noext"}) {
    const std::string path = dir.file(name);
    EXPECT_EQ(error_of([&] { ImageLoader::load(path); }),
              "ImageLoader: unsupported image extension: " + path);
  }
  // A PDF goes to the renderer, here to fail on a file that does not exist.
  const std::string pdf = dir.file("page.Pdf");
  // rfind(prefix, 0) == 0 checks only the prefix, because the renderer's own message follows the
  // wrapped text.
  EXPECT_EQ(error_of([&] { ImageLoader::load(pdf); }).rfind(
                "ImageLoader: failed to rasterize PDF '" + pdf + "': PdfRenderer", 0),
            0U);
  // is_supported_image_file decides from the name alone; none of these paths exist on disk.
  EXPECT_TRUE(is_supported_image_file("page.Pdf"));
  EXPECT_TRUE(is_supported_image_file("a/b.jpeg"));
  EXPECT_TRUE(is_supported_image_file("B.TIFF"));
  EXPECT_FALSE(is_supported_image_file("b.gif"));
}

TEST(ImageLoader, FillsDescriptiveFields) {
  test::TempFolder dir;
  // ':' and '?' each become '_' in safe_name only, while file_name keeps the name exactly as
  // given.
  const std::string path = dir.file("we:ird?.png");
  test::write_png(path, 2, 2, test::rgba_pattern(2, 2, false));
  const LoadedImage image = ImageLoader::load(path);
  EXPECT_EQ(image.source_path, path);
  EXPECT_EQ(image.absolute_path, path);
  EXPECT_EQ(image.file_name, "we:ird?.png");
  EXPECT_EQ(image.safe_name, "we_ird_.png");
}

// Both images are 5×4, so each coverage vector holds 20 bytes, one per pixel.
TEST(ImageLoader, RasterFormatsGetRgbaAndAlphaCoverage) {
  test::TempFolder dir;
  const auto opaque = test::rgba_pattern(5, 4, false);
  const auto transparent = test::rgba_pattern(5, 4, true);
  test::write_jpeg(dir.file("o.jpg"), 5, 4, opaque);
  test::write_png(dir.file("t.png"), 5, 4, transparent);

  const LoadedImage jpeg = ImageLoader::load(dir.file("o.jpg"));
  // JPEG has no alpha but is still delivered as 4 channels, with its coverage fully opaque at 255.
  EXPECT_EQ(jpeg.channel_count, 4);
  EXPECT_EQ(jpeg.has_alpha, 0);
  EXPECT_EQ(jpeg.channels, rgb_map(false));
  EXPECT_EQ(jpeg.white_coverage, std::vector<std::uint8_t>(20, 255));
  // 96 dpi matches the LoadedImage default checked in image_records_test.
  EXPECT_EQ(jpeg.dpi_x, 96.0F);
  EXPECT_EQ(jpeg.dpi_y, 96.0F);
  EXPECT_EQ(jpeg.is_rgb, 1);

  const LoadedImage png = ImageLoader::load(dir.file("t.png"));
  EXPECT_EQ(png.has_alpha, 1);
  EXPECT_EQ(png.channels, rgb_map(true));
  EXPECT_EQ(png.pixels, transparent);
  // For PNG the coverage of pixel i is its alpha byte, which sits at offset i*4+3 of the RGBA
  // buffer.
  ASSERT_EQ(png.white_coverage.size(), 20U);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(png.white_coverage[i], transparent[i * 4 + 3]);
  }
}

TEST(ImageLoader, KeepsTheFilesVerticalResolution) {
  test::TempFolder dir;
  test::PngOptions options;
  // Pixels per metre convert to dpi via 0.0254 m per inch: 11811 × 0.0254 ≈ 299.999 and 5906 ×
  // 0.0254 ≈ 150.01, hence the 0.1 tolerance.
  options.ppm_x = 11811; // 300 dpi
  options.ppm_y = 5906;  // 150 dpi
  test::write_png(dir.file("aniso.png"), 2, 2, test::rgba_pattern(2, 2, false), options);
  const LoadedImage png = ImageLoader::load(dir.file("aniso.png"));
  EXPECT_NEAR(png.dpi_x, 300.0, 0.1);
  EXPECT_NEAR(png.dpi_y, 150.0, 0.1);

  // A TIFF with only an x resolution gets the same value for y. A TIFF with no resolution at all
  // gets 300 dpi on both axes, not the 96 dpi default.
  TiffLayout only_x;
  only_x.x_resolution = 200.0F;
  only_x.resolution_unit = std::uint16_t{2};
  test::write_tiff(dir.file("x.tif"), only_x);
  test::write_tiff(dir.file("none.tif"), TiffLayout{});
  const LoadedImage x = ImageLoader::load(dir.file("x.tif"));
  EXPECT_EQ(x.dpi_x, 200.0F);
  EXPECT_EQ(x.dpi_y, 200.0F);
  const LoadedImage none = ImageLoader::load(dir.file("none.tif"));
  EXPECT_EQ(none.dpi_x, 300.0F);
  EXPECT_EQ(none.dpi_y, 300.0F);
}

// Six samples: four CMYK channels plus two extra samples. The white channel is sample 5, and each
// pixel's coverage is 255 minus that sample.
TEST(ImageLoader, CmykWhiteChannelDrivesCoverage) {
  test::TempFolder dir;
  TiffLayout s;
  s.photometric = PHOTOMETRIC_SEPARATED;
  s.samples = 6;
  s.width = 3;
  s.height = 2;
  s.extra_samples = std::vector<std::uint16_t>{2, 0}; // alpha, then white
  const std::string path = dir.file("cmykwa.tif");
  test::write_tiff(path, s);
  const LoadedImage image = ImageLoader::load(path);
  EXPECT_EQ(image.channel_count, 6);
  EXPECT_EQ(image.is_cmyk, 1);
  EXPECT_EQ(image.is_rgb, 0);
  EXPECT_EQ(image.has_alpha, 1);
  EXPECT_EQ(image.pixels, test::tiff_pattern(s));
  ASSERT_EQ(image.white_coverage.size(), 6U);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(image.white_coverage[y * 3 + x], 255 - test::tiff_pattern_byte(x, y, 5));
    }
  }
}

// A gray+alpha TIFF is expanded to RGBA: each gray byte is copied into R, G and B, so {10,200}
// becomes {10,10,10,200}. The coverage is the alpha byte, giving {200, 0}. is_gray and is_rgb are
// both set.
TEST(ImageLoader, GrayTiffExpandsToRgbWithAlpha) {
  test::TempFolder dir;
  TiffLayout s;
  s.photometric = PHOTOMETRIC_MINISBLACK;
  s.samples = 2;
  s.width = 2;
  s.height = 1;
  s.extra_samples = std::vector<std::uint16_t>{2};
  s.pixels = {10, 200, 30, 0};
  test::write_tiff(dir.file("ga.tif"), s);
  const LoadedImage image = ImageLoader::load(dir.file("ga.tif"));
  EXPECT_EQ(image.channel_count, 4);
  EXPECT_EQ(image.is_gray, 1);
  EXPECT_EQ(image.is_rgb, 1);
  EXPECT_EQ(image.channels, rgb_map(true));
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{10, 10, 10, 200, 30, 30, 30, 0}));
  EXPECT_EQ(image.white_coverage, (std::vector<std::uint8_t>{200, 0}));
}

// TIFF failures embed the reader's full message after the path. For the raster codec only the
// prefix is fixed, so only the prefix is checked.
TEST(ImageLoader, WrapsDecoderErrorsWithThePath) {
  test::TempFolder dir;
  const std::string tif = dir.file("missing.tif");
  EXPECT_EQ(error_of([&] { ImageLoader::load(tif); }), "ImageLoader: failed to load TIFF '" + tif +
                                                           "': TiffReader: cannot open '" + tif +
                                                           "'");
  const std::string png = dir.file("missing.png");
  const std::string text = error_of([&] { ImageLoader::load(png); });
  EXPECT_EQ(text.rfind("ImageLoader: failed to load raster image '" + png + "': ", 0), 0U) << text;
}

// A default LoadedImage has no pixels and zero size, so set_white_coverage leaves the coverage
// empty without throwing.
TEST(ImageLoader, WhiteCoverageChecksGeometry) {
  LoadedImage empty;
  ImageLoader::set_white_coverage(empty);
  EXPECT_TRUE(empty.white_coverage.empty());

  auto image = [](std::uint32_t w, std::uint32_t h, std::uint16_t cc, std::size_t bytes,
                  std::vector<ChannelInfo> channels) {
    LoadedImage i;
    i.width = w;
    i.height = h;
    i.channel_count = cc;
    i.pixels.assign(bytes, 9);
    i.channels = std::move(channels);
    return i;
  };
  struct Case {
    LoadedImage image;
    const char *message;
  };
  // In order: a zero width with a nonzero height, zero geometry with stray bytes, and zero height
  // with 4 channels. Then 15 bytes where 2×2×4 needs 16, and a White channel at index 4 when only
  // indices 0 to 3 exist.
  Case cases[] = {
      {image(0, 1, 0, 0, {}), "ImageLoader: inconsistent LoadedImage geometry for white coverage"},
      {image(0, 0, 0, 3, {}), "ImageLoader: inconsistent LoadedImage geometry for white coverage"},
      {image(2, 0, 4, 0, {}), "ImageLoader: inconsistent LoadedImage geometry for white coverage"},
      {image(2, 2, 4, 15, {}),
       "ImageLoader: interleaved pixel buffer size mismatch for white coverage"},
      {image(2, 2, 4, 16, {{ChannelRole::White, "W", 4}}),
       "ImageLoader: channel map index out of range for white coverage"},
  };
  for (Case &c : cases) {
    EXPECT_EQ(error_of([&] { ImageLoader::set_white_coverage(c.image); }), c.message);
  }

  // With both an Alpha and a White channel, the White byte decides: 255 − 100 = 155. The alpha
  // byte 40 plays no part.
  LoadedImage both =
      image(1, 1, 5, 5, {{ChannelRole::Alpha, "A", 3}, {ChannelRole::White, "W", 4}});
  both.pixels = {1, 2, 3, 40, 100};
  ImageLoader::set_white_coverage(both);
  EXPECT_EQ(both.white_coverage, std::vector<std::uint8_t>{155});
}

// A zero factor yields 0 even against the largest size_t. On overflow, the message embeds the
// given label.
TEST(ImageLoader, SizeProductGuard) {
  EXPECT_EQ(mul_size_or_throw(0, std::numeric_limits<std::size_t>::max(), "x"), 0U);
  EXPECT_EQ(mul_size_or_throw(6, 7, "x"), 42U);
  EXPECT_EQ(error_of([] { mul_size_or_throw(std::numeric_limits<std::size_t>::max(), 2, "PDF"); }),
            "ImageLoader: PDF size overflow");
}

} // namespace
} // namespace pelmo
