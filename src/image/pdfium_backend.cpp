/*
 * Loads PDFium once per process and drives probing and rendering of one PDF page through the PDF
 * worker. Both probe_pdfium and render_pdfium get their page from opened_pdfium_page. That
 * function reuses a page kept by an earlier probe, or reads the file under a cap and checks its
 * render bounds. It then scans the spot colours and opens the worker on a copy without white ink
 * when one is made, or on the original bytes. A probe keeps its opened page so that the render
 * that follows can take it. Library init and destroy run under the one process-wide mutex.
 */
#include "image/pdfium_backend.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/logger.h"
#include "image/pdf_object_reader.h"
#include "image/pdf_render_bounds.h"
#include "image/pdf_render_worker.h"
#include "image/pdf_renderer.h"
#include "platform/file_system.h"
#include "platform/pdf_worker.h"
#include "platform/pdfium_binding.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// 536,870,912 bytes is 512 × 1024 × 1024, the 512 MiB named in the read error text.
constexpr std::uint64_t kPdfiumFileCap = 536'870'912;

// A function-local static, so every caller, lock_pdfium and instance included, gets the same mutex
// whatever the order of static initialisation across files.
std::mutex &pdfium_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The file's bytes, read with the cap PDFium had; PDFium is handed only what passes the render
// bounds.
std::string read_checked(const std::string &path, std::uint32_t page_index) {
  // An empty optional covers both an unreadable file and one over the cap, so the message names
  // both causes.
  auto bytes = read_file_bytes(path, kPdfiumFileCap);
  if (!bytes) {
    throw std::runtime_error(
        "PdfRenderer(PDFium): failed to read PDF bytes or file exceeds 512 MiB cap: " + path);
  }
  // A readable but empty file gets its own message instead of the generic read failure.
  if (bytes->empty()) {
    throw std::runtime_error("PdfRenderer(PDFium): PDF file is empty: " + path);
  }
  check_pdf_render_bounds(*bytes, path, page_index);
  return std::move(*bytes);
}

// Builds "PdfRenderer(PDFium): <context>: <name>" from the worker's code. For example, code 4 ends
// in "password required or incorrect password".
std::runtime_error pdfium_error(const platform::PdfWorkerPage &page, const std::string &context) {
  return std::runtime_error("PdfRenderer(PDFium): " + context + ": " +
                            pdfium_error_name(page.error_code));
}

// Throws the texts of a page that did not open in the worker.
void check_opened(const platform::PdfWorkerPage &page, const std::string &path,
                  std::uint32_t page_index) {
  // Each status maps to one exception text and only Ok returns. LoadFailed and Locked leave the
  // switch and reach the generic load failure below, as would any status value the switch does not
  // name.
  switch (page.status) {
  case platform::PdfWorkerStatus::Ok:
    return;
  case platform::PdfWorkerStatus::Unavailable:
    throw std::runtime_error("PdfRenderer(PDFium): " + std::string(kPdfiumLibraryName) +
                             " did not load in the PDF worker (" + page.reason + "): " + path);
  case platform::PdfWorkerStatus::PageOutOfRange:
    // Out of range with fewer than one page means the document has no pages at all, which is
    // reported instead of an index range.
    if (page.page_count < 1) {
      throw std::runtime_error("PdfRenderer(PDFium): PDF has no pages: " + path);
    }
    throw std::runtime_error("PdfRenderer(PDFium): page index " + std::to_string(page_index) +
                             " is out of range for " + std::to_string(page.page_count) +
                             " page PDF: " + path);
  case platform::PdfWorkerStatus::PageFailed:
    throw pdfium_error(page, "failed to load page " + std::to_string(page_index));
  case platform::PdfWorkerStatus::RenderFailed:
    throw pdfium_error(page, "failed to create BGRA bitmap");
  case platform::PdfWorkerStatus::LoadFailed:
  case platform::PdfWorkerStatus::Locked:
    break;
  }
  throw pdfium_error(page, "failed to load PDF '" + path + "'");
}

// Page information without the candidate scan.
PdfPageInfo pdfium_page_info(const platform::PdfWorkerPage &page, std::uint32_t page_index,
                             float dpi) {
  PdfPageInfo info;
  info.page_count = static_cast<std::uint32_t>(page.page_count);
  info.page_index = page_index;
  // PDF points are 1/72 inch. A 612 pt wide page gives 8.5 in, and at 300 dpi points_to_pixels
  // gives round(300 × 612 / 72) = 2550 px.
  info.width_in = static_cast<float>(page.width_pt / 72.0);
  info.height_in = static_cast<float>(page.height_pt / 72.0);
  info.width_px = points_to_pixels(page.width_pt, dpi, "width");
  info.height_px = points_to_pixels(page.height_pt, dpi, "height");
  info.dpi_x = dpi;
  info.dpi_y = dpi;
  // Checked here so that both probe and render throw on oversized pages before any raster is
  // requested.
  check_pdfium_bitmap_limits(info.width_px, info.height_px);
  return info;
}

PdfWorkerOpenedPage open_pdfium_page(std::string_view bytes, const std::string &path,
                                     std::uint32_t page_index, PdfRenderUse use) {
  return open_pdf_worker_page(platform::PdfWorkerRenderer::Pdfium, bytes, path, page_index, true,
                              "PdfRenderer(PDFium)", use == PdfRenderUse::Preview);
}

// The page as it is to be rendered: kept by a probe, else opened on the file's bytes, or on a copy
// without their white ink where the page draws white. Throws the texts of a page that does not
// open.
std::unique_ptr<PdfOpenedPage> opened_pdfium_page(const std::string &path, std::uint32_t page_index,
                                                  PdfRenderUse use = PdfRenderUse::Print) {
  // A page kept by a probe is found under the same renderer, file key and index; it is returned
  // without reading the file again.
  const std::string key = pdf_file_identity_key(path);
  if (auto kept = take_pdf_page(platform::PdfWorkerRenderer::Pdfium, key, page_index)) {
    kept->add_name(path);
    return kept;
  }
  auto page = std::make_unique<PdfOpenedPage>();
  page->add_name(path);
  page->renderer = platform::PdfWorkerRenderer::Pdfium;
  page->key = key;
  page->page_index = page_index;
  std::string bytes = read_checked(path, page_index);
  // The scan result is stored with the page because probe and render both copy its candidate flag
  // into the page info.
  page->scan = scan_spot_colours_in(bytes);
  // A value here means the worker is given this copy without white ink instead of the file's
  // bytes; white_removed records which one it got.
  const std::optional<std::string> colour =
      colour_render_bytes(path, bytes, page_index, page->scan);
  page->opened = open_pdfium_page(colour ? *colour : bytes, path, page_index, use);
  page->white_removed = colour.has_value();
  // Only a load failure of the copy leads to a second open on the original bytes. Any other
  // failure of the copy goes on to check_opened and throws.
  if (page->white_removed && page->opened.page.status == platform::PdfWorkerStatus::LoadFailed) {
    Logger::instance().warn("PdfRenderer: the copy of '", path,
                            "' without its white ink did not load; rendering the file as it "
                            "is: PdfRenderer(PDFium): failed to load PDF '",
                            path, "': ", pdfium_error_name(page->opened.page.error_code));
    page->white_removed = false;
    page->opened = open_pdfium_page(bytes, path, page_index, use);
  }
  // The untouched bytes stay with the page only when the worker holds the copy; otherwise they are
  // dropped at return.
  if (page->white_removed) {
    page->file = std::move(bytes);
  }
  // Run after the possible reopen, so the exception describes the bytes the worker actually has.
  check_opened(page->opened.page, path, page_index);
  return page;
}

} // namespace

// The lock is returned by value and moved to the caller, so the mutex stays held until the
// caller's lock object is destroyed.
std::unique_lock<std::mutex> lock_pdfium() { return std::unique_lock<std::mutex>(pdfium_mutex()); }

// Codes 0 to 6 are PDFium's FPDF_GetLastError values; anything else becomes "error N".
std::string pdfium_error_name(unsigned long code) {
  switch (code) {
  case 0:
    return "success";
  case 1:
    return "unknown error";
  case 2:
    return "file access error";
  case 3:
    return "file format error";
  case 4:
    return "password required or incorrect password";
  case 5:
    return "security error";
  case 6:
    return "page error";
  default:
    return "error " + std::to_string(code);
  }
}

std::uint32_t points_to_pixels(double extent, float dpi, const char *axis) {
  // Non-finite, zero and negative extents are rejected before any arithmetic.
  if (!std::isfinite(extent) || extent <= 0.0) {
    throw std::runtime_error(std::string("PdfRenderer(PDFium): invalid PDF page ") + axis +
                             " in points");
  }
  // pixels = round(dpi × extent / 72). Results above the uint32 range throw, and results below 1
  // are raised to 1. For example, a 0.4 pt extent at 72 dpi rounds to 0 and becomes 1.
  const double pixels = std::round(static_cast<double>(dpi) * extent / 72.0);
  if (!std::isfinite(pixels) || pixels > 4'294'967'295.0) {
    throw std::runtime_error(std::string("PdfRenderer(PDFium): requested PDF render ") + axis +
                             " is too large; lower DPI or use a smaller page");
  }
  return static_cast<std::uint32_t>(std::max(pixels, 1.0));
}

void check_pdfium_bitmap_limits(std::uint32_t width, std::uint32_t height) {
  PdfRenderer::check_buffer_limits(width, height);
  // Dimensions of 2^31 or more are rejected, on top of the renderer's own buffer limits.
  if (width >= (1U << 31) || height >= (1U << 31)) {
    throw std::runtime_error("PdfRenderer(PDFium): requested PDF render exceeds PDFium bitmap "
                             "limits");
  }
  // 536,870,911 × 4 = 2,147,483,644, so a four-byte-per-pixel row stride stays below 2^31.
  if (width > 536'870'911U) {
    throw std::runtime_error("PdfRenderer(PDFium): requested PDF render stride exceeds PDFium "
                             "bitmap limits");
  }
}

PdfiumLibrary::PdfiumLibrary(FromProgramFolder) {
  const std::string program = platform::program_path();
  // With no program path nothing is loaded; error_ explains why and available_ stays false.
  if (program.empty()) {
    error_ = std::string(kPdfiumLibraryName) +
             " was not loaded because the executable path could not be resolved; looked only "
             "for " +
             kPdfiumLibraryName + " next to the executable";
    return;
  }
  load((fs::path(program).parent_path() / kPdfiumLibraryName).string());
}

PdfiumLibrary::PdfiumLibrary(const std::string &library_path) { load(library_path); }

void PdfiumLibrary::load(const std::string &library_path) {
  std::error_code ec;
  // The non-throwing overload is used; no_such_file_or_directory is treated as simply absent
  // instead of as a failure.
  const bool exists = fs::exists(fs::path(library_path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    // A failing existence test propagates; the next first use tries the loading again.
    throw fs::filesystem_error("PdfiumLibrary: cannot test for the library", library_path, ec);
  }
  // A missing library does not throw. It leaves the object unavailable with this text, which
  // probe_pdfium and render_pdfium throw on use.
  if (!exists) {
    error_ = std::string(kPdfiumLibraryName) + " was not found next to the executable at " +
             library_path;
    return;
  }
  platform::PdfiumModule::LoadResult loaded = platform::PdfiumModule::load(library_path);
  if (loaded.stage == platform::PdfiumModule::Stage::OpenFailed) {
    error_ = std::string(kPdfiumLibraryName) + " next to the executable could not be loaded from " +
             library_path + " (" + loaded.detail + ")";
    return;
  }
  if (loaded.stage == platform::PdfiumModule::Stage::MissingSymbol) {
    error_ =
        std::string(kPdfiumLibraryName) + " is missing required public API symbol " + loaded.detail;
    return;
  }
  // The module is kept only after both the open and the symbol lookup have succeeded. init_library
  // runs under the PDFium lock, and initialized_ makes the destructor pair it with
  // destroy_library.
  module_ = std::move(loaded.module);
  const auto lock = lock_pdfium();
  module_->init_library();
  initialized_ = true;
  available_ = true;
}

PdfiumLibrary::~PdfiumLibrary() {
  // A library that never initialised has no module to call, so destroy is skipped.
  if (initialized_) {
    const auto lock = lock_pdfium();
    module_->destroy_library();
  }
}

PdfiumLibrary &PdfiumLibrary::instance() {
  // The lock is made first so that it outlives the library at exit.
  pdfium_mutex();
  static PdfiumLibrary library{FromProgramFolder{}};
  return library;
}

std::unique_ptr<PdfiumLibrary> PdfiumLibrary::load_from(const std::string &library_path) {
  // The constructor is private, so std::make_unique cannot call it; new is used inside the class
  // instead.
  return std::unique_ptr<PdfiumLibrary>(new PdfiumLibrary(library_path));
}

PdfPageInfo PdfRenderer::probe_pdfium(PdfiumLibrary &library, const std::string &path,
                                      std::uint32_t page_index, float dpi) {
  // An unavailable library is reported with the text its load left in error().
  if (!library.available()) {
    throw std::runtime_error("PdfRenderer(PDFium): " + library.error());
  }
  std::unique_ptr<PdfOpenedPage> page = opened_pdfium_page(path, page_index);
  PdfPageInfo info = pdfium_page_info(page->opened.page, page_index, dpi);
  info.spot_white_candidate = page->scan.candidate;
  // Kept so that the render that follows takes this already opened page from opened_pdfium_page
  // instead of opening the file again.
  keep_pdf_page(std::move(page));
  return info;
}

PdfRenderResult PdfRenderer::render_pdfium(PdfiumLibrary &library, const std::string &path,
                                           std::uint32_t page_index, float dpi, PdfRenderUse use) {
  if (!library.available()) {
    throw std::runtime_error("PdfRenderer(PDFium): " + library.error());
  }
  std::unique_ptr<PdfOpenedPage> page = opened_pdfium_page(path, page_index, use);
  PdfPageInfo info = pdfium_page_info(page->opened.page, page_index, dpi);
  info.spot_white_candidate = page->scan.candidate;
  platform::PdfRaster raster;
  // The lambda opens the page afresh by the same route as above, for render_pdf_page_once to call.
  const platform::PdfWorkerPage rendered = render_pdf_page_once(
      page, info.width_px, info.height_px, raster, path, "PdfRenderer(PDFium)",
      [&] { return opened_pdfium_page(path, page_index, use); }, use == PdfRenderUse::Preview);
  // The rendered status goes through the same mapping as opening, so render failures throw the
  // same texts.
  check_opened(rendered, path, page_index);
  return complete_render_result(path, page->bytes(), info, PdfPixels(std::move(raster)),
                                rendered.transparent, page->white_removed);
}

} // namespace pelmo
