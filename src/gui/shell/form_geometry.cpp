/*
 * Turns dialog-unit positions into pixels from base units taken from the font's metrics. Every
 * conversion goes through one rounding helper, and a rectangle's far edges are converted from x +
 * width and y + height rather than from its size.
 */
#include "gui/shell/form_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pelmo {
namespace {

// value × base / units, computed in 64 bits and rounded half away from zero. For example, 7 × 6 /
// 4 = 10.5 gives 11, and −7 gives −11. units must not be zero; callers pass 4 or 8.
int scaled(int value, int base, int units) {
  const std::int64_t product = static_cast<std::int64_t>(value) * base;
  const std::int64_t half = units / 2;
  return static_cast<int>(product >= 0 ? (product + half) / units : -((-product + half) / units));
}

} // namespace

DialogBaseUnits dialog_base_units(double average_char_width, int line_height) {
  DialogBaseUnits base;
  // Both base units are at least 1, even for a zero or negative font measure.
  base.x = std::max(1, static_cast<int>(std::lround(average_char_width)));
  base.y = std::max(1, line_height);
  return base;
}

int dialog_units_to_pixels_x(const DialogBaseUnits &base, int value) {
  return scaled(value, base.x, 4);
}

int dialog_units_to_pixels_y(const DialogBaseUnits &base, int value) {
  return scaled(value, base.y, 8);
}

Rect dialog_units_to_pixels(const DialogBaseUnits &base, int x, int y, int width, int height) {
  const int left = dialog_units_to_pixels_x(base, x);
  const int top = dialog_units_to_pixels_y(base, y);
  // Converting edges rather than sizes keeps neighbours flush. With base 6, x 1 and width 1, left
  // is 2 and right is 3, whereas adding a converted width of 2 would give 4.
  return {left, top, dialog_units_to_pixels_x(base, x + width),
          dialog_units_to_pixels_y(base, y + height)};
}

} // namespace pelmo
