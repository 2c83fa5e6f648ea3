#include "gui/shell/form_geometry.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

TEST(FormGeometry, DialogUnitsFollowTheFontsLetterWidthAndLineHeight) {
  // DejaVu Sans 9 pt at 96 DPI: letters 7.02 pixels wide on average, lines 15 pixels high.
  const DialogBaseUnits base = dialog_base_units(7.02, 15);
  EXPECT_EQ(base.x, 7);
  EXPECT_EQ(base.y, 15);
  EXPECT_EQ(dialog_units_to_pixels_x(base, 4), 7);
  EXPECT_EQ(dialog_units_to_pixels_y(base, 8), 15);
  // A 60 × 14 button at 520, 322; rounded to nearest, right and bottom from the far edge, so
  // that controls side by side in units stay side by side in pixels.
  const Rect button = dialog_units_to_pixels(base, 520, 322, 60, 14);
  EXPECT_EQ(button.left, 910);
  EXPECT_EQ(button.top, 604);
  EXPECT_EQ(button.right, 1015);
  EXPECT_EQ(button.bottom, 630);
  const Rect next = dialog_units_to_pixels(base, 580, 322, 20, 14);
  EXPECT_EQ(next.left, button.right);
  // A font the toolkit could not measure still gives a usable grid.
  const DialogBaseUnits none = dialog_base_units(0.0, 0);
  EXPECT_EQ(none.x, 1);
  EXPECT_EQ(none.y, 1);
}

} // namespace
} // namespace pelmo
