// The poppler module: the only code that links poppler. Built with hidden visibility; only the
// entries are exported, and no exception leaves them.

#include "platform/system_pdf_module/system_pdf_entries.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <poppler-global.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

// C linkage and default visibility let dlsym find each entry under the exact name the loader asks
// for.
#define PELMO_SYSTEM_PDF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// poppler's complaints ("error: Couldn't read xref table") went to standard error, several per
// damaged file; the last of the current call is kept for its failure's message instead.
thread_local std::string last_complaint;

// A message that starts with "error: " or "error (" loses everything up to and including its first
// ": ", so "error: Couldn't read xref table" keeps "Couldn't read xref table". Other messages are
// kept whole, and only the latest survives per thread.
void keep_complaint(const std::string &message, void * /*closure*/) {
  last_complaint = message;
  for (const char *tag : {"error: ", "error ("}) {
    if (last_complaint.rfind(tag, 0) == 0) {
      const std::size_t end = last_complaint.find(": ");
      last_complaint.erase(0, end == std::string::npos ? 0 : end + 2);
    }
  }
}

// Installed when the module is loaded, before any entry runs.
[[maybe_unused]] const bool complaints_kept = [] {
  // Runs during the module's static initialisation, so the handler is in place once dlopen
  // returns.
  poppler::set_debug_error_function(keep_complaint, nullptr);
  return true;
}();

// Each entry starts with no complaint and ends by passing on the last one when it failed.
struct ComplaintScope {
  PelmoSystemPdfInfo *info;
  // Clearing first keeps a complaint from an earlier call on the same thread out of this call's
  // reason.
  explicit ComplaintScope(PelmoSystemPdfInfo *target) : info(target) { last_complaint.clear(); }
  ComplaintScope(const ComplaintScope &) = delete;
  ComplaintScope &operator=(const ComplaintScope &) = delete;
  // Each entry declares its scope before its try block, so this destructor runs after the final
  // write to info, including one in a catch, and the reason is added last. It is cut to 199 bytes
  // so the NUL fits, and a successful call keeps the reason it was given.
  ~ComplaintScope() {
    if (info != nullptr && info->status != PELMO_SYSTEM_PDF_OK) {
      const std::size_t size = std::min(last_complaint.size(), sizeof info->reason - 1);
      std::memcpy(info->reason, last_complaint.data(), size);
      info->reason[size] = '\0';
    }
  }
};

// Owns a document and one of its pages. The page is declared after the document, so it is
// destroyed first. info is LOAD_FAILED until open_loaded says otherwise.
struct OpenPage {
  std::unique_ptr<poppler::document> document;
  std::unique_ptr<poppler::page> page;
  PelmoSystemPdfInfo info{PELMO_SYSTEM_PDF_LOAD_FAILED, 0, 0.0, 0.0, {}};
};

// Takes ownership of the document pointer, null included, and checks in order that it loaded, is
// unlocked, has the page and can create it. The first failure sets the status and returns.
OpenPage open_loaded(poppler::document *document, std::uint32_t page_index) {
  OpenPage open;
  open.document.reset(document);
  if (!open.document) {
    open.info.status = PELMO_SYSTEM_PDF_LOAD_FAILED;
    return open;
  }
  if (open.document->is_locked()) {
    open.info.status = PELMO_SYSTEM_PDF_LOCKED;
    return open;
  }
  open.info.page_count = open.document->pages();
  // A negative count is refused before the unsigned comparison, where it would become huge. With 3
  // pages, indices 0 to 2 pass and 3 is out of range.
  if (open.info.page_count < 0 || page_index >= static_cast<std::uint32_t>(open.info.page_count)) {
    open.info.status = PELMO_SYSTEM_PDF_PAGE_OUT_OF_RANGE;
    return open;
  }
  open.page.reset(open.document->create_page(static_cast<int>(page_index)));
  if (!open.page) {
    open.info.status = PELMO_SYSTEM_PDF_PAGE_FAILED;
    return open;
  }
  const poppler::rectf box = open.page->page_rect(poppler::crop_box);
  const poppler::page::orientation_enum turn = open.page->orientation();
  // A landscape or seascape page is turned a quarter, so its width and height swap: a 612 × 792
  // crop box reports 792 × 612.
  const bool sideways = turn == poppler::page::landscape || turn == poppler::page::seascape;
  open.info.width_pt = sideways ? box.height() : box.width();
  open.info.height_pt = sideways ? box.width() : box.height();
  open.info.status = PELMO_SYSTEM_PDF_OK;
  return open;
}

OpenPage open_page(const char *path, std::uint32_t page_index) {
  return open_loaded(poppler::document::load_from_file(path), page_index);
}

poppler::image render_on_paper(poppler::page *page, const PelmoSystemPdfInfo &info,
                               std::uint32_t width, std::uint32_t height, poppler::argb paper) {
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_paper_color(paper);
  // Separate resolutions per axis make the page fill exactly the requested raster.
  const double xres = info.width_pt > 0 ? width * 72.0 / info.width_pt : 72.0;
  // A page 612 pt wide rendered 1224 px across gets 144 dpi on that axis. A zero or negative size
  // falls back to 72 dpi instead of dividing by it.
  const double yres = info.height_pt > 0 ? height * 72.0 / info.height_pt : 72.0;
  return renderer.render_page(page, xres, yres, 0, 0, static_cast<int>(width),
                              static_cast<int>(height));
}

// Both renders must match the requested size and format exactly, because unmix_rows indexes them
// by the requested width and height.
bool usable(const poppler::image &image, std::uint32_t width, std::uint32_t height) {
  return image.is_valid() && image.format() == poppler::image::format_argb32 &&
         image.width() == static_cast<int>(width) && image.height() == static_cast<int>(height);
}

const std::uint8_t *row_of(const poppler::image &image, std::uint32_t y) {
  return reinterpret_cast<const std::uint8_t *>(image.const_data()) +
         static_cast<std::size_t>(y) * static_cast<std::size_t>(image.bytes_per_row());
}

// The renderer composites onto an opaque paper; rendering over black and over white gives both
// the coverage (the difference of the two) and the colour (over black, unpremultiplied).
void unmix_rows(const poppler::image &over_black, const poppler::image &over_white,
                std::uint32_t width, std::uint32_t first, std::uint32_t count, std::uint8_t *rgba) {
  for (std::uint32_t y = first; y < first + count; ++y) {
    const std::uint8_t *black = row_of(over_black, y);
    const std::uint8_t *white = row_of(over_white, y);
    std::uint8_t *dst = rgba + static_cast<std::size_t>(y - first) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, black += 4, white += 4, dst += 4) {
      // Native ARGB32 words are B, G, R, A bytes.
      int difference = 0;
      for (int c = 0; c < 3; ++c) {
        // Each channel's rise from black paper to white paper measures how much paper shows
        // through, with negative rises clamped to 0.
        difference += std::max(0, white[c] - black[c]);
      }
      // Fully transparent gives a rise of 765 and (765 + 1) / 3 = 255, so alpha is 0. Fully opaque
      // gives 0, so alpha is 255. A rise of 384 gives 255 − 128 = 127.
      const int alpha = 255 - (difference + 1) / 3;
      if (alpha <= 0) {
        std::fill(dst, dst + 4, std::uint8_t{0});
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        // Over black the stored value is colour × alpha / 255, so dividing by alpha with rounding
        // restores the straight colour: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The 2 − c
        // index turns B, G, R into R, G, B.
        const int straight = (black[2 - c] * 255 + alpha / 2) / alpha;
        dst[c] = static_cast<std::uint8_t>(std::min(straight, 255));
      }
      dst[3] = static_cast<std::uint8_t>(alpha);
    }
  }
}

void unmix(const poppler::image &over_black, const poppler::image &over_white, std::uint32_t width,
           std::uint32_t height, std::uint8_t *rgba) {
  unmix_rows(over_black, over_white, width, 0, height, rgba);
}

} // namespace

PELMO_SYSTEM_PDF_EXPORT void pelmo_system_pdf_page(const char *path, std::uint32_t page_index,
                                                   PelmoSystemPdfInfo *info) {
  const ComplaintScope complaints(info);
  // Only the opened page's info is kept, and the OpenPage is freed at the end of the statement.
  try {
    *info = open_page(path, page_index).info;
  } catch (...) {
    *info = PelmoSystemPdfInfo{PELMO_SYSTEM_PDF_PAGE_FAILED, 0, 0.0, 0.0, {}};
  }
}

namespace {

// Shared by both whole-page entries. It copies the open outcome first, so a failed open returns
// its own status, page count and size.
void render_open(const OpenPage &open, std::uint32_t width, std::uint32_t height,
                 std::uint8_t *rgba, std::uint64_t rgba_size, PelmoSystemPdfInfo *info) {
  try {
    *info = open.info;
    if (open.info.status != PELMO_SYSTEM_PDF_OK) {
      return;
    }
    // The buffer size is compared in 64 bits, so large dimensions do not wrap: 100 × 50 needs
    // exactly 20000 bytes.
    if (rgba == nullptr || rgba_size != static_cast<std::uint64_t>(width) * height * 4) {
      info->status = PELMO_SYSTEM_PDF_RENDER_FAILED;
      return;
    }
    const poppler::image over_black =
        render_on_paper(open.page.get(), open.info, width, height, 0xff000000U);
    const poppler::image over_white =
        render_on_paper(open.page.get(), open.info, width, height, 0xffffffffU);
    if (!usable(over_black, width, height) || !usable(over_white, width, height)) {
      info->status = PELMO_SYSTEM_PDF_RENDER_FAILED;
      return;
    }
    unmix(over_black, over_white, width, height, rgba);
  } catch (...) {
    info->status = PELMO_SYSTEM_PDF_RENDER_FAILED;
  }
}

} // namespace

PELMO_SYSTEM_PDF_EXPORT void pelmo_system_pdf_render(const char *path, std::uint32_t page_index,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::uint8_t *rgba, std::uint64_t rgba_size,
                                                     PelmoSystemPdfInfo *info) {
  const ComplaintScope complaints(info);
  try {
    render_open(open_page(path, page_index), width, height, rgba, rgba_size, info);
  } catch (...) {
    *info = PelmoSystemPdfInfo{PELMO_SYSTEM_PDF_RENDER_FAILED, 0, 0.0, 0.0, {}};
  }
}

PELMO_SYSTEM_PDF_EXPORT void
pelmo_system_pdf_render_data(const char *data, std::uint64_t size, std::uint32_t page_index,
                             std::uint32_t width, std::uint32_t height, std::uint8_t *rgba,
                             std::uint64_t rgba_size, PelmoSystemPdfInfo *info) {
  const ComplaintScope complaints(info);
  try {
    // load_from_raw_data takes an int length, so larger inputs are refused as a load failure
    // rather than truncated.
    if (data == nullptr || size > static_cast<std::uint64_t>(INT32_MAX)) {
      *info = PelmoSystemPdfInfo{PELMO_SYSTEM_PDF_LOAD_FAILED, 0, 0.0, 0.0, {}};
      return;
    }
    // poppler reads the bytes in place: they stay the caller's until the call returns.
    render_open(open_loaded(poppler::document::load_from_raw_data(data, static_cast<int>(size)),
                            page_index),
                width, height, rgba, rgba_size, info);
  } catch (...) {
    *info = PelmoSystemPdfInfo{PELMO_SYSTEM_PDF_RENDER_FAILED, 0, 0.0, 0.0, {}};
  }
}

PELMO_SYSTEM_PDF_EXPORT void *pelmo_system_pdf_open(const char *data, std::uint64_t size,
                                                    std::uint32_t page_index,
                                                    PelmoSystemPdfInfo *info) {
  const ComplaintScope complaints(info);
  try {
    if (data == nullptr || size > static_cast<std::uint64_t>(INT32_MAX)) {
      *info = PelmoSystemPdfInfo{PELMO_SYSTEM_PDF_LOAD_FAILED, 0, 0.0, 0.0, {}};
      return nullptr;
    }
    // poppler reads the bytes in place: they stay the caller's while the page is open.
    auto open = std::make_unique<OpenPage>(open_loaded(
        poppler::document::load_from_raw_data(data, static_cast<int>(size)), page_index));
    *info = open->info;
    // Only a page that opened Ok is handed out. On failure the unique_ptr frees the document here,
    // so no close() is owed.
    return info->status == PELMO_SYSTEM_PDF_OK ? open.release() : nullptr;
  } catch (...) {
    *info = PelmoSystemPdfInfo{PELMO_SYSTEM_PDF_PAGE_FAILED, 0, 0.0, 0.0, {}};
    return nullptr;
  }
}

PELMO_SYSTEM_PDF_EXPORT void pelmo_system_pdf_render_rows(void *page, std::uint32_t width,
                                                          std::uint32_t height,
                                                          PelmoSystemPdfRowsFn rows, void *closure,
                                                          PelmoSystemPdfInfo *info) {
  const ComplaintScope complaints(info);
  try {
    // The handle is an OpenPage from pelmo_system_pdf_open, which releases only pages that opened
    // Ok, so its page is rendered without another status check.
    const auto *open = static_cast<const OpenPage *>(page);
    if (open == nullptr || rows == nullptr) {
      *info = PelmoSystemPdfInfo{PELMO_SYSTEM_PDF_RENDER_FAILED, 0, 0.0, 0.0, {}};
      return;
    }
    *info = open->info;
    const poppler::image over_black =
        render_on_paper(open->page.get(), open->info, width, height, 0xff000000U);
    const poppler::image over_white =
        render_on_paper(open->page.get(), open->info, width, height, 0xffffffffU);
    if (!usable(over_black, width, height) || !usable(over_white, width, height)) {
      info->status = PELMO_SYSTEM_PDF_RENDER_FAILED;
      return;
    }
    // A few rows at a time, so that the page is never held a third time.
    constexpr std::uint32_t kRows = 64;
    // The piece holds at most 64 rows. For a 1000 × 1000 page that is 256000 bytes beside the two
    // renders, rather than another 4000000-byte raster.
    std::unique_ptr<std::uint8_t[]> piece(
        new std::uint8_t[static_cast<std::size_t>(width) * 4 * std::min(kRows, height)]);
    for (std::uint32_t first = 0; first < height; first += kRows) {
      // The last piece is shorter: 150 rows give pieces of 64, 64 and 22.
      const std::uint32_t count = std::min(kRows, height - first);
      unmix_rows(over_black, over_white, width, first, count, piece.get());
      // A 0 from the callback stops at once with RENDER_FAILED, and rows already delivered stay
      // delivered.
      if (rows(closure, piece.get(), first, count) == 0) {
        info->status = PELMO_SYSTEM_PDF_RENDER_FAILED;
        return;
      }
    }
  } catch (...) {
    *info = PelmoSystemPdfInfo{PELMO_SYSTEM_PDF_RENDER_FAILED, 0, 0.0, 0.0, {}};
  }
}

PELMO_SYSTEM_PDF_EXPORT void pelmo_system_pdf_close(void *page) {
  delete static_cast<OpenPage *>(page);
}

// The loader binds these names to these types.
static_assert(std::is_same_v<decltype(&pelmo_system_pdf_page), PelmoSystemPdfPageFn>);
// Any entry whose type drifts from the header's function types fails to compile here, rather than
// being bound by name with the wrong type.
static_assert(std::is_same_v<decltype(&pelmo_system_pdf_render), PelmoSystemPdfRenderFn>);
static_assert(std::is_same_v<decltype(&pelmo_system_pdf_render_data), PelmoSystemPdfRenderDataFn>);
static_assert(std::is_same_v<decltype(&pelmo_system_pdf_open), PelmoSystemPdfOpenFn>);
static_assert(std::is_same_v<decltype(&pelmo_system_pdf_render_rows), PelmoSystemPdfRenderRowsFn>);
static_assert(std::is_same_v<decltype(&pelmo_system_pdf_close), PelmoSystemPdfCloseFn>);
