/*
 * Turns an item's width in inches and a source's pixel size into preview pixel sizes, either at a
 * manual zoom or by fitting into the available area. sheet_px_width and fit_zoom_for_width are
 * inverses of one formula: usable width / reference width * item width * zoom, where usable is 80
 * % of the available width. preview_image_size uses PreviewScale::manual to pick between that
 * formula and fit_size. Every conversion to an integer goes through preview_round, and every side
 * returned is at least 1.
 */
#include "gui/shell/preview_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelmo {
namespace {

constexpr double kInt64Limit = 9.2e18;

// Raises the reference width to at least 1, so the divisions in sheet_px_width and
// fit_zoom_for_width never divide by zero or by a negative width.
double reference_width(const PreviewScale &scale) {
  return std::max(static_cast<double>(scale.reference_width_in), 1.0);
}

// An item 0.0001 in wide or less, negatives included, counts as reference-wide, so at zoom 1 it
// fills the usable width.
double item_width(double width_in, const PreviewScale &scale) {
  return width_in > 0.0001 ? width_in : reference_width(scale);
}

} // namespace

std::int64_t preview_round(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  // Clamping before the cast keeps the value within std::int64_t, and infinities end at the bound
  // too.
  value = std::clamp(value, -kInt64Limit, kInt64Limit);
  return static_cast<std::int64_t>(std::round(value));
}

std::int64_t preview_truncate(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  return static_cast<std::int64_t>(std::clamp(value, -kInt64Limit, kInt64Limit));
}

std::int32_t sheet_step_for(std::int64_t needed_width) {
  // Example: a need of 700 skips 640 and returns 960, while a need of 1281 or more falls through
  // to 1600.
  for (const std::int32_t step : {640, 960, 1280}) {
    if (needed_width <= step) {
      return step;
    }
  }
  return 1600;
}

std::int32_t image_step_for(std::int64_t needed_width) {
  // A need of 0 or less therefore still returns 960.
  needed_width = std::max<std::int64_t>(needed_width, 1);
  for (const std::int32_t step : {960, 1280}) {
    if (needed_width <= step) {
      return step;
    }
  }
  return 1600;
}

std::int64_t sheet_px_width(double width_in, std::int64_t available_width,
                            const PreviewScale &scale) {
  // Example: an available width of 1000 gives a usable width of 800. With a 23 in reference, a 23
  // in item at zoom 1 and an 11.5 in item at zoom 2 are both 800 px wide.
  const double usable =
      static_cast<double>(std::max<std::int64_t>(preview_round(available_width * 0.8), 1));
  // A zoom of 0.05 or less, zero and negatives included, becomes 0.05, the same as
  // kPreviewZoomMin.
  const double zoom = std::max(static_cast<double>(scale.zoom), 0.05);
  const std::int64_t width =
      preview_round(usable / reference_width(scale) * item_width(width_in, scale) * zoom);
  return std::max<std::int64_t>(width, 1);
}

float fit_zoom_for_width(std::int64_t pixel_width, double width_in, std::int64_t available_width,
                         const PreviewScale &scale) {
  const double usable =
      static_cast<double>(std::max<std::int64_t>(preview_round(available_width * 0.8), 1));
  // divisor is the item's pixel width at zoom 1. Example: 400 px for a 23 in item in a usable
  // width of 800 gives zoom 400 / 800 = 0.5. The negated test also sends NaN to zoom 1.
  const double divisor = usable / reference_width(scale) * item_width(width_in, scale);
  if (!(divisor > 0.0001)) {
    return 1.0F;
  }
  const double zoom = static_cast<double>(std::max<std::int64_t>(pixel_width, 1)) / divisor;
  return static_cast<float>(std::clamp(zoom, 0.05, 8.0));
}

PixelSize fit_size(std::int64_t width, std::int64_t height, std::int64_t available_width,
                   std::int64_t available_height) {
  if (width < 1 || height < 1) {
    return {1, 1};
  }
  // Taking the smaller ratio makes the whole source fit. Example: 2000 x 1000 into 500 x 500 gives
  // min(0.5, 0.25) = 0.25, so 500 x 250. Because of the 0.05 floor, a very small area can still
  // get a picture larger than itself.
  const double scale =
      std::max(std::min(static_cast<double>(std::max<std::int64_t>(available_height, 1)) / height,
                        static_cast<double>(std::max<std::int64_t>(available_width, 1)) / width),
               0.05);
  return {std::max<std::int64_t>(preview_round(scale * width), 1),
          std::max<std::int64_t>(preview_round(scale * height), 1)};
}

PixelSize preview_image_size(std::int64_t pixel_width, std::int64_t pixel_height, double width_in,
                             std::int64_t available_width, std::int64_t available_height,
                             const PreviewScale &scale) {
  if (pixel_width < 1 || pixel_height < 1) {
    return {1, 1};
  }
  if (!scale.manual) {
    return fit_size(pixel_width, pixel_height, available_width, available_height);
  }
  // In manual mode the width comes from the item's inches and the zoom, and the height keeps the
  // source's aspect. Example: a width of 800 for a 1600 x 1200 source gives a height of 600.
  const std::int64_t width = sheet_px_width(width_in, available_width, scale);
  const std::int64_t height =
      preview_round(static_cast<double>(width) * static_cast<double>(pixel_height) /
                    static_cast<double>(pixel_width));
  return {width, std::max<std::int64_t>(height, 1)};
}

} // namespace pelmo
