#pragma once

// The entries of the poppler module (libpelmo_system_pdf.so), loaded at run time so that
// programs pay for poppler and its libraries only when a PDF needs the system renderer. Plain C
// types only: the module and its loader share no C++ objects.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Values of pelmo::platform::SystemPdfStatus, in its order.
enum {
  PELMO_SYSTEM_PDF_OK = 0,
  PELMO_SYSTEM_PDF_LOAD_FAILED = 1,
  PELMO_SYSTEM_PDF_LOCKED = 2,
  PELMO_SYSTEM_PDF_PAGE_OUT_OF_RANGE = 3,
  PELMO_SYSTEM_PDF_PAGE_FAILED = 4,
  PELMO_SYSTEM_PDF_RENDER_FAILED = 5
};

typedef struct PelmoSystemPdfInfo {
  int status;
  int page_count;
  double width_pt;
  double height_pt;
  // What poppler last complained of during a call that failed, NUL-terminated (empty when it
  // said nothing): its complaints are kept off the program's standard error.
  char reason[200];
} PelmoSystemPdfInfo;

// Page count and displayed size of one page of the file at `path`.
typedef void (*PelmoSystemPdfPageFn)(const char *path, uint32_t page_index,
                                     PelmoSystemPdfInfo *info);

// Renders the page into `rgba` (the caller's buffer of `rgba_size` bytes, exactly
// width × height × 4): straight red, green, blue, alpha, rows from the top. The buffer is
// written only when the status is OK.
typedef void (*PelmoSystemPdfRenderFn)(const char *path, uint32_t page_index, uint32_t width,
                                       uint32_t height, uint8_t *rgba, uint64_t rgba_size,
                                       PelmoSystemPdfInfo *info);

// The same render of a document held in memory (`size` bytes at `data`).
typedef void (*PelmoSystemPdfRenderDataFn)(const char *data, uint64_t size, uint32_t page_index,
                                           uint32_t width, uint32_t height, uint8_t *rgba,
                                           uint64_t rgba_size, PelmoSystemPdfInfo *info);

// A page of a document held in memory, opened once for its size and its render: null when it
// did not open (`info` says why). `data` stays the caller's and must outlive the page.
typedef void *(*PelmoSystemPdfOpenFn)(const char *data, uint64_t size, uint32_t page_index,
                                      PelmoSystemPdfInfo *info);

// Takes `count` rows of a render from `first_row` on (straight red, green, blue, alpha, width
// × 4 bytes a row); 0 stops the render, which then fails.
typedef int (*PelmoSystemPdfRowsFn)(void *closure, const uint8_t *rows, uint32_t first_row,
                                    uint32_t count);

// Renders an opened page and hands its rows, top down, to `rows`: no raster of the page's size
// is held beside the renderer's own.
typedef void (*PelmoSystemPdfRenderRowsFn)(void *page, uint32_t width, uint32_t height,
                                           PelmoSystemPdfRowsFn rows, void *closure,
                                           PelmoSystemPdfInfo *info);

typedef void (*PelmoSystemPdfCloseFn)(void *page);

#define PELMO_SYSTEM_PDF_PAGE_ENTRY "pelmo_system_pdf_page"
#define PELMO_SYSTEM_PDF_RENDER_ENTRY "pelmo_system_pdf_render"
#define PELMO_SYSTEM_PDF_RENDER_DATA_ENTRY "pelmo_system_pdf_render_data"
#define PELMO_SYSTEM_PDF_OPEN_ENTRY "pelmo_system_pdf_open"
#define PELMO_SYSTEM_PDF_RENDER_ROWS_ENTRY "pelmo_system_pdf_render_rows"
#define PELMO_SYSTEM_PDF_CLOSE_ENTRY "pelmo_system_pdf_close"

#ifdef __cplusplus
}
#endif
