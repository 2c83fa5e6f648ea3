#pragma once

// The system's own PDF renderer (poppler): page count and display size of a page, and a page
// rendered into an RGBA raster of a given size. No exceptions; the status tells what failed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo::platform {

enum class SystemPdfStatus { Ok, LoadFailed, Locked, PageOutOfRange, PageFailed, RenderFailed };

struct SystemPdfPage {
  SystemPdfStatus status = SystemPdfStatus::LoadFailed;
  int page_count = 0;
  // Page size in points as displayed: the crop box, turned by the page rotation.
  double width_pt = 0.0;
  double height_pt = 0.0;
  // What the renderer last complained of when it failed; empty when it said nothing.
  std::string reason;
};

SystemPdfPage system_pdf_page(const std::string &path, std::uint32_t page_index);

// Renders the page to exactly width × height pixels over a transparent background; `rgba`
// receives red, green, blue, alpha (not premultiplied), rows from the top.
SystemPdfPage system_pdf_render(const std::string &path, std::uint32_t page_index,
                                std::uint32_t width, std::uint32_t height,
                                std::vector<std::uint8_t> &rgba);
// The same for a document held in memory.
SystemPdfPage system_pdf_render_data(std::string_view bytes, std::uint32_t page_index,
                                     std::uint32_t width, std::uint32_t height,
                                     std::vector<std::uint8_t> &rgba);

} // namespace pelmo::platform
