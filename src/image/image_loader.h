#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/image_records.h"
#include "image/pdf_page_records.h"

namespace pelmo {

// Decodes a whole artwork file into one LoadedImage. Keeps no state between calls.
class ImageLoader {
public:
  static LoadedImage load(const std::string &path);
  static LoadedImage load_tiff(const std::string &path);
  static LoadedImage load_codec(const std::string &path);
  static LoadedImage load_pdf(const std::string &path, std::uint32_t page_index, float dpi);
  static void set_white_coverage(LoadedImage &image);
};

// Product of two sizes, or "ImageLoader: <label> size overflow".
std::size_t mul_size_or_throw(std::size_t a, std::size_t b, std::string_view label);

bool is_supported_image_file(std::string_view path);

// A PDF page rendered for loading; failures say "ImageLoader: failed to rasterize PDF ...".
PdfRenderResult render_pdf_page(const std::string &path, std::uint32_t page_index, float dpi);

// The loaded image of a rendered PDF page: RGBA, plus a White channel when a spot-white mask
// was extracted; `dpi` is the requested resolution.
LoadedImage image_from_pdf_render(const std::string &path, float dpi, PdfRenderResult rendered);
// The same image for reading rows: its description in `info` and its pixels, left where the
// renderer wrote them when they need no White channel.
PdfPixels pdf_rows_from_render(const std::string &path, float dpi, PdfRenderResult rendered,
                               ImageInfo &info);

} // namespace pelmo
