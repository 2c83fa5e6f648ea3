#pragma once

// A canvas over an image in memory, so that painting works and can be looked at without a
// display.

#include <memory>
#include <string>

#include "platform/canvas/canvas.h"

namespace pelmo::platform {

class ImageCanvas final : public Canvas {
public:
  // `dpi` scales the font sizes (given at 96).
  ImageCanvas(int width, int height, int dpi);
  ~ImageCanvas() override;
  ImageCanvas(const ImageCanvas &) = delete;
  ImageCanvas &operator=(const ImageCanvas &) = delete;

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

  Colour pixel(int x, int y) const;
  bool write_png(const std::string &path) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace pelmo::platform
