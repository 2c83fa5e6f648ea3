/*
 * Declares a Canvas that draws straight onto a cairo context the caller creates and keeps alive;
 * it holds only that raw pointer and the dpi used to scale font sizes.
 */
#pragma once

// The cairo/pango canvas over a caller's cairo context (platform code only).

#include <cairo.h>

#include "platform/canvas/canvas.h"

namespace pelmo::platform {

class CairoCanvas final : public Canvas {
public:
  // A dpi of 0 or less falls back to 96, so fonts keep their base pixel sizes.
  CairoCanvas(cairo_t *context, int dpi) : cr_(context), dpi_(dpi > 0 ? dpi : 96) {}

  void fill_rect(const CanvasRect &rect, Colour colour) override;
  void line(int x0, int y0, int x1, int y1, Colour colour, int width) override;
  void frame_rect(const CanvasRect &rect, Colour colour, int width) override;
  int text_width(std::string_view utf8, FontRole role) override;
  void draw_text(std::string_view utf8, const CanvasRect &rect, FontRole role, Colour colour,
                 unsigned flags) override;
  void draw_bitmap(const CanvasRect &dest, const std::uint32_t *pixels, int width,
                   int height) override;
  void push_clip(const CanvasRect &rect) override;
  void pop_clip() override;

private:
  cairo_t *cr_;
  int dpi_;
};

} // namespace pelmo::platform
