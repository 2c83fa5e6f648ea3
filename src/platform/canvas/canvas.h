#pragma once

// What the desktop shell needs of a drawing surface: filled and outlined rectangles, lines and
// single-line UTF-8 text in a few font roles. Coordinates are device pixels.

#include <cstdint>
#include <string_view>

namespace pelmo::platform {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct CanvasRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

enum class FontRole { Ui, UiSemibold, Small, Menu, Log, Large };

enum TextFlag : unsigned {
  kTextLeft = 0,
  kTextCentre = 1u << 0,
  kTextVCentre = 1u << 1,
  kTextEllipsis = 1u << 2,
  // "&x" shows x underlined (the access key); "&&" shows one "&".
  kTextMnemonic = 1u << 3,
  // Breaks between words to fit the rectangle's width (lines centred with kTextCentre).
  kTextWrap = 1u << 4,
};

class Canvas {
public:
  virtual ~Canvas() = default;
  virtual void fill_rect(const CanvasRect &rect, Colour colour) = 0;
  // One line of `width` pixels between the centres of the two end pixels.
  virtual void line(int x0, int y0, int x1, int y1, Colour colour, int width) = 0;
  // Outline inside the rectangle.
  virtual void frame_rect(const CanvasRect &rect, Colour colour, int width) = 0;
  virtual int text_width(std::string_view utf8, FontRole role) = 0;
  // Draws within `rect` (clipped), plain text, never markup.
  virtual void draw_text(std::string_view utf8, const CanvasRect &rect, FontRole role,
                         Colour colour, unsigned flags) = 0;
  // Premultiplied 0xAARRGGBB pixels, rows top to bottom, scaled into `dest` and blended over
  // what is there.
  virtual void draw_bitmap(const CanvasRect &dest, const std::uint32_t *pixels, int width,
                           int height) = 0;
  // Drawing stays inside `rect` (and any outer clip) until the matching pop_clip.
  virtual void push_clip(const CanvasRect &rect) = 0;
  virtual void pop_clip() = 0;
};

} // namespace pelmo::platform
