/*
 * Builds PNG files byte by byte, so filter types, IDAT splits and damage are chosen exactly, then
 * checks that the fast decoder's output matches the reference decoder's. HandPng describes a file.
 * pixels_of, filtered_rows and build turn it into bytes, and rgba_of gives the RGBA rows a correct
 * decode must return. decode reads a file through open_codec_reader in bands and captures rows,
 * error text and error kind in an Outcome. decode_fast fills an Outcome for each inflation
 * strategy in kInflations. The first test compares valid files; the second compares damaged rows,
 * streams and chunk layouts, where even the rows handed out before a failure must agree.
 */
#include "image/fixtures.h"
#include "platform/codec_reader.h"
#include "platform/png_fast_decode.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace pelmo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A PNG written by hand, so filters, IDAT layout and faults are the test's choice.
struct HandPng {
  std::uint32_t width = 5;
  std::uint32_t height = 6;
  int channels = 3;
  // Must not be empty, since filtered_rows takes the row index modulo its size; values are the PNG
  // filter types 0 to 4.
  std::vector<int> filters = {0}; // per row, repeating
  // Sizes of the IDAT chunks the stream is cut into; the last one takes the rest. A 0 is an
  // empty IDAT.
  std::vector<std::size_t> idat_sizes = {};
  bool colour_chunks = false; // gAMA and sRGB before the image data
  // zlib compression level passed to compress2; 0 makes zlib write stored blocks only.
  int level = 6;
  // Faults, applied to the filtered rows or the finished stream.
  std::function<void(Bytes &)> edit_rows = nullptr;
  std::function<void(Bytes &)> edit_stream = nullptr;
};

// Appends v big-endian, as PNG stores its integers: 0x01020304 becomes 01 02 03 04.
void put32(Bytes &out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> s));
  }
}

void put_chunk(Bytes &out, const char *type, const Bytes &data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers type and data but not the length, so its start is taken after the length is
  // written.
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out,
        static_cast<std::uint32_t>(crc32(0L, out.data() + at, static_cast<uInt>(out.size() - at))));
}

// Smooth with noise, so every predictor has nonzero neighbours to work from.
Bytes pixels_of(const HandPng &p) {
  // Rows are tightly packed, width*channels bytes each, 8 bits per sample.
  Bytes px(std::size_t{p.width} * p.height * static_cast<std::size_t>(p.channels));
  std::uint32_t noise = 99;
  for (std::size_t i = 0; i < px.size(); ++i) {
    noise = noise * 1103515245U + 12345U;
    // The linear term rises slowly along the buffer and noise >> 27 adds 0 to 31 on top, wrapping
    // at 256; for i = 10 that is 14 plus the noise.
    px[i] = static_cast<std::uint8_t>(i * 7 / 5 + (noise >> 27));
  }
  return px;
}

// a is the left byte, b the one above, c the one above-left; ties choose a, then b. For a=10,
// b=20, c=15: pa=5, pb=5, pc=15, so a is returned.
int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

Bytes filtered_rows(const HandPng &p, const Bytes &px) {
  const std::size_t row = std::size_t{p.width} * static_cast<std::size_t>(p.channels);
  // With 8-bit samples a pixel is channels bytes, which is the distance back to the left
  // neighbour.
  const auto bpp = static_cast<std::size_t>(p.channels);
  // Row 0 has no row above, so its above and above-left neighbours read as zero.
  const Bytes zeros(row, 0);
  Bytes out;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const int filter = p.filters[y % p.filters.size()];
    const std::uint8_t *cur = px.data() + y * row;
    const std::uint8_t *up = y == 0 ? zeros.data() : cur - row;
    // Each row starts with its filter type byte, so the output is height*(row+1) bytes.
    out.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < row; ++i) {
      // Bytes in the first pixel of a row have no left neighbour and use zero, as the PNG filters
      // define.
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = up[i];
      const int c = i >= bpp ? up[i - bpp] : 0;
      const int pred = filter == 1   ? a
                       : filter == 2 ? b
                       : filter == 3 ? (a + b) / 2
                       : filter == 4 ? paeth(a, b, c)
                                     : 0;
      // The subtraction wraps modulo 256 through the cast; the decoder reverses it by adding the
      // same prediction.
      out.push_back(static_cast<std::uint8_t>(cur[i] - pred));
    }
  }
  return out;
}

Bytes build(const HandPng &p) {
  Bytes rows = filtered_rows(p, pixels_of(p));
  if (p.edit_rows) {
    p.edit_rows(rows);
  }
  // compressBound gives room for the worst case; compress2 then sets size to the real length and
  // the buffer is trimmed to it.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  Bytes stream(size);
  // EXPECT rather than ASSERT, since build returns a value; a failure is recorded and the test
  // goes on.
  EXPECT_EQ(compress2(stream.data(), &size, rows.data(), static_cast<uLong>(rows.size()), p.level),
            Z_OK);
  stream.resize(size);
  // Stream edits come after compression, so they damage the zlib header, data or checksum rather
  // than the pixels.
  if (p.edit_stream) {
    p.edit_stream(stream);
  }
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, p.width);
  put32(ihdr, p.height);
  // Bit depth 8, colour type 2 (RGB) for three channels and 6 (RGBA) otherwise, then compression,
  // filter and interlace method 0.
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(p.channels == 3 ? 2 : 6), 0, 0, 0});
  put_chunk(out, "IHDR", ihdr);
  if (p.colour_chunks) {
    Bytes gama;
    put32(gama, 45455);
    put_chunk(out, "gAMA", gama);
    put_chunk(out, "sRGB", {0});
  }
  std::size_t at = 0;
  for (const std::size_t n : p.idat_sizes) {
    // take is clamped to what remains, so sizes past the end give empty IDATs; with {1 << 20} a
    // small stream goes whole into the first chunk and the final one is empty.
    const std::size_t take = std::min(n, stream.size() - at);
    put_chunk(out, "IDAT",
              Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + take)));
    at += take;
  }
  // The final IDAT takes whatever is left, which may be nothing.
  put_chunk(out, "IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end()));
  put_chunk(out, "IEND", {});
  return out;
}

Bytes rgba_of(const HandPng &p) {
  const Bytes px = pixels_of(p);
  Bytes out;
  // RGB is copied and alpha is filled with 255 when the image has none, so (r, g, b) becomes (r,
  // g, b, 255).
  for (std::size_t i = 0; i < px.size(); i += static_cast<std::size_t>(p.channels)) {
    out.insert(out.end(), px.begin() + static_cast<std::ptrdiff_t>(i),
               px.begin() + static_cast<std::ptrdiff_t>(i + 3));
    out.push_back(p.channels == 4 ? px[i + 3] : 0xFF);
  }
  return out;
}

// Everything a caller sees: rows read in bands of `band` until the end or the first error.
struct Outcome {
  // All rows read before the end or the error, so a failing decode also records how far it got.
  Bytes rows;
  std::string error;
  // The CodecError kind as an int, left at -1 when nothing was thrown.
  int kind = -1;
  // Defaulted equality compares rows, message and kind together, so a fast decode must fail at the
  // same point and with the same text as the reference.
  bool operator==(const Outcome &) const = default;
};

Outcome decode(const std::string &path, const PngDecodeOptions &png, std::uint32_t band) {
  Outcome out;
  try {
    auto reader = open_codec_reader(path, CodecReaderOptions{png});
    // Rows come back as 4 bytes per pixel whatever the file's channel count.
    const std::size_t stride = std::size_t{reader->output_width()} * 4;
    for (std::uint32_t y = 0; y < reader->output_height(); y += band) {
      // The last band is shortened to fit: height 6 in bands of 4 reads 4 rows, then 2.
      const std::uint32_t n = std::min(band, reader->output_height() - y);
      Bytes rows(stride * n);
      reader->read_rows(y, n, rows);
      out.rows.insert(out.rows.end(), rows.begin(), rows.end());
    }
  } catch (const CodecError &e) {
    out.error = e.what();
    out.kind = static_cast<int>(e.kind());
  }
  return out;
}

Outcome decode(const std::string &path, bool fast, std::uint32_t band) {
  PngDecodeOptions png;
  // fast=false gives the reference decode the tests compare against.
  png.fast = fast;
  return decode(path, png, band);
}

struct PngCase {
  const char *name;
  HandPng png;
};

// The fast decoder inflates images up to a cap in one piece and larger ones block by block;
// every case goes through both, and the one-piece way also with its rows unfiltered up front by
// one or several threads in small segments, so rows are many segments long.
struct Inflation {
  const char *name;
  // 0 sends every image through block-by-block inflation; with kPngWholeInflateCap every image
  // here is expected to inflate in one piece.
  std::uint64_t cap;
  unsigned threads = 0; // the decoder's own choice
  // The segments of 24 and 12 bytes used below are shorter than most test rows, so one row spans
  // several of them.
  std::size_t segment = kPngUnfilterSegment;
};
constexpr Inflation kInflations[] = {{"whole", kPngWholeInflateCap},
                                     {"blocks", 0},
                                     {"whole, 1 unfiltering thread", kPngWholeInflateCap, 1, 24},
                                     {"whole, 3 unfiltering threads", kPngWholeInflateCap, 3, 12}};

Outcome decode_fast(const std::string &path, const Inflation &inflation, std::uint32_t band,
                    PngDecodeCounts *counts = nullptr) {
  PngDecodeOptions png;
  png.whole_inflate_cap = inflation.cap;
  png.unfilter_threads = inflation.threads;
  png.unfilter_segment = inflation.segment;
  // Optional; when given, the decoder records in it which paths it took.
  png.counts = counts;
  return decode(path, png, band);
}

TEST(PngFastDecode, GivesLibpngBytesForEveryFilterAndIdatLayout) {
  test::TempFolder dir;
  std::vector<PngCase> cases;
  for (const int channels : {3, 4}) {
    // Width 1 leaves every byte without a left neighbour, so Sub, Average and Paeth lean on zeros.
    for (const std::uint32_t width : {1U, 2U, 3U, 5U, 17U}) {
      for (int filter = 0; filter <= 4; ++filter) {
        cases.push_back(
            {"one filter", {.width = width, .channels = channels, .filters = {filter}}});
      }
      cases.push_back({"mixed filters",
                       {.width = width,
                        .height = 11,
                        .channels = channels,
                        .filters = {4, 0, 3, 1, 2, 4, 4, 3}}});
    }
    cases.push_back({"many IDATs with empty ones",
                     {.width = 9,
                      .height = 9,
                      .channels = channels,
                      .filters = {4, 1, 3},
                      .idat_sizes = {0, 1, 2, 0, 0, 7, 1, 0, 30}}});
    // 200 one-byte IDATs, so every stream byte sits in its own chunk until they run out and the
    // final IDAT takes the rest.
    cases.push_back({"one-byte IDATs",
                     {.width = 4,
                      .height = 4,
                      .channels = channels,
                      .filters = {2, 4},
                      .idat_sizes = std::vector<std::size_t>(200, 1)}});
    cases.push_back({"gamma and sRGB chunks",
                     {.width = 6, .channels = channels, .filters = {4}, .colour_chunks = true}});
    // Level 0 makes zlib emit stored blocks, which the inflater copies rather than decodes.
    cases.push_back(
        {"stored blocks",
         {.width = 7, .channels = channels, .filters = {1, 4}, .idat_sizes = {50}, .level = 0}});
    cases.push_back({"an empty IDAT after the stream",
                     {.width = 8, .channels = channels, .filters = {2}, .idat_sizes = {1 << 20}}});
    // Rows cross the decoder's blocks.
    cases.push_back({"large",
                     {.width = 1000,
                      .height = 800,
                      .channels = channels,
                      .filters = {4, 4, 1, 2, 3, 0},
                      .idat_sizes = {8192, 8192}}});
  }
  for (const PngCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " channels " + std::to_string(c.png.channels) + " width " +
                 std::to_string(c.png.width));
    // Every case rewrites the same file.
    const std::string path = dir.file("c.png");
    test::write_bytes(path, build(c.png));
    // The reference decode must itself succeed and equal rgba_of before the fast paths are held to
    // it.
    const Outcome libpng = decode(path, false, 4);
    EXPECT_EQ(libpng.error, "");
    EXPECT_TRUE(libpng.rows == rgba_of(c.png));
    for (const Inflation &inflation : kInflations) {
      SCOPED_TRACE(inflation.name);
      PngDecodeCounts counts;
      EXPECT_TRUE(decode_fast(path, inflation, 4, &counts) == libpng);
      // Each fast decode must take the fast path exactly once, and inflate whole only when the cap
      // is nonzero.
      EXPECT_EQ(counts.fast_decoded, 1u);
      EXPECT_EQ(counts.whole_inflated, inflation.cap != 0 ? 1u : 0u);
    }
  }
}

TEST(PngFastDecode, BrokenFilesFailOrPassAsWithLibpng) {
  test::TempFolder dir;
  // Same rows and error under both inflations, whatever the bands the caller reads in.
  auto expect_as_libpng = [](const std::string &path) {
    // Bands of 1, 7 and 300 rows: 300 reads the whole 300-row image in one call, while 1 and 7
    // make faults land between or inside a caller's reads.
    for (const std::uint32_t band : {1U, 7U, 300U}) {
      const Outcome libpng = decode(path, false, band);
      for (const Inflation &inflation : kInflations) {
        EXPECT_TRUE(decode_fast(path, inflation, band) == libpng)
            << inflation.name << " band " << band;
      }
    }
  };
  // Several of the decoder's blocks, so some faults come after rows have been handed out.
  constexpr std::size_t kStride = 1000 * 3 + 1;
  // Three 200000-byte IDATs plus the final one that takes the rest always make four IDAT chunks,
  // which the CRC scan below relies on.
  const HandPng base{.width = 1000,
                     .height = 300,
                     .channels = 3,
                     .filters = {4, 1, 3, 2, 4, 0},
                     .idat_sizes = {200000, 200000, 200000}};
  // Copies base so each case changes only the fault it names.
  auto with = [&](auto edit) {
    HandPng p = base;
    edit(p);
    return p;
  };
  // Indexes count in filtered rows of kStride bytes, each starting with its filter type, so
  // r[kStride * 200] is row 200's filter byte; 5 and 0x80 lie outside the types 0 to 4. Resizing
  // to kStride * 200 keeps 200 of the 300 rows.
  const std::vector<PngCase> cases = {
      {"bad filter type",
       with([](HandPng &p) { p.edit_rows = [](Bytes &r) { r[kStride * 200] = 5; }; })},
      {"bad filter type in row 1",
       with([](HandPng &p) { p.edit_rows = [](Bytes &r) { r[kStride] = 0x80; }; })},
      {"bad filter type in the last row",
       with([](HandPng &p) { p.edit_rows = [](Bytes &r) { r[kStride * 299] = 5; }; })},
      {"too few rows",
       with([](HandPng &p) { p.edit_rows = [](Bytes &r) { r.resize(kStride * 200); }; })},
      {"part of a row missing",
       with([](HandPng &p) { p.edit_rows = [](Bytes &r) { r.pop_back(); }; })},
      {"an extra row", with([](HandPng &p) {
         p.edit_rows = [](Bytes &r) {
           // Appends a copy of row 0, filter byte included.
           r.insert(r.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(kStride));
         };
       })},
      {"one extra byte", with([](HandPng &p) { p.edit_rows = [](Bytes &r) { r.push_back(0); }; })},
      {"corrupt deflate data",
       with([](HandPng &p) { p.edit_stream = [](Bytes &s) { s[s.size() / 2] ^= 0x55; }; })},
      {"bad checksum", with([](HandPng &p) { p.edit_stream = [](Bytes &s) { s.back() ^= 1; }; })},
      {"no checksum",
       with([](HandPng &p) { p.edit_stream = [](Bytes &s) { s.resize(s.size() - 4); }; })},
      {"data after the stream", with([](HandPng &p) {
         // Bytes after the Adler-32 trailer, which land in the final IDAT.
         p.edit_stream = [](Bytes &s) { s.insert(s.end(), {1, 2, 3}); };
       })},
      {"small zlib window", with([](HandPng &p) {
         p.edit_stream = [](Bytes &s) {
           s[0] = 0x58; // 8 KiB window, with the header's check bits redone
           // Keeps the level and dictionary bits of FLG and recomputes its five check bits so that
           // CMF*256 + FLG is a multiple of 31, as zlib requires; only the window size changes.
           const int level_bits = s[1] & 0xE0;
           s[1] =
               static_cast<std::uint8_t>(level_bits + (31 - (0x58 * 256 + level_bits) % 31) % 31);
         };
       })},
  };
  for (const PngCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("b.png");
    test::write_bytes(path, build(c.png));
    expect_as_libpng(path);
  }
  // Faults in the file around the stream: a damaged CRC in each IDAT in turn, cuts, and
  // chunks among or after the IDATs.
  const Bytes good = build(base);
  std::vector<std::size_t> crc_at;
  // Walks chunks after the 8-byte signature; each has 4 bytes of length, 4 of type, the data and a
  // 4-byte CRC, hence the step of 12 + length.
  for (std::size_t at = 8; at + 12 <= good.size();) {
    const std::size_t length = (std::size_t{good[at]} << 24) | (std::size_t{good[at + 1]} << 16) |
                               (std::size_t{good[at + 2]} << 8) | good[at + 3];
    if (std::string(good.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    good.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "IDAT") {
      // Offset of this IDAT's CRC, right after its data.
      crc_at.push_back(at + 8 + length);
    }
    at += 12 + length;
  }
  ASSERT_EQ(crc_at.size(), 4U);
  std::vector<Bytes> broken;
  for (const std::size_t at : crc_at) {
    Bytes b = good;
    // Flips one bit in the third CRC byte and leaves the data intact.
    b[at + 2] ^= 0x10;
    broken.push_back(b);
  }
  for (const std::size_t cut :
       {crc_at[0] - 100, crc_at[1] - 5000, crc_at[2] + 2, crc_at[3] - 1, crc_at[3] + 4}) {
    broken.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  auto with_chunk = [&](std::size_t at, const char *type, const Bytes &data) {
    Bytes chunk;
    put_chunk(chunk, type, data);
    Bytes b = good;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return b;
  };
  // A tEXt chunk between the second and third IDATs.
  broken.push_back(with_chunk(crc_at[1] + 4, "tEXt", {'a', 0, 'b'}));
  // One more IDAT after the last one and before IEND, carrying bytes past the finished stream.
  broken.push_back(with_chunk(crc_at[3] + 4, "IDAT", {1, 2, 3}));
  for (std::size_t i = 0; i < broken.size(); ++i) {
    SCOPED_TRACE("file fault " + std::to_string(i));
    const std::string path = dir.file("f.png");
    test::write_bytes(path, broken[i]);
    expect_as_libpng(path);
  }
}

} // namespace
} // namespace pelmo
