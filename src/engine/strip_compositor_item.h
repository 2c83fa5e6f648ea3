#pragma once

// Geometry of one placement at the compose resolution and the copy of a prepared raster into a
// strip; shared by the compositor's strip and item code.

#include <cstdint>

#include "engine/strip_compositor.h"

namespace pelmo {

// Top-left sheet pixel (may lie outside the sheet) and placed size in pixels (at least 1).
struct ItemRect {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::uint32_t w = 1;
  std::uint32_t h = 1;
};

ItemRect item_rect(const StripCompositor::Placement &placement, std::uint32_t dpi);

// Copies item rows [r0, r1) of the raster that fall in sheet rows [first, end) into the strip;
// false (nothing written) for an inconsistent raster. `count` receives the pixels written.
bool blit_prepared(const StripCompositor::PreparedItemRaster &raster, const ItemRect &rect,
                   ComposedStrip &strip, std::uint32_t first, std::uint32_t end, std::uint32_t r0,
                   std::uint32_t r1, std::uint64_t &count);

} // namespace pelmo
