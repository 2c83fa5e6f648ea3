#pragma once

#include <cmath>

namespace pelmo {

// The sizes the RIP prints, in inches: across the roll (a sheet's width, an item's width) and
// along it (a sheet's maximum length, an item's height). The dialogs refuse, the settings
// readers fall back on and the writers never write a size outside them.
//
// Why these bounds: 500 in at the finest grid across (720 dpi) is 360,000 device dots a row,
// which keeps even the smallest strip's drop maps (four choke halos deep) far below their
// 2 GiB cap; 10000 in at the finest grid along (3600 dpi) is 36 million device rows, well
// within the device file's 32-bit row count and the sheet's 32-bit pixel counts.
struct PrintSizeRange {
  float min_in;
  float max_in;
};

inline constexpr PrintSizeRange kPrintWidthRange{0.01F, 500.0F};
inline constexpr PrintSizeRange kPrintLengthRange{0.01F, 10000.0F};

// Finite and within the range. The bounds are the stored floats, so a size typed as 0.01 and
// kept as a float stays inside; compared in double, so a value that only rounds into the range
// as a float stays outside.
inline bool in_print_range(double inches, PrintSizeRange range) {
  return std::isfinite(inches) && inches >= static_cast<double>(range.min_in) &&
         inches <= static_cast<double>(range.max_in);
}

} // namespace pelmo
