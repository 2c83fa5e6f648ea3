#pragma once

// PDFium, loaded once per process from the program's folder, which tells whether the PDFium
// backend is there. Documents are opened and rendered by the PDF worker, a process of its own per
// page that loads the same file (image/pdf_render_worker.h). Library init and destroy in this
// process hold one lock, as PDFium is not thread-safe.

#include <memory>
#include <mutex>
#include <string>

namespace pelmo {

namespace platform {
class PdfiumModule;
}

inline constexpr const char *kPdfiumLibraryName = "libpdfium.so";

class PdfiumLibrary {
public:
  // The process-wide library, loaded on first use from the program's folder.
  static PdfiumLibrary &instance();
  // A library loaded from an explicit file (a program folder of another name, or tests).
  static std::unique_ptr<PdfiumLibrary> load_from(const std::string &library_path);

  PdfiumLibrary(const PdfiumLibrary &) = delete;
  PdfiumLibrary &operator=(const PdfiumLibrary &) = delete;
  ~PdfiumLibrary();

  bool available() const { return available_; }
  bool initialized() const { return initialized_; }
  const std::string &error() const { return error_; }
  // Only when available.
  platform::PdfiumModule &module() { return *module_; }

private:
  struct FromProgramFolder {};
  explicit PdfiumLibrary(FromProgramFolder);
  explicit PdfiumLibrary(const std::string &library_path);
  void load(const std::string &library_path);

  std::unique_ptr<platform::PdfiumModule> module_;
  bool initialized_ = false;
  bool available_ = false;
  std::string error_ = std::string(kPdfiumLibraryName) + " is unavailable";
};

// The one lock around every PDFium call of this process.
std::unique_lock<std::mutex> lock_pdfium();

// Pixels for a page extent in points; throws the PDFium texts for invalid or huge extents.
std::uint32_t points_to_pixels(double extent, float dpi, const char *axis);
void check_pdfium_bitmap_limits(std::uint32_t width, std::uint32_t height);
std::string pdfium_error_name(unsigned long code);

} // namespace pelmo
