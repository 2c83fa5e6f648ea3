#pragma once

#include "image/image_records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelmo {

// A preview ready for alpha blending: one 32-bit value a<<24 | r<<16 | g<<8 | b per pixel
// with r, g, b premultiplied by alpha (bytes B, G, R, A in memory), rows top to bottom.
struct PreviewBitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

struct Thumbnail {
  std::optional<PreviewBitmap> bitmap;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float width_in = 0.0F;
  float height_in = 0.0F;
  float dpi = 300.0F;
  ImageKind kind = ImageKind::None;
  bool has_alpha = false;
  bool ok = false;
  // The render stopped for a passing cause (its time, a kill from outside): a later try may draw
  // it.
  bool cut_short = false;
  std::string error;
  std::vector<std::string> notes;
};

// Full decodes for a preview are refused above this many source pixels.
inline constexpr std::uint64_t kThumbnailFullDecodePixelCap = 96000000;

// Whether a preview of a page or image of this size (in pixels at its print resolution) may need
// much memory, whatever the preview's own size: past the pixels a full decode is refused at, a
// renderer may still decode its pictures whole.
inline bool preview_needs_much_memory(std::uint64_t width_px, std::uint64_t height_px) {
  return height_px != 0 && width_px > kThumbnailFullDecodePixelCap / height_px;
}

class ThumbGen {
public:
  // Entry point: PNG, JPEG, BMP and WebP are decoded already scaled and a PDF page is rendered
  // at the preview's size; every other path goes through make_thumbnail.
  static Thumbnail decode_scaled(const std::string &path, std::int32_t max_side);
  // Probe, then a whole load when the source is small enough, then a box filter.
  static Thumbnail make_thumbnail(const std::string &path, std::int32_t max_side);
  // The first page of a PDF rendered with its shorter side at max_side (never above its print
  // resolution), whatever its size, at a low priority. It renders the page the size probe kept
  // when there is one, and nothing stays open afterwards. Never throws: a failure is in `error`.
  static Thumbnail render_pdf_thumbnail(const std::string &path, std::int32_t max_side);
};

std::optional<PreviewBitmap> make_preview_bitmap(std::span<const std::uint8_t> rgba,
                                                 std::int32_t width, std::int32_t height);

// Box filter whose neighbouring boxes share their border row and column; empty on bad sizes.
std::vector<std::uint8_t> box_downscale(std::span<const std::uint8_t> rgba, std::int32_t src_width,
                                        std::int32_t src_height, std::int32_t dst_width,
                                        std::int32_t dst_height);

} // namespace pelmo
