/*
 * Measures and renders PDF pages through the system PDF worker. A probe opens the page, possibly
 * on a copy of the file without its white ink, converts its size in points to pixels at the
 * requested DPI, and keeps the opened page for a later render to take. A render takes that page or
 * opens it anew and draws it once. If drawing the white-free copy fails, it reopens the file as it
 * is and draws again. Failed statuses become std::runtime_error texts naming the file, the page
 * and the step.
 */
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "image/pdf_object_reader.h"
#include "image/pdf_render_bounds.h"
#include "image/pdf_render_worker.h"
#include "image/pdf_renderer.h"
#include "image/pdf_spot_white.h"
#include "platform/pdf_worker.h"

namespace pelmo {

namespace {

// Byte cap handed to read_file_bytes for the whole PDF.
constexpr std::uint64_t kSystemFileCap = 536'870'912;

std::uint32_t system_points_to_pixels(double extent, float dpi, const char *axis) {
  // Zero, negative, NaN or infinite page sizes are refused before the conversion.
  if (!std::isfinite(extent) || extent <= 0.0) {
    throw std::runtime_error(std::string("PdfRenderer: invalid PDF page ") + axis + " in points");
  }
  // Points are 1/72 inch, so a 612 pt (8.5 in) side at 300 DPI gives round(300 × 612 / 72) = 2550
  // pixels.
  const double pixels = std::round(static_cast<double>(dpi) * extent / 72.0);
  // Anything above the largest 32-bit value would not survive the cast below.
  if (!std::isfinite(pixels) || pixels > 4'294'967'295.0) {
    throw std::runtime_error(std::string("PdfRenderer: requested PDF render ") + axis +
                             " is too large; lower DPI or use a smaller page");
  }
  // A tiny page that rounds to zero still gets one pixel.
  return static_cast<std::uint32_t>(std::max(pixels, 1.0));
}

// Throws the text of a failed open; `operation` is "probe" or "render".
void check_status(const platform::PdfWorkerPage &page, const std::string &path,
                  std::uint32_t page_index, const char *operation) {
  // The worker's reason, when it gives one, is appended in parentheses; the Locked and
  // PageOutOfRange texts leave it out.
  const std::string why = page.reason.empty() ? std::string() : " (" + page.reason + ")";
  switch (page.status) {
  case platform::PdfWorkerStatus::Ok:
    return;
  case platform::PdfWorkerStatus::LoadFailed:
    throw std::runtime_error("PdfRenderer: failed to load PDF '" + path +
                             "': the system PDF renderer could not open the document" + why);
  case platform::PdfWorkerStatus::Unavailable:
    throw std::runtime_error("PdfRenderer: failed to load PDF '" + path +
                             "': the system PDF renderer did not load" + why);
  case platform::PdfWorkerStatus::Locked:
    throw std::runtime_error("PdfRenderer: failed to load PDF '" + path +
                             "': the document is encrypted and needs a password");
  case platform::PdfWorkerStatus::PageOutOfRange:
    throw std::runtime_error("PdfRenderer: page index " + std::to_string(page_index) +
                             " is out of range for " + std::to_string(page.page_count) +
                             " page PDF: " + path);
  case platform::PdfWorkerStatus::PageFailed:
    throw std::runtime_error(std::string("PdfRenderer: failed to ") + operation + " PDF '" + path +
                             "': page " + std::to_string(page_index) + " could not be opened" +
                             why);
  case platform::PdfWorkerStatus::RenderFailed:
    throw std::runtime_error(std::string("PdfRenderer: failed to ") + operation + " PDF '" + path +
                             "': the system PDF renderer could not render the page" + why);
  }
}

// The file's bytes once they pass the render bounds.
std::string checked_bytes(const std::string &path, std::uint32_t page_index) {
  auto bytes = read_file_bytes(path, kSystemFileCap);
  if (!bytes) {
    throw std::runtime_error("PdfRenderer: failed to load PDF '" + path +
                             "': the file cannot be read");
  }
  check_pdf_render_bounds(*bytes, path, page_index);
  return std::move(*bytes);
}

PdfWorkerOpenedPage open_system_page(std::string_view bytes, const std::string &path,
                                     std::uint32_t page_index, PdfRenderUse use) {
  return open_pdf_worker_page(platform::PdfWorkerRenderer::System, bytes, path, page_index, true,
                              "PdfRenderer", use == PdfRenderUse::Preview);
}

// The page as it is to be rendered: kept by a probe, else opened on the file's bytes, or on a copy
// without their white ink where the page draws white. Throws the texts of a page that does not
// open.
std::unique_ptr<PdfOpenedPage> opened_system_page(const std::string &path, std::uint32_t page_index,
                                                  PdfRenderUse use = PdfRenderUse::Print) {
  // The key identifies the file, so a page kept by probe_system for the same file and index is
  // reused instead of being read and scanned again.
  const std::string key = pdf_file_identity_key(path);
  if (auto kept = take_pdf_page(platform::PdfWorkerRenderer::System, key, page_index)) {
    kept->add_name(path);
    return kept;
  }
  auto page = std::make_unique<PdfOpenedPage>();
  page->add_name(path);
  page->renderer = platform::PdfWorkerRenderer::System;
  page->key = key;
  page->page_index = page_index;
  std::string bytes = checked_bytes(path, page_index);
  // White-ink handling is tried only for pages the scan flags as candidates or separations, in
  // files no larger than kSpotWhiteFileCap, and colour_render_bytes may still give no copy.
  page->scan = scan_spot_colours_in(bytes);
  std::optional<std::string> colour;
  if ((page->scan.candidate || page->scan.separation) && bytes.size() <= kSpotWhiteFileCap) {
    colour = colour_render_bytes(path, bytes, page_index, page->scan);
  }
  // The page is opened on the copy without white when there is one: it has the file's size.
  page->opened = open_system_page(colour ? *colour : bytes, path, page_index, use);
  page->white_removed = colour.has_value();
  // If the copy does not open, the original bytes are opened instead. The warning is logged only
  // when that second open succeeds; otherwise check_status below reports the original's failure.
  if (page->white_removed && page->opened.page.status != platform::PdfWorkerStatus::Ok) {
    page->white_removed = false;
    page->opened = open_system_page(bytes, path, page_index, use);
    if (page->opened.page.status == platform::PdfWorkerStatus::Ok) {
      Logger::instance().warn("PdfRenderer: the copy of '", path,
                              "' without its white ink did not render; rendering the file as it "
                              "is");
    }
  }
  // The original bytes are kept only beside a white-free copy, so that render_system can fall back
  // to them.
  if (page->white_removed) {
    page->file = std::move(bytes);
  }
  // Checked after the fallback, so the thrown text describes the bytes actually opened.
  check_status(page->opened.page, path, page_index, "probe");
  return page;
}

PdfPageInfo system_page_info(const platform::PdfWorkerPage &page, std::uint32_t page_index,
                             float dpi, bool candidate) {
  PdfPageInfo info;
  // Inches are points over 72. The pixel sizes come from system_points_to_pixels, which throws on
  // bad or oversized extents, and check_buffer_limits then tests the pair.
  info.page_count = static_cast<std::uint32_t>(page.page_count);
  info.page_index = page_index;
  info.width_in = static_cast<float>(page.width_pt / 72.0);
  info.height_in = static_cast<float>(page.height_pt / 72.0);
  info.width_px = system_points_to_pixels(page.width_pt, dpi, "width");
  info.height_px = system_points_to_pixels(page.height_pt, dpi, "height");
  info.dpi_x = dpi;
  info.dpi_y = dpi;
  PdfRenderer::check_buffer_limits(info.width_px, info.height_px);
  info.spot_white_candidate = candidate;
  return info;
}

} // namespace

PdfPageInfo PdfRenderer::probe_system(const std::string &path, std::uint32_t page_index,
                                      float dpi) {
  std::unique_ptr<PdfOpenedPage> page = opened_system_page(path, page_index);
  const PdfPageInfo info =
      system_page_info(page->opened.page, page_index, dpi, page->scan.candidate);
  // The opened page is handed back so that a render of the same file and page takes it, and
  // probing then rendering opens the page once.
  keep_pdf_page(std::move(page));
  return info;
}

PdfRenderResult PdfRenderer::render_system(const std::string &path, std::uint32_t page_index,
                                           float dpi, PdfRenderUse use) {
  std::unique_ptr<PdfOpenedPage> page = opened_system_page(path, page_index, use);
  const PdfPageInfo info =
      system_page_info(page->opened.page, page_index, dpi, page->scan.candidate);
  // Passed to render_pdf_page_once as the way to open the page afresh. It goes through
  // opened_system_page, so it may reuse a kept page.
  const auto reopen = [&] { return opened_system_page(path, page_index, use); };
  platform::PdfRaster raster;
  const bool preview = use == PdfRenderUse::Preview;
  platform::PdfWorkerPage rendered = render_pdf_page_once(
      page, info.width_px, info.height_px, raster, path, "PdfRenderer", reopen, preview);
  // A failed render of the white-free copy falls back once to the original bytes saved in
  // page->file. That open is checked with the probe texts before drawing again.
  if (page->white_removed && rendered.status != platform::PdfWorkerStatus::Ok) {
    Logger::instance().warn("PdfRenderer: the copy of '", path,
                            "' without its white ink did not render; rendering the file as it "
                            "is");
    page->white_removed = false;
    const std::string file = std::move(page->file);
    page->opened = open_system_page(file, path, page_index, use);
    check_status(page->opened.page, path, page_index, "probe");
    rendered = render_pdf_page_once(page, info.width_px, info.height_px, raster, path,
                                    "PdfRenderer", reopen, preview);
  }
  // Only the final render's status decides. The result carries white_removed so callers can tell
  // whether white ink was taken out.
  check_status(rendered, path, page_index, "render");
  return complete_render_result(path, page->bytes(), info, PdfPixels(std::move(raster)),
                                rendered.transparent, page->white_removed);
}

} // namespace pelmo
