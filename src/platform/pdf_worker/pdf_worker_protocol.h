#pragma once

// What the PDF worker program (pelmo_pdf_worker) and the process that starts it say to each
// other. The worker opens one page of one document with PDFium or poppler under a memory limit,
// answers its size, and renders it when asked; the caller holds the deadline and kills it.
// Plain fixed-size records only.
//
// Descriptors of the worker: 0 and 1 on /dev/null, 2 a pipe the caller reads (the libraries'
// messages), 3 one end of a stream socket (answers out, the render size in), 4 the document (a
// sealed memfd), 5 the raster (a memfd the caller has sized to width x height x 4 before it sends
// the size; the caller reads the render there in place).
// Every answer begins with kPdfWorkerAnswerMagic, which changes with the answer's form: a caller
// tells a worker of another version by its first four bytes.
// Arguments: <renderer> <operation> <page index> <memory limit in bytes> <caller's process id>.
// A worker that may render waits for the size at most kPdfWorkerIdleSeconds and then ends with
// kPdfWorkerIdleExit, having rendered nothing.

#include <cstdint>

namespace pelmo::platform {

inline constexpr int kPdfWorkerChannelFd = 3;
inline constexpr int kPdfWorkerDocumentFd = 4;
inline constexpr int kPdfWorkerRasterFd = 5;

inline constexpr const char *kPdfWorkerPdfium = "pdfium";
inline constexpr const char *kPdfWorkerSystem = "poppler";
inline constexpr const char *kPdfWorkerProbe = "probe";
inline constexpr const char *kPdfWorkerRender = "render";
// A render for a preview: PDFium keeps few decoded images. A worker started to render may still be
// asked for a preview's render (PdfWorkerRenderRequest::preview).
inline constexpr const char *kPdfWorkerPreview = "preview";

// The worker's exit code when a memory request failed under its limit: it stops at once rather
// than let the renderer leave out what it could not allocate.
inline constexpr int kPdfWorkerOutOfMemoryExit = 86;
inline constexpr int kPdfWorkerIdleExit = 87;
inline constexpr int kPdfWorkerIdleSeconds = 120;

enum class PdfWorkerStatus : std::int32_t {
  Ok = 0,
  LoadFailed = 1,
  Locked = 2,
  PageOutOfRange = 3,
  PageFailed = 4,
  RenderFailed = 5,
  // The renderer's library did not load in the worker.
  Unavailable = 6,
};
inline constexpr std::int32_t kPdfWorkerLastStatus = 6;

// The worker's answer: once after opening the page, again after a render.
struct PdfWorkerAnswer {
  std::uint32_t magic = 0;
  PdfWorkerStatus status = PdfWorkerStatus::LoadFailed;
  std::int32_t page_count = 0;
  // PDFium's last error after a failed call; 0 otherwise.
  std::uint32_t error_code = 0;
  // After a render: 1 when a pixel of the raster is not opaque.
  std::uint32_t transparent = 0;
  double width_pt = 0.0;
  double height_pt = 0.0;
  // Why it failed, NUL-terminated (poppler's complaint, or the loader's message).
  char reason[200] = {};
};
inline constexpr std::uint32_t kPdfWorkerAnswerMagic = 0x50575233; // "PWR3"

struct PdfWorkerRenderRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 1 for a preview's render, as for a worker started with kPdfWorkerPreview.
  std::uint32_t preview = 0;
};

} // namespace pelmo::platform
