/*
 * Decodes raster files through the platform codec reader and bounds every buffer size.
 * codec_open_frame opens the first frame and fills in its size, alpha and resolution. The probe,
 * the full decode and the scaled decode all start from that frame; the decodes check their target
 * size against the pixel and row caps before reading pixels, and turn codec errors into
 * runtime_error texts that keep the codec's reason. describe_codec_image writes the four-channel
 * RGB description for such an image, and png_has_trns_chunk scans PNG chunk headers without
 * decoding anything.
 */
#include "image/codec_decode.h"

#include "platform/codec_area_scaler.h"
#include "platform/codec_reader.h"

#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace pelmo {

namespace {

// A zero or negative resolution means the file gave none.
float resolution_or(double value, float fallback) {
  return value > 0.0 ? static_cast<float>(value) : fallback;
}

} // namespace

void describe_codec_image(ImageInfo &info, std::uint32_t width, std::uint32_t height, float dpi_x,
                          float dpi_y, bool has_alpha) {
  info.kind = ImageKind::Codec;
  info.width = width;
  info.height = height;
  info.dpi_x = dpi_x > 0.0F ? dpi_x : kCodecDefaultDpi;
  // The vertical fallback is the horizontal value after its own default, so 0 and 0 give 96 and
  // 96.
  info.dpi_y = dpi_y > 0.0F ? dpi_y : info.dpi_x;
  // Four channels whatever has_alpha says, since the decoded buffer is R, G, B, A; has_alpha only
  // changes the channel map.
  info.channel_count = 4;
  info.is_rgb = 1;
  info.is_cmyk = 0;
  info.is_gray = 0;
  info.has_alpha = has_alpha ? 1 : 0;
  info.channels = rgb_channel_map(has_alpha);
}

CodecFrame::CodecFrame() = default;
CodecFrame::CodecFrame(CodecFrame &&) noexcept = default;
CodecFrame &CodecFrame::operator=(CodecFrame &&) noexcept = default;
CodecFrame::~CodecFrame() = default;

CodecFrame codec_open_frame(const std::string &path) {
  CodecFrame frame;
  try {
    frame.decoder = open_codec_reader(path);
  } catch (const CodecError &e) {
    // The decoder's own reason tells a cut file from a refused size or a missing one.
    throw std::runtime_error("WIC cannot open: " + path + ": " + e.what());
  }
  const ImageHeader &codec = frame.decoder->info();
  // A zero side is refused here, so the size checks and the scale computation that follow never
  // see one.
  if (codec.width == 0 || codec.height == 0) {
    throw std::runtime_error("Empty image: " + path);
  }
  frame.info.width = codec.width;
  frame.info.height = codec.height;
  // The decoders report alpha for alpha channels and for a PNG transparency chunk alike.
  frame.info.has_alpha = codec.has_alpha;
  frame.info.dpi_x = resolution_or(codec.dpi_x, kCodecDefaultDpi);
  // As in describe_codec_image, the vertical default is the already defaulted horizontal value.
  frame.info.dpi_y = resolution_or(codec.dpi_y, frame.info.dpi_x);
  return frame;
}

CodecFrameInfo codec_probe_frame(const std::string &path) { return codec_open_frame(path).info; }

CodecImage codec_decode_full(const std::string &path) {
  CodecFrame frame = codec_open_frame(path);
  CodecImage image;
  image.width = frame.info.width;
  image.height = frame.info.height;
  image.dpi = frame.info.dpi_x > 0.0F ? frame.info.dpi_x : kCodecDefaultDpi;
  image.dpi_y = frame.info.dpi_y;
  image.has_alpha = frame.info.has_alpha;
  // The caps are checked before any read, so an oversized image fails before the pixels are read.
  check_image_pixel_caps(image.width, image.height, "WIC full decode");
  try {
    image.pixels = codec_read_all(*frame.decoder);
  } catch (const CodecError &e) {
    // As at the open stage, the decoder's reason says where the data went wrong.
    throw std::runtime_error(std::string("WIC CopyPixels failed: ") + e.what());
  }
  return image;
}

CodecImage codec_decode_scaled(const std::string &path, std::int32_t max_side,
                               CodecFrameInfo *info) {
  CodecFrame frame = codec_open_frame(path);
  if (info != nullptr) {
    *info = frame.info;
  }
  const std::uint32_t width = frame.info.width;
  const std::uint32_t height = frame.info.height;
  std::uint32_t target_w = width;
  std::uint32_t target_h = height;
  const std::uint32_t shorter = std::min(width, height);
  // Only the shorter side is limited, only downward, and the aspect ratio is kept. Example: 4000
  // by 3000 with max_side 1000 scales by 1000/3000, giving 1333 by 1000.
  if (max_side > 0 && shorter > static_cast<std::uint32_t>(max_side)) {
    const double scale = static_cast<double>(max_side) / shorter;
    // Rounding can never bring a side below 1.
    target_w = static_cast<std::uint32_t>(std::max(1L, std::lround(width * scale)));
    target_h = static_cast<std::uint32_t>(std::max(1L, std::lround(height * scale)));
  }
  CodecImage image;
  image.width = target_w;
  image.height = target_h;
  image.dpi = frame.info.dpi_x > 0.0F ? frame.info.dpi_x : kCodecDefaultDpi;
  image.dpi_y = frame.info.dpi_y;
  image.has_alpha = frame.info.has_alpha;
  check_image_pixel_caps(target_w, target_h, "WIC scaled decode");
  try {
    // When no scaling is needed the full read is used instead of the scaler.
    if (target_w == width && target_h == height) {
      image.pixels = codec_read_all(*frame.decoder);
    } else {
      image.pixels = codec_read_scaled(*frame.decoder, target_w, target_h);
    }
  } catch (const CodecError &e) {
    throw std::runtime_error(std::string("WIC CopyPixels (scaled) failed: ") + e.what());
  }
  return image;
}

// Returns the RGBA layout of a width by height buffer. The row cap keeps width × 4 within 32 bits,
// and the pixel cap keeps pixels × 4 at most 1073741824, so row_stride and buffer_size32 both fit
// in uint32.
PixelBufferLayout check_image_pixel_caps(std::uint32_t width, std::uint32_t height,
                                         std::string_view label) {
  const std::string name(label);
  if (width == 0 || height == 0) {
    throw std::runtime_error(name + ": empty image dimensions");
  }
  if (width > kCodecRowCap) {
    throw std::runtime_error(name + ": image row is too wide");
  }
  // Widened to 64 bits before multiplying so the product cannot overflow.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kCodecPixelCap) {
    throw std::runtime_error(name + ": image exceeds pixel cap (" + std::to_string(pixels) + " > " +
                             std::to_string(kCodecPixelCap) + ")");
  }
  PixelBufferLayout layout;
  layout.row_stride = width * 4;
  layout.buffer_size = pixels * 4;
  layout.buffer_size32 = static_cast<std::uint32_t>(layout.buffer_size);
  return layout;
}

// After the fixed eight-byte signature, each chunk header read is a 4-byte length and a 4-byte
// type; all failures, including exceptions, give false.
bool png_has_trns_chunk(const std::string &path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return false;
    }
    constexpr std::array<unsigned char, 8> kSignature = {0x89, 0x50, 0x4E, 0x47,
                                                         0x0D, 0x0A, 0x1A, 0x0A};
    std::array<char, 8> head{};
    if (!in.read(head.data(), head.size())) {
      return false;
    }
    for (std::size_t i = 0; i < head.size(); ++i) {
      if (static_cast<unsigned char>(head[i]) != kSignature[i]) {
        return false;
      }
    }
    for (;;) {
      std::array<char, 8> chunk{};
      if (!in.read(chunk.data(), chunk.size())) {
        return false;
      }
      std::uint32_t length = 0;
      // The length is read big-endian.
      for (std::size_t i = 0; i < 4; ++i) {
        length = (length << 8) | static_cast<unsigned char>(chunk[i]);
      }
      const std::string_view type(chunk.data() + 4, 4);
      if (type == "tRNS") {
        return true;
      }
      // A transparency chunk precedes the image data in PNG, so reaching image data or the end
      // stops the search with false.
      if (type == "IDAT" || type == "IEND") {
        return false;
      }
      // Skips the chunk's data and its 4-byte CRC; a failed seek, or a short read of the next
      // header, ends with false.
      if (!in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur)) {
        return false;
      }
    }
  } catch (...) {
    return false;
  }
}

} // namespace pelmo
