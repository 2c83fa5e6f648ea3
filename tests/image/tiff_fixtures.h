#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/image_records.h"

namespace pelmo {
// Readable channel entries in test failure messages.
inline void PrintTo(const ChannelInfo &c, std::ostream *os) {
  *os << "{role " << static_cast<int>(c.role) << ", '" << c.name << "', index "
      << static_cast<int>(c.index) << "}";
}
} // namespace pelmo

namespace pelmo::test {

// Description of a TIFF file written by write_tiff. Pixels are interleaved bytes of
// width x height x samples x (bits / 8); empty pixels give a repeatable pattern.
struct TiffLayout {
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::uint16_t samples = 3;
  std::uint16_t photometric = 2; // RGB
  std::uint16_t bits = 8;
  std::uint16_t planar = 1;
  std::uint16_t sample_format = 1;
  std::optional<std::vector<std::uint16_t>> extra_samples;
  // NUL-separated ink names, each name followed by a NUL.
  std::optional<std::string> ink_names;
  std::optional<float> x_resolution;
  std::optional<float> y_resolution;
  std::optional<std::uint16_t> resolution_unit;
  std::uint32_t rows_per_strip = 0; // 0: one strip per row
  std::uint32_t tile_width = 0;     // non-zero: tiled with tile_width x tile_length
  std::uint32_t tile_length = 0;
  bool bigtiff = false;
  std::uint16_t compression = 1;
  std::vector<std::uint8_t> pixels;
};

// Sample pattern used when TiffLayout::pixels is empty.
std::uint8_t tiff_pattern_byte(std::uint32_t x, std::uint32_t y, std::uint32_t sample);
std::vector<std::uint8_t> tiff_pattern(const TiffLayout &layout);

// Writes the file with libtiff; throws std::runtime_error on failure.
void write_tiff(const std::string &path, const TiffLayout &layout);

} // namespace pelmo::test
