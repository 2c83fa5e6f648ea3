#pragma once

// The poppler module (libpelmo_system_pdf.so) loaded at run time: dlopen of one file and every
// entry bound by name. platform/system_pdf.h serves the callers through the copy beside the
// running program; a library of its own path is for checking the loading.

#include <cstdint>
#include <functional>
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
  // A page of a document held in memory, opened once for its size and its render; null when it
  // did not open (`page` says why). `bytes` must outlive it; close() ends it.
  void *open(std::string_view bytes, std::uint32_t page_index, SystemPdfPage &page) const;
  // Renders an opened page, handing its rows top down to `rows` (first row, count, straight
  // RGBA); a false from `rows` stops the render, which then fails.
  using Rows =
      std::function<bool(const std::uint8_t *rows, std::uint32_t first_row, std::uint32_t count)>;
  SystemPdfPage render_rows(void *page, std::uint32_t width, std::uint32_t height,
                            const Rows &rows) const;
  void close(void *page) const;

private:
  void *handle_ = nullptr;
  PelmoSystemPdfPageFn page_ = nullptr;
  PelmoSystemPdfRenderFn render_ = nullptr;
  PelmoSystemPdfRenderDataFn render_data_ = nullptr;
  PelmoSystemPdfOpenFn open_ = nullptr;
  PelmoSystemPdfRenderRowsFn render_rows_ = nullptr;
  PelmoSystemPdfCloseFn close_ = nullptr;
  std::string error_;
};

} // namespace pelmo::platform
