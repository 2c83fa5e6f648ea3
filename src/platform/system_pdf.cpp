#include "platform/system_pdf.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cstring>
#include <memory>

namespace pelmo::platform {

namespace {

struct OpenPage {
  std::unique_ptr<poppler::document> document;
  std::unique_ptr<poppler::page> page;
  SystemPdfPage info;
};

OpenPage open_page(const std::string &path, std::uint32_t page_index) {
  OpenPage open;
  open.document.reset(poppler::document::load_from_file(path));
  if (!open.document) {
    open.info.status = SystemPdfStatus::LoadFailed;
    return open;
  }
  if (open.document->is_locked()) {
    open.info.status = SystemPdfStatus::Locked;
    return open;
  }
  open.info.page_count = open.document->pages();
  if (open.info.page_count < 0 || page_index >= static_cast<std::uint32_t>(open.info.page_count)) {
    open.info.status = SystemPdfStatus::PageOutOfRange;
    return open;
  }
  open.page.reset(open.document->create_page(static_cast<int>(page_index)));
  if (!open.page) {
    open.info.status = SystemPdfStatus::PageFailed;
    return open;
  }
  const poppler::rectf box = open.page->page_rect(poppler::crop_box);
  const poppler::page::orientation_enum turn = open.page->orientation();
  const bool sideways =
      turn == poppler::page::landscape || turn == poppler::page::seascape;
  open.info.width_pt = sideways ? box.height() : box.width();
  open.info.height_pt = sideways ? box.width() : box.height();
  open.info.status = SystemPdfStatus::Ok;
  return open;
}

} // namespace

SystemPdfPage system_pdf_page(const std::string &path, std::uint32_t page_index) {
  return open_page(path, page_index).info;
}

SystemPdfPage system_pdf_render(const std::string &path, std::uint32_t page_index,
                                std::uint32_t width, std::uint32_t height,
                                std::vector<std::uint8_t> &rgba) {
  OpenPage open = open_page(path, page_index);
  if (open.info.status != SystemPdfStatus::Ok) {
    return open.info;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_paper_color(0x00ffffff);
  // Separate resolutions per axis make the page fill exactly the requested raster.
  const double xres = open.info.width_pt > 0 ? width * 72.0 / open.info.width_pt : 72.0;
  const double yres = open.info.height_pt > 0 ? height * 72.0 / open.info.height_pt : 72.0;
  const poppler::image image = renderer.render_page(open.page.get(), xres, yres, 0, 0,
                                                    static_cast<int>(width),
                                                    static_cast<int>(height));
  if (!image.is_valid() || image.format() != poppler::image::format_argb32 ||
      image.width() != static_cast<int>(width) || image.height() != static_cast<int>(height)) {
    open.info.status = SystemPdfStatus::RenderFailed;
    return open.info;
  }
  rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  const int stride = image.bytes_per_row();
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto *src = reinterpret_cast<const std::uint8_t *>(image.const_data()) +
                      static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t *dst = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
      // Native ARGB32 words are B, G, R, A bytes, premultiplied by alpha.
      const unsigned a = src[3];
      if (a == 0) {
        continue;
      }
      const auto unpremultiply = [a](unsigned v) {
        const unsigned straight = a == 255 ? v : (v * 255 + a / 2) / a;
        return static_cast<std::uint8_t>(straight > 255 ? 255 : straight);
      };
      dst[0] = unpremultiply(src[2]);
      dst[1] = unpremultiply(src[1]);
      dst[2] = unpremultiply(src[0]);
      dst[3] = static_cast<std::uint8_t>(a);
    }
  }
  return open.info;
}

} // namespace pelmo::platform
