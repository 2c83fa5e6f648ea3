#pragma once

#include <cstdint>

namespace pelmo {

// Raster formats of the codec layer, recognised by their leading bytes, not by extension.
enum class CodecFormat : std::uint8_t { Unknown = 0, Png, Jpeg, Bmp, Webp };

// What a file's header tells without decoding pixels. A resolution of 0 means the file
// gives none; the image layer applies its defaults when it describes the image.
struct ImageHeader {
  CodecFormat format = CodecFormat::Unknown;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpi_x = 0.0;
  double dpi_y = 0.0;
  bool has_alpha = false;
};

} // namespace pelmo
