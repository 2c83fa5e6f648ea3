#pragma once

// Every renderer call (probe and render, PDFium and poppler) runs in the worker program, a
// process of its own, under a memory and a time bound: draws our own checks cannot count
// (tiling patterns, Type 3 glyphs, annotation appearances, filters we do not decode) can still
// ask a renderer for without end. A call past either bound is refused like the checks' refusals.
//
// Bounds: memory 3 GiB (a page raster at its largest, a group or mask of the same size, decoded
// images up to as much again) plus twice the document plus 256 MiB for the renderer itself; time
// 300 s. Tests set others through PELMO_RIP_PDF_WORKER_LIMITS="<MiB>:<milliseconds>", read on
// every call (an internal knob, not a setting).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pdf_worker.h"

namespace pelmo {

platform::PdfWorkerLimits pdf_worker_limits(std::size_t document_bytes);

// Throws for every end but Answered: PdfRefusedError ("PdfRenderer: refused '<path>': the
// renderer needed more than N MiB" / "took longer than N s") past a bound, else
// std::runtime_error("<prefix>: <why>: <path>").
void check_pdf_worker_end(platform::PdfWorkerEnd end, const platform::PdfWorker &worker,
                          const platform::PdfWorkerLimits &limits, const std::string &path,
                          const char *prefix);

// A worker started on `bytes` for one page, with that page's answer; `render` says whether a
// render request follows. Throws as check_pdf_worker_end does.
struct PdfWorkerOpenedPage {
  platform::PdfWorkerLimits limits;
  std::unique_ptr<platform::PdfWorker> worker;
  platform::PdfWorkerPage page;
};
PdfWorkerOpenedPage open_pdf_worker_page(platform::PdfWorkerRenderer renderer,
                                         std::string_view bytes, const std::string &path,
                                         std::uint32_t page_index, bool render, const char *prefix);

} // namespace pelmo
