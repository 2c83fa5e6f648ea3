#pragma once

// One PDF renderer call in a process of its own: the worker program (pelmo_pdf_worker) opens a
// page of a document held in memory with PDFium or poppler and renders it, under a memory limit
// it sets itself and a deadline the caller holds. A worker past either bound is ended; nothing it
// did reaches the caller unless its answers are whole and its raster has the size asked for.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pdf_worker/pdf_worker_protocol.h"

namespace pelmo::platform {

// The worker's file name; programs start it only from their own folder.
inline constexpr const char *kPdfWorkerName = "pelmo_pdf_worker";

enum class PdfWorkerRenderer { Pdfium, System };

struct PdfWorkerLimits {
  // Address space of the worker, libraries, document and raster included; 0 for none.
  std::uint64_t memory_bytes = 0;
  std::chrono::milliseconds time{0};
};

struct PdfWorkerPage {
  PdfWorkerStatus status = PdfWorkerStatus::LoadFailed;
  int page_count = 0;
  double width_pt = 0.0;
  double height_pt = 0.0;
  unsigned long error_code = 0;
  std::string reason;
};

// How a call to the worker ended.
enum class PdfWorkerEnd {
  Answered,
  OutOfMemory, // a memory request failed under the limit
  OutOfTime,   // the deadline passed; the worker was killed
  Failed,      // it did not start, ended without an answer or answered garbage (see failure())
};

class PdfWorker {
public:
  // Starts `program` on `document` (copied into an anonymous file) for one page. `render` says
  // whether a render follows the page's answer. The deadline counts from here.
  PdfWorker(const std::string &program, PdfWorkerRenderer renderer, bool render,
            std::string_view document, std::uint32_t page_index, PdfWorkerLimits limits);
  PdfWorker(const PdfWorker &) = delete;
  PdfWorker &operator=(const PdfWorker &) = delete;
  // Kills and reaps the worker if it still runs.
  ~PdfWorker();

  // The page's count and size, or why it did not open.
  PdfWorkerEnd page(PdfWorkerPage &page);
  // After an Ok page: renders it at width x height into `rgba` (straight RGBA, rows from the
  // top), replaced only when the answer is Ok; `result` carries the render's status.
  PdfWorkerEnd render(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> &rgba,
                      PdfWorkerPage &result);

  // Why the last call Failed.
  const std::string &failure() const { return failure_; }

private:
  PdfWorkerEnd receive(PdfWorkerPage &page);
  PdfWorkerEnd ended_without_answer();
  PdfWorkerEnd fail(std::string why);
  void stop();

  std::string program_;
  int channel_ = -1;
  int raster_ = -1;
  long long process_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::string failure_;
};

// The worker beside the running program; empty when the program's path cannot be told.
std::string pdf_worker_path();

} // namespace pelmo::platform
