/*
 * Loads the poppler module with dlopen, binds its six entries by name, and wraps each in a member
 * that first checks availability and then turns the module's plain-C info record into a
 * SystemPdfPage. Whole-page renders go through render_with, which allocates a width × height × 4
 * raster and hands it over only on success. The open, render_rows and close members form a
 * sequence: open yields an opaque page handle, render_rows streams that page's rows through a
 * std::function, and close frees it.
 */
#include "platform/system_pdf_library.h"

#include <dlfcn.h>
#include <string.h>

#include <iterator>

namespace pelmo::platform {

namespace {

// A status outside the known range (say 9) becomes RenderFailed rather than an unnamed enum value,
// and strnlen stops at the 200-byte array even without a NUL.
SystemPdfPage from_info(const PelmoSystemPdfInfo &info) {
  SystemPdfPage page;
  page.status = info.status >= PELMO_SYSTEM_PDF_OK && info.status <= PELMO_SYSTEM_PDF_RENDER_FAILED
                    ? static_cast<SystemPdfStatus>(info.status)
                    : SystemPdfStatus::RenderFailed;
  page.page_count = info.page_count;
  page.width_pt = info.width_pt;
  page.height_pt = info.height_pt;
  page.reason.assign(info.reason, ::strnlen(info.reason, sizeof info.reason));
  return page;
}

// Renders into a fresh raster that replaces rgba only when the module answers Ok.
template <typename Render>
SystemPdfPage render_with(std::uint32_t width, std::uint32_t height,
                          std::vector<std::uint8_t> &rgba, Render render) {
  // The size is computed in size_t: 100 × 50 gives 20000 bytes, the exact size the module insists
  // on.
  std::vector<std::uint8_t> raster(static_cast<std::size_t>(width) * height * 4);
  PelmoSystemPdfInfo info{PELMO_SYSTEM_PDF_LOAD_FAILED, 0, 0.0, 0.0, {}};
  render(raster.data(), raster.size(), &info);
  const SystemPdfPage result = from_info(info);
  if (result.status == SystemPdfStatus::Ok) {
    rgba = std::move(raster);
  }
  return result;
}

} // namespace

// from_info casts the module's status straight to SystemPdfStatus, which works only because both
// numberings match value for value.
static_assert(static_cast<int>(SystemPdfStatus::Ok) == PELMO_SYSTEM_PDF_OK &&
              static_cast<int>(SystemPdfStatus::LoadFailed) == PELMO_SYSTEM_PDF_LOAD_FAILED &&
              static_cast<int>(SystemPdfStatus::Locked) == PELMO_SYSTEM_PDF_LOCKED &&
              static_cast<int>(SystemPdfStatus::PageOutOfRange) ==
                  PELMO_SYSTEM_PDF_PAGE_OUT_OF_RANGE &&
              static_cast<int>(SystemPdfStatus::PageFailed) == PELMO_SYSTEM_PDF_PAGE_FAILED &&
              static_cast<int>(SystemPdfStatus::RenderFailed) == PELMO_SYSTEM_PDF_RENDER_FAILED);

SystemPdfLibrary::SystemPdfLibrary(const std::string &module_path) {
  // A bare name would send dlopen through the library search path.
  if (module_path.find('/') == std::string::npos) {
    error_ = "not a module path: '" + module_path + "'";
    return;
  }
  // Clears any earlier loader message, so the dlerror() after a failed dlopen reports this load.
  dlerror();
  // RTLD_NOW resolves the module's own dependencies here rather than mid-render, and RTLD_LOCAL
  // keeps its symbols out of later lookups.
  handle_ = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char *message = dlerror();
    error_ = message != nullptr ? message : "unknown loader error";
    return;
  }
  const char *const names[] = {PELMO_SYSTEM_PDF_PAGE_ENTRY,        PELMO_SYSTEM_PDF_RENDER_ENTRY,
                               PELMO_SYSTEM_PDF_RENDER_DATA_ENTRY, PELMO_SYSTEM_PDF_OPEN_ENTRY,
                               PELMO_SYSTEM_PDF_RENDER_ROWS_ENTRY, PELMO_SYSTEM_PDF_CLOSE_ENTRY};
  void *entries[std::size(names)] = {};
  // All six names must resolve. At the first missing one, the module is closed again and error_
  // holds that name. No member pointer is set, so available() stays false.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    entries[i] = dlsym(handle_, names[i]);
    if (entries[i] == nullptr) {
      error_ = names[i];
      dlclose(handle_);
      handle_ = nullptr;
      return;
    }
  }
  // The entries are stored only after every lookup succeeded, so a non-null render_ implies all
  // the others are set too.
  page_ = reinterpret_cast<PelmoSystemPdfPageFn>(entries[0]);
  render_ = reinterpret_cast<PelmoSystemPdfRenderFn>(entries[1]);
  render_data_ = reinterpret_cast<PelmoSystemPdfRenderDataFn>(entries[2]);
  open_ = reinterpret_cast<PelmoSystemPdfOpenFn>(entries[3]);
  render_rows_ = reinterpret_cast<PelmoSystemPdfRenderRowsFn>(entries[4]);
  close_ = reinterpret_cast<PelmoSystemPdfCloseFn>(entries[5]);
}

SystemPdfLibrary::~SystemPdfLibrary() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

SystemPdfPage SystemPdfLibrary::page(const std::string &path, std::uint32_t page_index) const {
  if (!available()) {
    return SystemPdfPage{};
  }
  PelmoSystemPdfInfo info{PELMO_SYSTEM_PDF_LOAD_FAILED, 0, 0.0, 0.0, {}};
  page_(path.c_str(), page_index, &info);
  return from_info(info);
}

SystemPdfPage SystemPdfLibrary::render(const std::string &path, std::uint32_t page_index,
                                       std::uint32_t width, std::uint32_t height,
                                       std::vector<std::uint8_t> &rgba) const {
  if (!available()) {
    return SystemPdfPage{};
  }
  return render_with(width, height, rgba,
                     [&](std::uint8_t *raster, std::size_t size, PelmoSystemPdfInfo *info) {
                       render_(path.c_str(), page_index, width, height, raster, size, info);
                     });
}

SystemPdfPage SystemPdfLibrary::render_data(std::string_view bytes, std::uint32_t page_index,
                                            std::uint32_t width, std::uint32_t height,
                                            std::vector<std::uint8_t> &rgba) const {
  if (!available()) {
    return SystemPdfPage{};
  }
  return render_with(
      width, height, rgba, [&](std::uint8_t *raster, std::size_t size, PelmoSystemPdfInfo *info) {
        render_data_(bytes.data(), bytes.size(), page_index, width, height, raster, size, info);
      });
}

void *SystemPdfLibrary::open(std::string_view bytes, std::uint32_t page_index,
                             SystemPdfPage &page) const {
  if (!available()) {
    page = SystemPdfPage{};
    return nullptr;
  }
  PelmoSystemPdfInfo info{PELMO_SYSTEM_PDF_LOAD_FAILED, 0, 0.0, 0.0, {}};
  void *opened = open_(bytes.data(), bytes.size(), page_index, &info);
  page = from_info(info);
  return opened;
}

SystemPdfPage SystemPdfLibrary::render_rows(void *page, std::uint32_t width, std::uint32_t height,
                                            const Rows &rows) const {
  if (!available()) {
    return SystemPdfPage{};
  }
  PelmoSystemPdfInfo info{PELMO_SYSTEM_PDF_LOAD_FAILED, 0, 0.0, 0.0, {}};
  render_rows_(
      page, width, height,
      [](void *closure, const std::uint8_t *piece, std::uint32_t first, std::uint32_t count) {
        // The closure is the caller's Rows passed through as void*. The captureless lambda
        // converts to the module's C callback type and turns the bool into 1 or 0. The object is
        // read back as const.
        return (*static_cast<const Rows *>(closure))(piece, first, count) ? 1 : 0;
      },
      const_cast<Rows *>(&rows), &info);
  return from_info(info);
}

void SystemPdfLibrary::close(void *page) const {
  // A null handle, which open() returns on failure, is ignored.
  if (available() && page != nullptr) {
    close_(page);
  }
}

} // namespace pelmo::platform
