#pragma once

// Where a plain form's controls go in pixels: the form is designed in dialog units of its font,
// a horizontal unit being a quarter of the font's average letter width and a vertical unit an
// eighth of its line height.

#include "gui/shell/chrome_layout.h"

namespace pelmo {

struct DialogBaseUnits {
  int x = 0; // pixels per 4 horizontal dialog units
  int y = 0; // pixels per 8 vertical dialog units
};

// From the font's average width of the 52 letters A-Z, a-z and its line height, in pixels.
DialogBaseUnits dialog_base_units(double average_char_width, int line_height);

// value × base / units, rounded to nearest.
int dialog_units_to_pixels_x(const DialogBaseUnits &base, int value);
int dialog_units_to_pixels_y(const DialogBaseUnits &base, int value);
// A rectangle given as x, y, width, height in dialog units.
Rect dialog_units_to_pixels(const DialogBaseUnits &base, int x, int y, int width, int height);

} // namespace pelmo
