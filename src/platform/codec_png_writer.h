#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pelmo {

enum class PngPixelLayout : std::uint8_t { Gray8 = 1, Rgb8 = 3, Rgba8 = 4 };

// Encodes 8-bit interleaved rows (width x samples bytes each, top row first, no padding) as a
// PNG file image in memory; a dpi above 0 is stored as a pHYs chunk. Callers write the bytes
// through the durable file functions. Throws std::runtime_error.
std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, PngPixelLayout layout, double dpi = 0.0);

} // namespace pelmo
