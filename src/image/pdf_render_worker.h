#pragma once

// Every page (its probe and its render, PDFium and poppler) is opened in the worker program, a
// process of its own, under a memory and a time bound: draws our own checks cannot count
// (tiling patterns, Type 3 glyphs, annotation appearances, filters we do not decode) can still
// ask a renderer for without end. A call past either bound is refused like the checks' refusals.
//
// Bounds: memory 3 GiB (a page raster at its largest, a group or mask of the same size, decoded
// images up to as much again) plus twice the document plus 256 MiB for the renderer itself; time
// 300 s for opening the page and again for its render. Tests set others through
// PELMO_RIP_PDF_WORKER_LIMITS="<MiB>:<milliseconds>", read at every start (an internal knob, not
// a setting).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/pdf_page_records.h"
#include "platform/pdf_worker.h"

namespace pelmo {

platform::PdfWorkerLimits pdf_worker_limits(std::size_t document_bytes);

// Throws for every end but Answered: PdfRefusedError ("PdfRenderer: refused '<path>': the
// renderer needed more than N MiB" / "took longer than N s" / "the PDF worker was killed by the
// system (SIGKILL); memory may have run short") past a bound or a kill, which no other renderer is
// handed (PdfCutShortError for the time and the kill, which may pass; PdfCancelledError for a
// render nobody waits for), else std::runtime_error("<prefix>: <why>: <path>").
void check_pdf_worker_end(platform::PdfWorkerEnd end, const platform::PdfWorker &worker,
                          const platform::PdfWorkerLimits &limits, const std::string &path,
                          const char *prefix);

// A worker started on `bytes` for one page, with that page's answer; `render` says whether a
// render request may follow, `preview` whether that render is a preview's
// (platform::PdfWorkerLimits). What the worker's libraries print is logged as warnings naming the
// file. Throws as check_pdf_worker_end does.
struct PdfWorkerOpenedPage {
  platform::PdfWorkerLimits limits;
  std::unique_ptr<platform::PdfWorker> worker;
  platform::PdfWorkerPage page;
};
PdfWorkerOpenedPage open_pdf_worker_page(platform::PdfWorkerRenderer renderer,
                                         std::string_view bytes, const std::string &path,
                                         std::uint32_t page_index, bool render, const char *prefix,
                                         bool preview = false);

// A page of one version of a file (pdf_file_identity_key) opened in a worker that may render it,
// with what its render needs: the file is read, checked and opened once, and a probe leaves the
// page for the render that follows it.
struct PdfOpenedPage {
  platform::PdfWorkerRenderer renderer = platform::PdfWorkerRenderer::Pdfium;
  std::string key;
  std::uint32_t page_index = 0;
  PdfWorkerOpenedPage opened;
  PdfSpotScan scan;
  // The worker holds a copy of the file without its white ink, and `file` holds the file.
  bool white_removed = false;
  std::string file;
  // The path texts the page was asked for by: letting go of one of them lets it go
  // (let_go_of_pdf_pages), with no look-up of the file.
  std::vector<std::string> names;

  void add_name(const std::string &path) {
    if (std::find(names.begin(), names.end(), path) == names.end()) {
      names.push_back(path);
    }
  }

  // The file's bytes.
  std::string_view bytes() const {
    return white_removed || !opened.worker ? std::string_view(file) : opened.worker->document();
  }
};

// Renders an opened page at width x height into `raster`, once (a preview's render when
// `preview`); a kept page whose worker stopped waiting before the request is opened again by
// `reopen`. Throws as check_pdf_worker_end does; the render's own status is the caller's to check.
platform::PdfWorkerPage render_pdf_page_once(
    std::unique_ptr<PdfOpenedPage> &page, std::uint32_t width, std::uint32_t height,
    platform::PdfRaster &raster, const std::string &path, const char *prefix,
    const std::function<std::unique_ptr<PdfOpenedPage>()> &reopen, bool preview = false);

// Keeps a page for a later call: the newest kKeptPdfPages at most, holding kKeptPdfBytes of
// documents at most (but always the newest page), each until its worker's idle time
// (platform::kPdfWorkerIdleSeconds) has passed: then a thread of its own frees its documents and
// reaps its worker, whatever else is opened. A nest probes all its files before it renders the
// first.
inline constexpr std::size_t kKeptPdfPages = 32;
inline constexpr std::size_t kKeptPdfBytes = std::size_t{512} << 20;
void keep_pdf_page(std::unique_ptr<PdfOpenedPage> page);
// The page kept for this renderer, file version and page, when its worker still waits.
std::unique_ptr<PdfOpenedPage> take_pdf_page(platform::PdfWorkerRenderer renderer,
                                             const std::string &key, std::uint32_t page_index);
// How many pages are kept now.
std::size_t kept_pdf_pages();
// Lets go of every page kept for the file asked for by the path text `path` (any version, page or
// renderer), as when the file leaves the list; and counts them. Both go by the text alone and never
// wait: the file is not looked up (its share may not answer), and the pages' workers are ended on
// the kept pages' own thread.
void let_go_of_pdf_pages(const std::string &path);
std::size_t kept_pdf_pages_of(const std::string &path);
// Lets go of every kept page as the program closes, as let_go_of_pdf_pages does: no later render
// needs them. Their workers are ended at once on the reaper's thread; the caller waits for none.
void end_kept_pdf_pages();
// Tests shorten the idle time after which a kept page is let go (never past the worker's own).
void set_kept_pdf_page_idle_time(std::chrono::steady_clock::duration idle);

} // namespace pelmo
