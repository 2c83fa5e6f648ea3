#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <memory>
#include <span>

#include "image/image_records.h"
#include "platform/tiff_file.h"

namespace pelmo {

// What the TIFF reader reports of a file.
struct TiffMeta {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 0;
  std::uint16_t bits_per_sample = 0;
  float x_resolution = 0.0F;
  float y_resolution = 0.0F;
  std::uint16_t resolution_unit = 1;
  float dpi_x = 300.0F;
  float dpi_y = 300.0F;
  bool is_bigtiff = false;
  bool is_rgb = false;
  bool is_gray = false;
  bool min_is_white = false;
  std::vector<ChannelInfo> channels;
};

// The description of a TIFF image as the loader and the row source hand it out: kind, size,
// resolution (300 dpi when absent, y falling back to x), flags and channel map; grayscale
// files are described as RGB, with alpha when the file has one.
void describe_tiff_image(const TiffMeta &meta, ImageInfo &info);

// Expands `pixel_count` pixels of a grayscale file's rows to R = G = B = the gray sample,
// followed, when `out_channels` is 4, by the file's first alpha sample (255 without one).
void expand_gray_pixels(const TiffMeta &meta, const std::uint8_t *raw, std::size_t pixel_count,
                        std::size_t out_channels, std::uint8_t *out);

// The channel map of a TIFF file from its tags and photometric interpretation (0, 1, 2 or 5):
// process colours, the first white, the first alpha and ignored spots. Logs each decision.
std::vector<ChannelInfo> classify_tiff_channels(const TiffTags &tags, std::uint16_t photometric);

// Reads metadata and 8-bit interleaved rows of one TIFF file; decodes only the strips or
// tiles that meet the requested rows; the last decoded strip is kept for the next request.
// One thread at a time.
class TiffReader {
public:
  TiffReader() = default;
  ~TiffReader();
  TiffReader(const TiffReader &) = delete;
  TiffReader &operator=(const TiffReader &) = delete;

  void open(const std::string &path);
  TiffMeta read_meta();
  std::vector<std::uint8_t> read_rows(std::uint32_t first_row, std::uint32_t row_count);
  std::vector<std::uint8_t> read_all();
  void close();
  bool is_open() const { return file_.is_open(); }
  // Strips decoded since the file was opened: the cost of the reads so far.
  std::uint64_t strips_decoded() const { return strips_decoded_; }

private:
  struct StripCache {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint64_t capacity = 0;
    std::uint64_t size = 0;
    std::uint32_t strip = 0;
    bool valid = false;
  };

  std::span<const std::uint8_t> decoded_strip(std::uint32_t strip, std::int64_t strip_size);
  std::vector<std::uint8_t> read_rows_with(const TiffMeta &meta, std::uint32_t first_row,
                                           std::uint32_t row_count);
  void read_stripped(const TiffMeta &meta, std::uint32_t first_row, std::uint32_t row_count,
                     std::size_t total, std::vector<std::uint8_t> &out);
  void read_tiled(const TiffMeta &meta, std::uint32_t first_row, std::uint32_t row_count,
                  std::size_t total, std::vector<std::uint8_t> &out);

  std::string path_;
  TiffFile file_;
  TiffTags tags_;
  StripCache strip_cache_;
  std::uint64_t strips_decoded_ = 0;
};

} // namespace pelmo
