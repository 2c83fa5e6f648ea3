/*
 * Tests RasterSource, which serves image rows and rectangular regions from TIFF files and, through
 * WIC, from PNG, JPEG, BMP and WebP, falling back to a single full-image decode when the row path
 * fails. RasterSource::open picks a reader by extension. open_raster_source takes
 * RasterSourceSeams to throw inside native reads, shrink the row memory limit, redirect the spill
 * folder, report chosen free disk space or turn on the forward window. Results are checked against
 * test patterns or ImageLoader's full decode. row_read_mode, supports_native_rows, stats and log
 * lines show which path served each read.
 */
#include "image/raster_source.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/fixtures.h"
#include "image/image_loader.h"
#include "image/raster_source_seams.h"
#include "image/row_store.h"
#include "image/tiff_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::TiffLayout;

// Returns the exception text from opening, or "(opened)" when open succeeds, so a test can compare
// messages in one expression.
std::string open_error(const std::string &path) {
  try {
    RasterSource::open(path);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "(opened)";
}

// Rows first to first+count-1 of a tightly packed image; with row_bytes 15, first 4 and count 2 it
// spans bytes 60 to 89.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t> &all, std::size_t row_bytes,
                                std::uint32_t first, std::uint32_t count) {
  return {all.begin() + static_cast<std::ptrdiff_t>(first * row_bytes),
          all.begin() + static_cast<std::ptrdiff_t>((first + count) * row_bytes)};
}

// Reads the whole image strip by strip from the bottom up, as the strip pipeline does.
std::vector<std::uint8_t> read_bottom_up(RasterSource &source, std::uint32_t strip) {
  const ImageInfo &info = source.metadata();
  const std::size_t row_bytes = static_cast<std::size_t>(info.width) * info.channel_count;
  std::vector<std::uint8_t> image(row_bytes * info.height);
  std::vector<std::uint8_t> rows;
  std::uint32_t end = info.height;
  while (end > 0) {
    // The last strip may be short: height 150 in strips of 40 reads rows 110-149, 70-109, 30-69,
    // then 0-29.
    const std::uint32_t first = end > strip ? end - strip : 0;
    std::string error;
    EXPECT_TRUE(source.read_rows(first, end - first, rows, &error)) << error;
    // rows is reused, so read_rows must resize it to exactly the rows asked for.
    EXPECT_EQ(rows.size(), (end - first) * row_bytes);
    std::copy(rows.begin(), rows.end(),
              image.begin() + static_cast<std::ptrdiff_t>(first * row_bytes));
    end = first;
  }
  return image;
}

TEST(RasterSource, OpenChoosesByWholePathExtension) {
  test::TempFolder dir;
  // A dot in a folder name, a trailing dot, no dot and an unsupported type all fail on the
  // extension, with the full path in the message.
  for (const std::string &path : {dir.file("jobs.old/art"), dir.file("art."), dir.file("art"),
                                  dir.file("x.gif")}) {
    EXPECT_EQ(open_error(path), "RasterSource: unsupported image extension: " + path);
  }
  // An upper-case .TIFF is accepted.
  test::write_tiff(dir.file("ART.TIFF"), TiffLayout{});
  const auto source = RasterSource::open(dir.file("ART.TIFF"));
  EXPECT_EQ(source->metadata().kind, ImageKind::Tiff);
  EXPECT_EQ(source->row_read_mode(), "native TIFF partial rows");
  // A missing .tif passes the extension check and fails only when the TIFF reader opens it.
  EXPECT_EQ(open_error(dir.file("missing.tif")),
            "TiffReader: cannot open '" + dir.file("missing.tif") + "'");
}

TEST(RasterSource, RowAndRegionChecks) {
  test::TempFolder dir;
  TiffLayout s;
  s.width = 9;
  s.height = 7;
  s.samples = 4;
  s.rows_per_strip = 3;
  test::write_tiff(dir.file("c.tif"), s);
  const auto source = RasterSource::open(dir.file("c.tif"));
  const auto all = test::tiff_pattern(s);
  // Starts with stale bytes so the test sees read_rows replace the contents.
  std::vector<std::uint8_t> out(5, 1);
  std::string error;

  // 9 pixels of 4 samples make 36-byte rows; all 7 rows make the whole pattern.
  ASSERT_TRUE(source->read_rows(0, 7, out, &error));
  EXPECT_EQ(out, all);
  // Rows 6 and 7 of a 7-row image: one row past the end fails.
  EXPECT_FALSE(source->read_rows(6, 2, out, &error));
  EXPECT_EQ(error, "requested row range is out of bounds");
  // A zero-row read succeeds even far outside the image, empties out and clears the error left by
  // the previous call.
  EXPECT_TRUE(source->read_rows(50, 0, out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(error.empty());

  // A zero-width region likewise succeeds with nothing to read.
  EXPECT_TRUE(source->read_region({30, 30, 0, 4}, out, &error));
  EXPECT_TRUE(out.empty());
  // x 1 plus width 9 ends at 10, past the 9-pixel width.
  EXPECT_FALSE(source->read_region({1, 0, 9, 1}, out, &error));
  EXPECT_EQ(error, "requested region is out of bounds");
  // x 2, y 3, 4 wide, 2 high: pixels 2 to 5 of rows 3 and 4.
  ASSERT_TRUE(source->read_region({2, 3, 4, 2}, out, &error));
  std::vector<std::uint8_t> expected;
  for (std::uint32_t y = 3; y < 5; ++y) {
    for (std::uint32_t x = 2; x < 6; ++x) {
      for (std::uint32_t k = 0; k < 4; ++k) {
        expected.push_back(test::tiff_pattern_byte(x, y, k));
      }
    }
  }
  EXPECT_EQ(out, expected);
  const RasterSourceStats stats = source->stats();
  EXPECT_EQ(stats.row_reads, 4U); // three direct calls and one from the region read
  // Region reads are counted even when empty or failed.
  EXPECT_EQ(stats.region_reads, 3U);
  // No read fell back to a full decode.
  EXPECT_EQ(stats.full_decodes, 0U);
}

TEST(RasterSource, TiffRowLayouts) {
  test::TempFolder dir;
  TiffLayout gray;
  // Min-is-white gray with one extra sample of type 2, which TIFF defines as unassociated alpha,
  // expands to four channels.
  gray.photometric = PHOTOMETRIC_MINISWHITE;
  gray.samples = 2;
  gray.width = 2;
  gray.height = 1;
  gray.extra_samples = std::vector<std::uint16_t>{2};
  gray.pixels = {0, 9, 255, 128};
  test::write_tiff(dir.file("g.tif"), gray);
  const auto g = RasterSource::open(dir.file("g.tif"));
  EXPECT_EQ(g->metadata().channel_count, 4);
  ASSERT_EQ(g->metadata().channels.size(), 4U);
  EXPECT_EQ(g->metadata().channels[3], (ChannelInfo{ChannelRole::Alpha, "Alpha", 3}));
  EXPECT_EQ(g->metadata().is_gray, 1);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(g->read_rows(0, 1, out));
  // Gray is inverted and copied to R, G and B, and alpha is kept: gray 0 with alpha 9 gives
  // 255,255,255,9 and gray 255 with alpha 128 gives 0,0,0,128.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{255, 255, 255, 9, 0, 0, 0, 128}));

  TiffLayout cmyk;
  // Separated (CMYK) with two unspecified extra samples; the six channels are returned as stored,
  // not converted.
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cmyk.samples = 6;
  cmyk.extra_samples = std::vector<std::uint16_t>{0, 0};
  cmyk.y_resolution = 150.0F;
  cmyk.x_resolution = 300.0F;
  // Unit 2 is inches in TIFF, so the resolutions come through as dpi, with x and y kept apart.
  cmyk.resolution_unit = std::uint16_t{2};
  test::write_tiff(dir.file("c.tif"), cmyk);
  const auto c = RasterSource::open(dir.file("c.tif"));
  const ImageInfo &info = c->metadata();
  EXPECT_EQ(info.channel_count, 6);
  EXPECT_EQ(info.is_cmyk, 1);
  EXPECT_EQ(info.has_alpha, 1);
  EXPECT_EQ(info.dpi_x, 300.0F);
  EXPECT_EQ(info.dpi_y, 150.0F);
  EXPECT_EQ(info.channels[4], (ChannelInfo{ChannelRole::White, "White", 4}));
  ASSERT_TRUE(c->read_rows(1, 2, out));
  // Rows 1 and 2 at 24 bytes a row: 6 samples for each of 4 pixels.
  EXPECT_EQ(out, slice(test::tiff_pattern(cmyk), 4 * 6, 1, 2));
}

TEST(RasterSource, TiffFallsBackToFullDecodeForGood) {
  test::TempFolder dir;
  TiffLayout s;
  s.width = 5;
  s.height = 6;
  test::write_tiff(dir.file("f.tif"), s);
  RasterSourceSeams seams;
  // Every native read throws, which forces the fallback.
  seams.before_native_read = [] { throw std::runtime_error("strip decode broke"); };
  const auto source = open_raster_source(dir.file("f.tif"), seams);
  test::LogCapture log;
  std::vector<std::uint8_t> out;
  // Pre-set so the test can see that a successful read clears it.
  std::string error = "stale";
  ASSERT_TRUE(source->read_rows(4, 2, out, &error));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(out, slice(test::tiff_pattern(s), 15, 4, 2));
  // The second read is served from the same full decode: full_decodes stays 1 and the log line
  // appears once.
  ASSERT_TRUE(source->read_rows(0, 3, out, &error));
  EXPECT_EQ(out, slice(test::tiff_pattern(s), 15, 0, 3));
  EXPECT_EQ(source->row_read_mode(),
            "fallback full-image decode (native row read failed: strip decode broke)");
  EXPECT_EQ(log.count_containing("RasterSource(TIFF): native row read failed: strip decode "
                                 "broke; switching to full-load fallback for " +
                                 dir.file("f.tif")),
            1U);
  EXPECT_EQ(source->stats().full_decodes, 1U);
  // Unlike the codec fallback below, a TIFF source still reports native row support after falling
  // back.
  EXPECT_TRUE(source->supports_native_rows());
}

struct CodecCase {
  const char *name;
  bool lossless;
};

// Picks the writer by extension; anything else is written as WebP.
void write_codec(const std::string &path, std::uint32_t w, std::uint32_t h,
                 const std::vector<std::uint8_t> &rgba) {
  if (path.ends_with(".png")) {
    test::write_png(path, w, h, rgba);
  } else if (path.ends_with(".jpg")) {
    test::write_jpeg(path, w, h, rgba);
  } else if (path.ends_with(".bmp")) {
    test::write_bmp(path, w, h, rgba);
  } else {
    test::write_webp(path, w, h, rgba);
  }
}

TEST(RasterSource, CodecRowsMatchTheFullDecodeInAnyOrder) {
  test::TempFolder dir;
  const std::uint32_t w = 33;
  const std::uint32_t h = 150;
  for (const char *name : {"a.png", "a.jpg", "a.bmp", "a.webp"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    write_codec(path, w, h, test::rgba_pattern(w, h, false));
    const LoadedImage full = ImageLoader::load(path);
    // JPEG is lossy, so only the other formats must equal the pattern; every format is then held
    // to its own full decode.
    if (!std::string(name).ends_with(".jpg")) {
      EXPECT_EQ(full.pixels, test::rgba_pattern(w, h, false)); // lossless formats
    }
    const auto source = RasterSource::open(path);
    EXPECT_TRUE(source->supports_native_rows());
    EXPECT_EQ(source->row_read_mode(), "native WIC CopyPixels rows");
    EXPECT_EQ(source->metadata().channel_count, 4);
    // Strips of 40 read from the bottom up, the last one short, must rebuild the full decode
    // exactly.
    EXPECT_EQ(read_bottom_up(*source, 40), full.pixels);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(source->read_region({3, 100, 5, 2}, out));
    std::vector<std::uint8_t> expected;
    for (std::uint32_t y = 100; y < 102; ++y) {
      // Row y of the region starts at pixel y * 33 + 3 of the full image, 4 bytes a pixel; 5
      // pixels are copied from each of rows 100 and 101.
      const auto row = full.pixels.begin() + static_cast<std::ptrdiff_t>((y * w + 3) * 4);
      expected.insert(expected.end(), row, row + 5 * 4);
    }
    EXPECT_EQ(out, expected);
    // No read fell back to a full decode.
    EXPECT_EQ(source->stats().full_decodes, 0U);
  }
}

TEST(RasterSource, CodecResolutionAndAlphaFromTheHeader) {
  test::TempFolder dir;
  test::PngOptions options;
  // Pixels per metre: 11811 * 0.0254 is about 300 dpi and 5906 * 0.0254 about 150, hence the 0.1
  // tolerance.
  options.ppm_x = 11811;
  options.ppm_y = 5906;
  test::write_png(dir.file("r.png"), 4, 4, test::rgba_pattern(4, 4, true), options);
  const auto source = RasterSource::open(dir.file("r.png"));
  const ImageInfo &info = source->metadata();
  EXPECT_NEAR(info.dpi_x, 300.0, 0.1);
  EXPECT_NEAR(info.dpi_y, 150.0, 0.1);
  EXPECT_EQ(info.has_alpha, 1);
  ASSERT_EQ(info.channels.size(), 4U);
  EXPECT_EQ(info.channels[3].role, ChannelRole::Alpha);
}

TEST(RasterSource, CodecRowsSpillToAMappedFileAboveTheLimit) {
  test::TempFolder dir;
  const std::uint32_t w = 20;
  const std::uint32_t h = 64;
  const auto rgba = test::rgba_pattern(w, h, true);
  test::write_png(dir.file("s.png"), w, h, rgba);
  RasterSourceSeams seams;
  // 20 x 64 RGBA is 5120 bytes of rows, above the 1024-byte limit, so the rows are kept in a
  // mapped file; the result must still match.
  seams.row_memory_limit_bytes = 1024;
  const auto source = open_raster_source(dir.file("s.png"), seams);
  EXPECT_EQ(read_bottom_up(*source, 10), rgba);
  EXPECT_EQ(source->row_read_mode(), "native WIC CopyPixels rows");

  // With 16-byte rows, 8 rows and a 64-byte limit, the 128 bytes exceed the limit and spill into
  // the folder given.
  RowStore store(16, 8, 64, dir.path().string());
  EXPECT_TRUE(store.spilled());
  store.prepare(0, 8);
  // The last byte of row 7 is read back as the last byte of the 8-row block starting at row 0, so
  // blocks are views of one store.
  store.block(7, 1)[15] = 42;
  EXPECT_EQ(store.block(0, 8)[8 * 16 - 1], 42);
  // Under a 1024-byte limit the same rows stay in memory.
  EXPECT_FALSE(RowStore(16, 8, 1024).spilled());
  // A spill folder that does not exist fails at construction.
  EXPECT_THROW(RowStore(16, 8, 64, dir.file("no/such/folder")), std::runtime_error);
}

TEST(RasterSource, ForwardWindowServesRisingReadsAndStillAnyOtherOrder) {
  test::TempFolder dir;
  const std::uint32_t w = 20;
  const std::uint32_t h = 64;
  const std::size_t row_bytes = w * 4;
  const auto rgba = test::rgba_pattern(w, h, true);
  for (const char *name : {"f.png", "f.webp"}) {
    SCOPED_TRACE(name);
    write_codec(dir.file(name), w, h, rgba);
    RasterSourceSeams seams;
    seams.forward_window = true;
    const auto source = open_raster_source(dir.file(name), seams);
    const auto expected = ImageLoader::load(dir.file(name)).pixels;
    // Strips with halo rows overlapping the strip before, a jump ahead, then reads that go back.
    const std::pair<std::uint32_t, std::uint32_t> reads[] = {
        {5, 10}, {12, 12}, {20, 4}, {40, 5}, {44, 20}, {0, 3}, {30, 30}, {10, 1}, {2, 60}};
    std::vector<std::uint8_t> out;
    for (const auto &[first, count] : reads) {
      std::string error;
      ASSERT_TRUE(source->read_rows(first, count, out, &error)) << error;
      EXPECT_EQ(out, slice(expected, row_bytes, first, count)) << first << "+" << count;
    }
    // After those reads, a full bottom-up pass must still match with no fallback.
    EXPECT_EQ(read_bottom_up(*source, 10), expected);
    EXPECT_EQ(source->stats().full_decodes, 0U);
  }
}

TEST(RasterSource, CodecFallsBackToFullDecodeWhenRowsCannotBeKept) {
  test::TempFolder dir;
  const auto rgba = test::rgba_pattern(8, 8, false);
  test::write_png(dir.file("p.png"), 8, 8, rgba);
  RasterSourceSeams seams;
  // A 16-byte limit forces spilling and the spill folder does not exist, so keeping rows fails and
  // the source falls back.
  seams.row_memory_limit_bytes = 16;
  seams.spill_directory = dir.file("no/such/folder");
  const auto source = open_raster_source(dir.file("p.png"), seams);
  test::LogCapture log;
  std::vector<std::uint8_t> out;
  std::string error;
  ASSERT_TRUE(source->read_rows(6, 2, out, &error)) << error;
  // 8 pixels of 4 bytes make 32-byte rows.
  EXPECT_EQ(out, slice(rgba, 32, 6, 2));
  ASSERT_TRUE(source->read_region({1, 1, 2, 2}, out, &error));
  // Unlike the TIFF fallback, a codec source stops reporting native rows once it has fallen back.
  EXPECT_FALSE(source->supports_native_rows());
  EXPECT_EQ(source->row_read_mode(), "fallback full-image decode (WIC CopyPixels row read failed)");
  EXPECT_EQ(log.count_containing("RasterSource(WIC): WIC CopyPixels row read failed; switching "
                                 "to full-load fallback for " +
                                 dir.file("p.png")),
            1U);
  // The region read reuses the one full decode.
  EXPECT_EQ(source->stats().full_decodes, 1U);
}

TEST(RasterSource, CorruptCodecDataFailsTheReadWithoutThrowing) {
  test::TempFolder dir;
  const std::uint32_t w = 64;
  const std::uint32_t h = 64;
  std::vector<std::uint8_t> noisy(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < noisy.size(); ++i) {
    noisy[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
  }
  const std::string path = dir.file("t.png");
  test::write_png(path, w, h, noisy);
  test::truncate_file(path, test::read_bytes(path).size() / 2);
  const auto source = RasterSource::open(path);
  test::LogCapture log;
  std::vector<std::uint8_t> out;
  std::string error;
  // The read of the last 8 rows reports failure through its return value and message rather than
  // an exception; the fallback is tried once, and the source then stops reporting native rows.
  EXPECT_FALSE(source->read_rows(h - 8, 8, out, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(source->supports_native_rows());
  EXPECT_EQ(log.count_containing("switching to full-load fallback"), 1U);
}

TEST(RasterSource, HugeDeclaredSizeEndsInTheCapError) {
  test::TempFolder dir;
  const std::string path = dir.file("huge.png");
  // The header declares 100000 x 100000 pixels.
  test::write_bytes(path, test::hostile_png(100000, 100000));
  RasterSourceSeams seams;
  // Reports 2^50 bytes free, so free space is not what stops the read.
  seams.free_space = [](const std::string &) {
    return FolderSpace{std::uint64_t{1} << 50, std::uint64_t{1} << 50};
  };
  const auto source = open_raster_source(path, seams);
  // Open succeeds and reports the declared width.
  EXPECT_EQ(source->metadata().width, 100000U);
  test::LogCapture log;
  std::vector<std::uint8_t> out;
  std::string error;
  EXPECT_FALSE(source->read_rows(99984, 16, out, &error));
  // 100000 * 100000 = 10000000000 pixels, over the cap named in the message.
  EXPECT_EQ(error, "WIC full decode: image exceeds pixel cap (10000000000 > 268435456)");
  EXPECT_FALSE(source->supports_native_rows());
}

TEST(RasterSource, RowsThatWouldFillTheDiskFailWithTheReason) {
  test::TempFolder dir;
  const std::string path = dir.file("wide.png");
  // 64 x 64 gray, read as RGBA, needs 64 * 64 * 4 = 16384 bytes of rows.
  test::write_flat_gray_png(path, 64, 64, 128);
  RasterSourceSeams seams;
  seams.row_memory_limit_bytes = 1024; // 64 x 64 RGBA rows spill
  seams.spill_directory = dir.path().string();
  std::string asked;
  // Records which folder is asked about, so the test can check it is the spill folder.
  seams.free_space = [&asked](const std::string &folder) {
    asked = folder;
    // One byte short of the 16 KiB of rows on a disk large enough for the whole reserve.
    return FolderSpace{kFreeSpaceReserveCapBytes + 8191, std::uint64_t{1} << 40};
  };
  const auto source = open_raster_source(path, seams);
  test::LogCapture log;
  std::vector<std::uint8_t> out;
  std::string error;
  EXPECT_FALSE(source->read_rows(0, 8, out, &error));
  EXPECT_EQ(asked, dir.path().string());
  EXPECT_NE(error.find("RowStore: not enough free disk space"), std::string::npos) << error;
  EXPECT_NE(error.find("16384 bytes needed"), std::string::npos) << error;
  // No full decode follows: it could not hold the rows either.
  EXPECT_EQ(source->stats().full_decodes, 0U);
  // The reason is also logged.
  EXPECT_TRUE(log.contains("not enough free disk space"));

  // The reserve plus exactly the 16384 bytes of rows is enough, so a read of the last 8 rows on a
  // fresh source succeeds.
  seams.free_space = [](const std::string &) {
    return FolderSpace{kFreeSpaceReserveCapBytes + 16384, std::uint64_t{1} << 40};
  };
  const auto roomy = open_raster_source(path, seams);
  EXPECT_TRUE(roomy->read_rows(56, 8, out, &error)) << error;
}

} // namespace
} // namespace pelmo
