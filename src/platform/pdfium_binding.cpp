/*
 * Loads a PDFium library at run time and binds its fourteen entries by name into a table of
 * function pointers, which each PdfiumModule method then calls through. load opens the file, binds
 * the entries in the order of kPdfiumEntryNames, and on the first missing one closes the library
 * and reports that entry's name. Only a fully bound table becomes a module. The module owns the
 * dlopen handle and closes it when destroyed, after which its entries must not be called.
 */
#include "platform/pdfium_binding.h"

#include <dlfcn.h>

namespace pelmo::platform {

// load binds n[i] to a fixed field for each i, so this order, the chain in load and the reported
// names must change together.
const char *const kPdfiumEntryNames[14] = {
    "FPDF_InitLibrary",      "FPDF_DestroyLibrary", "FPDF_LoadMemDocument64", "FPDF_CloseDocument",
    "FPDF_GetPageCount",     "FPDF_LoadPage",       "FPDF_ClosePage",         "FPDF_GetPageWidth",
    "FPDF_GetPageHeight",    "FPDFBitmap_CreateEx", "FPDFBitmap_Destroy",     "FPDFBitmap_FillRect",
    "FPDF_RenderPageBitmap", "FPDF_GetLastError"};

// Each slot's type must match the entry's real signature in the library: bind casts the symbol
// without any check.
struct PdfiumEntries {
  void (*init)() = nullptr;
  void (*destroy)() = nullptr;
  void *(*load_mem_document)(const void *, std::size_t, const char *) = nullptr;
  void (*close_document)(void *) = nullptr;
  int (*page_count)(void *) = nullptr;
  void *(*load_page)(void *, int) = nullptr;
  void (*close_page)(void *) = nullptr;
  double (*page_width)(void *) = nullptr;
  double (*page_height)(void *) = nullptr;
  void *(*create_bitmap)(int, int, int, void *, int) = nullptr;
  void (*destroy_bitmap)(void *) = nullptr;
  int (*fill_rect)(void *, int, int, int, int, unsigned long) = nullptr;
  void (*render)(void *, void *, int, int, int, int, int, int) = nullptr;
  unsigned long (*last_error)() = nullptr;
};

namespace {

// slot is written only on success, so a failed bind leaves it null.
template <typename Fn> bool bind(void *handle, const char *name, Fn &slot) {
  void *symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

} // namespace

PdfiumModule::PdfiumModule(void *handle, std::unique_ptr<PdfiumEntries> entries)
    : handle_(handle), entries_(std::move(entries)) {}

PdfiumModule::~PdfiumModule() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

PdfiumModule::LoadResult PdfiumModule::load(const std::string &path) {
  LoadResult result;
  // Clears any earlier loader error, so that dlerror after a failed dlopen reports this call and
  // not a stale message.
  dlerror();
  // RTLD_NOW resolves all of the library's references now, so an incomplete library fails here
  // rather than at its first call; RTLD_LOCAL keeps its symbols from serving later loads.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *message = dlerror();
    result.stage = Stage::OpenFailed;
    result.detail = message != nullptr ? message : "unknown loader error";
    return result;
  }
  auto e = std::make_unique<PdfiumEntries>();
  const char *const *n = kPdfiumEntryNames;
  const char *missing = nullptr;
  // The chain stops at the first missing entry. For example, with FPDF_LoadPage absent the detail
  // is "FPDF_LoadPage", and the slots from close_page on stay null.
  if (!bind(handle, n[0], e->init)) {
    missing = n[0];
  } else if (!bind(handle, n[1], e->destroy)) {
    missing = n[1];
  } else if (!bind(handle, n[2], e->load_mem_document)) {
    missing = n[2];
  } else if (!bind(handle, n[3], e->close_document)) {
    missing = n[3];
  } else if (!bind(handle, n[4], e->page_count)) {
    missing = n[4];
  } else if (!bind(handle, n[5], e->load_page)) {
    missing = n[5];
  } else if (!bind(handle, n[6], e->close_page)) {
    missing = n[6];
  } else if (!bind(handle, n[7], e->page_width)) {
    missing = n[7];
  } else if (!bind(handle, n[8], e->page_height)) {
    missing = n[8];
  } else if (!bind(handle, n[9], e->create_bitmap)) {
    missing = n[9];
  } else if (!bind(handle, n[10], e->destroy_bitmap)) {
    missing = n[10];
  } else if (!bind(handle, n[11], e->fill_rect)) {
    missing = n[11];
  } else if (!bind(handle, n[12], e->render)) {
    missing = n[12];
  } else if (!bind(handle, n[13], e->last_error)) {
    missing = n[13];
  }
  if (missing != nullptr) {
    // No module will own the handle, so it is closed here.
    dlclose(handle);
    result.stage = Stage::MissingSymbol;
    result.detail = missing;
    return result;
  }
  result.stage = Stage::Bound;
  // The constructor is private, so make_unique cannot reach it; new from inside the class can.
  result.module.reset(new PdfiumModule(handle, std::move(e)));
  return result;
}

void PdfiumModule::init_library() { entries_->init(); }
void PdfiumModule::destroy_library() { entries_->destroy(); }
void *PdfiumModule::load_mem_document(const void *data, std::size_t size) {
  // No password is passed, so a document that needs one does not load.
  return entries_->load_mem_document(data, size, nullptr);
}
void PdfiumModule::close_document(void *document) { entries_->close_document(document); }
int PdfiumModule::page_count(void *document) { return entries_->page_count(document); }
void *PdfiumModule::load_page(void *document, int index) {
  return entries_->load_page(document, index);
}
void PdfiumModule::close_page(void *page) { entries_->close_page(page); }
double PdfiumModule::page_width(void *page) { return entries_->page_width(page); }
double PdfiumModule::page_height(void *page) { return entries_->page_height(page); }
void *PdfiumModule::create_bitmap(int width, int height, int format, void *first_scan, int stride) {
  return entries_->create_bitmap(width, height, format, first_scan, stride);
}
void PdfiumModule::destroy_bitmap(void *bitmap) { entries_->destroy_bitmap(bitmap); }
void PdfiumModule::fill_rect(void *bitmap, int left, int top, int width, int height,
                             std::uint32_t colour) {
  entries_->fill_rect(bitmap, left, top, width, height, colour);
}
void PdfiumModule::render_page(void *bitmap, void *page, int x, int y, int width, int height,
                               int rotate, int flags) {
  entries_->render(bitmap, page, x, y, width, height, rotate, flags);
}
unsigned long PdfiumModule::last_error() { return entries_->last_error(); }

} // namespace pelmo::platform
