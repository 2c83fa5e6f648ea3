/*
 * Builds small preview bitmaps of print files. decode_scaled sends PDFs to render_pdf_thumbnail,
 * which draws page 0 at a reduced DPI. Other non-codec files go to make_thumbnail, which probes
 * the size, refuses images above the full-decode cap, then loads and converts them. The remaining
 * files get a scaled codec decode whose pixels are used directly. Loaded images pass through
 * thumbnail_of: samples become RGBA, the box filter shrinks them, and finish packs them into a
 * premultiplied PreviewBitmap. Failures set Thumbnail::error, and only finish sets ok.
 */
#include "image/thumbnail.h"

#include "foundation/logger.h"
#include "image/codec_decode.h"
#include "image/image_loader.h"
#include "image/image_meta_probe.h"
#include "image/pdf_render_bounds.h"
#include "image/pdf_renderer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace pelmo {

namespace {

// At most 2^62 − 1 pixels, so the four bytes per pixel of the RGBA buffer still fit in 64 bits.
constexpr std::uint64_t kMaxThumbnailSourcePixels = (std::uint64_t{1} << 62) - 1;

// Zero, negative or NaN values take the fallback.
float dpi_or(float value, float fallback) { return value > 0.0F ? value : fallback; }

const ChannelInfo *first_channel(const LoadedImage &image, ChannelRole role) {
  for (const ChannelInfo &channel : image.channels) {
    if (channel.role == role) {
      return &channel;
    }
  }
  return nullptr;
}

// Index of the first channel of `role` inside a pixel, or -1 when absent or out of range.
int sample_index(const LoadedImage &image, ChannelRole role) {
  const ChannelInfo *channel = first_channel(image, role);
  // An index beyond the pixel's channel count counts as absent, so it is never used to read past a
  // pixel.
  if (channel == nullptr || channel->index >= image.channel_count) {
    return -1;
  }
  return channel->index;
}

std::uint8_t coverage_at(const LoadedImage &image, std::size_t pixel) {
  // Pixels past the end of white_coverage count as fully covered, and when the coverage is empty
  // that is every pixel.
  return pixel < image.white_coverage.size() ? image.white_coverage[pixel] : 255;
}

// The preview of a separated image shows ink over transparency: a pixel with neither ink
// nor white is see-through.
void cmyk_to_rgba(const LoadedImage &image, std::uint8_t *out, std::size_t pixel_count) {
  const std::size_t cc = image.channel_count;
  const int ic = sample_index(image, ChannelRole::Cyan);
  const int im = sample_index(image, ChannelRole::Magenta);
  const int iy = sample_index(image, ChannelRole::Yellow);
  const int ik = sample_index(image, ChannelRole::Black);
  const std::uint8_t *src = image.pixels.data();
  for (std::size_t i = 0; i < pixel_count; ++i, src += cc, out += 4) {
    const std::uint8_t c = ic >= 0 ? src[ic] : 0;
    const std::uint8_t m = im >= 0 ? src[im] : 0;
    const std::uint8_t y = iy >= 0 ? src[iy] : 0;
    const std::uint8_t k = ik >= 0 ? src[ik] : 0;
    // Each ink subtracts from white, and black scales all three. Example: cyan 0, magenta 255,
    // yellow 255, black 0 gives (255, 0, 0); black 255 gives (0, 0, 0) whatever the other inks.
    const float kf = 1.0F - static_cast<float>(k) / 255.0F;
    out[0] = static_cast<std::uint8_t>((1.0F - static_cast<float>(c) / 255.0F) * kf * 255.0F);
    out[1] = static_cast<std::uint8_t>((1.0F - static_cast<float>(m) / 255.0F) * kf * 255.0F);
    out[2] = static_cast<std::uint8_t>((1.0F - static_cast<float>(y) / 255.0F) * kf * 255.0F);
    const bool ink = std::max({c, m, y, k}) > 0;
    // A pixel is transparent only when it has no ink and its coverage is zero, so with no coverage
    // data every pixel is opaque.
    out[3] = (ink || coverage_at(image, i) > 0) ? 255 : 0;
  }
}

void color_to_rgba(const LoadedImage &image, std::uint8_t *out, std::size_t pixel_count,
                   bool white_as_alpha) {
  const std::size_t cc = image.channel_count;
  // With one channel, green and blue also read channel 0, so grey becomes equal RGB.
  const std::size_t ig = cc > 1 ? 1 : 0;
  const std::size_t ib = cc > 2 ? 2 : 0;
  const int ia = image.has_alpha ? sample_index(image, ChannelRole::Alpha) : -1;
  const std::uint8_t *src = image.pixels.data();
  for (std::size_t i = 0; i < pixel_count; ++i, src += cc, out += 4) {
    out[0] = src[0];
    out[1] = src[ig];
    out[2] = src[ib];
    // Alpha comes from a real alpha channel when there is one, else from the white coverage when
    // asked, else it is opaque.
    if (ia >= 0) {
      out[3] = src[ia];
    } else if (white_as_alpha) {
      out[3] = coverage_at(image, i);
    } else {
      out[3] = 255;
    }
  }
}

// Size in inches and resolution of the source, 96 dpi when it gives none.
void set_physical_size(Thumbnail &thumb, std::uint32_t width, std::uint32_t height, float dpi_x,
                       float dpi_y) {
  const float x = dpi_or(dpi_x, 96.0F);
  // A missing vertical resolution takes the horizontal one. Example: 1200 × 900 pixels at 300 dpi
  // give 4 × 3 inches.
  const float y = dpi_or(dpi_y, x);
  thumb.dpi = x;
  thumb.width_in = static_cast<float>(width) / x;
  thumb.height_in = static_cast<float>(height) / y;
}

Thumbnail finish(Thumbnail thumb, std::span<const std::uint8_t> rgba, std::uint32_t width,
                 std::uint32_t height) {
  thumb.bitmap = make_preview_bitmap(rgba, static_cast<std::int32_t>(width),
                                     static_cast<std::int32_t>(height));
  thumb.width = width;
  thumb.height = height;
  // ok follows only whether a bitmap was made. make_preview_bitmap gives none for non-positive
  // sizes, for a buffer too small for them, or when allocation fails.
  thumb.ok = thumb.bitmap.has_value();
  if (!thumb.ok) {
    thumb.error = "Cannot create preview bitmap";
  }
  return thumb;
}

// False, with the loader's error, for an image without pixels; else the thumbnail takes its kind
// and notes.
bool take_loaded(Thumbnail &thumb, const LoadedImage &image) {
  if (image.width == 0 || image.height == 0 || image.channel_count == 0 || image.pixels.empty()) {
    thumb.error = "ImageLoader returned empty image";
    return false;
  }
  thumb.kind = image.kind;
  thumb.notes = image.notes;
  return true;
}

// The preview of a loaded image: its samples as RGBA, box-filtered so that the shorter side is
// at most max_side.
Thumbnail thumbnail_of(Thumbnail thumb, LoadedImage image, std::int32_t max_side) {
  const std::uint32_t shorter = std::min(image.width, image.height);
  // The scale comes from the shorter side. Example: 4000 × 3000 with max_side 300 gives 0.1 and a
  // 400 × 300 target; an image already within max_side keeps scale 1.
  const float scale = static_cast<std::int64_t>(shorter) > max_side
                          ? static_cast<float>(max_side) / static_cast<float>(shorter)
                          : 1.0F;
  const auto scaled = [scale](std::uint32_t side) {
    // Through a signed type: a limit below zero gives a negative product, which has no
    // unsigned value.
    return static_cast<std::uint32_t>(
        std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<float>(side) * scale)));
  };
  const std::uint32_t target_w = scaled(image.width);
  const std::uint32_t target_h = scaled(image.height);

  const std::uint64_t pixel_count = std::uint64_t{image.width} * image.height;
  // The loader's buffer is checked too: the conversion below reads every sample it promises.
  if (image.width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      pixel_count > kMaxThumbnailSourcePixels ||
      image.pixels.size() / image.channel_count < pixel_count) {
    thumb.error = "Thumbnail source dimensions are invalid";
    return thumb;
  }

  // Zero-filled, so the converters only need to write; it holds four bytes per source pixel before
  // any scaling.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(pixel_count) * 4, 0);
  if (image.is_cmyk != 0) {
    cmyk_to_rgba(image, rgba.data(), static_cast<std::size_t>(pixel_count));
    thumb.has_alpha = true;
  } else {
    const bool white_as_alpha =
        image.has_alpha == 0 && first_channel(image, ChannelRole::White) != nullptr;
    color_to_rgba(image, rgba.data(), static_cast<std::size_t>(pixel_count), white_as_alpha);
    thumb.has_alpha = image.has_alpha != 0 || white_as_alpha;
  }
  const auto src_w = static_cast<std::int32_t>(image.width);
  const auto src_h = static_cast<std::int32_t>(image.height);
  image = LoadedImage{}; // freed before the filter allocates its output

  // Only shrinking is filtered; at scale 1 the buffer is used as converted. An empty result from
  // box_downscale means its inputs were refused.
  if (scale < 1.0F) {
    rgba = box_downscale(rgba, src_w, src_h, static_cast<std::int32_t>(target_w),
                         static_cast<std::int32_t>(target_h));
    if (rgba.empty()) {
      thumb.error = "Cannot scale preview bitmap safely";
      return thumb;
    }
  }
  return finish(std::move(thumb), rgba, target_w, target_h);
}

} // namespace

Thumbnail ThumbGen::decode_scaled(const std::string &path, std::int32_t max_side) {
  if (has_pdf_extension(path)) {
    return render_pdf_thumbnail(path, max_side);
  }
  if (!is_codec_path(path)) {
    return make_thumbnail(path, max_side);
  }
  Thumbnail thumb;
  CodecFrameInfo full;
  CodecImage image = codec_decode_scaled(path, max_side, &full);
  if (image.pixels.empty()) {
    thumb.error = "Scaled WIC decode returned empty image";
    return thumb;
  }
  // The horizontal resolution falls back from the full frame's to the decoded image's to
  // kCodecDefaultDpi, and the vertical one falls back to the horizontal.
  const float dpi_x = dpi_or(full.dpi_x, dpi_or(image.dpi, kCodecDefaultDpi));
  const float dpi_y = dpi_or(full.dpi_y, dpi_x);
  // Physical size uses the full frame's pixel counts when known, because the decoded image is
  // already scaled down.
  const std::uint32_t full_w = full.width != 0 ? full.width : image.width;
  const std::uint32_t full_h = full.height != 0 ? full.height : image.height;
  thumb.width_in = static_cast<float>(full_w) / dpi_x;
  thumb.height_in = static_cast<float>(full_h) / dpi_y;
  thumb.dpi = dpi_x;
  thumb.kind = ImageKind::Codec;
  // Alpha comes from the full frame's info, not from the decoded pixels.
  thumb.has_alpha = full.has_alpha;
  return finish(std::move(thumb), image.pixels, image.width, image.height);
}

Thumbnail ThumbGen::make_thumbnail(const std::string &path, std::int32_t max_side) {
  Thumbnail thumb;
  const ImageMeta meta = ImageMetaProbe::probe(path);
  // The size is checked from the probe before any decode, multiplied in 64 bits so it cannot wrap.
  // A refused image still gets its kind and physical size.
  if (std::uint64_t{meta.width} * meta.height > kThumbnailFullDecodePixelCap) {
    thumb.kind = meta.kind;
    set_physical_size(thumb, meta.width, meta.height, meta.dpi_x, meta.dpi_y);
    thumb.error = "Thumbnail source too large for safe full decode";
    Logger::instance().warn("ThumbGen: ", path, ": ", thumb.error, " (", meta.width, "x",
                            meta.height, ")");
    return thumb;
  }

  LoadedImage image = ImageLoader::load(path);
  if (!take_loaded(thumb, image)) {
    return thumb;
  }
  set_physical_size(thumb, image.width, image.height, image.dpi_x, image.dpi_y);
  return thumbnail_of(std::move(thumb), std::move(image), max_side);
}

namespace {

Thumbnail pdf_thumbnail(const std::string &path, std::int32_t max_side) {
  Thumbnail thumb;
  const ImageMeta meta = ImageMetaProbe::probe(path);
  if (meta.width == 0 || meta.height == 0) {
    thumb.error = "ImageLoader returned empty image";
    return thumb;
  }
  // The page is drawn at the resolution that makes its shorter side max_side, never above the
  // one it prints at; the box filter below takes off a pixel that rounding may add.
  const float print_dpi = dpi_or(meta.dpi_x, 300.0F);
  const std::uint32_t shorter = std::min(meta.width, meta.height);
  // A max_side below 1 is raised to 1.
  const auto limit = static_cast<std::uint32_t>(std::max<std::int32_t>(max_side, 1));
  const float dpi = shorter > limit
                        ? print_dpi * (static_cast<float>(limit) / static_cast<float>(shorter))
                        : print_dpi;
  // Only the first page is drawn.
  LoadedImage image = image_from_pdf_render(path, dpi, PdfRenderer::render_preview(path, 0, dpi));
  if (!take_loaded(thumb, image)) {
    return thumb;
  }
  // The size the page prints at, as the list shows it.
  set_physical_size(thumb, meta.width, meta.height, meta.dpi_x, meta.dpi_y);
  return thumbnail_of(std::move(thumb), std::move(image), max_side);
}

} // namespace

Thumbnail ThumbGen::render_pdf_thumbnail(const std::string &path, std::int32_t max_side) {
  try {
    return pdf_thumbnail(path, max_side);
  } catch (const PdfCutShortError &e) {
    Thumbnail thumb;
    thumb.cut_short = true;
    thumb.error = e.what();
    return thumb;
  } catch (const std::exception &e) {
    Thumbnail thumb;
    thumb.error = e.what();
    return thumb;
  }
}

std::optional<PreviewBitmap> make_preview_bitmap(std::span<const std::uint8_t> rgba,
                                                 std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1) {
    return std::nullopt;
  }
  // Counted in 64 bits; the span must hold four bytes for each pixel, or no bitmap is made.
  const std::uint64_t count =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (rgba.size() / 4 < count) {
    return std::nullopt;
  }
  PreviewBitmap bitmap;
  try {
    bitmap.pixels.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc &) {
    Logger::instance().error("ThumbGen: not enough memory for a ", width, "x", height,
                             " preview; none is shown.");
    return std::nullopt;
  }
  bitmap.width = width;
  bitmap.height = height;
  const std::uint8_t *p = rgba.data();
  for (std::size_t i = 0; i < bitmap.pixels.size(); ++i, p += 4) {
    // Each pixel is packed as alpha, red, green, blue from the high byte down, with colour
    // premultiplied by alpha. Example: (200, 100, 0, 128) gives red 100, green 50, blue 0.
    const std::uint32_t a = p[3];
    bitmap.pixels[i] =
        (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
  }
  return bitmap;
}

std::vector<std::uint8_t> box_downscale(std::span<const std::uint8_t> rgba, std::int32_t src_width,
                                        std::int32_t src_height, std::int32_t dst_width,
                                        std::int32_t dst_height) {
  if (src_width < 1 || src_height < 1 || dst_width < 1 || dst_height < 1) {
    return {};
  }
  const auto sw = static_cast<std::size_t>(src_width);
  const auto sh = static_cast<std::size_t>(src_height);
  // Dividing rather than multiplying keeps the size check itself from overflowing.
  if (rgba.size() / 4 / sw < sh) {
    return {};
  }
  const auto dw = static_cast<std::size_t>(dst_width);
  const auto dh = static_cast<std::size_t>(dst_height);
  const float fx = static_cast<float>(src_width) / static_cast<float>(dst_width);
  const float fy = static_cast<float>(src_height) / static_cast<float>(dst_height);
  // Maps a destination index to a source index by truncation, clamped to the last valid one.
  const auto edge = [](std::size_t i, float f, std::size_t limit) {
    return std::min(limit - 1, static_cast<std::size_t>(static_cast<float>(i) * f));
  };
  std::vector<std::uint8_t> out(dw * dh * 4);
  for (std::size_t y = 0; y < dh; ++y) {
    // Each output pixel averages the inclusive source box from its own edge to the next one's, so
    // neighbouring boxes share a border row and column. Example: 10 source pixels to 4 gives f =
    // 2.5 and boxes 0–2, 2–5, 5–7 and 7–9.
    const std::size_t y0 = edge(y, fy, sh);
    const std::size_t y1 = edge(y + 1, fy, sh);
    for (std::size_t x = 0; x < dw; ++x) {
      const std::size_t x0 = edge(x, fx, sw);
      const std::size_t x1 = edge(x + 1, fx, sw);
      float sum[4] = {0.0F, 0.0F, 0.0F, 0.0F};
      for (std::size_t yy = y0; yy <= y1; ++yy) {
        const std::uint8_t *p = rgba.data() + (yy * sw + x0) * 4;
        for (std::size_t xx = x0; xx <= x1; ++xx, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      const auto n = static_cast<float>((y1 - y0 + 1) * (x1 - x0 + 1));
      std::uint8_t *q = out.data() + (y * dw + x) * 4;
      for (int c = 0; c < 4; ++c) {
        // The average is truncated, not rounded.
        q[c] = static_cast<std::uint8_t>(sum[c] / n);
      }
    }
  }
  return out;
}

} // namespace pelmo
