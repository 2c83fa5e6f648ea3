/*
 * Turns caller-owned 8-bit interleaved pixel rows into encoded images. JPEG and lossless WebP come
 * back as byte vectors, TIFF is written straight to a file, and zlib_compress deflates any byte
 * span. Each image path first checks the buffer length against width, height and samples per
 * pixel, then hands the rows to the library and copies or writes its output. JPEG encoding is
 * split so that libjpeg's longjmp error exit lands in a frame that holds no objects with
 * destructors, while JpegCompressor, which lives outside that frame, frees the compressor and its
 * output. Library failures become std::runtime_error.
 */
#include "platform/codec_writers.h"

#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace pelmo {

namespace {

// base must stay the first member, because on_jpeg_error casts the library's jpeg_error_mgr
// pointer back to the whole struct.
struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Never returns: it formats libjpeg's message into the manager's buffer and jumps back to the
// setjmp in jpeg_encode_guarded, which then returns false.
[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto *manager = reinterpret_cast<JpegErrorManager *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

// Owns the compressor state and the buffer that jpeg_mem_dest allocates. Its destructor runs after
// success and after a longjmp alike, because the object lives in encode_jpeg's frame, outside the
// jump. Copying is deleted so the buffer is freed only once.
struct JpegCompressor {
  jpeg_compress_struct info{};
  JpegErrorManager error{};
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  JpegCompressor() = default;
  JpegCompressor(const JpegCompressor &) = delete;
  JpegCompressor &operator=(const JpegCompressor &) = delete;
  ~JpegCompressor() {
    jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

// libjpeg reports errors by longjmp; nothing with a destructor lives in the skipped frames.
bool jpeg_encode_guarded(JpegCompressor &c, std::span<const std::uint8_t> rgb, std::uint32_t width,
                         std::uint32_t height, int quality, std::uint16_t dpi) {
  // setjmp returns 0 on the first pass and 1 when on_jpeg_error jumps back, so a non-zero value
  // means some libjpeg call below failed, and c.error.message holds its text.
  if (setjmp(c.error.jump) != 0) {
    return false;
  }
  jpeg_create_compress(&c.info);
  jpeg_mem_dest(&c.info, &c.buffer, &c.size);
  c.info.image_width = width;
  c.info.image_height = height;
  c.info.input_components = 3;
  c.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c.info);
  // TRUE keeps the quantization table entries within baseline limits.
  jpeg_set_quality(&c.info, quality, TRUE);
  // Density unit 1 means dots per inch in the JFIF header.
  c.info.density_unit = 1;
  c.info.X_density = dpi;
  c.info.Y_density = dpi;
  jpeg_start_compress(&c.info, TRUE);
  // Rows have no padding, so row y starts at y * width * 3. The 64-bit product keeps this from
  // wrapping: width 40000 at row 40000 gives 4.8e9.
  const std::uint64_t stride = std::uint64_t{width} * 3;
  while (c.info.next_scanline < c.info.image_height) {
    // libjpeg takes a non-const row pointer but only reads it.
    auto *row = const_cast<JSAMPLE *>(rgb.data() + stride * c.info.next_scanline);
    jpeg_write_scanlines(&c.info, &row, 1);
  }
  jpeg_finish_compress(&c.info);
  return true;
}

// Rejects a zero dimension and any length other than exactly width*height*samples, computed in 64
// bits. For example, a 2×3 RGB image needs 18 bytes, and 17 or 19 bytes throw with `what` as the
// prefix.
void check_size(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                std::uint32_t samples, const char *what) {
  if (width == 0 || height == 0 || pixels.size() != std::uint64_t{width} * height * samples) {
    throw std::runtime_error(std::string(what) + ": pixel buffer does not match the size");
  }
}

struct TiffCloser {
  void operator()(TIFF *tif) const { TIFFClose(tif); }
};

} // namespace

// The error handler is installed before jpeg_encode_guarded, so every libjpeg call, creation
// included, reports through on_jpeg_error. The result is copied out of libjpeg's buffer, which
// JpegCompressor frees on return and on throw.
std::vector<std::uint8_t> encode_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                      std::uint32_t height, int quality, std::uint16_t dpi) {
  check_size(rgb, width, height, 3, "encode_jpeg");
  JpegCompressor c;
  c.info.err = jpeg_std_error(&c.error.base);
  c.error.base.error_exit = on_jpeg_error;
  if (!jpeg_encode_guarded(c, rgb, width, height, quality, dpi)) {
    throw std::runtime_error(std::string("encode_jpeg: ") + c.error.message);
  }
  return std::vector<std::uint8_t>(c.buffer, c.buffer + c.size);
}

std::vector<std::uint8_t> encode_webp(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height) {
  check_size(rgba, width, height, 4, "encode_webp");
  std::uint8_t *output = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                             static_cast<int>(width * 4), &output);
  // The encoder's buffer is handed to WebPFree before the check, so it is freed on both the throw
  // path and the return path.
  const std::unique_ptr<std::uint8_t, void (*)(void *)> owner(output, WebPFree);
  // A size of 0 is the encoder's failure signal.
  if (size == 0 || output == nullptr) {
    throw std::runtime_error("encode_webp: the encoder failed");
  }
  return std::vector<std::uint8_t>(output, output + size);
}

// All tags are set before the first TIFFWriteScanline. Rows are written one at a time,
// uncompressed, 16 to a strip, and TiffCloser closes the file on every exit, including the throw
// from a failed row.
void write_tiff_file(const std::string &path, const TiffWriteLayout &layout,
                     std::span<const std::uint8_t> pixels) {
  check_size(pixels, layout.width, layout.height, layout.samples, "write_tiff_file");
  const std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) {
    throw std::runtime_error("write_tiff_file: cannot create " + path);
  }
  TIFF *t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16U);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, layout.dpi);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, layout.dpi);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // Separated images are tagged with the CMYK ink set unless ink names are given, in which case
  // they are tagged multi-ink.
  if (layout.photometric == PHOTOMETRIC_SEPARATED) {
    TIFFSetField(t, TIFFTAG_INKSET, layout.ink_names.empty() ? INKSET_CMYK : INKSET_MULTIINK);
  }
  if (!layout.ink_names.empty()) {
    // The ink count is the full sample count, and the names string is passed with its full length,
    // trailing NULs included.
    TIFFSetField(t, TIFFTAG_NUMBEROFINKS, layout.samples);
    TIFFSetField(t, TIFFTAG_INKNAMES, static_cast<int>(layout.ink_names.size()),
                 layout.ink_names.c_str());
  }
  if (layout.extra_samples > 0) {
    // Each extra sample is marked unspecified; the count and an array of kinds of the same length
    // are passed together.
    const std::vector<std::uint16_t> kinds(layout.extra_samples, EXTRASAMPLE_UNSPECIFIED);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, layout.extra_samples, kinds.data());
  }
  const std::uint64_t stride = std::uint64_t{layout.width} * layout.samples;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    // libtiff takes a non-const buffer but only reads it.
    auto *row = const_cast<std::uint8_t *>(pixels.data() + stride * y);
    if (TIFFWriteScanline(t, row, y, 0) < 0) {
      throw std::runtime_error("write_tiff_file: cannot write row " + std::to_string(y));
    }
  }
}

// Sizes the output to compressBound, the largest deflate result for this input, and compresses at
// level 6. The vector is then shrunk to the length that compress2 writes back into size.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK) {
    throw std::runtime_error("zlib_compress: deflate failed");
  }
  out.resize(size);
  return out;
}

} // namespace pelmo
