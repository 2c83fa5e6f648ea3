#pragma once

// One page of a PDF file as an RGBA raster at a requested resolution, or its size without
// rendering. PDFium is used when it loaded and has not failed on the same file version before;
// otherwise the system renderer answers.

#include <cstdint>
#include <string>

#include "image/pdf_page_records.h"

namespace pelmo {

class PdfiumLibrary;

// Either render takes the page a probe left open for it, else opens it, and keeps nothing. A
// render for a preview runs its worker at a low CPU priority, so that it does not hold the
// processors a rip is using, and PDFium keeps few decoded images for it.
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
