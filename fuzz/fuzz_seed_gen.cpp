// Writes a small seed corpus:
//   fuzz_seed_gen <tiff|png|bmp|jpeg|webp|pdf_spot_white|zip> <folder>
// Each corpus holds valid files and the hostile classes found before (small files declaring huge
// sizes).
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "image/fixtures.h"
#include "image/tiff_fixtures.h"
#include "platform/codec_png_writer.h"
#include "support/pdf_writer.h"
#include "test_zip_writer.h"

namespace {

// Deterministic filler bytes: for i = 7 the value is 7 * 37 + 1 = 260, which wraps to 4.
std::vector<std::uint8_t> pattern(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  }
  return out;
}

// One TIFF to write. samples counts every channel, extra ones included; extra holds the
// ExtraSamples values, and inks holds a NUL-separated ink name list.
struct TiffSeed {
  const char *name;
  std::uint16_t photometric;
  std::uint16_t samples;
  std::uint16_t compression;
  std::uint32_t tile; // 0: stripped
  std::vector<std::uint16_t> extra;
  std::string inks;
};

// Writes a 24 x 20 image with 8 bits per sample in contiguous planes, as strips or as square
// tiles, and returns false when the file cannot be opened or a write fails.
bool write_tiff_seed(const std::filesystem::path &path, const TiffSeed &seed) {
  const std::uint32_t w = 24;
  const std::uint32_t h = 20;
  TIFF *tif = TIFFOpen(path.string().c_str(), "w");
  if (tif == nullptr) {
    return false;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, seed.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, seed.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, seed.compression);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 118.11);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
  if (!seed.extra.empty()) {
    // The count goes in as a 16-bit value, as the tag's variadic call reads it.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(seed.extra.size()),
                 seed.extra.data());
  }
  if (!seed.inks.empty()) {
    // The count is the full length of the list, its NUL separators included: 18 for the CMYK and
    // Underbase list.
    TIFFSetField(tif, TIFFTAG_INKNAMES, static_cast<std::uint16_t>(seed.inks.size()),
                 seed.inks.c_str());
  }
  // Bytes per row: with 5 samples this is 120, and the whole image is 2400.
  const std::size_t row = static_cast<std::size_t>(w) * seed.samples;
  const std::vector<std::uint8_t> pixels = pattern(row * h);
  bool ok = true;
  if (seed.tile != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, seed.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, seed.tile);
    // With tile 16, x takes 0 and 16 and y takes 0 and 16, so four tiles cover 24 x 20, and the
    // right and bottom ones reach past the image; the tile buffer holds the zeros it was created
    // with.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(seed.tile) * seed.tile * seed.samples);
    for (std::uint32_t y = 0; y < h && ok; y += seed.tile) {
      for (std::uint32_t x = 0; x < w && ok; x += seed.tile) {
        ok = TIFFWriteTile(tif, tile.data(), x, y, 0, 0) >= 0;
      }
    }
  } else {
    // Six rows per strip split the 20 rows into strips of 6, 6, 6 and 2.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 6U);
    for (std::uint32_t y = 0; y < h && ok; ++y) {
      // Each row is copied out of the const pattern because TIFFWriteScanline takes a writable
      // buffer.
      std::vector<std::uint8_t> line(pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                                     pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
      ok = TIFFWriteScanline(tif, line.data(), y, 0) >= 0;
    }
  }
  // The handle is closed on failure too, so a failed write leaves no open file.
  TIFFClose(tif);
  return ok;
}

// True only when the stream opened and took every byte.
bool write_seed(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A 64 x 64 RGB TIFF whose one tile claims 2^31 columns.
std::vector<std::uint8_t> wide_tile_tiff() {
  // A little-endian header whose first directory sits at offset 24; padding to 24 zero-fills bytes
  // 8 to 23, which the tile offset and byte count below point into.
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 24, 0, 0, 0};
  bytes.resize(24, 0);
  // Appends the low 16 bits, low byte first, as the II byte order requires.
  const auto put16 = [&bytes](std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto put32 = [&put16](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // Entries in the ascending tag order TIFF requires: width and length 64, 8 bits, no compression,
  // RGB, 3 samples, contiguous planes, tile width 2^31, tile length 64, and one tile at offset 8
  // with 16 bytes.
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
      {256, 64}, {257, 64},       {258, 8},  {259, 1}, {262, 2}, {277, 3},
      {284, 1},  {322, 1U << 31}, {323, 64}, {324, 8}, {325, 16}};
  put16(static_cast<std::uint32_t>(tags.size()));
  for (const auto &[tag, value] : tags) {
    put16(tag);
    // Width, length and the tile tags are written as LONG and the rest as SHORT, each with a count
    // of 1; a SHORT value stays in the low two bytes of the value field, so put32 serves both.
    put16(tag == 256 || tag == 257 || tag >= 322 ? 4 : 3);
    put32(1);
    put32(value);
  }
  // Next-directory offset 0 ends the chain; the 11 entries make a directory of 2 + 132 + 4 = 138
  // bytes, and the file is 162 bytes long.
  put32(0);
  return bytes;
}

// Valid files of the codec formats and their hostile classes; false when one is not written.
bool write_codec_seeds(const std::string &format, const std::filesystem::path &dir) {
  namespace t = pelmo::test;
  // Both patterns are 21 x 13, an odd width, one with varying alpha and one opaque.
  const auto rgba = t::rgba_pattern(21, 13, true);
  const auto opaque = t::rgba_pattern(21, 13, false);
  // A scratch file for the hostile generators, removed at the end whichever format ran.
  const std::string scratch = (dir / "scratch.tmp").string();
  bool ok = true;
  // Every palette seed draws on the same 5-entry pattern, at 8 and 4 bits, with the 8-bit one also
  // run-length coded.
  if (format == "bmp") {
    const auto palette = t::palette_pattern(21, 13, 5);
    ok = write_seed(dir / "rgb24.bmp", t::bmp_bytes(21, 13, opaque)) &&
         write_seed(dir / "pal8.bmp", t::bmp_bytes(21, 13, palette, {.bpp = 8})) &&
         write_seed(dir / "pal4.bmp", t::bmp_bytes(21, 13, palette, {.bpp = 4})) &&
         write_seed(dir / "rle8.bmp", t::bmp_bytes(21, 13, palette, {.bpp = 8, .rle8 = true})) &&
         write_seed(dir / "rgba32.bmp",
                    t::bmp_bytes(21, 13, rgba, {.bpp = 32, .bitfields = true})) &&
         write_seed(dir / "hostile_rle8.bmp", t::hostile_rle_bmp(4000));
  } else if (format == "jpeg") {
    // Density unit 1 is dots per inch in JFIF, so this seed declares 300 dpi.
    t::write_jpeg((dir / "baseline.jpg").string(), 21, 13, opaque,
                  {.density_unit = 1, .x_density = 300, .y_density = 300});
    t::write_jpeg((dir / "progressive.jpg").string(), 21, 13, opaque, {.progressive = true});
    t::write_jpeg((dir / "cmyk.jpg").string(), 21, 13, opaque, {.cmyk = true});
    // The last hostile file declares 65500, close to the 65535 that a JPEG size field can hold.
    ok = write_seed(dir / "hostile_baseline.jpg", t::hostile_jpeg(scratch, false, 4000)) &&
         write_seed(dir / "hostile_progressive.jpg", t::hostile_jpeg(scratch, true, 4000)) &&
         write_seed(dir / "hostile_65500.jpg", t::hostile_jpeg(scratch, false, 65500));
  } else if (format == "webp") {
    t::write_webp((dir / "lossless.webp").string(), 21, 13, rgba);
    t::write_webp((dir / "lossy.webp").string(), 21, 13, opaque, {.lossless = false});
    t::write_webp((dir / "exif.webp").string(), 21, 13, opaque, {.exif_dpi = 300.0});
    ok = write_seed(dir / "hostile_lossless.webp", t::hostile_webp(scratch, 4000));
  }
  std::error_code ec;
  // The error_code form returns quietly when the scratch file was never made, as for bmp.
  std::filesystem::remove(scratch, ec);
  return ok;
}

} // namespace

// Pages that reach every pass of the spot-white extraction: vector fills and strokes in
// Separation and DeviceN white, Indexed and soft-masked images, inherited attributes, a crop box
// and rotation, Flate streams.
int write_pdf_seeds(const std::filesystem::path &dir) {
  using pelmo::test::PdfWriter;
  // A White separation whose alternate tint function maps every tint to 0 0 0 0 in DeviceCMYK.
  const std::string white = "[/Separation /White /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                            "/C0 [0 0 0 0] /C1 [0 0 0 0] /N 1 >>]";
  // Built first as name and bytes, then written together at the end.
  std::vector<std::pair<std::string, std::string>> seeds;
  {
    PdfWriter w;
    // A white fill, then a white stroke at tint 0.5 under a scaled matrix, then a red RGB fill
    // that carries no white.
    w.add_page("/MediaBox [0 0 100 100] /Resources << /ColorSpace << /CsW " + white + " >> >>",
               "/CsW cs 1 scn 0 0 10 10 re f q 2 0 0 2 10 10 cm /CsW CS 0.5 SCN 3 w 0 0 m 20 5 l "
               "20 20 l h S Q 1 0 0 rg 50 50 20 20 re f");
    seeds.emplace_back("vector.pdf", w.bytes());
  }
  {
    PdfWriter w;
    // Root attributes the pages inherit: a media box and a DeviceN colour space of Cyan and White
    // whose tint transform is object 1.
    w.set_root_attributes("/MediaBox [0 0 200 100] /Resources << /ColorSpace << /DN [/DeviceN "
                          "[/Cyan /White] /DeviceCMYK 1 0 R] >> >>");
    w.add_page("/CropBox [20 0 180 90] /Rotate 90", "/DN cs 0 1 scn 30 10 50 40 re f*", true);
    // The second page has no attributes of its own, so it takes all of them from the root.
    w.add_page("", "/DN cs 1 0 scn 0 0 5 5 re f");
    seeds.emplace_back("devicen_tree.pdf", w.bytes());
  }
  {
    PdfWriter w;
    const int palette = w.add_stream("", "\x00\x80\xFF", false);
    const int smask = w.add_stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8",
                                   "\x10\x20\x30\x40", true);
    // An Indexed space over White with highest index 2, matching the 3-byte lookup, and a soft
    // mask; the samples are built with an explicit length because they begin with a NUL.
    const int indexed = w.add_stream(
        "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/Indexed " + white +
            " 2 " + PdfWriter::ref(palette) + "] /SMask " + PdfWriter::ref(smask),
        std::string("\x00\x01\x02\x01", 4), true);
    const int predicted = w.add_stream("/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                       "/ColorSpace /CsW /DecodeParms << /Predictor 2 >>",
                                       "\x40\x10");
    // Im0 is drawn 50 x 50 at the origin and Im1 20 x 10 at 60, 60.
    w.add_page("/MediaBox [0 0 100 100] /Resources << /ColorSpace << /CsW " + white +
                   " >> /XObject << /Im0 " + PdfWriter::ref(indexed) + " /Im1 " +
                   PdfWriter::ref(predicted) + " >> >>",
               "q 50 0 0 50 0 0 cm /Im0 Do Q q 20 0 0 10 60 60 cm /Im1 Do Q");
    seeds.emplace_back("images.pdf", w.bytes());
  }
  {
    // White under overprint and as a knockout, in a form, an inline image and text.
    PdfWriter w;
    // The form carries its own resources with the white space.
    const int form = w.add_stream("/Subtype /Form /BBox [0 0 50 50] /Resources << /ColorSpace << "
                                  "/CsW " +
                                      white + " >> >>",
                                  "/CsW cs 1 scn 0 0 5 5 re f");
    // Op turns both overprint flags on and Ko turns stroke overprint off.
    w.add_page("/MediaBox [0 0 100 100] /Resources << /ColorSpace << /CsW " + white +
                   " >> /ExtGState << /Op << /OP true /op true >> /Ko << /OP false >> >> "
                   "/XObject << /Fm0 " +
                   PdfWriter::ref(form) + " >> >>",
               "q /Op gs /CsW cs 1 scn 0 0 10 10 re f /CsW CS 1 SCN 0 0 m 9 9 l B Q "
               "/Ko gs /CsW cs 0.5 scn 20 20 10 10 re f* BT 3 Tr (w) Tj [(x)] TJ ET /Fm0 Do "
               "BI /W 1 /H 1 /CS /CsW /BPC 8 ID \xff EI 1 0 0 rg 50 50 20 20 re b*");
    seeds.emplace_back("overprint.pdf", w.bytes());
  }
  {
    // Inline images read by their length, under each filter whose end can be told, and a
    // content stream longer than its /Length.
    PdfWriter w;
    // The first inline image needs 16 bytes, and 0 EI /CsW cs 1 0 is exactly 16, so only a reader
    // that counts by length skips the EI inside the data; the last one is a 1-bit mask of 8 x 1,
    // so it takes one byte.
    const std::string content =
        "q /CsW cs 1 scn 0 0 10 10 re f BI /W 16 /H 1 /BPC 8 /CS /G ID 0 EI /CsW cs 1 0 EI "
        "BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID 45 49> EI BI /W 2 /H 1 /BPC 8 /CS /G /F /RL ID "
        "\x01EI\x80 EI BI /W 8 /H 1 /IM true ID \xff EI Q 1 0 0 rg 0 0 5 5 re f";
    const int page = w.add_page(
        "/MediaBox [0 0 100 100] /Resources << /ColorSpace << /CsW " + white + " >> >>", content);
    // Object page - 1 is rewritten with a /Length of 30, while its stream still holds the whole
    // content.
    w.set(page - 1, "<< /Length 30 >>\nstream\n" + content + "\nendstream");
    seeds.emplace_back("inline_images.pdf", w.bytes());
  }
  {
    // What the render bounds refuse: a huge claimed size, inline and as an XObject, and an
    // inline Flate bomb (68 KiB of zeros for 4 x 4 samples), in a Flate content stream.
    PdfWriter w;
    // A stream claiming 100000 x 100000 samples while holding only two bytes.
    const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 100000 /Height 100000 "
                                   "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                   "\x01\x02");
    w.add_page("/MediaBox [0 0 100 100] /Resources << /XObject << /Im1 " + PdfWriter::ref(image) +
                   " >> >>",
               "q /Im1 Do Q BI /W 1000000 /H 1000000 /BPC 8 /CS /G ID \x01 EI "
               "BI /W 4 /H 4 /BPC 8 /CS /G /F /Fl ID " +
                   pelmo::test::zlib_compress(std::string(65536 + 4096, '\0')) + " EI",
               true);
    seeds.emplace_back("hostile_render_bounds.pdf", w.bytes());
  }
  // Page boxes the renderers cannot use and would replace with Letter.
  for (const auto &[name, box] : std::vector<std::pair<std::string, std::string>>{
           {"hostile_box_huge.pdf", "[0 0 1000000000 1000000000]"},
           {"hostile_box_negative.pdf", "[0 0 -612 -792]"},
           {"hostile_box_zero.pdf", "[0 0 0 0]"},
           {"hostile_box_short.pdf", "[0 0 612]"}}) {
    // The same white fill on each box, so only the box differs between these seeds.
    PdfWriter w;
    w.add_page("/MediaBox " + box + " /Resources << /ColorSpace << /CsW " + white + " >> >>",
               "/CsW cs 1 scn 0 0 10 10 re f");
    seeds.emplace_back(name, w.bytes());
  }
  // The first failed write stops the run with 1.
  for (const auto &[name, bytes] : seeds) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::cerr << "fuzz_seed_gen: cannot write " << name << "\n";
      return 1;
    }
  }
  return 0;
}

// Exits 2 on bad usage or an unknown format and 1 when a seed cannot be written.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_seed_gen <tiff|png|bmp|jpeg|webp|pdf_spot_white|zip> <folder>\n";
    return 2;
  }
  const std::string format = argv[1];
  const std::filesystem::path dir = argv[2];
  std::filesystem::create_directories(dir);
  if (format == "tiff") {
    // The explicit length 18 keeps the NULs: C, M, Y and K take two bytes each and Underbase takes
    // ten.
    const std::string inks = std::string("C\0M\0Y\0K\0Underbase\0", 18);
    // The samples counts include the extra channels: gray with one associated alpha, RGB with one
    // unassociated alpha, and CMYK with two unspecified extras; cmyk_inks gives 5 samples 5 ink
    // names.
    const TiffSeed seeds[] = {
        {"rgb.tif", PHOTOMETRIC_RGB, 3, COMPRESSION_NONE, 0, {}, {}},
        {"rgba_lzw.tif", PHOTOMETRIC_RGB, 4, COMPRESSION_LZW, 0, {2}, {}},
        {"gray_miw.tif", PHOTOMETRIC_MINISWHITE, 2, COMPRESSION_ADOBE_DEFLATE, 0, {1}, {}},
        {"cmyk_inks.tif", PHOTOMETRIC_SEPARATED, 5, COMPRESSION_NONE, 0, {}, inks},
        {"cmyk_extra.tif", PHOTOMETRIC_SEPARATED, 6, COMPRESSION_PACKBITS, 0, {0, 0}, {}},
        {"tiled.tif", PHOTOMETRIC_RGB, 3, COMPRESSION_NONE, 16, {}, {}},
    };
    for (const TiffSeed &seed : seeds) {
      if (!write_tiff_seed(dir / seed.name, seed)) {
        std::cerr << "fuzz_seed_gen: cannot write " << seed.name << "\n";
        return 1;
      }
    }
    // 30 rows per strip matches the height, so the whole image is one Deflate strip.
    pelmo::test::TiffLayout one_strip;
    one_strip.width = 40;
    one_strip.height = 30;
    one_strip.samples = 4;
    one_strip.photometric = PHOTOMETRIC_SEPARATED;
    one_strip.rows_per_strip = 30;
    one_strip.compression = COMPRESSION_ADOBE_DEFLATE;
    pelmo::test::write_tiff((dir / "cmyk_one_strip.tif").string(), one_strip);
    return write_seed(dir / "hostile_wide_tile.tif", wide_tile_tiff()) ? 0 : 1;
  }
  if (format == "png") {
    struct PngSeed {
      const char *name;
      pelmo::PngPixelLayout layout;
      std::uint32_t samples;
      double dpi;
    };
    const PngSeed seeds[] = {{"gray.png", pelmo::PngPixelLayout::Gray8, 1, 0.0},
                             {"rgb.png", pelmo::PngPixelLayout::Rgb8, 3, 300.0},
                             {"rgba.png", pelmo::PngPixelLayout::Rgba8, 4, 72.0}};
    for (const PngSeed &seed : seeds) {
      // Each seed is 19 x 17, with the pattern sized to its samples per pixel; the gray one is
      // written with a dpi of 0.
      const auto bytes =
          pelmo::encode_png(pattern(19 * 17 * seed.samples), 19, 17, seed.layout, seed.dpi);
      std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char *>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::cerr << "fuzz_seed_gen: cannot write " << seed.name << "\n";
        return 1;
      }
    }
    // Small files declaring sizes past and within the harness's pixel limit.
    return write_seed(dir / "hostile_huge.png", pelmo::test::hostile_png(16384, 16384)) &&
                   write_seed(dir / "hostile_interlaced.png",
                              pelmo::test::hostile_png(2048, 2048, true)) &&
                   write_seed(dir / "hostile_2048.png", pelmo::test::hostile_png(2048, 2048)) &&
                   // A few KB at 10 dpi: a valid file that plans a print of many feet.
                   write_seed(dir / "hostile_10dpi.png",
                              pelmo::encode_png(pattern(64 * 64), 64, 64,
                                                pelmo::PngPixelLayout::Gray8, 10.0))
               ? 0
               : 1;
  }
  // The fixture writers may throw; the error is printed and the run ends with 1 either way.
  if (format == "bmp" || format == "jpeg" || format == "webp") {
    try {
      if (write_codec_seeds(format, dir)) {
        return 0;
      }
    } catch (const std::exception &e) {
      std::cerr << "fuzz_seed_gen: " << e.what() << "\n";
    }
    std::cerr << "fuzz_seed_gen: cannot write the " << format << " seeds\n";
    return 1;
  }
  if (format == "zip") {
    using pelmo::test::TestZipEntry;
    // 3000 repeats of one letter, so the deflated entry is far smaller than its text.
    const std::string text(3000, 'a');
    // Method 0 is stored and 8 is deflate; flag 0x0800 marks the second name as UTF-8 while the
    // first has no flag, 0x0008 puts the sizes in a data descriptor with zeros in the local
    // header, and ../up.png names a path outside the folder.
    const std::vector<std::pair<const char *, std::string>> seeds = {
        {"empty.zip", pelmo::test::build_test_zip({})},
        {"stored.zip", pelmo::test::build_test_zip({TestZipEntry("a.png", "stored", 0)})},
        {"deflated.zip", pelmo::test::build_test_zip(
                             {TestZipEntry("dir/b.png", text, 8), TestZipEntry("dir/", "", 0)})},
        {"names.zip", pelmo::test::build_test_zip({TestZipEntry("\x84\xE1.png", "x", 0),
                                                   TestZipEntry("\xC3\xA4.png", "y", 8, 0x0800),
                                                   TestZipEntry("../up.png", "z", 0)})},
        {"descriptor.zip", pelmo::test::build_test_zip({pelmo::test::with(
                               TestZipEntry("d.png", text, 8, 0x0008),
                               [](TestZipEntry &e) { e.local_sizes_zero = true; })})},
        // A few KB that expand a thousandfold.
        {"hostile_expanding.zip", pelmo::test::build_test_zip({TestZipEntry(
                                      "big.png", std::string(std::size_t{8} << 20, '\0'), 8)})},
    };
    // The first failed write stops the run with 1.
    for (const auto &[name, bytes] : seeds) {
      std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::cerr << "fuzz_seed_gen: cannot write " << name << "\n";
        return 1;
      }
    }
    return 0;
  }
  if (format == "pdf_spot_white") {
    return write_pdf_seeds(dir);
  }
  std::cerr << "fuzz_seed_gen: unknown format " << format << "\n";
  return 2;
}
