/*
 * Draws the canvas primitives with cairo and text with pango, and backs an offscreen image canvas
 * with a cairo RGB24 surface. Every text call builds a fresh pango layout whose font is a fixed
 * family and pixel size per role, scaled from 96 dpi to the canvas dpi. Calls that change clip,
 * translation or scale bracket the change in cairo_save and cairo_restore, while push_clip leaves
 * its save open until pop_clip, so each push needs a matching pop. ImageCanvas forwards every
 * drawing call to a CairoCanvas over its own surface and adds pixel reads and PNG export, flushing
 * the surface first.
 */
#include "platform/canvas/cairo_canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "platform/canvas/image_canvas.h"

namespace pelmo::platform {
namespace {

// Cairo takes channels as doubles from 0 to 1, so each byte is divided by 255; 128 becomes about
// 0.502.
void set_colour(cairo_t *cr, Colour colour) {
  cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// Family, size in pixels at 96 dpi and weight of one font role.
struct FontStyle {
  const char *family;
  int pixels_at_96;
  PangoWeight weight;
};

// Ui, and any value the switch does not list, falls through to the 14-pixel normal default below
// it.
FontStyle font_style(FontRole role) {
  switch (role) {
  case FontRole::UiSemibold:
    return {"DejaVu Sans", 14, PANGO_WEIGHT_SEMIBOLD};
  case FontRole::Small:
    return {"DejaVu Sans", 12, PANGO_WEIGHT_NORMAL};
  case FontRole::Menu:
    return {"DejaVu Sans", 13, PANGO_WEIGHT_NORMAL};
  case FontRole::Log:
    return {"DejaVu Sans Mono", 13, PANGO_WEIGHT_NORMAL};
  case FontRole::Large:
    return {"DejaVu Sans", 18, PANGO_WEIGHT_NORMAL};
  case FontRole::Ui:
    break;
  }
  return {"DejaVu Sans", 14, PANGO_WEIGHT_NORMAL};
}

// Owns a layout with the role's font and the given plain text.
class Layout {
public:
  Layout(cairo_t *cr, std::string_view text, FontRole role, int dpi, bool mnemonic = false)
      : layout_(pango_cairo_create_layout(cr)) {
    const FontStyle style = font_style(role);
    PangoFontDescription *font = pango_font_description_new();
    pango_font_description_set_family(font, style.family);
    pango_font_description_set_weight(font, style.weight);
    // Size scales linearly with dpi: a 14-pixel role at 144 dpi becomes 21 pixels, times
    // PANGO_SCALE for pango units; the layout keeps its own copy of the description, so it is
    // freed at once.
    pango_font_description_set_absolute_size(font, style.pixels_at_96 * dpi / 96.0 * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    if (!mnemonic) {
      pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    } else {
      // Plain text with the access key underlined: never parsed as markup.
      std::string shown;
      int underline_at = -1;
      // Each '&' is dropped and the character after it kept, so '&&' yields one literal '&'; the
      // first other character after an '&' is marked. Example: 'Save &As' becomes 'Save As' with
      // underline_at 5. A trailing '&' has no next character and stays as it is.
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
          ++i;
          if (text[i] != '&' && underline_at < 0) {
            underline_at = static_cast<int>(shown.size());
          }
        }
        shown += text[i];
      }
      pango_layout_set_text(layout_, shown.data(), static_cast<int>(shown.size()));
      // The underline spans one UTF-8 character in byte offsets, ending where the next character
      // starts or at the text end.
      if (underline_at >= 0) {
        const gchar *start = shown.c_str() + underline_at;
        const gchar *next = g_utf8_find_next_char(start, nullptr);
        PangoAttrList *attributes = pango_attr_list_new();
        PangoAttribute *underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        underline->start_index = static_cast<guint>(underline_at);
        underline->end_index = next != nullptr ? static_cast<guint>(next - shown.c_str())
                                               : static_cast<guint>(shown.size());
        pango_attr_list_insert(attributes, underline);
        // The layout takes its own reference to the list, so the local one is dropped.
        pango_layout_set_attributes(layout_, attributes);
        pango_attr_list_unref(attributes);
      }
    }
    // Newlines are treated as part of one paragraph, so unwrapped text always lays out as a single
    // line.
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
  }
  Layout(const Layout &) = delete;
  Layout &operator=(const Layout &) = delete;
  // The wrapper owns the layout and releases it when it leaves scope; copying is deleted so it is
  // never released twice.
  ~Layout() { g_object_unref(layout_); }
  PangoLayout *get() const { return layout_; }

private:
  PangoLayout *layout_;
};

} // namespace

// Right and bottom are exclusive, so {0, 0, 10, 5} fills a 10 by 5 area; empty or inverted
// rectangles draw nothing.
void CairoCanvas::fill_rect(const CanvasRect &rect, Colour colour) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    return;
  }
  set_colour(cr_, colour);
  cairo_rectangle(cr_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_fill(cr_);
}

void CairoCanvas::line(int x0, int y0, int x1, int y1, Colour colour, int width) {
  set_colour(cr_, colour);
  cairo_set_line_width(cr_, std::max(1, width));
  // Odd widths shift by half a pixel so the stroke covers whole pixel rows instead of spreading
  // over two; widths below 1 stroke one pixel wide with no shift.
  const double offset = (width % 2 == 1) ? 0.5 : 0.0;
  cairo_move_to(cr_, x0 + offset, y0 + offset);
  cairo_line_to(cr_, x1 + offset, y1 + offset);
  cairo_stroke(cr_);
}

// Four filled bands of width w inside the rectangle: top and bottom span the full width and the
// sides overlap them at the corners, so a rectangle thinner than 2w ends up fully covered.
void CairoCanvas::frame_rect(const CanvasRect &rect, Colour colour, int width) {
  const int w = std::max(1, width);
  fill_rect({rect.left, rect.top, rect.right, rect.top + w}, colour);
  fill_rect({rect.left, rect.bottom - w, rect.right, rect.bottom}, colour);
  fill_rect({rect.left, rect.top, rect.left + w, rect.bottom}, colour);
  fill_rect({rect.right - w, rect.top, rect.right, rect.bottom}, colour);
}

// Measures with mnemonic parsing off, so an '&' is counted here even where draw_text with
// kTextMnemonic removes it.
int CairoCanvas::text_width(std::string_view utf8, FontRole role) {
  Layout layout(cr_, utf8, role, dpi_);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return width;
}

void CairoCanvas::draw_text(std::string_view utf8, const CanvasRect &rect, FontRole role,
                            Colour colour, unsigned flags) {
  const int box_width = rect.right - rect.left;
  const int box_height = rect.bottom - rect.top;
  if (box_width <= 0 || box_height <= 0 || utf8.empty()) {
    return;
  }
  Layout layout(cr_, utf8, role, dpi_, (flags & kTextMnemonic) != 0);
  // Ellipsis and wrap both give the layout the box width; with ellipsis alone the single line is
  // cut with a trailing ellipsis.
  if ((flags & kTextEllipsis) != 0) {
    pango_layout_set_width(layout.get(), box_width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  if ((flags & kTextWrap) != 0) {
    pango_layout_set_width(layout.get(), box_width * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // Alignment acts within the layout width set just above, so it only applies when wrapping.
    if ((flags & kTextCentre) != 0) {
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    }
  }
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  int x = rect.left;
  // Wrapped lines are centred by the layout itself.
  if ((flags & kTextCentre) != 0 && (flags & kTextWrap) == 0 && width < box_width) {
    x += (box_width - width) / 2;
  }
  int y = rect.top;
  // When the text is taller than the box the offset is negative: a 30-pixel text in a 20-pixel box
  // starts 5 pixels above the top, and the clip below trims it.
  if ((flags & kTextVCentre) != 0) {
    y += (box_height - height) / 2;
  }
  // The clip and colour live between save and restore, so they never reach later drawing.
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, box_width, box_height);
  cairo_clip(cr_);
  set_colour(cr_, colour);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

void CairoCanvas::draw_bitmap(const CanvasRect &dest, const std::uint32_t *pixels, int width,
                              int height) {
  const int dest_width = dest.right - dest.left;
  const int dest_height = dest.bottom - dest.top;
  if (pixels == nullptr || width < 1 || height < 1 || dest_width < 1 || dest_height < 1) {
    return;
  }
  // Cairo's ARGB32 is the same premultiplied native-endian layout; the surface only borrows.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  // Only tightly packed rows can be borrowed as given; any other stride draws nothing.
  if (stride != width * 4) {
    return;
  }
  cairo_surface_t *source = cairo_image_surface_create_for_data(
      const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(pixels)),
      CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_save(cr_);
  cairo_rectangle(cr_, dest.left, dest.top, dest_width, dest_height);
  cairo_clip(cr_);
  // Translating then scaling maps the bitmap onto the destination: a 100 by 50 bitmap in a 200 by
  // 100 box scales by 2 on both axes.
  cairo_translate(cr_, dest.left, dest.top);
  cairo_scale(cr_, static_cast<double>(dest_width) / width,
              static_cast<double>(dest_height) / height);
  cairo_set_source_surface(cr_, source, 0, 0);
  // The filter applies to the current source pattern, so it has to follow
  // cairo_set_source_surface.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
  // Destroyed only after painting; the surface borrowed the caller's pixels and does not free
  // them.
  cairo_surface_destroy(source);
}

// Leaves a cairo_save open, so pop_clip restores both this clip and any state changed since;
// negative sizes clamp to 0, so an inverted rectangle clips everything out.
void CairoCanvas::push_clip(const CanvasRect &rect) {
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, std::max(0, rect.right - rect.left),
                  std::max(0, rect.bottom - rect.top));
  cairo_clip(cr_);
}

void CairoCanvas::pop_clip() { cairo_restore(cr_); }

// The surface is created first, then the context on it, then the canvas that borrows the context;
// the destructor releases the context before the surface. Sizes below 1 become 1.
struct ImageCanvas::Impl {
  cairo_surface_t *surface = nullptr;
  cairo_t *context = nullptr;
  CairoCanvas canvas;
  Impl(int width, int height, int dpi)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, width),
                                           std::max(1, height))),
        context(cairo_create(surface)), canvas(context, dpi) {}
  ~Impl() {
    cairo_destroy(context);
    cairo_surface_destroy(surface);
  }
  Impl(const Impl &) = delete;
  Impl &operator=(const Impl &) = delete;
};

ImageCanvas::ImageCanvas(int width, int height, int dpi)
    : impl_(std::make_unique<Impl>(width, height, dpi)) {}
ImageCanvas::~ImageCanvas() = default;

void ImageCanvas::fill_rect(const CanvasRect &rect, Colour colour) {
  impl_->canvas.fill_rect(rect, colour);
}
void ImageCanvas::line(int x0, int y0, int x1, int y1, Colour colour, int width) {
  impl_->canvas.line(x0, y0, x1, y1, colour, width);
}
void ImageCanvas::frame_rect(const CanvasRect &rect, Colour colour, int width) {
  impl_->canvas.frame_rect(rect, colour, width);
}
int ImageCanvas::text_width(std::string_view utf8, FontRole role) {
  return impl_->canvas.text_width(utf8, role);
}
void ImageCanvas::draw_text(std::string_view utf8, const CanvasRect &rect, FontRole role,
                            Colour colour, unsigned flags) {
  impl_->canvas.draw_text(utf8, rect, role, colour, flags);
}

void ImageCanvas::draw_bitmap(const CanvasRect &dest, const std::uint32_t *pixels, int width,
                              int height) {
  impl_->canvas.draw_bitmap(dest, pixels, width, height);
}
void ImageCanvas::push_clip(const CanvasRect &rect) { impl_->canvas.push_clip(rect); }
void ImageCanvas::pop_clip() { impl_->canvas.pop_clip(); }

// The surface is flushed so pending drawing is in memory before it is read; outside the surface a
// default Colour is returned.
Colour ImageCanvas::pixel(int x, int y) const {
  cairo_surface_flush(impl_->surface);
  const int width = cairo_image_surface_get_width(impl_->surface);
  const int height = cairo_image_surface_get_height(impl_->surface);
  if (x < 0 || y < 0 || x >= width || y >= height) {
    return {};
  }
  const unsigned char *row =
      cairo_image_surface_get_data(impl_->surface) +
      static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(impl_->surface);
  const unsigned char *px = row + static_cast<std::ptrdiff_t>(x) * 4;
  // Bytes 2, 1 and 0 of the 32-bit pixel are read as red, green and blue, the in-memory order of
  // cairo's xRGB word on a little-endian machine.
  return {px[2], px[1], px[0]};
}

bool ImageCanvas::write_png(const std::string &path) const {
  cairo_surface_flush(impl_->surface);
  // Any cairo status other than success, such as an unwritable path, gives false.
  return cairo_surface_write_to_png(impl_->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

} // namespace pelmo::platform
