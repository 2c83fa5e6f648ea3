/*
 * Encodes caller pixel rows into a PNG held in memory. libpng's write callback appends each piece
 * of output to the vector in PngWriteState. Its error callback stores the message there and jumps
 * back into png_write_guarded, which returns false, and encode_png then throws std::runtime_error.
 * PngWriteHandles owns the libpng structs, so they are destroyed on every exit, including those
 * throws.
 */
#include "platform/codec_png_writer.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <stdexcept>
#include <string>

namespace pelmo {

namespace {

// Shared by both callbacks: libpng returns &state as its error pointer and as its io pointer, so
// it must outlive the whole encode.
struct PngWriteState {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

[[noreturn]] void on_write_error(png_structp png, png_const_charp message) {
  auto *state = static_cast<PngWriteState *>(png_get_error_ptr(png));
  state->error = message != nullptr ? message : "unknown libpng error";
  png_longjmp(png, 1);
}

void on_write_warning(png_structp /*png*/, png_const_charp /*message*/) {}

// Appends each block in the order libpng emits it, so the vector ends up holding the file image
// byte for byte.
void on_write_data(png_structp png, png_bytep data, png_size_t size) {
  auto *state = static_cast<PngWriteState *>(png_get_io_ptr(png));
  state->bytes.insert(state->bytes.end(), data, data + size);
}

void on_flush(png_structp /*png*/) {}

struct PngWriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriteHandles() = default;
  PngWriteHandles(const PngWriteHandles &) = delete;
  PngWriteHandles &operator=(const PngWriteHandles &) = delete;
  ~PngWriteHandles() {
    if (png != nullptr) {
      png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
  }
};

// libpng reports errors by longjmp; nothing with a destructor lives in the skipped frames.
template <typename Fn> bool png_write_guarded(png_structp png, Fn &&fn) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  fn();
  return true;
}

} // namespace

std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, PngPixelLayout layout, double dpi) {
  // The enum's value is the number of bytes per pixel, so an Rgba8 row is width x 4 bytes.
  const auto samples = static_cast<std::uint32_t>(layout);
  const std::size_t stride = std::size_t{width} * samples;
  // width == 0 is tested first, so the division never sees a zero stride, and dividing avoids
  // overflowing stride x height. A 10 x 10 Rgb8 image needs 300 bytes; a longer buffer passes, and
  // only its first 10 rows are written.
  if (width == 0 || height == 0 || pixels.size() / stride < height) {
    throw std::runtime_error("encode_png: pixel buffer does not match " + std::to_string(width) +
                             "x" + std::to_string(height));
  }
  PngWriteState state;
  PngWriteHandles handles;
  handles.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_write_error, on_write_warning);
  if (handles.png == nullptr || (handles.info = png_create_info_struct(handles.png)) == nullptr) {
    throw std::runtime_error("encode_png: cannot create encoder");
  }
  const int color_type = layout == PngPixelLayout::Gray8  ? PNG_COLOR_TYPE_GRAY
                         : layout == PngPixelLayout::Rgb8 ? PNG_COLOR_TYPE_RGB
                                                          : PNG_COLOR_TYPE_RGBA;
  // pHYs stores pixels per metre: 300 dpi gives 300 / 0.0254 = 11811.02, stored as 11811. A dpi of
  // 0 or less leaves the chunk out.
  const auto ppm = static_cast<png_uint_32>(dpi > 0.0 ? std::lround(dpi / 0.0254) : 0);
  png_structp png = handles.png;
  png_infop info = handles.info;
  const std::uint8_t *base = pixels.data();
  const bool ok = png_write_guarded(png, [&] {
    png_set_write_fn(png, &state, on_write_data, on_flush);
    png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (ppm > 0) {
      png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
      png_write_row(png, base + stride * y);
    }
    png_write_end(png, nullptr);
  });
  if (!ok) {
    throw std::runtime_error("encode_png: " + state.error);
  }
  return std::move(state.bytes);
}

} // namespace pelmo
