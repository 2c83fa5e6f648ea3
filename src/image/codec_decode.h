#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_records.h"

namespace pelmo {

class CodecReader;

// The pixel cap of every decode buffer (one RGBA buffer stays at or below 1 GiB), the widest
// row accepted, and the resolution assumed when a file gives none.
inline constexpr std::uint64_t kCodecPixelCap = 268435456;
inline constexpr std::uint32_t kCodecRowCap = 1073741823;
inline constexpr float kCodecDefaultDpi = 96.0F;

// What opening a file's first frame tells.
struct CodecFrameInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = kCodecDefaultDpi;
  float dpi_y = kCodecDefaultDpi;
  bool has_alpha = false;
};

// A decoded image: R, G, B, A bytes (not premultiplied), rows top to bottom, stride width x 4.
// `dpi` is the horizontal resolution; `dpi_y` keeps the file's vertical one.
struct CodecImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi = kCodecDefaultDpi;
  float dpi_y = kCodecDefaultDpi;
  bool has_alpha = false;
  std::vector<std::uint8_t> pixels;
};

struct PixelBufferLayout {
  std::uint32_t row_stride = 0;
  std::uint32_t buffer_size32 = 0;
  std::uint64_t buffer_size = 0;
};

// An open first frame: its description and the decoder positioned before its first row.
struct CodecFrame {
  CodecFrameInfo info;
  std::unique_ptr<CodecReader> decoder;

  CodecFrame();
  CodecFrame(CodecFrame &&) noexcept;
  CodecFrame &operator=(CodecFrame &&) noexcept;
  ~CodecFrame();
};

// The description of a decoded raster file: kind Codec, the size, the resolution (96 dpi when
// absent, y falling back to x), 4 channels R, G, B and, with alpha, A.
void describe_codec_image(ImageInfo &info, std::uint32_t width, std::uint32_t height, float dpi_x,
                          float dpi_y, bool has_alpha);

// Opens PNG, JPEG, BMP or WebP by content. Throws "WIC cannot open: <path>: <decoder's reason>"
// or "Empty image: <path>". A decode that fails in the pixel data throws "WIC CopyPixels
// failed: <decoder's reason>" (or the scaled decode's text with the reason).
CodecFrame codec_open_frame(const std::string &path);
CodecFrameInfo codec_probe_frame(const std::string &path);
CodecImage codec_decode_full(const std::string &path);
// Decodes so that the shorter side is at most `max_side` (0 or less: no limit); the full-size
// frame description goes to `info` when given.
CodecImage codec_decode_scaled(const std::string &path, std::int32_t max_side,
                               CodecFrameInfo *info = nullptr);
PixelBufferLayout check_image_pixel_caps(std::uint32_t width, std::uint32_t height,
                                         std::string_view label);
// True for a PNG file with a transparency chunk before its image data; never throws.
bool png_has_trns_chunk(const std::string &path);

} // namespace pelmo
