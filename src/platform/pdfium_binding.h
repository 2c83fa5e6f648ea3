#pragma once

// PDFium loaded at run time: dlopen of one library file and every entry bound by name. Exposes
// plain handles (void pointers) and plain numbers; callers own the lock PDFium needs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pelmo::platform {

struct PdfiumEntries;

class PdfiumModule {
public:
  enum class Stage { Bound, OpenFailed, MissingSymbol };
  struct LoadResult {
    std::unique_ptr<PdfiumModule> module;
    Stage stage = Stage::OpenFailed;
    // The loader's message (OpenFailed) or the missing entry's name (MissingSymbol).
    std::string detail;
  };

  // Opens exactly `path` (no search path) and binds the entries in their fixed order; a missing
  // entry closes the library again.
  static LoadResult load(const std::string &path);

  PdfiumModule(const PdfiumModule &) = delete;
  PdfiumModule &operator=(const PdfiumModule &) = delete;
  ~PdfiumModule();

  void init_library();
  void destroy_library();
  void *load_mem_document(const void *data, std::size_t size);
  void close_document(void *document);
  int page_count(void *document);
  void *load_page(void *document, int index);
  void close_page(void *page);
  double page_width(void *page);
  double page_height(void *page);
  void *create_bitmap(int width, int height, int format, void *first_scan, int stride);
  void destroy_bitmap(void *bitmap);
  void fill_rect(void *bitmap, int left, int top, int width, int height, std::uint32_t colour);
  void render_page(void *bitmap, void *page, int x, int y, int width, int height, int rotate,
                   int flags);
  unsigned long last_error();

private:
  PdfiumModule(void *handle, std::unique_ptr<PdfiumEntries> entries);

  void *handle_;
  std::unique_ptr<PdfiumEntries> entries_;
};

// Names of the bound entries in binding order.
extern const char *const kPdfiumEntryNames[14];

} // namespace pelmo::platform
