/*
 * Tests `TiffReader`. It covers how channels are classified from InkNames and ExtraSamples, how
 * resolution is turned into dpi, which layouts are refused, call-order and open errors, row-range
 * reads from strips, tiles and BigTIFF, and strip decoding that touches only what a read needs. It
 * also checks the guards against huge declared image and tile sizes, MinIsWhite inversion,
 * unpremultiplying of associated alpha, and the meta log line. Each test writes a file with
 * `write_tiff` or from hand-built bytes, calls `open` and then `read_meta` or `read_rows`, and
 * compares the result with rows sliced from `tiff_pattern`.
 */
#include "image/tiff_reader.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image/fixtures.h"
#include "image/image_loader.h"
#include "image/tiff_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::TiffLayout;

// Each name is followed by a NUL; `push_back` keeps the NULs inside the string, as the InkNames
// tag needs.
std::string ink_list(std::initializer_list<const char *> names) {
  std::string out;
  for (const char *n : names) {
    out += n;
    out.push_back('\0');
  }
  return out;
}

// Every call opens a fresh reader, so the metadata and the log it produces belong to this one
// file.
TiffMeta meta_of(const std::string &path) {
  TiffReader reader;
  reader.open(path);
  return reader.read_meta();
}

std::vector<std::uint8_t> expected_rows(const TiffLayout &layout, std::uint32_t first,
                                        std::uint32_t count) {
  const std::vector<std::uint8_t> all = test::tiff_pattern(layout);
  // Bytes per row for 8-bit samples; rows 10 to 19 of a 37 x 4-sample image are bytes 1480 to
  // 2959.
  const std::size_t row = static_cast<std::size_t>(layout.width) * layout.samples;
  return {all.begin() + static_cast<std::ptrdiff_t>(first * row),
          all.begin() + static_cast<std::ptrdiff_t>((first + count) * row)};
}

struct ClassifyCase {
  const char *label;
  TiffLayout layout;
  // Expected channel entries from index `base` on; `log_text` must appear among the messages
  // logged while reading the metadata.
  std::vector<ChannelInfo> extra; // entries after the base colour channels
  const char *log_text;
};

// A separated (CMYK) layout with the given sample count and the default 4 x 4, 8-bit settings.
TiffLayout cmyk(std::uint16_t samples) {
  TiffLayout s;
  s.photometric = PHOTOMETRIC_SEPARATED;
  s.samples = samples;
  return s;
}

TEST(TiffReader, ClassifiesExtraChannels) {
  std::vector<ClassifyCase> cases;
  // An untagged fifth channel becomes spot `Spot_0` at index 4.
  cases.push_back({"cmyk5 without tags",
                   cmyk(5),
                   {{ChannelRole::Spot, "Spot_0", 4}},
                   "No InkNames / ExtraSamples tags. Treating 1 extra channel(s) as spot."});
  {
    TiffLayout s = cmyk(5);
    s.ink_names = ink_list({"Cyan", "Magenta", "Yellow", "Black", "Underbase"});
    cases.push_back({"first named spot is white",
                     s,
                     {{ChannelRole::White, "Underbase", 4}},
                     "Spot channel 'Underbase' (first spot) -> White"});
  }
  {
    TiffLayout s = cmyk(6);
    s.ink_names = ink_list({"C", "M", "Y", "K", "Wht Ink", "Varnish"});
    // The second spot keeps its Spot role and name, but the log says it is ignored.
    cases.push_back({"second named spot ignored",
                     s,
                     {{ChannelRole::White, "Wht Ink", 4}, {ChannelRole::Spot, "Varnish", 5}},
                     "Spot channel 'Varnish' at index 5 ignored (only first spot used)"});
  }
  {
    TiffLayout s = cmyk(6);
    s.extra_samples = std::vector<std::uint16_t>{0, 0};
    // Two unspecified extra samples: the first becomes White and the second an inferred Alpha.
    cases.push_back({"extra 0,0",
                     s,
                     {{ChannelRole::White, "White", 4}, {ChannelRole::Alpha, "Alpha(inferred)", 5}},
                     "ExtraSample[1] -> Alpha (inferred)"});
  }
  {
    TiffLayout s = cmyk(6);
    s.extra_samples = std::vector<std::uint16_t>{2, 0};
    // Type 2 (unassociated alpha) comes first, so Alpha is at index 4 and the unspecified sample
    // after it becomes White at index 5.
    cases.push_back({"extra 2,0",
                     s,
                     {{ChannelRole::Alpha, "Alpha(unassoc)", 4}, {ChannelRole::White, "White", 5}},
                     "ExtraSample[0] -> Alpha (type=2)"});
  }
  {
    TiffLayout s;
    s.samples = 5;
    // RGB with two untagged extra samples follows the same order: White at 3, inferred Alpha at 4.
    cases.push_back({"rgb5 without tags",
                     s,
                     {{ChannelRole::White, "White", 3}, {ChannelRole::Alpha, "Alpha(inferred)", 4}},
                     "RGB ExtraSample[1] -> Alpha (inferred)"});
  }
  {
    TiffLayout s;
    s.samples = 4;
    s.extra_samples = std::vector<std::uint16_t>{1};
    cases.push_back({"rgb associated alpha",
                     s,
                     {{ChannelRole::Alpha, "Alpha(assoc)", 3}},
                     "RGB ExtraSample[0] -> Alpha (type=1)"});
  }

  test::TempFolder dir;
  for (const ClassifyCase &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.file(std::string(c.label) + ".tif");
    test::write_tiff(path, c.layout);
    test::LogCapture log;
    const TiffMeta meta = meta_of(path);
    // Separated images have four base channels and RGB images three; every case here is one or the
    // other.
    const std::size_t base = c.layout.photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
    ASSERT_EQ(meta.channels.size(), base + c.extra.size());
    for (std::size_t i = 0; i < c.extra.size(); ++i) {
      EXPECT_EQ(meta.channels[base + i], c.extra[i]) << "entry " << base + i;
    }
    // A new `LogCapture` for each case means only this file's messages are searched.
    EXPECT_TRUE(log.contains(c.log_text));
  }
}

TEST(TiffReader, NamesProcessChannelsAndGrayAlpha) {
  test::TempFolder dir;
  TiffLayout named = cmyk(5);
  named.ink_names = ink_list({"C1", "M1", "Y1", "K1", "White"});
  test::write_tiff(dir.file("named.tif"), named);
  const TiffMeta cm = meta_of(dir.file("named.tif"));
  // InkNames set the channel names, while the roles come from the channel positions.
  EXPECT_EQ(cm.channels[0], (ChannelInfo{ChannelRole::Cyan, "C1", 0}));
  EXPECT_EQ(cm.channels[3], (ChannelInfo{ChannelRole::Black, "K1", 3}));
  EXPECT_FALSE(cm.is_rgb);

  TiffLayout gray;
  gray.photometric = PHOTOMETRIC_MINISBLACK;
  gray.samples = 2;
  test::write_tiff(dir.file("gray.tif"), gray);
  const TiffMeta gm = meta_of(dir.file("gray.tif"));
  ASSERT_EQ(gm.channels.size(), 2U);
  EXPECT_EQ(gm.channels[0], (ChannelInfo{ChannelRole::None, "Gray", 0}));
  // A second gray sample with no ExtraSamples tag is taken as inferred alpha.
  EXPECT_EQ(gm.channels[1], (ChannelInfo{ChannelRole::Alpha, "Alpha(inferred)", 1}));
  EXPECT_TRUE(gm.is_gray);
  // `is_rgb` is set for gray as well as for RGB, which separates both from CMYK.
  EXPECT_TRUE(gm.is_rgb);
}

TEST(TiffReader, NormalisesResolution) {
  struct Case {
    std::optional<float> x, y;
    std::optional<std::uint16_t> unit;
    float dpi_x, dpi_y;
  };
  const Case cases[] = {
      {118.11F, 118.11F, std::uint16_t{3}, 300.0F, 300.0F},
      {72.0F, std::nullopt, std::nullopt, 72.0F, 72.0F},
      {std::nullopt, 150.0F, std::uint16_t{2}, 150.0F, 150.0F},
      {std::nullopt, std::nullopt, std::nullopt, 300.0F, 300.0F},
      {300.0F, 150.0F, std::uint16_t{2}, 300.0F, 150.0F},
  };
  test::TempFolder dir;
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    TiffLayout s;
    s.x_resolution = c.x;
    s.y_resolution = c.y;
    s.resolution_unit = c.unit;
    const std::string path = dir.file("r" + std::to_string(n++) + ".tif");
    test::write_tiff(path, s);
    const TiffMeta meta = meta_of(path);
    EXPECT_NEAR(meta.dpi_x, c.dpi_x, 0.01);
    EXPECT_NEAR(meta.dpi_y, c.dpi_y, 0.01);
  }
}

TEST(TiffReader, RejectsUnsupportedLayouts) {
  struct Case {
    const char *label;
    TiffLayout layout;
    const char *message;
  };
  std::vector<Case> cases;
  {
    TiffLayout s;
    s.bits = 16;
    cases.push_back({"16bit", s,
                     "TiffReader: unsupported TIFF bits-per-sample=16. Only 8-bit "
                     "TIFF is supported."});
  }
  {
    TiffLayout s;
    s.planar = PLANARCONFIG_SEPARATE;
    cases.push_back({"planar", s,
                     "TiffReader: unsupported TIFF planar configuration (PLANARCONFIG_SEPARATE). "
                     "Only interleaved PLANARCONFIG_CONTIG is supported."});
  }
  {
    TiffLayout s;
    s.bits = 32;
    s.sample_format = SAMPLEFORMAT_IEEEFP;
    // 32-bit float is refused on its bit depth before its sample format is examined.
    cases.push_back({"float", s, "TiffReader: unsupported TIFF bits-per-sample=32."});
  }
  {
    TiffLayout s;
    s.sample_format = SAMPLEFORMAT_INT;
    cases.push_back({"signed", s,
                     "TiffReader: unsupported TIFF sample format=2. Only unsigned integer 8-bit "
                     "samples are supported."});
  }
  {
    TiffLayout s;
    s.photometric = PHOTOMETRIC_PALETTE;
    s.samples = 1;
    cases.push_back({"palette", s, "TiffReader: unsupported TIFF photometric=3"});
  }
  {
    // 65 is one more than the 64-channel maximum; a 2 x 2 image keeps the file small.
    TiffLayout s = cmyk(65);
    s.width = 2;
    s.height = 2;
    cases.push_back({"65 samples", s,
                     "TiffReader: unsupported TIFF samples-per-pixel=65. Maximum supported "
                     "channel count is 64."});
  }
  test::TempFolder dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.file(std::string(c.label) + ".tif");
    test::write_tiff(path, c.layout);
    TiffReader reader;
    reader.open(path);
    try {
      reader.read_meta();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error &e) {
      // `rfind(message, 0) == 0` checks that the error text begins with the expected message.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0U) << e.what();
    }
  }
}

TEST(TiffReader, OpenAndCallOrderErrors) {
  test::TempFolder dir;
  const std::string junk = dir.write_file("junk.tif", "not a tiff at all");
  TiffReader reader;
  // Calling `read_meta` before `open` is a logic error, not a runtime one.
  EXPECT_THROW(reader.read_meta(), std::logic_error);
  try {
    reader.open(junk);
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), "TiffReader: cannot open '" + junk + "'");
  }
  // `close` after a failed open, and a second `close`, both return without throwing.
  reader.close();
  reader.close();
}

TEST(TiffReader, ReadsRowRangesFromStripsAndTiles) {
  // 37 x 29 with 4 samples: strips of 8 rows give four strips, the last one holding 5 rows, and 16
  // x 16 tiles give 3 x 2 tiles padded at the edges.
  test::TempFolder dir;
  TiffLayout stripped;
  stripped.width = 37;
  stripped.height = 29;
  stripped.samples = 4;
  stripped.rows_per_strip = 8;
  TiffLayout tiled = stripped;
  tiled.rows_per_strip = 0;
  tiled.tile_width = 16;
  tiled.tile_length = 16;
  TiffLayout big = stripped;
  big.bigtiff = true;
  struct Case {
    const char *name;
    TiffLayout layout;
  };
  for (const Case &c :
       {Case{"stripped.tif", stripped}, Case{"tiled.tif", tiled}, Case{"big.tif", big}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    test::write_tiff(path, c.layout);
    TiffReader reader;
    reader.open(path);
    EXPECT_EQ(reader.read_meta().is_bigtiff, c.layout.bigtiff);
    for (const auto &[first, count] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {0, 29}, {10, 10}, {15, 2}, {28, 1}}) {
      EXPECT_EQ(reader.read_rows(first, count), expected_rows(c.layout, first, count))
          << first << "+" << count;
    }
    EXPECT_EQ(reader.read_all(), expected_rows(c.layout, 0, 29));
    // A count of 0 returns an empty result even when the start is past the last row.
    EXPECT_TRUE(reader.read_rows(40, 0).empty());
    // Rows 29 and up do not exist in a 29-row image, whether the range starts there or only runs
    // into it.
    EXPECT_THROW(reader.read_rows(29, 1), std::runtime_error);
    EXPECT_THROW(reader.read_rows(28, 2), std::runtime_error);
  }
}

// Overwrites the first bytes of strip 0 so that its deflate stream is corrupt.
void corrupt_first_strip(const std::string &path) {
  std::uint64_t offset = 0;
  {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // The file offset of strip 0's data; overwriting its first 8 bytes with 0xFF corrupts the
    // start of its deflate stream.
    offset = TIFFGetStrileOffset(tif, 0);
    TIFFClose(tif);
  }
  // Opening for both input and output updates the file in place without truncating it.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  const char garbage[8] = {'\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF'};
  f.write(garbage, sizeof garbage);
}

TEST(TiffReader, PartialReadDecodesOnlyTheStripsItNeeds) {
  test::TempFolder dir;
  TiffLayout s;
  s.width = 16;
  // 32 rows in strips of 8 form four strips; rows 10 to 19 lie in strips 1 and 2, so the damaged
  // strip 0 is never decoded for them.
  s.height = 32;
  s.rows_per_strip = 8;
  s.compression = COMPRESSION_ADOBE_DEFLATE;
  const std::string path = dir.file("deflate.tif");
  test::write_tiff(path, s);
  corrupt_first_strip(path);
  test::LogCapture log;
  TiffReader reader;
  reader.open(path);
  EXPECT_EQ(reader.read_rows(10, 10), expected_rows(s, 10, 10));
  try {
    reader.read_rows(0, 1);
    ADD_FAILURE() << "strip 0 decoded";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), "TiffReader: error reading strip 0");
  }
  // libtiff's own error report reaches the log with a `libtiff: ` prefix.
  EXPECT_TRUE(log.contains("libtiff: "));
  // The reader stays usable after a failed read.
  EXPECT_EQ(reader.read_rows(31, 1), expected_rows(s, 31, 1));
}

// A classic little-endian RGBA TIFF whose one uncompressed strip declares width x height
// pixels but whose file holds only 16 bytes of pixel data.
void write_tiff_without_its_data(const std::string &path, std::uint32_t width,
                                 std::uint32_t height) {
  // "II" marks little-endian, 42 is the TIFF magic number, and the first directory is at offset
  // 24.
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 24, 0, 0, 0};
  bytes.resize(24, 0); // 16 bytes of "pixel data" at offset 8, then the directory
  const auto put16 = [&bytes](std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto put32 = [&put16](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // Tags: width, length, 8 bits, no compression, RGB, strip offset 8, 4 samples, one strip of all
  // rows, 16 bytes of strip data, contiguous planes, and one unassociated-alpha extra sample.
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> shorts_and_longs = {
      {256, width}, {257, height}, {258, 8},  {259, 1}, {262, 2}, {273, 8},
      {277, 4},     {278, height}, {279, 16}, {284, 1}, {338, 2}};
  put16(static_cast<std::uint32_t>(shorts_and_longs.size()));
  for (const auto &[tag, value] : shorts_and_longs) {
    // Width, length, strip offset, rows per strip and byte count are written as LONG (type 4) and
    // the others as SHORT (type 3). Each has a count of 1 and its value in the entry itself, with
    // the low half first, as little-endian needs.
    const bool is_long = tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279;
    put16(tag);
    put16(is_long ? 4 : 3);
    put32(1);
    put32(value);
  }
  // A next-directory offset of 0 ends the chain.
  put32(0);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(TiffReader, HugeDeclaredSizeWithoutDataFailsBeforeItsBufferIsTaken) {
  // 100000 x 100000 RGBA is 40 GB, more than a test machine holds: the reads must fail on the
  // missing strip data before the row buffer is taken.
  test::TempFolder dir;
  const std::string path = dir.file("hollow.tif");
  // 100000 x 100000 x 4 bytes is 4 x 10^10 bytes.
  write_tiff_without_its_data(path, 100000, 100000);
  test::LogCapture log;
  TiffReader reader;
  reader.open(path);
  const TiffMeta meta = reader.read_meta();
  ASSERT_EQ(meta.width, 100000U);
  // Both a read from the first row and a read of only the last row must fail on the missing data.
  for (const std::uint32_t first : {0U, 99999U}) {
    try {
      reader.read_rows(first, 100000 - first);
      ADD_FAILURE() << "rows from " << first << " decoded";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find("TiffReader: error reading strip "), std::string::npos)
          << e.what();
    }
  }
  try {
    ImageLoader::load(path);
    ADD_FAILURE() << "full load succeeded";
  } catch (const std::runtime_error &e) {
    // The loader wraps the reader's error in its own message.
    EXPECT_EQ(std::string(e.what()),
              "ImageLoader: failed to load TIFF '" + path + "': TiffReader: error reading strip 0");
  }
}

TEST(TiffReader, RowBandsOfOneCompressedStripDecodeItOnce) {
  test::TempFolder dir;
  TiffLayout s;
  s.width = 32;
  s.height = 64;
  s.samples = 4;
  // Photometric 5 is separated (CMYK); all 64 rows form a single deflate strip.
  s.photometric = 5;
  s.rows_per_strip = 64;
  s.compression = COMPRESSION_ADOBE_DEFLATE;
  const std::string path = dir.file("one_strip.tif");
  test::write_tiff(path, s);
  TiffReader reader;
  reader.open(path);
  // 8-row bands are read from the bottom up, each needing the same strip; the check at 0 breaks
  // before the unsigned subtraction could wrap.
  for (std::uint32_t first = 56;; first -= 8) {
    ASSERT_EQ(reader.read_rows(first, 8), expected_rows(s, first, 8)) << first;
    if (first == 0) {
      break;
    }
  }
  // One decode for eight reads shows the decoded strip is kept between calls.
  EXPECT_EQ(reader.strips_decoded(), 1U);
}

TEST(TiffReader, RefusesTilesFarLargerThanTheImage) {
  // A 64 x 64 RGB file whose one tile claims 2^31 columns: a buffer sized from the tile
  // would be 2^31 x 64 x 3 bytes.
  test::TempFolder dir;
  const std::string path = dir.file("wide_tile.tif");
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 24, 0, 0, 0};
  bytes.resize(24, 0);
  const auto put16 = [&bytes](std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto put32 = [&put16](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
      {256, 64}, {257, 64},       {258, 8},  {259, 1}, {262, 2}, {277, 3},
      {284, 1},  {322, 1U << 31}, {323, 64}, {324, 8}, {325, 16}};
  put16(static_cast<std::uint32_t>(tags.size()));
  for (const auto &[tag, value] : tags) {
    // The image size and all four tile tags are written as LONG.
    const bool is_long = tag == 256 || tag == 257 || tag >= 322;
    put16(tag);
    put16(is_long ? 4 : 3);
    put32(1);
    put32(value);
  }
  put32(0);
  test::write_bytes(path, bytes);
  test::LogCapture log;
  TiffReader reader;
  reader.open(path);
  // The metadata still reads; the refusal comes when rows are read.
  EXPECT_EQ(reader.read_meta().width, 64U);
  for (const auto &[first, count] : {std::pair{0U, 64U}, std::pair{63U, 1U}}) {
    try {
      reader.read_rows(first, count);
      ADD_FAILURE() << "rows from " << first << " read";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "TiffReader: invalid tile dimensions in TIFF");
    }
  }
}

TEST(TiffReader, InvertsOnlyTheGraySampleOfMinIsWhite) {
  test::TempFolder dir;
  TiffLayout s;
  s.width = 2;
  s.height = 1;
  s.samples = 2;
  s.photometric = PHOTOMETRIC_MINISWHITE;
  s.extra_samples = std::vector<std::uint16_t>{2};
  // Gray, then unassociated alpha for each of the two pixels.
  s.pixels = {0, 0, 200, 77};
  const std::string path = dir.file("miw.tif");
  test::write_tiff(path, s);
  TiffReader reader;
  reader.open(path);
  EXPECT_EQ(reader.read_meta().channels[0].name, "Gray(min-is-white)");
  // The gray samples are inverted (0 to 255, 200 to 55) while alpha stays 0 and 77.
  EXPECT_EQ(reader.read_all(), (std::vector<std::uint8_t>{255, 0, 55, 77}));
}

// Associated alpha means colours stored premultiplied; they read back as the same picture stored
// with unassociated alpha (within rounding), whatever the photometric, and alpha 0 is no fault.
TEST(TiffReader, UnpremultipliesAssociatedAlpha) {
  test::TempFolder dir;
  struct Case {
    const char *label;
    std::uint16_t photometric;
    std::uint16_t colours;
    std::vector<std::uint8_t> straight; // unassociated pixels, alpha last
  };
  const Case cases[] = {
      {"rgb",
       PHOTOMETRIC_RGB,
       3,
       {255, 0, 0, 128, 10, 200, 99, 255, 77, 66, 55, 0, 40, 80, 120, 200}},
      {"gray", PHOTOMETRIC_MINISBLACK, 1, {255, 128, 200, 255, 77, 0, 100, 200}},
      {"cmyk", PHOTOMETRIC_SEPARATED, 4, {0, 255, 255, 0, 128, 10,  20,  30, 40, 255,
                                          9, 9,   9,   9, 0,   255, 128, 64, 32, 130}},
  };
  for (const Case &c : cases) {
    // Each pixel holds its colour samples followed by one alpha sample.
    const std::size_t step = c.colours + 1U;
    std::vector<std::uint8_t> stored = c.straight;
    for (std::size_t i = 0; i < stored.size(); i += step) {
      for (std::size_t k = 0; k < c.colours; ++k) {
        // Premultiplied and rounded: 255 at alpha 128 gives (32640 + 127) / 255 = 128. The alpha
        // sample itself is never rewritten, so it can be read here.
        stored[i + k] =
            static_cast<std::uint8_t>((c.straight[i + k] * stored[i + c.colours] + 127) / 255);
      }
    }
    // Writes a one-row file whose only extra sample has the given type, then reads that row back.
    const auto write = [&](const std::string &name, std::uint16_t type,
                           const std::vector<std::uint8_t> &pixels) {
      TiffLayout s;
      s.width = static_cast<std::uint32_t>(pixels.size() / step);
      s.height = 1;
      s.samples = static_cast<std::uint16_t>(step);
      s.photometric = c.photometric;
      s.extra_samples = std::vector<std::uint16_t>{type};
      s.pixels = pixels;
      const std::string path = dir.file(std::string(c.label) + name);
      test::write_tiff(path, s);
      TiffReader reader;
      reader.open(path);
      return reader.read_rows(0, 1);
    };
    const std::vector<std::uint8_t> associated =
        write("_assoc.tif", EXTRASAMPLE_ASSOCALPHA, stored);
    const std::vector<std::uint8_t> unassociated =
        write("_unassoc.tif", EXTRASAMPLE_UNASSALPHA, c.straight);
    ASSERT_EQ(associated.size(), unassociated.size()) << c.label;
    for (std::size_t i = 0; i < associated.size(); ++i) {
      // The index of the alpha sample in the pixel that holds sample i.
      const bool invisible = unassociated[i - i % step + c.colours] == 0;
      if (invisible) {
        // At alpha 0 the associated read returns the stored zeros unchanged rather than dividing
        // by zero.
        EXPECT_EQ(associated[i], i % step == c.colours ? 0 : stored[i])
            << c.label << " sample " << i;
      } else {
        // Premultiplying and then unpremultiplying may be off by one after rounding.
        EXPECT_NEAR(associated[i], unassociated[i], 1) << c.label << " sample " << i;
      }
    }
  }
}

TEST(TiffReader, LogsMetaLineAfterClassification) {
  test::TempFolder dir;
  TiffLayout s = cmyk(5);
  s.x_resolution = 300.0F;
  // Only x resolution and the inch unit are set, so the raw y value reads as 0 and y takes x's 300
  // dpi.
  s.resolution_unit = std::uint16_t{2};
  test::write_tiff(dir.file("m.tif"), s);
  test::LogCapture log;
  meta_of(dir.file("m.tif"));
  const auto messages = log.messages();
  ASSERT_FALSE(messages.empty());
  // The meta line must be the last message, after the channel classification lines.
  EXPECT_EQ(messages.back(),
            "TIFF meta: 4x4 spp=5 bps=8 res_raw=300x0 unit=inch dpi_norm=300x300 [TIFF]");
}

} // namespace
} // namespace pelmo
