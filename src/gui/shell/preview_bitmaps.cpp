/*
 * Turns nesting sheets into preview bitmaps. place_sheet_for_preview shifts a sheet's placements
 * onto its margins and alignment, and sheet_bitmap_width picks a pixel width for the preview area.
 * render_sheet_bitmap then paints each placement as its fitted thumbnail, or a placeholder, framed
 * by a border. render_sheet_bitmaps does this for each sheet into parallel vectors, which
 * sheet_bitmaps_need_refresh checks against the current area. sheet_layout_hash fingerprints a
 * placed sheet, and visible_blit_rect maps a clipped destination back to source pixels.
 */
#include "gui/shell/preview_bitmaps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelmo {
namespace {

bool finite(float value) { return std::isfinite(value); }

// A thumbnail turned a quarter clockwise: source (x, y) lands on (height - 1 - y, x).
PreviewBitmap turned_clockwise(const PreviewBitmap &source) {
  PreviewBitmap turned;
  turned.width = source.height;
  turned.height = source.width;
  turned.pixels.resize(source.pixels.size());
  const std::int64_t sw = source.width;
  const std::int64_t sh = source.height;
  // Example: a 3×2 source gives a 2×3 result, and source (0,0) goes to index 0·2 + 1, which is
  // (1,0).
  for (std::int64_t y = 0; y < sh; ++y) {
    const std::uint32_t *row = source.pixels.data() + y * sw;
    const std::int64_t tx = sh - 1 - y;
    for (std::int64_t x = 0; x < sw; ++x) {
      turned.pixels[static_cast<std::size_t>(x * sh + tx)] = row[x];
    }
  }
  return turned;
}

// Premultiplied source over destination.
std::uint32_t over(std::uint32_t source, std::uint32_t dest) {
  // Alpha is in the top byte. A fully transparent source leaves the destination as it is and a
  // fully opaque one replaces it, both skipping the arithmetic.
  const std::uint32_t alpha = source >> 24;
  if (alpha == 0) {
    return dest;
  }
  if (alpha == 255) {
    return source;
  }
  const std::uint32_t keep = 255 - alpha;
  std::uint32_t out = 0;
  // Every channel, alpha included, becomes s + d·(255−a)/255, capped at 255. Example: alpha 128,
  // source channel 100 and destination 200 give 100 + 25400/255 = 100 + 99 = 199.
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t s = (source >> shift) & 0xFFU;
    const std::uint32_t d = (dest >> shift) & 0xFFU;
    out |= std::min<std::uint32_t>(s + d * keep / 255, 255) << shift;
  }
  return out;
}

struct Buffer {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t *row(std::int64_t y) { return pixels.data() + y * width; }
};

struct PixelRect {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

void fill_clipped(Buffer &buffer, const PixelRect &rect, std::uint32_t colour) {
  const std::int64_t left = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t right = std::min(rect.x + rect.width, buffer.width);
  const std::int64_t top = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t bottom = std::min(rect.y + rect.height, buffer.height);
  for (std::int64_t y = top; y < bottom; ++y) {
    // std::max stops the end from falling before the start when the rectangle lies wholly to the
    // left of the buffer.
    std::fill(buffer.row(y) + left, buffer.row(y) + std::max(left, right), colour);
  }
}

void draw_border(Buffer &buffer, const PixelRect &rect) {
  // Four one-pixel lines along the rectangle's edges, each clipped like any other fill.
  fill_clipped(buffer, {rect.x, rect.y, rect.width, 1}, kPreviewBorderPixel);
  fill_clipped(buffer, {rect.x, rect.y + rect.height - 1, rect.width, 1}, kPreviewBorderPixel);
  fill_clipped(buffer, {rect.x, rect.y, 1, rect.height}, kPreviewBorderPixel);
  fill_clipped(buffer, {rect.x + rect.width - 1, rect.y, 1, rect.height}, kPreviewBorderPixel);
}

// Nearest-neighbour copy of the picture fitted into the rectangle (aspect kept, centred).
void composite_fitted(Buffer &buffer, const PixelRect &rect, const PreviewBitmap &picture) {
  const double pw = picture.width;
  const double ph = picture.height;
  double dw = static_cast<double>(rect.width);
  double dh = static_cast<double>(rect.height);
  // Compares aspect ratios without dividing: a relatively wider picture keeps the full width and
  // loses height, and a taller one does the reverse. Example: a 200×100 picture in a 50×50
  // rectangle is drawn 50×25, starting 12 rows down.
  if (pw * dh > ph * dw) {
    dh = std::max(1.0, std::floor(dw * ph / pw));
  } else {
    dw = std::max(1.0, std::floor(dh * pw / ph));
  }
  const std::int64_t draw_w = static_cast<std::int64_t>(dw);
  const std::int64_t draw_h = static_cast<std::int64_t>(dh);
  const std::int64_t ox = rect.x + (rect.width - draw_w) / 2;
  const std::int64_t oy = rect.y + (rect.height - draw_h) / 2;
  const std::int64_t left = std::max<std::int64_t>(ox, 0);
  const std::int64_t right = std::min(ox + draw_w, buffer.width);
  const std::int64_t top = std::max<std::int64_t>(oy, 0);
  const std::int64_t bottom = std::min(oy + draw_h, buffer.height);
  // Nothing is drawn when the fitted image lies wholly outside the buffer.
  if (left >= right || top >= bottom) {
    return;
  }
  // The source column for each x is the same on every row, so the columns are computed once.
  std::vector<std::int64_t> columns(static_cast<std::size_t>(right - left));
  for (std::int64_t x = left; x < right; ++x) {
    const auto sx = static_cast<std::int64_t>(static_cast<double>(x - ox) * pw / dw);
    columns[static_cast<std::size_t>(x - left)] =
        std::clamp<std::int64_t>(sx, 0, picture.width - 1);
  }
  for (std::int64_t y = top; y < bottom; ++y) {
    const auto sy = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(static_cast<double>(y - oy) * ph / dh), 0, picture.height - 1);
    // sy is clamped into the picture, so the row pointer stays inside its pixels.
    const std::uint32_t *source = picture.pixels.data() + sy * picture.width;
    std::uint32_t *dest = buffer.row(y);
    for (std::int64_t x = left; x < right; ++x) {
      dest[x] = over(source[columns[static_cast<std::size_t>(x - left)]], dest[x]);
    }
  }
}

bool usable_picture(const PreviewBitmap *picture) {
  // Rejects a picture whose pixel count disagrees with its size, since the copy loops index by
  // width and height.
  return picture != nullptr && picture->width > 0 && picture->height > 0 &&
         picture->pixels.size() ==
             static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height);
}

} // namespace

SheetLayout place_sheet_for_preview(const SheetLayout &sheet, const JobSettings &settings,
                                    float sheet_width_in) {
  if (sheet.placements.empty()) {
    return sheet;
  }
  float min_x = std::numeric_limits<float>::max();
  float min_y = std::numeric_limits<float>::max();
  float max_right = std::numeric_limits<float>::lowest();
  float max_bottom = std::numeric_limits<float>::lowest();
  // Bounding box of the placements with finite positions; a size below 0 counts as 0.
  for (const NestingLayout::Placement &p : sheet.placements) {
    if (!finite(p.x_in) || !finite(p.y_in)) {
      continue;
    }
    min_x = std::min(min_x, p.x_in);
    min_y = std::min(min_y, p.y_in);
    max_right = std::max(max_right, p.x_in + std::max(p.width_in, 0.0F));
    max_bottom = std::max(max_bottom, p.y_in + std::max(p.height_in, 0.0F));
  }
  // A minimum still above its maximum means that no placement passed the finite test.
  if (min_x > max_right || min_y > max_bottom) {
    return sheet; // no placement with a position
  }
  const float content_width = std::max(max_right - min_x, 0.0F);
  const float content_height = std::max(max_bottom - min_y, 0.0F);
  const float left = std::max(settings.sheet_margin_left_in, 0.0F);
  const float right = std::max(settings.sheet_margin_right_in, 0.0F);
  const float top = std::max(settings.sheet_margin_top_in, 0.0F);
  const float bottom = std::max(settings.sheet_margin_bottom_in, 0.0F);
  const float printable = std::max(0.0F, sheet_width_in - left - right);

  float x0 = left;
  // Alignment applies only when the content fits the printable width, with a 0.0001-inch
  // allowance; otherwise the content starts at the left margin. Example: a 20-inch sheet with 0.5
  // margins and 10-inch content at min_x 3, centred, gives printable 19, x0 = 0.5 + 4.5 = 5 and dx
  // = 2.
  if (printable + 0.0001F >= content_width) {
    if (settings.sheet_placement_mode == SheetPlacementMode::AlignCenter) {
      x0 = left + (printable - content_width) * 0.5F;
    } else if (settings.sheet_placement_mode == SheetPlacementMode::AlignRight) {
      x0 = sheet_width_in - right - content_width;
    }
  }
  const float dx = x0 - min_x;
  const float dy = top - min_y;
  SheetLayout placed = sheet;
  // Every placement moves by the same offset, including those left out of the bounding box.
  for (NestingLayout::Placement &p : placed.placements) {
    p.x_in += dx;
    p.y_in += dy;
  }
  // The length covers the content plus both margins, and is never less than the old length moved
  // by dy.
  placed.used_length_in = std::max(top + content_height + bottom, sheet.used_length_in + dy);
  return placed;
}

std::int32_t sheet_bitmap_width(float sheet_width_in, float sheet_length_in,
                                std::int64_t available_width, std::int64_t available_height,
                                const PreviewScale &scale) {
  const double w = std::max(static_cast<double>(sheet_width_in), 0.01);
  // The number of rows the sheet would have at a width of 500 pixels.
  const std::int64_t reference_height = preview_round(500.0 / w * sheet_length_in);
  std::int64_t needed = 0;
  if (scale.manual) {
    needed = sheet_px_width(w, available_width, scale);
  } else {
    // The automatic scale is the smaller of the height and width fits, but at least 0.05. Example:
    // a 20×40-inch sheet has 1000 reference rows, so an 800×600 area gives min(0.6, 1.6) = 0.6 and
    // 300 pixels, which is raised to 500 below.
    const double fit =
        std::max(std::min(static_cast<double>(std::max<std::int64_t>(available_height, 1)) /
                              static_cast<double>(std::max<std::int64_t>(reference_height, 20)),
                          static_cast<double>(std::max<std::int64_t>(available_width, 1)) / 500.0),
                 0.05);
    needed = std::max<std::int64_t>(preview_round(fit * 500.0), 1);
  }
  // Never below 500 pixels before sheet_step_for picks the step.
  return sheet_step_for(std::max<std::int64_t>(needed, 500));
}

RenderedSheet render_sheet_bitmap(const SheetLayout &placed, float sheet_width_in,
                                  std::int32_t bitmap_width, const ThumbnailLookup &thumbnails) {
  if (bitmap_width < 1) {
    return {};
  }
  // A non-finite or tiny width falls back to 0.01 inch, and a non-finite or negative length falls
  // back to 0, so the scale and row count stay finite.
  const double sheet_w = std::isfinite(sheet_width_in) && sheet_width_in > 0.01F
                             ? static_cast<double>(sheet_width_in)
                             : 0.01;
  const double length = std::isfinite(placed.used_length_in)
                            ? std::max(static_cast<double>(placed.used_length_in), 0.0)
                            : 0.0;
  std::int64_t width = bitmap_width;
  double scale = static_cast<double>(width) / sheet_w;
  // At least 20 rows, even for an empty sheet.
  std::int64_t height = std::max<std::int64_t>(preview_truncate(scale * length), 20);
  if (height > kPreviewBitmapMaxRows) {
    // Same aspect at the largest scale whose rows still fit one image surface.
    width =
        std::max<std::int64_t>(preview_truncate(static_cast<double>(width) * kPreviewBitmapMaxRows /
                                                static_cast<double>(height)),
                               1);
    scale = static_cast<double>(width) / sheet_w;
    // The recomputed row count stays between 20 and the cap, so the bitmap never has more rows
    // than the cap allows.
    height = std::clamp<std::int64_t>(preview_truncate(scale * length), 20, kPreviewBitmapMaxRows);
  }

  Buffer buffer;
  buffer.width = width;
  buffer.height = height;
  buffer.pixels.assign(static_cast<std::size_t>(width * height), 0U);

  for (const NestingLayout::Placement &p : placed.placements) {
    // Far-off positions are held to a range whose sums cannot overflow.
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    PixelRect rect;
    rect.x = std::clamp(preview_truncate(scale * p.x_in), -kFar, kFar);
    rect.y = std::clamp(preview_truncate(scale * p.y_in), -kFar, kFar);
    // At least 2 pixels, so the border's opposite edges never fall on the same line.
    rect.width = std::clamp<std::int64_t>(preview_truncate(scale * p.width_in), 2, kFar);
    rect.height = std::clamp<std::int64_t>(preview_truncate(scale * p.height_in), 2, kFar);
    if (rect.x >= width || rect.y >= height || rect.x + rect.width <= 0 ||
        rect.y + rect.height <= 0) {
      continue; // wholly off the sheet
    }
    // Thumbnails are looked up by source_id, or by id when source_id is empty.
    const std::string &entry_id = p.source_id.empty() ? p.id : p.source_id;
    const PreviewBitmap *thumbnail = thumbnails ? thumbnails(entry_id) : nullptr;
    if (usable_picture(thumbnail)) {
      // A rotated placement uses a clockwise-turned copy, so the picture matches its turned
      // rectangle.
      if (p.rotated) {
        composite_fitted(buffer, rect, turned_clockwise(*thumbnail));
      } else {
        composite_fitted(buffer, rect, *thumbnail);
      }
    } else {
      fill_clipped(buffer, rect, kPreviewPlaceholderPixel);
    }
    // The border is drawn last, on top of the thumbnail or placeholder.
    draw_border(buffer, rect);
  }

  auto bitmap = std::make_shared<PreviewBitmap>();
  bitmap->width = static_cast<std::int32_t>(width);
  bitmap->height = static_cast<std::int32_t>(height);
  bitmap->pixels = std::move(buffer.pixels);
  return {std::move(bitmap), static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

SheetBitmapSet render_sheet_bitmaps(const NestingResult &layout, const JobSettings &effective,
                                    const PreviewArea &area, const ThumbnailLookup &thumbnails) {
  SheetBitmapSet set;
  const float w = std::max(effective.sheet_width_in, 0.01F);
  for (const SheetLayout &sheet : layout.sheets) {
    const SheetLayout placed = place_sheet_for_preview(sheet, effective, w);
    // step is the requested width. The rendered width is smaller when rows were capped, so
    // steps_px and widths_px can differ.
    const std::int32_t step =
        sheet_bitmap_width(w, placed.used_length_in, area.width, area.height, area.scale);
    RenderedSheet rendered = render_sheet_bitmap(placed, w, step, thumbnails);
    set.bitmaps.push_back(std::move(rendered.bitmap));
    set.widths_px.push_back(rendered.width);
    set.heights_px.push_back(rendered.height);
    // All four vectors grow together, one entry per sheet in layout order.
    set.steps_px.push_back(step);
  }
  return set;
}

bool sheet_bitmaps_need_refresh(const NestingResult &layout, const JobSettings &effective,
                                const SheetBitmapSet &set, const PreviewArea &area) {
  const std::size_t count = layout.sheets.size();
  // With no sheets there is nothing to render, whatever the set holds.
  if (count == 0) {
    return false;
  }
  if (set.bitmaps.size() != count || set.widths_px.size() != count ||
      set.heights_px.size() != count || set.steps_px.size() != count) {
    return true;
  }
  const float w = std::max(effective.sheet_width_in, 0.01F);
  for (std::size_t i = 0; i < count; ++i) {
    if (!set.bitmaps[i] || set.widths_px[i] < 1 || set.heights_px[i] < 1) {
      return true;
    }
    const SheetLayout placed = place_sheet_for_preview(layout.sheets[i], effective, w);
    const std::int32_t needed =
        sheet_bitmap_width(w, placed.used_length_in, area.width, area.height, area.scale);
    // Only a step below the width needed now, for instance after the area grows, triggers a
    // refresh; a larger step is kept.
    if (set.steps_px[i] < needed) {
      return true;
    }
  }
  return false;
}

std::uint64_t sheet_layout_hash(const SheetLayout &placed) {
  std::uint64_t state = 0x14650FB0739D0383ULL;
  // FNV-style mixing: each value is xored in, then the state is multiplied by the 64-bit FNV
  // prime.
  const auto mix = [&state](std::uint64_t value) {
    state ^= value;
    state *= 0x100000001B3ULL;
  };
  const auto mix_inches = [&mix](float inches) {
    // Inches are mixed as rounded thousandths, with values below 0 mixed as 0.
    mix(static_cast<std::uint64_t>(std::max<std::int64_t>(preview_round(inches * 1000.0), 0)));
  };
  const auto mix_text = [&mix](const std::string &text) {
    for (const char c : text) {
      mix(static_cast<unsigned char>(c));
    }
  };
  mix(placed.placements.size());
  mix_inches(placed.used_length_in);
  for (const NestingLayout::Placement &p : placed.placements) {
    mix_inches(p.x_in);
    mix_inches(p.y_in);
    mix_inches(p.width_in);
    mix_inches(p.height_in);
    mix(p.rotated ? 1 : 0);
    mix_text(p.id);
    mix_text(p.source_id);
  }
  return state;
}

std::optional<BlitRects> visible_blit_rect(std::int64_t x, std::int64_t y, std::int64_t width,
                                           std::int64_t height, std::int64_t source_width,
                                           std::int64_t source_height, const ClipRect &clip) {
  // Degenerate sizes give none, which also rules out a division by zero below.
  if (width < 1 || height < 1 || source_width < 1 || source_height < 1) {
    return std::nullopt;
  }
  const std::int64_t left = std::max(x, clip.left);
  const std::int64_t top = std::max(y, clip.top);
  const std::int64_t right = std::min(x + width, clip.right);
  const std::int64_t bottom = std::min(y + height, clip.bottom);
  // None when the destination lies wholly outside the clip.
  if (left >= right || top >= bottom) {
    return std::nullopt;
  }
  // Source pixels per destination pixel on each axis.
  const double sx = static_cast<double>(source_width) / static_cast<double>(width);
  const double sy = static_cast<double>(source_height) / static_cast<double>(height);
  // Start edges are floored and end edges ceiled, so partly covered source pixels are included.
  // Example: a destination 0..200 drawn from a 100-pixel source and clipped to 50..150 has scale
  // 0.5 and source range 25..75.
  const std::int64_t src_left = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::floor(static_cast<double>(left - x) * sx)), 0,
      source_width - 1);
  const std::int64_t src_top = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::floor(static_cast<double>(top - y) * sy)), 0,
      source_height - 1);
  const std::int64_t src_right = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::ceil(static_cast<double>(right - x) * sx)), 0, source_width);
  const std::int64_t src_bottom = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::ceil(static_cast<double>(bottom - y) * sy)), 0, source_height);
  BlitRects rects;
  rects.dest_x = left;
  rects.dest_y = top;
  rects.dest_width = right - left;
  rects.dest_height = bottom - top;
  rects.src_x = src_left;
  rects.src_y = src_top;
  // At least one source pixel, even for a sliver of destination.
  rects.src_width = std::max<std::int64_t>(src_right - src_left, 1);
  rects.src_height = std::max<std::int64_t>(src_bottom - src_top, 1);
  return rects;
}

} // namespace pelmo
