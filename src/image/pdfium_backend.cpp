#include "image/pdfium_backend.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/logger.h"
#include "image/pdf_object_reader.h"
#include "image/pdf_render_bounds.h"
#include "image/pdf_renderer.h"
#include "platform/file_system.h"
#include "platform/pdfium_binding.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPdfiumFileCap = 536'870'912;
constexpr int kBitmapBgra = 4;
constexpr int kRenderAnnotationsLcdText = 3;

std::mutex &pdfium_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::runtime_error pdfium_error(PdfiumLibrary &library, const std::string &context) {
  const unsigned long code = library.module().last_error();
  return std::runtime_error("PdfRenderer(PDFium): " + context + ": " + pdfium_error_name(code));
}

// An open document with the bytes it reads from; the bytes live exactly as long as the handle.
class PdfiumDocument {
public:
  // The file is read before the PDFium lock is taken, so a large read does not hold up others.
  // PDFium is handed only what passes the render bounds.
  static std::string read(const std::string &path) {
    auto bytes = read_file_bytes(path, kPdfiumFileCap);
    if (!bytes) {
      throw std::runtime_error(
          "PdfRenderer(PDFium): failed to read PDF bytes or file exceeds 512 MiB cap: " + path);
    }
    if (bytes->empty()) {
      throw std::runtime_error("PdfRenderer(PDFium): PDF file is empty: " + path);
    }
    check_pdf_render_bounds(*bytes, path);
    return std::move(*bytes);
  }

  // Under the PDFium lock.
  static PdfiumDocument load(PdfiumLibrary &library, const std::string &path, std::string bytes) {
    PdfiumDocument document(library, std::move(bytes));
    document.handle_ =
        library.module().load_mem_document(document.bytes_.data(), document.bytes_.size());
    if (document.handle_ == nullptr) {
      throw pdfium_error(library, "failed to load PDF '" + path + "'");
    }
    return document;
  }
  PdfiumDocument(PdfiumDocument &&other) noexcept
      : library_(other.library_), bytes_(std::move(other.bytes_)),
        handle_(std::exchange(other.handle_, nullptr)) {}
  PdfiumDocument(const PdfiumDocument &) = delete;
  PdfiumDocument &operator=(const PdfiumDocument &) = delete;
  PdfiumDocument &operator=(PdfiumDocument &&) = delete;
  ~PdfiumDocument() {
    if (handle_ != nullptr) {
      library_.module().close_document(handle_);
    }
  }
  void *handle() const { return handle_; }

private:
  PdfiumDocument(PdfiumLibrary &library, std::string bytes)
      : library_(library), bytes_(std::move(bytes)) {}

  PdfiumLibrary &library_;
  std::string bytes_;
  void *handle_ = nullptr;
};

// A page or bitmap handle, released through the module on every way out (a page before its
// document).
template <void (platform::PdfiumModule::*Release)(void *)> class PdfiumHandle {
public:
  PdfiumHandle(PdfiumLibrary &library, void *handle) : library_(library), handle_(handle) {}
  PdfiumHandle(const PdfiumHandle &) = delete;
  PdfiumHandle &operator=(const PdfiumHandle &) = delete;
  ~PdfiumHandle() {
    if (handle_ != nullptr) {
      (library_.module().*Release)(handle_);
    }
  }
  void *handle() const { return handle_; }

private:
  PdfiumLibrary &library_;
  void *handle_;
};

using PdfiumPage = PdfiumHandle<&platform::PdfiumModule::close_page>;
using PdfiumBitmap = PdfiumHandle<&platform::PdfiumModule::destroy_bitmap>;

std::uint32_t checked_page_count(PdfiumLibrary &library, const PdfiumDocument &document,
                                 const std::string &path, std::uint32_t page_index) {
  const int count = library.module().page_count(document.handle());
  if (count < 1) {
    throw std::runtime_error("PdfRenderer(PDFium): PDF has no pages: " + path);
  }
  if (page_index >= static_cast<std::uint32_t>(count)) {
    throw std::runtime_error("PdfRenderer(PDFium): page index " + std::to_string(page_index) +
                             " is out of range for " + std::to_string(count) +
                             " page PDF: " + path);
  }
  return static_cast<std::uint32_t>(count);
}

// Page information without the candidate scan, which reads the file outside the lock.
PdfPageInfo pdfium_page_info(PdfiumLibrary &library, const PdfiumDocument &document,
                             const PdfiumPage &page, const std::string &path,
                             std::uint32_t page_index, float dpi) {
  PdfPageInfo info;
  info.page_count = checked_page_count(library, document, path, page_index);
  const double w = library.module().page_width(page.handle());
  const double h = library.module().page_height(page.handle());
  info.page_index = page_index;
  info.width_in = static_cast<float>(w / 72.0);
  info.height_in = static_cast<float>(h / 72.0);
  info.width_px = points_to_pixels(w, dpi, "width");
  info.height_px = points_to_pixels(h, dpi, "height");
  info.dpi_x = dpi;
  info.dpi_y = dpi;
  check_pdfium_bitmap_limits(info.width_px, info.height_px);
  return info;
}

struct Raster {
  std::vector<std::uint8_t> rgba;
  bool has_transparency = false;
};

Raster render_pdfium_bitmap(PdfiumLibrary &library, const PdfiumPage &page, std::uint32_t width,
                            std::uint32_t height) {
  check_pdfium_bitmap_limits(width, height);
  const auto stride = static_cast<std::size_t>(width) * 4;
  Raster raster;
  raster.rgba.assign(stride * height, 0);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  PdfiumBitmap bitmap(library, library.module().create_bitmap(w, h, kBitmapBgra, raster.rgba.data(),
                                                              static_cast<int>(stride)));
  if (bitmap.handle() == nullptr) {
    throw pdfium_error(library, "failed to create BGRA bitmap");
  }
  library.module().fill_rect(bitmap.handle(), 0, 0, w, h, 0);
  library.module().render_page(bitmap.handle(), page.handle(), 0, 0, w, h, 0,
                               kRenderAnnotationsLcdText);
  std::uint8_t *p = raster.rgba.data();
  const std::size_t bytes = raster.rgba.size();
  bool transparent = false;
  for (std::size_t i = 0; i < bytes; i += 4) {
    std::swap(p[i], p[i + 2]);
    transparent = transparent || p[i + 3] != 255;
  }
  raster.has_transparency = transparent;
  return raster;
}

} // namespace

std::unique_lock<std::mutex> lock_pdfium() { return std::unique_lock<std::mutex>(pdfium_mutex()); }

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
  if (!std::isfinite(extent) || extent <= 0.0) {
    throw std::runtime_error(std::string("PdfRenderer(PDFium): invalid PDF page ") + axis +
                             " in points");
  }
  const double pixels = std::round(static_cast<double>(dpi) * extent / 72.0);
  if (!std::isfinite(pixels) || pixels > 4'294'967'295.0) {
    throw std::runtime_error(std::string("PdfRenderer(PDFium): requested PDF render ") + axis +
                             " is too large; lower DPI or use a smaller page");
  }
  return static_cast<std::uint32_t>(std::max(pixels, 1.0));
}

void check_pdfium_bitmap_limits(std::uint32_t width, std::uint32_t height) {
  PdfRenderer::check_buffer_limits(width, height);
  if (width >= (1U << 31) || height >= (1U << 31)) {
    throw std::runtime_error("PdfRenderer(PDFium): requested PDF render exceeds PDFium bitmap "
                             "limits");
  }
  if (width > 536'870'911U) {
    throw std::runtime_error("PdfRenderer(PDFium): requested PDF render stride exceeds PDFium "
                             "bitmap limits");
  }
}

PdfiumLibrary::PdfiumLibrary(FromProgramFolder) {
  const std::string program = platform::program_path();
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
  const bool exists = fs::exists(fs::path(library_path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    // A failing existence test propagates; the next first use tries the loading again.
    throw fs::filesystem_error("PdfiumLibrary: cannot test for the library", library_path, ec);
  }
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
  module_ = std::move(loaded.module);
  const auto lock = lock_pdfium();
  module_->init_library();
  initialized_ = true;
  available_ = true;
}

PdfiumLibrary::~PdfiumLibrary() {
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
  return std::unique_ptr<PdfiumLibrary>(new PdfiumLibrary(library_path));
}

PdfPageInfo PdfRenderer::probe_pdfium(PdfiumLibrary &library, const std::string &path,
                                      std::uint32_t page_index, float dpi) {
  PdfPageInfo info;
  {
    std::string bytes = PdfiumDocument::read(path);
    const auto lock = lock_pdfium();
    PdfiumDocument document = PdfiumDocument::load(library, path, std::move(bytes));
    checked_page_count(library, document, path, page_index);
    PdfiumPage page(library,
                    library.module().load_page(document.handle(), static_cast<int>(page_index)));
    if (page.handle() == nullptr) {
      throw pdfium_error(library, "failed to load page " + std::to_string(page_index));
    }
    info = pdfium_page_info(library, document, page, path, page_index, dpi);
  }
  info.spot_white_candidate = scan_spot_white_candidate(path);
  return info;
}

PdfRenderResult PdfRenderer::render_pdfium(PdfiumLibrary &library, const std::string &path,
                                           std::uint32_t page_index, float dpi) {
  PdfPageInfo info;
  Raster raster;
  // The scan reads the file with our own reader and needs no lock.
  const PdfSpotScan scan = scan_spot_colours(path);
  bool white_removed = false;
  {
    std::string bytes = PdfiumDocument::read(path);
    if (auto colour = colour_render_bytes(path, bytes, page_index, scan)) {
      bytes = std::move(*colour);
      white_removed = true;
    }
    const auto lock = lock_pdfium();
    std::optional<PdfiumDocument> loaded;
    try {
      loaded.emplace(PdfiumDocument::load(library, path, std::move(bytes)));
    } catch (const std::runtime_error &e) {
      if (!white_removed) {
        throw;
      }
      Logger::instance().warn("PdfRenderer: the copy of '", path,
                              "' without its white ink did not load; rendering the file as it "
                              "is: ",
                              e.what());
      white_removed = false;
      loaded.emplace(PdfiumDocument::load(library, path, PdfiumDocument::read(path)));
    }
    PdfiumDocument &document = *loaded;
    checked_page_count(library, document, path, page_index);
    PdfiumPage page(library,
                    library.module().load_page(document.handle(), static_cast<int>(page_index)));
    if (page.handle() == nullptr) {
      throw pdfium_error(library, "failed to load page " + std::to_string(page_index));
    }
    info = pdfium_page_info(library, document, page, path, page_index, dpi);
    info.spot_white_candidate = scan.candidate;
    raster = render_pdfium_bitmap(library, page, info.width_px, info.height_px);
  }
  return complete_render_result(path, info, std::move(raster.rgba), raster.has_transparency,
                                white_removed);
}

} // namespace pelmo
