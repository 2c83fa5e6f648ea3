#pragma once

// The size rules of the sheet preview: rounding, width steps, manual and fit sizes. Pure
// functions shared by the bitmap rendering and the preview's layout.

#include <cstdint>

namespace pelmo {

inline constexpr float kPreviewZoomMin = 0.05F;
inline constexpr float kPreviewZoomMax = 8.0F;

// Nearest integer, halves away from zero; saturates at the 64-bit range, NaN gives 0.
std::int64_t preview_round(double value);
// Drops the fraction; saturates like preview_round.
std::int64_t preview_truncate(double value);

// Smallest of {640, 960, 1280, 1600} not below the need; 1600 above it.
std::int32_t sheet_step_for(std::int64_t needed_width);
// Smallest of {960, 1280, 1600} not below the need (a need below 1 counts as 1).
std::int32_t image_step_for(std::int64_t needed_width);

// What the manual-zoom width of an item depends on besides its own size.
struct PreviewScale {
  bool manual = false;
  float zoom = 1.0F;
  float reference_width_in = 23.0F; // the default sheet width, at least 1 where it divides
};

struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PixelSize &, const PixelSize &) = default;
};

// Width in pixels at the manual zoom: an item as wide as the reference fills 80 % of the
// available width at zoom 1.
std::int64_t sheet_px_width(double width_in, std::int64_t available_width,
                            const PreviewScale &scale);
// The manual zoom at which an item `width_in` wide would be `pixel_width` pixels wide.
float fit_zoom_for_width(std::int64_t pixel_width, double width_in, std::int64_t available_width,
                         const PreviewScale &scale);
// Scaled to fit the area keeping the aspect, each side at least 1; 1 x 1 for an empty source.
PixelSize fit_size(std::int64_t width, std::int64_t height, std::int64_t available_width,
                   std::int64_t available_height);
// A picture of the given pixel size showing an item `width_in` wide: manual or fit.
PixelSize preview_image_size(std::int64_t pixel_width, std::int64_t pixel_height, double width_in,
                             std::int64_t available_width, std::int64_t available_height,
                             const PreviewScale &scale);

} // namespace pelmo
