#pragma once

// The poppler module (libpelmo_system_pdf.so) loaded at run time: dlopen of one file and both
// entries bound by name. platform/system_pdf.h serves the callers through the copy beside the
// running program; a library of its own path is for checking the loading.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_pdf.h"
#include "platform/system_pdf_module/system_pdf_entries.h"

namespace pelmo::platform {

// The module's file name; programs load it only from their own folder.
inline constexpr const char *kSystemPdfModuleName = "libpelmo_system_pdf.so";

class SystemPdfLibrary {
public:
  // Opens exactly `module_path` (a path, never a name to search for) and binds both entries.
  // When either fails the library stays unavailable and every call reports LoadFailed.
  explicit SystemPdfLibrary(const std::string &module_path);
  SystemPdfLibrary(const SystemPdfLibrary &) = delete;
  SystemPdfLibrary &operator=(const SystemPdfLibrary &) = delete;
  ~SystemPdfLibrary();

  bool available() const { return render_ != nullptr; }
  // Why the library is unavailable: the loader's message or the missing entry's name.
  const std::string &error() const { return error_; }

  SystemPdfPage page(const std::string &path, std::uint32_t page_index) const;
  // `rgba` is replaced only when the render succeeds.
  SystemPdfPage render(const std::string &path, std::uint32_t page_index, std::uint32_t width,
                       std::uint32_t height, std::vector<std::uint8_t> &rgba) const;
  // The same for a document held in memory.
  SystemPdfPage render_data(std::string_view bytes, std::uint32_t page_index, std::uint32_t width,
                            std::uint32_t height, std::vector<std::uint8_t> &rgba) const;
  // The same into the caller's raster of exactly width × height × 4 bytes, written only when
  // the status is Ok.
  SystemPdfPage render_data_into(std::string_view bytes, std::uint32_t page_index,
                                 std::uint32_t width, std::uint32_t height,
                                 std::uint8_t *rgba) const;

private:
  void *handle_ = nullptr;
  PelmoSystemPdfPageFn page_ = nullptr;
  PelmoSystemPdfRenderFn render_ = nullptr;
  PelmoSystemPdfRenderDataFn render_data_ = nullptr;
  std::string error_;
};

} // namespace pelmo::platform
