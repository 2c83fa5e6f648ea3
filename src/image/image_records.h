#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

enum class ImageKind : std::uint8_t { None = 0, Tiff = 1, Codec = 2, Pdf = 3 };

enum class ChannelRole : std::uint8_t {
  Cyan = 0,
  Magenta = 1,
  Yellow = 2,
  Black = 3,
  White = 4,
  Spot = 5,
  Alpha = 6,
  None = 255,
};

// One sample position of an interleaved pixel.
struct ChannelInfo {
  ChannelRole role = ChannelRole::None;
  std::string name;
  std::uint8_t index = 0;

  bool operator==(const ChannelInfo &) const = default;
};

// Where an image came from, its kind, size and resolution: the head of every record that
// describes a source image.
struct ImageDescription {
  std::string source_path;
  std::string absolute_path;
  std::string file_name;
  std::string safe_name;
  ImageKind kind = ImageKind::None;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 96.0F;
  float dpi_y = 96.0F;
};

// Description of a decoded or row-readable image.
struct ImageInfo : ImageDescription {
  std::uint16_t channel_count = 0;
  std::uint8_t is_rgb = 0;
  std::uint8_t is_cmyk = 0;
  std::uint8_t is_gray = 0;
  std::uint8_t has_alpha = 0;
  std::vector<ChannelInfo> channels;
};

// A whole decoded image. In `pixels` a White sample holds 255 minus the coverage;
// `white_coverage` holds the coverage itself (255 = full white ink).
struct LoadedImage : ImageInfo {
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> white_coverage;
  std::vector<std::string> notes;
};

// What the metadata probe tells without decoding: the description without a channel layout,
// plus the effective resolution. An empty record has zero resolutions.
struct ImageMeta : ImageDescription {
  ImageMeta() {
    dpi_x = 0.0F;
    dpi_y = 0.0F;
  }
  float dpi = 0.0F;
};

// Text after the last "." of the whole path, ASCII lower-cased; empty when none follows.
std::string lower_extension(std::string_view path);
bool is_tiff_path(std::string_view path);
bool is_codec_path(std::string_view path);
// True for a ".pdf" extension (any case).
bool has_pdf_extension(std::string_view path);

std::string normalized_absolute_path(std::string_view path);
std::string file_name_utf8(std::string_view path);
std::string sanitize_file_name(std::string_view name);

// Channel map Red, Green, Blue (role None, 0 to 2), plus Alpha at 3 when `alpha`.
std::vector<ChannelInfo> rgb_channel_map(bool alpha);
bool has_channel_role(const std::vector<ChannelInfo> &channels, ChannelRole role);

// Fills source_path, absolute_path, file_name and safe_name from the path.
void fill_image_paths(ImageDescription &info, std::string_view path);

} // namespace pelmo
