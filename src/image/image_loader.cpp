/*
 * Loads an image file into a LoadedImage: interleaved pixels, a channel map and a per-pixel white
 * coverage plane. load picks a TIFF, codec raster or PDF loader from the path. Each loader fills
 * in the paths and description, takes the pixels and then derives white coverage;
 * set_white_coverage builds it from a White channel, else an Alpha channel, else full coverage.
 * PDF renders go through describe_pdf_render, which checks buffer sizes against the page geometry
 * and logs the spot-white outcome, then pdf_image_pixels, which adds a fifth White channel when
 * the render extracted one. pdf_rows_from_render shares these steps but hands back the pixels and
 * the description alone.
 */
#include "image/image_loader.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "foundation/checks.h"
#include "foundation/logger.h"
#include "image/codec_decode.h"
#include "image/pdf_renderer.h"
#include "image/tiff_reader.h"

namespace pelmo {

// Uses checked_mul and throws a labelled overflow error instead of letting the product wrap.
std::size_t mul_size_or_throw(std::size_t a, std::size_t b, std::string_view label) {
  const auto product = checked_mul(a, b);
  if (!product || *product > std::numeric_limits<std::size_t>::max()) {
    throw std::runtime_error("ImageLoader: " + std::string(label) + " size overflow");
  }
  return static_cast<std::size_t>(*product);
}

// Tests the path text alone, with the same tests load uses, so a true result means load will pick
// a loader.
bool is_supported_image_file(std::string_view path) {
  return is_tiff_path(path) || is_codec_path(path) || has_pdf_extension(path);
}

LoadedImage ImageLoader::load(const std::string &path) {
  // TIFF is tested first, then codec, then PDF, so a path matching more than one test takes the
  // earliest.
  if (is_tiff_path(path)) {
    return load_tiff(path);
  }
  if (is_codec_path(path)) {
    return load_codec(path);
  }
  if (has_pdf_extension(path)) {
    // A PDF opened through load renders its first page at 300 dpi.
    return load_pdf(path, 0, 300.0F);
  }
  throw std::runtime_error("ImageLoader: unsupported image extension: " + path);
}

LoadedImage ImageLoader::load_pdf(const std::string &path, std::uint32_t page_index, float dpi) {
  return image_from_pdf_render(path, dpi, render_pdf_page(path, page_index, dpi));
}

PdfRenderResult render_pdf_page(const std::string &path, std::uint32_t page_index, float dpi) {
  try {
    return PdfRenderer::render(path, page_index, dpi);
  } catch (const std::exception &e) {
    // Any std::exception from the renderer is rethrown with the path added; other exceptions pass
    // through unchanged.
    throw std::runtime_error("ImageLoader: failed to rasterize PDF '" + path + "': " + e.what());
  }
}

namespace {

// Checks a rendered page and describes its image, logging what became of its white; the
// pixels stay in `rendered`.
void describe_pdf_render(const std::string &path, float dpi, const PdfRenderResult &rendered,
                         LoadedImage &image) {
  fill_image_paths(image, path);
  image.kind = ImageKind::Pdf;
  const bool extracted = rendered.spot_white_extracted;
  const std::string &status = rendered.spot_white_status;
  if (extracted) {
    Logger::instance().log(LogLevel::Info, "ImageLoader(PDF): extracted spot-white mask from '",
                           path, "' and mapped it to explicit white coverage. Status: ",
                           status.empty() ? "extracted spot-white mask" : status, ".");
  } else if (rendered.page.spot_white_candidate &&
             status.find("no spot-white candidate") == std::string::npos) {
    // A candidate whose status says no candidate was found goes unreported; otherwise both the
    // note and the warning carry the status, "unknown" when it is empty.
    const std::string word = status.empty() ? "unknown" : status;
    image.notes.push_back("possible spot-white separation detected; spot-white not extracted; "
                          "using preview/raster alpha fallback for white coverage; status: " +
                          word);
    Logger::instance().warn("ImageLoader(PDF): possible spot-white separation detected in '", path,
                            "'. Best-effort PDF spot parser did not extract a supported spot "
                            "mask; status: ",
                            word, ". Using preview/raster alpha fallback for white coverage.");
  }
  image.width = rendered.page.width_px;
  image.height = rendered.page.height_px;
  // The render's own resolution wins; otherwise the requested dpi, and the vertical value falls
  // back to the horizontal one.
  image.dpi_x = rendered.page.dpi_x > 0.0F ? rendered.page.dpi_x : dpi;
  image.dpi_y = rendered.page.dpi_y > 0.0F ? rendered.page.dpi_y : image.dpi_x;
  // Five channels only when spot white was extracted, matching the layout pdf_image_pixels builds.
  image.channel_count = static_cast<std::uint16_t>(4 + (extracted ? 1 : 0));
  image.is_rgb = 1;
  image.is_cmyk = 0;
  image.is_gray = 0;
  // The geometry checks run after the description is filled and before any pixels are copied.
  if (image.width == 0 || image.height == 0) {
    throw std::runtime_error("ImageLoader(PDF): renderer produced empty raster geometry");
  }
  const std::size_t pixel_count =
      mul_size_or_throw(image.width, image.height, "PDF pixel geometry");
  // The RGBA buffer must be exactly width × height × 4 bytes; e.g. 100 by 50 needs 20000.
  if (rendered.rgba.size() != mul_size_or_throw(pixel_count, 4, "PDF RGBA buffer")) {
    throw std::runtime_error("ImageLoader(PDF): renderer RGBA buffer size mismatch");
  }
  const std::vector<std::uint8_t> &plane = rendered.spot_white_plane;
  // An empty plane is allowed; a non-empty one must hold one byte per pixel.
  if (!plane.empty() && plane.size() != pixel_count) {
    throw std::runtime_error("ImageLoader(PDF): renderer process alpha coverage size mismatch");
  }
  if (!extracted) {
    // The mask must be empty when nothing was extracted and hold one byte per pixel when something
    // was.
    if (!rendered.spot_white_mask.empty()) {
      throw std::runtime_error("ImageLoader(PDF): renderer spot white coverage flag mismatch");
    }
  } else {
    // The renderers already draw each image through its soft mask; the page's other colour
    // keeps the alpha they gave it.
    if (rendered.spot_white_mask.size() != pixel_count) {
      throw std::runtime_error("ImageLoader(PDF): renderer spot white coverage size mismatch");
    }
  }
  // has_alpha is forced on whenever a white was extracted, whatever the render's transparency.
  image.has_alpha = static_cast<std::uint8_t>(rendered.has_transparency || extracted);
  image.channels = rgb_channel_map(image.has_alpha != 0);
  if (extracted) {
    // White sits at index 4, after the four rendered bytes.
    image.channels.push_back(ChannelInfo{ChannelRole::White, "White", 4});
  }
}

// The pixels in the image's layout: the RGBA as rendered, or RGBA and White where the white was
// extracted.
PdfPixels pdf_image_pixels(PdfRenderResult &rendered, const LoadedImage &image) {
  // Without extraction the rendered RGBA is moved out as it is.
  if (!rendered.spot_white_extracted) {
    return std::move(rendered.rgba);
  }
  // describe_pdf_render has already checked this product for overflow, so a plain multiplication
  // is used.
  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> pixels(
      mul_size_or_throw(pixel_count, image.channel_count, "PDF pixel buffer"), 0);
  const std::uint8_t *mask = rendered.spot_white_mask.data();
  std::uint8_t *dst = pixels.data();
  // The render is read a few rows' worth at a time.
  constexpr std::size_t kPiecePixels = std::size_t{1} << 20;
  std::vector<std::uint8_t> piece;
  for (std::size_t first = 0; first < pixel_count; first += kPiecePixels) {
    const std::size_t count = std::min(kPiecePixels, pixel_count - first);
    piece.resize(count * 4);
    rendered.rgba.read(first * 4, piece);
    const std::uint8_t *src = piece.data();
    for (std::size_t i = first; i < first + count; ++i, src += 4, dst += 5) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = src[3];
      // The White channel stores 255 minus the mask byte, the form set_white_coverage reads back:
      // mask 200 is stored as 55 and reads back as coverage 200.
      dst[4] = static_cast<std::uint8_t>(255 - mask[i]);
    }
  }
  return PdfPixels(std::move(pixels));
}

} // namespace

LoadedImage image_from_pdf_render(const std::string &path, float dpi, PdfRenderResult rendered) {
  LoadedImage image;
  describe_pdf_render(path, dpi, rendered, image);
  // The pixels are built before the mask is moved away, because pdf_image_pixels reads the mask.
  image.pixels = pdf_image_pixels(rendered, image).take_vector();
  if (rendered.spot_white_extracted) {
    // With extraction the mask itself becomes the coverage; otherwise coverage is derived from the
    // pixels.
    image.white_coverage = std::move(rendered.spot_white_mask);
  } else {
    ImageLoader::set_white_coverage(image);
  }
  return image;
}

PdfPixels pdf_rows_from_render(const std::string &path, float dpi, PdfRenderResult rendered,
                               ImageInfo &info) {
  LoadedImage image;
  describe_pdf_render(path, dpi, rendered, image);
  PdfPixels pixels = pdf_image_pixels(rendered, image);
  // Only the ImageInfo base part is copied out; members that belong to LoadedImage alone are
  // dropped.
  info = static_cast<const ImageInfo &>(image);
  return pixels;
}

LoadedImage ImageLoader::load_codec(const std::string &path) {
  CodecImage decoded;
  try {
    // Decode failures, including cap and empty-image errors, are rethrown with the path added.
    decoded = codec_decode_full(path);
  } catch (const std::exception &e) {
    throw std::runtime_error("ImageLoader: failed to load raster image '" + path +
                             "': " + e.what());
  }
  LoadedImage image;
  fill_image_paths(image, path);
  // The file's own vertical resolution is kept so that the full load and the row source agree
  // on the physical height.
  describe_codec_image(image, decoded.width, decoded.height, decoded.dpi, decoded.dpi_y,
                       decoded.has_alpha);
  image.pixels = std::move(decoded.pixels);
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
  describe_tiff_image(meta, image);
  // Non-gray data is used as read; gray data is checked against samples_per_pixel and expanded to
  // the channel count describe_tiff_image set.
  if (!meta.is_gray) {
    image.pixels = std::move(raw);
  } else {
    const std::size_t pixel_count = mul_size_or_throw(meta.width, meta.height, "grayscale TIFF");
    const std::size_t raw_size =
        mul_size_or_throw(pixel_count, meta.samples_per_pixel, "grayscale TIFF raw buffer");
    if (raw.size() != raw_size) {
      throw std::runtime_error("ImageLoader: grayscale TIFF pixel buffer size mismatch");
    }
    const std::size_t out_channels = image.channel_count;
    image.pixels.resize(mul_size_or_throw(pixel_count, out_channels, "grayscale TIFF RGB buffer"));
    expand_gray_pixels(meta, raw.data(), pixel_count, out_channels, image.pixels.data());
  }
  set_white_coverage(image);
  return image;
}

void ImageLoader::set_white_coverage(LoadedImage &image) {
  const char *inconsistent = "ImageLoader: inconsistent LoadedImage geometry for white coverage";
  // A zero-width image is accepted only when it is fully empty, and it then gets an empty coverage
  // plane.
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
  // The pixels must be exactly width × height × channel_count bytes, or the strided reads below
  // would leave the buffer.
  if (image.pixels.size() != bytes) {
    throw std::runtime_error(
        "ImageLoader: interleaved pixel buffer size mismatch for white coverage");
  }
  const ChannelInfo *white = nullptr;
  const ChannelInfo *alpha = nullptr;
  // The first White and first Alpha entries are used; any White or Alpha entry with an index out
  // of range throws, even one that would not be used.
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
  // Coverage defaults to 255, full, for images with neither channel.
  image.white_coverage.assign(pixel_count, 255);
  const std::size_t step = image.channel_count;
  std::uint8_t *dst = image.white_coverage.data();
  // White takes precedence over Alpha and is stored inverted, so 0 in the channel gives coverage
  // 255.
  if (white != nullptr) {
    const std::uint8_t *src = image.pixels.data() + white->index;
    for (std::size_t i = 0; i < pixel_count; ++i, src += step) {
      dst[i] = static_cast<std::uint8_t>(255 - *src);
    }
  } else if (alpha != nullptr) {
    // Alpha is copied as coverage unchanged; e.g. a transparent pixel gets 0.
    const std::uint8_t *src = image.pixels.data() + alpha->index;
    for (std::size_t i = 0; i < pixel_count; ++i, src += step) {
      dst[i] = *src;
    }
  }
}

} // namespace pelmo
