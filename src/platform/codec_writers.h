#pragma once

// Encoders for the sample artwork the demo and the benchmarks generate: JPEG, WebP and TIFF
// files and zlib streams. Pixels are 8-bit interleaved rows, top row first, no padding. Every
// function throws std::runtime_error on failure.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelmo {

// RGB rows (3 bytes a pixel) as a baseline JFIF JPEG with its density in dots per inch.
std::vector<std::uint8_t> encode_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                      std::uint32_t height, int quality, std::uint16_t dpi);

// RGBA rows (4 bytes a pixel) as a lossless WebP.
std::vector<std::uint8_t> encode_webp(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height);

struct TiffWriteLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples = 3;
  std::uint16_t photometric = 2;   // 2 RGB, 5 separated (CMYK)
  std::uint16_t extra_samples = 0; // trailing samples stored as unspecified extra samples
  std::string ink_names;           // NUL-separated, each name followed by a NUL; empty for none
  float dpi = 300.0F;
};

// Writes an uncompressed, interleaved TIFF file (straight to `path`).
void write_tiff_file(const std::string &path, const TiffWriteLayout &layout,
                     std::span<const std::uint8_t> pixels);

// A zlib stream (RFC 1950) of `bytes`, as a PDF FlateDecode filter expects.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes);

} // namespace pelmo
