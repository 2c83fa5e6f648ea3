#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/image_records.h"

namespace pelmo {

struct RasterSourceStats {
  std::uint64_t row_reads = 0;
  std::uint64_t region_reads = 0;
  std::uint64_t full_decodes = 0;
};

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Hands out rows or rectangles of one source image. Calls on one source must not overlap.
class RasterSource {
public:
  virtual ~RasterSource() = default;
  virtual const ImageInfo &metadata() const = 0;
  virtual bool supports_native_rows() const = 0;
  virtual std::string row_read_mode() const = 0;
  virtual bool read_rows(std::uint32_t first_row, std::uint32_t row_count,
                         std::vector<std::uint8_t> &out, std::string *error = nullptr) = 0;
  virtual bool read_region(const PixelRect &rect, std::vector<std::uint8_t> &out,
                           std::string *error = nullptr) = 0;
  virtual RasterSourceStats stats() const = 0;

  static std::shared_ptr<RasterSource> open(const std::string &path);
  // True for files whose decoder reads forward only (PNG, JPEG, WebP), by their extension.
  static bool reads_forward_only(const std::string &path);

protected:
  RasterSource() = default;
  RasterSource(const RasterSource &) = delete;
  RasterSource &operator=(const RasterSource &) = delete;
};

} // namespace pelmo
