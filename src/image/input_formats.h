#pragma once

// The image formats the system reads: a new format is one row here plus its decoder.

#include <array>
#include <cstdint>
#include <string_view>

namespace pelmo {

enum class InputDecoder : std::uint8_t {
  Tiff,  // libtiff, strips and tiles read where they lie
  Codec, // the codec layer: PNG, JPEG, WebP, BMP
  Pdf,   // first page rasterised
};

struct InputFormat {
  std::string_view extension; // lower case, without the dot
  InputDecoder decoder;
  // Rows come top down only; a later row costs decoding every row above it.
  bool forward_only;
};

inline constexpr std::array<InputFormat, 8> kInputFormats = {{
    {"tif", InputDecoder::Tiff, false},
    {"tiff", InputDecoder::Tiff, false},
    {"png", InputDecoder::Codec, true},
    {"jpg", InputDecoder::Codec, true},
    {"jpeg", InputDecoder::Codec, true},
    {"bmp", InputDecoder::Codec, false},
    {"webp", InputDecoder::Codec, true},
    {"pdf", InputDecoder::Pdf, false},
}};

// The row for a lower-case extension; nullptr when the system does not read it.
constexpr const InputFormat *find_input_format(std::string_view extension) {
  for (const InputFormat &format : kInputFormats) {
    if (format.extension == extension) {
      return &format;
    }
  }
  return nullptr;
}

// The row for a path's extension (any case); nullptr when none.
const InputFormat *input_format_of_path(std::string_view path);

} // namespace pelmo
