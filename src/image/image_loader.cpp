#include "image/image_loader.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "image/tiff_reader.h"
#include "image/wic_decode.h"

namespace pelmo {

namespace {

std::vector<ChannelInfo> rgb_channels(bool alpha) {
  std::vector<ChannelInfo> channels{{ChannelRole::None, "Red", 0},
                                    {ChannelRole::None, "Green", 1},
                                    {ChannelRole::None, "Blue", 2}};
  if (alpha) {
    channels.push_back({ChannelRole::Alpha, "Alpha", 3});
  }
  return channels;
}

bool has_role(const std::vector<ChannelInfo> &channels, ChannelRole role) {
  return std::any_of(channels.begin(), channels.end(),
                     [role](const ChannelInfo &c) { return c.role == role; });
}

} // namespace

std::size_t mul_size_or_throw(std::size_t a, std::size_t b, std::string_view label) {
  if (a == 0 || b == 0) {
    return 0;
  }
  if (b > std::numeric_limits<std::size_t>::max() / a) {
    throw std::runtime_error("ImageLoader: " + std::string(label) + " size overflow");
  }
  return a * b;
}

bool is_supported_image_file(std::string_view path) {
  // PDF joins once its renderer exists; until then the loader refuses it like any other type.
  return is_tiff_path(path) || is_wic_path(path);
}

LoadedImage ImageLoader::load(const std::string &path) {
  if (is_tiff_path(path)) {
    return load_tiff(path);
  }
  if (is_wic_path(path)) {
    return load_wic(path);
  }
  throw std::runtime_error("ImageLoader: unsupported image extension: " + path);
}

LoadedImage ImageLoader::load_pdf(const std::string &path, std::uint32_t, float) {
  throw std::runtime_error("ImageLoader: unsupported image extension: " + path);
}

LoadedImage ImageLoader::load_wic(const std::string &path) {
  WicImage decoded;
  try {
    decoded = wic_decode_full(path);
  } catch (const std::exception &e) {
    throw std::runtime_error("ImageLoader: failed to load raster image '" + path +
                             "': " + e.what());
  }
  LoadedImage image;
  fill_image_paths(image, path);
  image.kind = ImageKind::Wic;
  image.width = decoded.width;
  image.height = decoded.height;
  image.dpi_x = decoded.dpi > 0.0F ? decoded.dpi : 96.0F;
  // The file's own vertical resolution is kept so that the full load and the row source agree
  // on the physical height.
  image.dpi_y = decoded.dpi_y > 0.0F ? decoded.dpi_y : image.dpi_x;
  image.channel_count = 4;
  image.is_rgb = 1;
  image.is_cmyk = 0;
  image.is_gray = 0;
  image.has_alpha = decoded.has_alpha ? 1 : 0;
  image.pixels = std::move(decoded.pixels);
  image.channels = rgb_channels(decoded.has_alpha);
  set_white_coverage(image);
  return image;
}

LoadedImage ImageLoader::load_tiff(const std::string &path) {
  TiffMeta meta;
  std::vector<std::uint8_t> raw;
  try {
    TiffReader reader;
    reader.open(path);
    meta = reader.read_meta();
    raw = reader.read_all();
    reader.close();
  } catch (const std::exception &e) {
    throw std::runtime_error("ImageLoader: failed to load TIFF '" + path + "': " + e.what());
  }
  LoadedImage image;
  fill_image_paths(image, path);
  image.kind = ImageKind::Tiff;
  image.width = meta.width;
  image.height = meta.height;
  image.dpi_x = meta.dpi_x > 0.0F ? meta.dpi_x : 300.0F;
  image.dpi_y = meta.dpi_y > 0.0F ? meta.dpi_y : image.dpi_x;
  image.is_rgb = meta.is_rgb ? 1 : 0;
  image.is_gray = meta.is_gray ? 1 : 0;
  image.is_cmyk = (!meta.is_rgb && has_role(meta.channels, ChannelRole::Cyan)) ? 1 : 0;
  image.has_alpha = has_role(meta.channels, ChannelRole::Alpha) ? 1 : 0;

  if (!meta.is_gray) {
    image.channel_count = meta.samples_per_pixel;
    image.channels = meta.channels;
    image.pixels = std::move(raw);
  } else {
    const bool alpha = image.has_alpha != 0;
    image.channel_count = static_cast<std::uint16_t>(alpha ? 4 : 3);
    image.channels = rgb_channels(alpha);
    const std::size_t pixel_count = mul_size_or_throw(meta.width, meta.height, "grayscale TIFF");
    const std::size_t raw_size =
        mul_size_or_throw(pixel_count, meta.samples_per_pixel, "grayscale TIFF raw buffer");
    if (raw.size() != raw_size) {
      throw std::runtime_error("ImageLoader: grayscale TIFF pixel buffer size mismatch");
    }
    std::size_t alpha_index = 0;
    bool alpha_found = false;
    for (const ChannelInfo &c : meta.channels) {
      if (c.role == ChannelRole::Alpha) {
        alpha_found = c.index < meta.samples_per_pixel;
        alpha_index = c.index;
        break;
      }
    }
    const std::size_t out_channels = image.channel_count;
    image.pixels.resize(mul_size_or_throw(pixel_count, out_channels, "grayscale TIFF RGB buffer"));
    const std::size_t spp = meta.samples_per_pixel;
    const std::uint8_t *src = raw.data();
    std::uint8_t *dst = image.pixels.data();
    for (std::size_t i = 0; i < pixel_count; ++i, src += spp, dst += out_channels) {
      dst[0] = dst[1] = dst[2] = src[0];
      if (out_channels == 4) {
        dst[3] = alpha_found ? src[alpha_index] : 255;
      }
    }
  }
  set_white_coverage(image);
  return image;
}

void ImageLoader::set_white_coverage(LoadedImage &image) {
  const char *inconsistent = "ImageLoader: inconsistent LoadedImage geometry for white coverage";
  if (image.width == 0) {
    if (image.height != 0 || image.channel_count != 0 || !image.pixels.empty()) {
      throw std::runtime_error(inconsistent);
    }
    image.white_coverage.clear();
    return;
  }
  if (image.height == 0 || image.channel_count == 0) {
    throw std::runtime_error(inconsistent);
  }
  const std::size_t pixel_count =
      mul_size_or_throw(image.width, image.height, "white coverage pixel");
  const std::size_t bytes =
      mul_size_or_throw(pixel_count, image.channel_count, "white coverage pixel buffer");
  if (image.pixels.size() != bytes) {
    throw std::runtime_error(
        "ImageLoader: interleaved pixel buffer size mismatch for white coverage");
  }
  const ChannelInfo *white = nullptr;
  const ChannelInfo *alpha = nullptr;
  for (const ChannelInfo &c : image.channels) {
    if (c.role != ChannelRole::White && c.role != ChannelRole::Alpha) {
      continue;
    }
    if (c.index >= image.channel_count) {
      throw std::runtime_error("ImageLoader: channel map index out of range for white coverage");
    }
    if (c.role == ChannelRole::White && white == nullptr) {
      white = &c;
    }
    if (c.role == ChannelRole::Alpha && alpha == nullptr) {
      alpha = &c;
    }
  }
  image.white_coverage.assign(pixel_count, 255);
  const std::size_t step = image.channel_count;
  std::uint8_t *dst = image.white_coverage.data();
  if (white != nullptr) {
    const std::uint8_t *src = image.pixels.data() + white->index;
    for (std::size_t i = 0; i < pixel_count; ++i, src += step) {
      dst[i] = static_cast<std::uint8_t>(255 - *src);
    }
  } else if (alpha != nullptr) {
    const std::uint8_t *src = image.pixels.data() + alpha->index;
    for (std::size_t i = 0; i < pixel_count; ++i, src += step) {
      dst[i] = *src;
    }
  }
}

} // namespace pelmo
