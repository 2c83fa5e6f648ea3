#pragma once

// The bitmaps the sheet preview paints from: sheets placed as they will print, rendered from
// the file thumbnails at a few fixed width steps, their hash, and the visible part of a blit.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/shell/preview_metrics.h"
#include "image/thumbnail.h"
#include "jobs/nesting_layout.h"
#include "settings/job_settings.h"

namespace pelmo {

// Shared so that copying an entry neither frees nor duplicates a picture.
using SharedBitmap = std::shared_ptr<const PreviewBitmap>;

// An image surface holds at most this many rows; taller sheets render narrower.
inline constexpr std::int64_t kPreviewBitmapMaxRows = 32767;
inline constexpr std::uint32_t kPreviewPlaceholderPixel = 0xFF503C28U;
inline constexpr std::uint32_t kPreviewBorderPixel = 0xFF4DA3FFU;

// The sheet with its placements moved to where the printed sheet shows them, as seen from the
// printed side (the device file is mirrored, the preview is not).
SheetLayout place_sheet_for_preview(const SheetLayout &sheet, const JobSettings &settings,
                                    float sheet_width_in);

// The sheet step a sheet needs in the given content area.
std::int32_t sheet_bitmap_width(float sheet_width_in, float sheet_length_in,
                                std::int64_t available_width, std::int64_t available_height,
                                const PreviewScale &scale);

struct RenderedSheet {
  SharedBitmap bitmap; // null when nothing could be made
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The thumbnail of a file entry id, or null.
using ThumbnailLookup = std::function<const PreviewBitmap *(const std::string &entry_id)>;

// Thumbnails of the placements composited onto a transparent sheet `bitmap_width` pixels
// wide (placeholders where a thumbnail is missing, a border on every item). Sheets taller than
// an image surface holds render at the largest scale that fits.
RenderedSheet render_sheet_bitmap(const SheetLayout &placed, float sheet_width_in,
                                  std::int32_t bitmap_width, const ThumbnailLookup &thumbnails);

// One bitmap per sheet of a layout, with the step each was rendered for.
struct SheetBitmapSet {
  std::vector<SharedBitmap> bitmaps;
  std::vector<std::int32_t> widths_px;
  std::vector<std::int32_t> heights_px;
  std::vector<std::int32_t> steps_px;
};

struct PreviewArea {
  std::int64_t width = 500;
  std::int64_t height = 500;
  PreviewScale scale;
};

// Places and renders every sheet of a layout under the effective settings of its nest.
SheetBitmapSet render_sheet_bitmaps(const NestingResult &layout, const JobSettings &effective,
                                    const PreviewArea &area, const ThumbnailLookup &thumbnails);
// True when the set does not cover the layout or a bitmap is missing, empty or rendered for a
// smaller step than the area needs now.
bool sheet_bitmaps_need_refresh(const NestingResult &layout, const JobSettings &effective,
                                const SheetBitmapSet &set, const PreviewArea &area);

// Notices that a synthetic sheet changed; not a content hash of the pictures.
std::uint64_t sheet_layout_hash(const SheetLayout &placed);

struct BlitRects {
  std::int64_t dest_x = 0, dest_y = 0, dest_width = 0, dest_height = 0;
  std::int64_t src_x = 0, src_y = 0, src_width = 0, src_height = 0;
};
struct ClipRect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
};
// The part of a picture drawn at (x, y, width, height) that meets the clip, and the matching
// part of the source; empty when nothing is visible.
std::optional<BlitRects> visible_blit_rect(std::int64_t x, std::int64_t y, std::int64_t width,
                                           std::int64_t height, std::int64_t source_width,
                                           std::int64_t source_height, const ClipRect &clip);

} // namespace pelmo
