/*
 * Builds test images in memory and writes them to disk. rgba_pattern and palette_pattern make RGBA
 * sources, and png_bytes, write_jpeg, write_webp and bmp_bytes encode them through libpng,
 * libjpeg, libwebp or by hand. Their options pick the colour model, bit depth, row order and
 * resolution fields. libpng and libjpeg errors longjmp back to a guard, and each writer destroys
 * the library state before turning a failure into std::runtime_error. The hostile_ helpers return
 * files whose headers declare far larger sizes than the data they hold.
 */
#include "image/fixtures.h"

#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>

namespace pelmo::test {

namespace {

using Color = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t>;

// Distinct colours of an RGBA image in order of appearance, and each pixel's index.
struct Palette {
  // Distinct colours, where the position of a colour in the list is its palette index.
  std::vector<Color> colors;
  // One index per pixel, in pixel order.
  std::vector<std::uint8_t> indices;
};

// Uses a map to give each new colour the next index, so pixels A, B, A yield colours {A, B} and
// indices {0, 1, 0}. It throws when a new colour would exceed max_colors, and a trailing partial
// pixel is ignored.
Palette make_palette(std::span<const std::uint8_t> rgba, std::size_t max_colors) {
  Palette palette;
  std::map<Color, std::uint8_t> seen;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const Color c{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    auto it = seen.find(c);
    if (it == seen.end()) {
      if (palette.colors.size() == max_colors) {
        throw std::runtime_error("fixture: too many colours for a palette");
      }
      it = seen.emplace(c, static_cast<std::uint8_t>(palette.colors.size())).first;
      palette.colors.push_back(c);
    }
    palette.indices.push_back(it->second);
  }
  return palette;
}

// Appends the low 16 bits of v, low byte first.
void put16le(std::vector<std::uint8_t> &out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(std::vector<std::uint8_t> &out, std::uint32_t v) {
  put16le(out, v & 0xFFFF);
  put16le(out, v >> 16);
}
// Overwrites four existing bytes at at, low byte first, to patch a size after the data is known.
void set32le(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// A TIFF-structured EXIF block with XResolution, YResolution and ResolutionUnit = inch.
std::vector<std::uint8_t> exif_block(double dpi_x, double dpi_y) {
  // The little-endian TIFF header is followed by the offset 8 of the first directory, then a count
  // of 3 entries of 12 bytes each.
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0};
  put32le(b, 8);
  put16le(b, 3);
  const auto entry = [&b](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
    put16le(b, tag);
    put16le(b, type);
    put32le(b, 1);
    put32le(b, value);
  };
  // Types 5 and 3 are RATIONAL and SHORT. The two rationals sit after 8 header bytes, 2 count
  // bytes, 36 entry bytes and a 4-byte next-directory offset, at 50 and 58.
  entry(0x011A, 5, 50);
  entry(0x011B, 5, 58);
  entry(0x0128, 3, 2);
  put32le(b, 0);
  // Each rational is dpi * 1000 rounded over 1000, so 240.0 becomes 240000 / 1000.
  put32le(b, static_cast<std::uint32_t>(dpi_x * 1000 + 0.5));
  put32le(b, 1000);
  put32le(b, static_cast<std::uint32_t>(dpi_y * 1000 + 0.5));
  put32le(b, 1000);
  return b;
}

// out receives the encoded bytes, and error keeps libpng's last message for the exception text.
struct PngWriteCtx {
  std::vector<std::uint8_t> *out;
  std::string error;
};

// Stores the message and longjmps to the setjmp in png_fixture_guarded instead of returning to
// libpng.
void png_fixture_error(png_structp png, png_const_charp msg) {
  static_cast<PngWriteCtx *>(png_get_error_ptr(png))->error = msg;
  png_longjmp(png, 1);
}
void png_fixture_write(png_structp png, png_bytep data, png_size_t size) {
  auto *ctx = static_cast<PngWriteCtx *>(png_get_io_ptr(png));
  ctx->out->insert(ctx->out->end(), data, data + size);
}
void png_fixture_flush(png_structp) {}

// Returns false when a libpng error jumps back here during fn, and true when fn finishes.
template <typename Fn> bool png_fixture_guarded(png_structp png, Fn &&fn) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  fn();
  return true;
}

// Moves the tRNS chunk of a PNG file image behind its last IDAT chunk.
std::vector<std::uint8_t> move_trns_after_idat(const std::vector<std::uint8_t> &png) {
  // Walks the chunks after the 8-byte signature; each takes 12 + len bytes for length, type, CRC
  // and data. tRNS is moved whole with its CRC and placed just before IEND. Without a tRNS chunk,
  // nothing is inserted.
  std::vector<std::uint8_t> out(png.begin(), png.begin() + 8);
  std::vector<std::uint8_t> trns;
  std::vector<std::vector<std::uint8_t>> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                              (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    std::vector<std::uint8_t> chunk(png.begin() + static_cast<std::ptrdiff_t>(at),
                                    png.begin() + static_cast<std::ptrdiff_t>(at + 12 + len));
    if (std::memcmp(&png[at + 4], "tRNS", 4) == 0) {
      trns = chunk;
    } else {
      chunks.push_back(chunk);
    }
    at += 12 + len;
  }
  for (const auto &chunk : chunks) {
    if (std::memcmp(&chunk[4], "IEND", 4) == 0) {
      out.insert(out.end(), trns.begin(), trns.end());
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

// mgr must stay the first member, because cinfo->err points at it and jpeg_fixture_error casts
// that pointer to the whole struct.
struct JpegFixtureError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default exit with a jump back to jpeg_fixture_guarded.
void jpeg_fixture_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegFixtureError *>(cinfo->err)->jump, 1);
}

template <typename Fn> bool jpeg_fixture_guarded(JpegFixtureError &err, Fn &&fn) {
  if (setjmp(err.jump) != 0) {
    return false;
  }
  fn();
  return true;
}

} // namespace

// Channels derive from x and y and wrap at 256. For example, x = 1 and y = 2 give r = 13, g = 5 ^
// 18 = 23, b = 62 and, with alpha, a = 71.
std::vector<std::uint8_t> rgba_pattern(std::uint32_t width, std::uint32_t height, bool with_alpha) {
  std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t *p = &px[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<std::uint8_t>((x * 5) ^ (y * 9));
      p[2] = static_cast<std::uint8_t>(y * 11 + 40);
      p[3] = with_alpha ? static_cast<std::uint8_t>((x * 13 + y * 29) % 256) : 255;
    }
  }
  return px;
}

// Colour index i = (x + 2y + x/3) % colors, and every pixel is opaque. For example, x = 4, y = 1
// with 5 colours gives i = 7 % 5 = 2, so (74, 209, 182).
std::vector<std::uint8_t> palette_pattern(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t colors) {
  std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t i = (x + 2 * y + x / 3) % colors;
      std::uint8_t *p = &px[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(i * 37);
      p[1] = static_cast<std::uint8_t>(255 - i * 23);
      p[2] = static_cast<std::uint8_t>(i * 91);
      p[3] = 255;
    }
  }
  return px;
}

void write_bytes(const std::string &path, std::span<const std::uint8_t> bytes) {
  // Truncates any earlier file and throws if opening or writing fails.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("fixture: cannot write " + path);
  }
}

std::vector<std::uint8_t> read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector rather than an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void truncate_file(const std::string &path, std::size_t size) {
  std::vector<std::uint8_t> bytes = read_bytes(path);
  // Only shortens: a size beyond the file leaves its bytes unchanged.
  bytes.resize(std::min(size, bytes.size()));
  write_bytes(path, bytes);
}

std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba, const PngOptions &options) {
  // Palette images are always written at 8 bits, whatever bit_depth says.
  const bool sixteen = options.bit_depth == 16 && options.color != PngColor::Palette;
  std::size_t samples = 4;
  int color_type = PNG_COLOR_TYPE_RGBA;
  switch (options.color) {
  case PngColor::Gray:
    samples = 1;
    color_type = PNG_COLOR_TYPE_GRAY;
    break;
  case PngColor::GrayAlpha:
    samples = 2;
    color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    break;
  case PngColor::Rgb:
    samples = 3;
    color_type = PNG_COLOR_TYPE_RGB;
    break;
  case PngColor::Rgba:
    break;
  case PngColor::Palette:
    samples = 1;
    color_type = PNG_COLOR_TYPE_PALETTE;
    break;
  }
  Palette palette;
  if (options.color == PngColor::Palette) {
    palette = make_palette(rgba, 256);
  }
  // Rows in the file's own layout; 16-bit samples are the 8-bit value repeated (v * 257).
  const std::size_t bytes_per_sample = sixteen ? 2 : 1;
  const std::size_t stride = std::size_t{width} * samples * bytes_per_sample;
  std::vector<std::uint8_t> raw(stride * height);
  // Gray takes red; GrayAlpha takes red and then alpha, moved into slot 1; Palette takes the
  // pixel's index; Rgb and Rgba take the first 3 or 4 channels.
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const std::uint8_t *p = &rgba[i * 4];
    std::uint8_t values[4] = {p[0], p[1], p[2], p[3]};
    if (options.color == PngColor::Gray || options.color == PngColor::GrayAlpha) {
      values[1] = p[3];
    }
    if (options.color == PngColor::Palette) {
      values[0] = palette.indices[i];
    }
    for (std::size_t s = 0; s < samples; ++s) {
      // For 16-bit output each byte is repeated, so 0xAB becomes 0xABAB.
      for (std::size_t b = 0; b < bytes_per_sample; ++b) {
        raw[(i * samples + s) * bytes_per_sample + b] = values[s];
      }
    }
  }

  std::vector<std::uint8_t> out;
  PngWriteCtx ctx{&out, {}};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, png_fixture_error, nullptr);
  png_infop info = png_create_info_struct(png);
  // Both stay empty unless Palette was chosen, which skips PLTE and tRNS below.
  std::vector<png_color> plte;
  std::vector<png_byte> alpha;
  for (const auto &[r, g, b, a] : palette.colors) {
    plte.push_back({r, g, b});
    alpha.push_back(a);
  }
  const bool ok = png_fixture_guarded(png, [&] {
    png_set_write_fn(png, &ctx, png_fixture_write, png_fixture_flush);
    png_set_IHDR(png, info, width, height, sixteen ? 16 : 8, color_type,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty()) {
      png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
      if (options.trns) {
        png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
      }
    }
    if (options.ppm_x != 0 || options.ppm_y != 0) {
      png_set_pHYs(png, info, options.ppm_x, options.ppm_y, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // Adam7 gives several passes, and libpng expects every full row again in each pass, picking
    // the pixels it needs.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
      for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(png, raw.data() + stride * y);
      }
    }
    png_write_end(png, nullptr);
  });
  // The write struct is destroyed on success and failure alike, before any throw.
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    throw std::runtime_error("fixture: PNG write failed: " + ctx.error);
  }
  // trns_after_idat rewrites the finished bytes with tRNS placed after the image data.
  return options.trns_after_idat ? move_trns_after_idat(out) : out;
}

void write_png(const std::string &path, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgba, const PngOptions &options) {
  write_bytes(path, png_bytes(width, height, rgba, options));
}

void write_flat_gray_png(const std::string &path, std::uint32_t width, std::uint32_t height,
                         std::uint8_t value) {
  std::vector<std::uint8_t> out;
  PngWriteCtx ctx{&out, {}};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, png_fixture_error, nullptr);
  png_infop info = png_create_info_struct(png);
  // One constant row is written height times. Compression level 1 and no filtering keep large flat
  // images quick to write.
  const std::vector<std::uint8_t> row(width, value);
  const bool ok = png_fixture_guarded(png, [&] {
    png_set_write_fn(png, &ctx, png_fixture_write, png_fixture_flush);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  });
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    throw std::runtime_error("fixture: PNG write failed: " + ctx.error);
  }
  write_bytes(path, out);
}

void write_jpeg(const std::string &path, std::uint32_t width, std::uint32_t height,
                std::span<const std::uint8_t> rgba, const JpegOptions &options) {
  // One component for gray, four for CMYK and three otherwise.
  const int components = options.gray ? 1 : options.cmyk ? 4 : 3;
  std::vector<std::uint8_t> row(std::size_t{width} * static_cast<std::size_t>(components));
  std::vector<std::uint8_t> exif;
  // An EXIF block is added when either axis is set, and an unset axis is written as 0.
  if (options.exif_dpi_x || options.exif_dpi_y) {
    const std::vector<std::uint8_t> block =
        exif_block(options.exif_dpi_x.value_or(0.0), options.exif_dpi_y.value_or(0.0));
    // The APP1 payload starts with the Exif identifier and two zero bytes before the TIFF data.
    exif = {'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), block.begin(), block.end());
  }
  jpeg_compress_struct cinfo{};
  JpegFixtureError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fixture_error;
  unsigned char *mem = nullptr;
  unsigned long mem_size = 0;
  const std::uint8_t *src = rgba.data();
  const bool ok = jpeg_fixture_guarded(err, [&] {
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    jpeg_mem_dest(&cinfo, &mem, &mem_size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = options.gray ? JCS_GRAYSCALE : options.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.progressive) {
      jpeg_simple_progression(&cinfo);
    }
    // No JFIF header is written for CMYK, even when options.jfif is set.
    cinfo.write_JFIF_header = options.jfif && !options.cmyk ? TRUE : FALSE;
    cinfo.density_unit = static_cast<UINT8>(options.density_unit);
    cinfo.X_density = options.x_density;
    cinfo.Y_density = options.y_density;
    jpeg_start_compress(&cinfo, TRUE);
    // Markers must go between jpeg_start_compress and the first scanline.
    if (!exif.empty()) {
      jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t *p = src + std::size_t{y} * width * 4;
      for (std::uint32_t x = 0; x < width; ++x, p += 4) {
        if (options.gray) {
          row[x] = p[0];
        } else {
          // copy_n takes the first components bytes of the RGBA pixel. For CMYK it copies R, G, B
          // and alpha, then overwrites the fourth byte.
          std::copy_n(p, components, &row[std::size_t{x} * static_cast<std::size_t>(components)]);
          if (options.cmyk) {
            row[std::size_t{x} * 4 + 3] = 255; // stored inverted: no black ink
          }
        }
      }
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
  });
  // The buffer from jpeg_mem_dest is copied and freed even after a failure, and only then is the
  // error thrown.
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes;
  if (mem != nullptr) {
    bytes.assign(mem, mem + mem_size);
    std::free(mem);
  }
  if (!ok) {
    throw std::runtime_error("fixture: JPEG write failed");
  }
  write_bytes(path, bytes);
}

void write_webp(const std::string &path, std::uint32_t width, std::uint32_t height,
                std::span<const std::uint8_t> rgba, const WebpOptions &options) {
  WebPConfig config;
  WebPPicture picture;
  if (WebPConfigInit(&config) == 0 || WebPPictureInit(&picture) == 0) {
    throw std::runtime_error("fixture: WebP version mismatch");
  }
  config.lossless = options.lossless ? 1 : 0;
  config.quality = 90.0F;
  // picture.use_argb keeps the RGBA import without conversion.
  config.exact = 1; // keep the colour of fully transparent pixels
  picture.use_argb = 1;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // The encode runs only if the import succeeded; the picture and writer are freed before any
  // throw.
  const bool ok = WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(width * 4)) != 0 &&
                  WebPEncode(&config, &picture) != 0;
  WebPPictureFree(&picture);
  std::vector<std::uint8_t> simple(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) {
    throw std::runtime_error("fixture: WebP encode failed");
  }
  if (!options.exif_dpi) {
    write_bytes(path, simple);
    return;
  }
  // Re-wrap the image chunk in the extended layout: VP8X, the image, then EXIF.
  bool has_alpha = false;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    has_alpha = has_alpha || rgba[i] != 255;
  }
  // The RIFF size is left zero here and patched by set32le at the end.
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  out.insert(out.end(), {'V', 'P', '8', 'X'});
  put32le(out, 10);
  // Flag 0x08 announces EXIF and 0x10 alpha, followed by three reserved bytes.
  out.push_back(static_cast<std::uint8_t>(0x08 | (has_alpha ? 0x10 : 0)));
  out.insert(out.end(), {0, 0, 0});
  // Canvas sizes are stored minus one in 24 bits, low byte first, so width 16 is written as 0F 00
  // 00.
  for (std::uint32_t v : {width - 1, height - 1}) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
  }
  // Skips the 12-byte RIFF header of the simple file and keeps its image chunk.
  out.insert(out.end(), simple.begin() + 12, simple.end());
  const std::vector<std::uint8_t> exif = exif_block(*options.exif_dpi, *options.exif_dpi);
  out.insert(out.end(), {'E', 'X', 'I', 'F'});
  put32le(out, static_cast<std::uint32_t>(exif.size()));
  out.insert(out.end(), exif.begin(), exif.end());
  // RIFF chunks of odd length need one padding byte.
  if (exif.size() % 2 != 0) {
    out.push_back(0);
  }
  set32le(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  write_bytes(path, out);
}

std::vector<std::uint8_t> bmp_bytes(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba, const BmpOptions &options) {
  const int bpp = options.bpp;
  // 32 bpp with bitfields uses the 124-byte header that carries the masks; 16 bpp puts its three
  // masks after a 40-byte header.
  const bool v5 = bpp == 32 && options.bitfields;
  const std::uint32_t header_size = v5 ? 124 : 40;
  const bool masks_after_header = bpp == 16 && options.bitfields;
  Palette palette;
  if (bpp <= 8) {
    palette = make_palette(rgba, std::size_t{1} << bpp);
  }
  const std::uint32_t palette_entries = bpp <= 8 ? (1U << bpp) : 0;
  // For example, 8 bpp gives 14 + 40 + 256 * 4 = 1078.
  const std::uint32_t pixel_offset =
      14 + header_size + (masks_after_header ? 12 : 0) + palette_entries * 4;
  // Rows are rounded up to 4 bytes. Width 37 at 24 bpp needs 111 bytes and gets 112; at 1 bpp it
  // needs 5 and gets 8.
  const std::size_t stride = (std::size_t{width} * static_cast<std::size_t>(bpp) + 31) / 32 * 4;

  std::vector<std::uint8_t> data;
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    return &rgba[(std::size_t{y} * width + x) * 4];
  };
  for (std::uint32_t r = 0; r < height; ++r) {
    // File row r holds image row y, so the file stores the bottom row first unless top_down is
    // set.
    const std::uint32_t y = options.top_down ? r : height - 1 - r;
    // Writes runs of up to 255 equal indices as (count, index) pairs. Each row ends with 0,0, and
    // the last row ends with 0,1 instead.
    if (options.rle8) {
      std::uint32_t x = 0;
      while (x < width) {
        const std::uint8_t v = palette.indices[std::size_t{y} * width + x];
        std::uint32_t n = 1;
        while (x + n < width && n < 255 && palette.indices[std::size_t{y} * width + x + n] == v) {
          ++n;
        }
        data.push_back(static_cast<std::uint8_t>(n));
        data.push_back(v);
        x += n;
      }
      data.push_back(0);
      data.push_back(r + 1 == height ? 1 : 0);
      continue;
    }
    std::vector<std::uint8_t> row(stride, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t *p = pixel(x, y);
      switch (bpp) {
      case 1:
      case 4:
      case 8: {
        const std::uint32_t index = palette.indices[std::size_t{y} * width + x];
        const std::uint32_t per_byte = 8 / static_cast<std::uint32_t>(bpp);
        // Indices are packed from the high bits down. At 4 bpp, x = 0 shifts by 4 and x = 1 by 0.
        const std::uint32_t shift = 8 - static_cast<std::uint32_t>(bpp) * (x % per_byte + 1);
        row[x / per_byte] = static_cast<std::uint8_t>(row[x / per_byte] | (index << shift));
        break;
      }
      case 16: {
        // Bitfields use 5-6-5 bits for R, G and B; otherwise 5-5-5 with the top bit clear.
        const std::uint32_t v = options.bitfields
                                    ? ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3)
                                    : ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3);
        row[x * 2] = static_cast<std::uint8_t>(v);
        row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
        break;
      }
      case 24:
        row[x * 3] = p[2];
        row[x * 3 + 1] = p[1];
        row[x * 3 + 2] = p[0];
        break;
      case 32:
        row[x * 4] = p[2];
        row[x * 4 + 1] = p[1];
        row[x * 4 + 2] = p[0];
        // Alpha is stored only with bitfields; otherwise the byte is 0.
        row[x * 4 + 3] = options.bitfields ? p[3] : 0;
        break;
      default:
        throw std::runtime_error("fixture: unsupported BMP depth");
      }
    }
    data.insert(data.end(), row.begin(), row.end());
  }

  std::vector<std::uint8_t> out = {'B', 'M'};
  put32le(out, static_cast<std::uint32_t>(pixel_offset + data.size()));
  put32le(out, 0);
  put32le(out, pixel_offset);
  put32le(out, header_size);
  // The overrides let a header declare sizes that disagree with the pixel data. The default height
  // is negative for top-down rows.
  const auto w = options.header_width.value_or(static_cast<std::int32_t>(width));
  const auto h = options.header_height.value_or(
      options.top_down ? -static_cast<std::int32_t>(height) : static_cast<std::int32_t>(height));
  put32le(out, static_cast<std::uint32_t>(w));
  put32le(out, static_cast<std::uint32_t>(h));
  put16le(out, 1);
  put16le(out, static_cast<std::uint32_t>(bpp));
  // Compression 1 is RLE8, 3 is bitfields and 0 is none.
  put32le(out, options.rle8 ? 1 : (options.bitfields ? 3 : 0));
  put32le(out, static_cast<std::uint32_t>(data.size()));
  put32le(out, static_cast<std::uint32_t>(options.ppm_x));
  put32le(out, static_cast<std::uint32_t>(options.ppm_y));
  put32le(out, palette_entries);
  put32le(out, 0);
  // The four masks follow the 40 basic header bytes, and the rest of the 124-byte header is filled
  // with zeros.
  if (v5) {
    put32le(out, 0x00FF0000);
    put32le(out, 0x0000FF00);
    put32le(out, 0x000000FF);
    put32le(out, 0xFF000000);
    out.resize(14 + header_size, 0);
  }
  if (masks_after_header) {
    put32le(out, 0xF800);
    put32le(out, 0x07E0);
    put32le(out, 0x001F);
  }
  for (std::uint32_t i = 0; i < palette_entries; ++i) {
    // Unused entries up to 2^bpp are zero, and each entry is stored as B, G, R, 0.
    const Color c = i < palette.colors.size() ? palette.colors[i] : Color{0, 0, 0, 0};
    out.push_back(std::get<2>(c));
    out.push_back(std::get<1>(c));
    out.push_back(std::get<0>(c));
    out.push_back(0);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void write_bmp(const std::string &path, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> rgba, const BmpOptions &options) {
  write_bytes(path, bmp_bytes(width, height, rgba, options));
}

// A PNG whose header declares `width` x `height` RGBA pixels but holds one tiny IDAT.
std::vector<std::uint8_t> hostile_png(std::uint32_t width, std::uint32_t height, bool interlaced) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Writes a chunk as a big-endian length, the type and data, then a zlib crc32 over type and
  // data.
  auto chunk = [&out](const char *type, std::vector<std::uint8_t> data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 3; i >= 0; --i) {
      out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int i = 3; i >= 0; --i) {
      out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
  };
  std::vector<std::uint8_t> ihdr;
  for (const std::uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; --i) {
      ihdr.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  }
  // Bit depth 8 and colour type 6 (RGBA), with the interlace flag last.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  chunk("IHDR", ihdr);
  // The same small IDAT payload is used whatever size IHDR declares.
  chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  chunk("IEND", {});
  return out;
}

namespace {

std::vector<std::uint8_t> replace_bytes(std::vector<std::uint8_t> bytes, std::size_t at,
                                        std::initializer_list<std::uint8_t> value) {
  // Copies value over the bytes starting at at; the caller must keep it inside the vector.
  std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

std::size_t find_marker(const std::vector<std::uint8_t> &bytes, std::uint8_t marker) {
  // Returns the first 0xFF byte followed by marker, or throws if there is none.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == marker) {
      return i;
    }
  }
  throw std::runtime_error("marker not found");
}

} // namespace

// A progressive file needs coefficients of the whole image before its first row.
std::vector<std::uint8_t> hostile_jpeg(const std::string &path, bool progressive,
                                       std::uint16_t side) {
  // The file at path keeps the valid 16x16 image; only the returned bytes are altered.
  write_jpeg(path, 16, 16, rgba_pattern(16, 16, false), {.progressive = progressive});
  std::vector<std::uint8_t> bytes = read_bytes(path);
  const std::size_t sof = find_marker(bytes, progressive ? 0xC2 : 0xC0);
  const auto hi = static_cast<std::uint8_t>(side >> 8);
  const auto lo = static_cast<std::uint8_t>(side);
  // From the SOF start, offset 5 skips the marker, length and precision bytes, reaching height and
  // then width, and both are set to side.
  bytes = replace_bytes(bytes, sof + 5, {hi, lo, hi, lo});
  const std::size_t sos = find_marker(bytes, 0xDA);
  // Keeps the SOS marker and its header, whose length sits at sos + 2, plus 16 bytes of scan data.
  bytes.resize(sos + 2 + (std::size_t{bytes[sos + 2]} << 8 | bytes[sos + 3]) + 16);
  return bytes;
}

std::vector<std::uint8_t> hostile_webp(const std::string &path, std::uint32_t side) {
  write_webp(path, 16, 16, rgba_pattern(16, 16, false));
  std::vector<std::uint8_t> bytes = read_bytes(path);
  // Byte 20 must be the 0x2F signature that follows the RIFF header and an image chunk's tag and
  // size.
  if (bytes.size() < 25 || bytes[20] != 0x2F) {
    throw std::runtime_error("not a simple lossless WebP");
  }
  std::uint32_t bits =
      bytes[21] | bytes[22] << 8 | bytes[23] << 16 | std::uint32_t{bytes[24]} << 24;
  // The low 28 bits hold width - 1 and height - 1 in 14 bits each, and the top 4 bits keep their
  // flags.
  bits = (bits & ~((1U << 28) - 1)) | (side - 1) | ((side - 1) << 14);
  bytes =
      replace_bytes(bytes, 21,
                    {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)});
  bytes.resize(40);
  return bytes;
}

std::vector<std::uint8_t> hostile_rle_bmp(std::int32_t side) {
  BmpOptions options;
  options.bpp = 8;
  options.rle8 = true;
  options.header_width = side;
  options.header_height = side;
  // Builds real 16x16 RLE data but declares side x side in the header.
  std::vector<std::uint8_t> bytes = bmp_bytes(16, 16, palette_pattern(16, 16, 4), options);
  // Dropping 2 bytes removes the final 0,1 end-of-bitmap code, so the stream ends without it.
  bytes.resize(bytes.size() - 2);
  return bytes;
}

} // namespace pelmo::test
