#pragma once

// What a PDF may ask of a renderer, checked with our own reader before a renderer is handed the
// file: the renderers give no bound of their own, so an image that claims billions of pixels, or
// inline data that inflates without end, would hold a render for minutes or take gigabytes. Such
// a file is refused with a clear error at once, rather than by the worker's memory and time
// bounds (image/pdf_render_worker.h) after the renderer has spent them.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmo {

struct PdfRenderBudget {
  // Pixels one image may claim: as many as a page raster may hold (1 GiB of RGBA).
  std::uint64_t image_pixels = 268'435'456;
  // Pixels a page may have decoded, each image counted at each draw (through the forms that draw
  // it): the system renderer decodes an image again at every draw. 16 rasters' worth.
  std::uint64_t drawn_pixels = 4'294'967'296;
  // What the Flate data of a page's inline images may give together: a renderer inflates each
  // one whole while it reads the page, only to find where its data ends.
  std::uint64_t inline_inflated_bytes = 67'108'864;
  // What one content stream may inflate to and still be read for its inline images. The check
  // ends before a renderer starts, and a renderer holds a content stream whole as well.
  std::uint64_t content_bytes = 268'435'456;
  // Work the check may spend, in steps of about one byte read, inflated or looked up: this many
  // for each byte of the file, and a floor for small files. It runs in the caller's process,
  // outside the worker's bounds, so however a file is built its work stays linear in its size;
  // past it the check stops and leaves the page to the worker's memory and time bounds.
  std::uint64_t work_per_byte = 64;
  std::uint64_t work_floor = 268'435'456;
};

// How far the check went: the steps it spent, and whether it stopped at its work budget
// before it had seen all it reads.
struct PdfRenderBoundsWork {
  std::uint64_t steps = 0;
  bool finished = true;
};

// A file refused whatever renders it; the renderer front tries no other renderer for it.
class PdfRefusedError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A refusal for a passing cause rather than the page's own: the renderer ran past its time (as on
// a busy machine) or its worker was killed from outside. The same call may succeed later.
class PdfCutShortError : public PdfRefusedError {
public:
  using PdfRefusedError::PdfRefusedError;
};

// A render ended because nobody waits for it any more (platform::PdfWorkerCancel): no other
// renderer is tried, and nothing about the page is told by it.
class PdfCancelledError : public PdfRefusedError {
public:
  using PdfRefusedError::PdfRefusedError;
};

// Throws PdfRefusedError ("PdfRenderer: refused '<path>': <why>") when the page at
// `page_index` would have a renderer read an image, inline or an XObject, that claims more
// pixels than the budget, Flate data of an inline image that gives more than its pixels need or
// of all its inline images together more than the budget, its images decoded for more pixels
// than the budget (each draw counted), or a content stream (or an object stream holding what
// the page needs) that inflates past what can be read. The page's objects are those its
// dictionary leads to (its content, resources, annotations and what they name, but no other
// page); where the page tree cannot be read, every object of the file counts. Time and memory
// stay linear in the file: one inflated stream is held at a time, and the work is counted
// against the budget's work steps. A check that spends them passes the page, with a line in
// the log: the worker's bounds still hold.
PdfRenderBoundsWork check_pdf_render_bounds(std::string_view bytes, const std::string &path,
                                            std::uint32_t page_index,
                                            const PdfRenderBudget &budget = {});

} // namespace pelmo
