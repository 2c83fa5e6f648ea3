#pragma once

// One page of a PDF file as an RGBA raster at a requested resolution, or its size without
// rendering. PDFium is used when it loaded and has not failed on the same file version before;
// otherwise the system renderer answers.

#include <cstdint>
#include <string>

#include "image/pdf_page_records.h"

namespace pelmo {

class PdfiumLibrary;

// A render to print takes the page a probe left open for it. A render for a preview opens the
// page in a worker of its own at a low CPU priority and keeps nothing, so that it neither takes
// a rip's page nor holds the processors a rip is using.
enum class PdfRenderUse { Print, Preview };

class PdfRenderer {
public:
  static PdfRenderResult render(const std::string &path, std::uint32_t page_index, float dpi);
  static PdfRenderResult render_preview(const std::string &path, std::uint32_t page_index,
                                        float dpi);
  static PdfPageInfo probe(const std::string &path, std::uint32_t page_index, float dpi);
  static void validate_request(const std::string &path, float dpi);
  static void check_buffer_limits(std::uint32_t width, std::uint32_t height);

  static PdfRenderResult render_pdfium(PdfiumLibrary &library, const std::string &path,
                                       std::uint32_t page_index, float dpi,
                                       PdfRenderUse use = PdfRenderUse::Print);
  static PdfPageInfo probe_pdfium(PdfiumLibrary &library, const std::string &path,
                                  std::uint32_t page_index, float dpi);
  static PdfRenderResult render_system(const std::string &path, std::uint32_t page_index, float dpi,
                                       PdfRenderUse use = PdfRenderUse::Print);
  static PdfPageInfo probe_system(const std::string &path, std::uint32_t page_index, float dpi);
};

// "<path>|<size>|<write time>": one version of one file.
std::string pdf_file_identity_key(const std::string &path);

} // namespace pelmo
