#pragma once

// One page of a PDF in a process of its own: the worker program (pelmo_pdf_worker) opens a page
// of a document held in memory with PDFium or poppler and renders it when asked, under a memory
// limit it sets itself and a deadline the caller holds for each call. A worker past either bound
// is ended; nothing it did reaches the caller unless its answers are whole and its raster has the
// size asked for. What the libraries print on the worker's standard error reaches the caller as
// lines, never the terminal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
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
  // A preview's render: the worker runs at a low CPU priority, so that it yields the processors
  // to rips, and PDFium keeps few decoded images, since a small raster draws each of them once.
  bool preview = false;
};

struct PdfWorkerPage {
  PdfWorkerStatus status = PdfWorkerStatus::LoadFailed;
  int page_count = 0;
  double width_pt = 0.0;
  double height_pt = 0.0;
  unsigned long error_code = 0;
  std::string reason;
  // After a render: whether a pixel is not opaque.
  bool transparent = false;
};

// A render the worker wrote into memory shared with this process (an anonymous file), read and
// changed here in place, a piece at a time: never mapped, so that no page of it is faulted in
// here one by one.
class PdfRaster {
public:
  PdfRaster() = default;
  PdfRaster(PdfRaster &&other) noexcept;
  PdfRaster &operator=(PdfRaster &&other) noexcept;
  PdfRaster(const PdfRaster &) = delete;
  PdfRaster &operator=(const PdfRaster &) = delete;
  ~PdfRaster();

  std::size_t size() const { return size_; }
  // Copies out.size() bytes from `offset` / writes `bytes` at `offset`; false when the range
  // does not lie in the raster or the file fails.
  bool read(std::size_t offset, std::span<std::uint8_t> out) const;
  bool write(std::size_t offset, std::span<const std::uint8_t> bytes);

private:
  friend class PdfWorker;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// How a call to the worker ended.
enum class PdfWorkerEnd {
  Answered,
  OutOfMemory, // a memory request failed under the limit
  OutOfTime,   // the deadline passed; the worker was killed
  Expired,     // it waited for a render longer than its idle time and ended without one
  Killed,      // SIGKILL from elsewhere, as the kernel ends a process when memory runs short
  Failed,      // it did not start, ended without an answer or answered garbage (see failure())
  Cancelled,   // nobody waits for its answer any more (PdfWorkerCancel); the worker was killed
};

// Set once nobody waits for the calls that watch it (PdfWorkerWatch), as for a preview whose file
// left the list: the worker such a call waits for is killed at once, and a call begun later ends
// at once, both Cancelled. Any thread may cancel, and cancelling never waits: the calls that wait
// for the workers reap them.
class PdfWorkerCancel {
public:
  void cancel();
  bool cancelled() const;

private:
  friend class PdfWorker;
  // False once cancelled. A process is watched until it is reaped, so that no other process
  // that takes its number later is killed.
  bool watch(long long process);
  void unwatch(long long process);

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::vector<long long> processes_;
};

// While it lives, the calls to PdfWorker on this thread watch `cancel` (none when null), however
// deep below the caller they are made.
class PdfWorkerWatch {
public:
  explicit PdfWorkerWatch(std::shared_ptr<PdfWorkerCancel> cancel);
  PdfWorkerWatch(const PdfWorkerWatch &) = delete;
  PdfWorkerWatch &operator=(const PdfWorkerWatch &) = delete;
  ~PdfWorkerWatch();

private:
  std::shared_ptr<PdfWorkerCancel> outer_;
};

// Receives each line the worker's libraries print (without its line feed), on the caller's thread.
using PdfWorkerMessages = std::function<void(std::string_view line)>;

class PdfWorker {
public:
  // Starts `program` on `document` (copied into a sealed anonymous file) for one page. `render`
  // says whether a render may follow the page's answer. The page's deadline counts from here.
  PdfWorker(const std::string &program, PdfWorkerRenderer renderer, bool render,
            std::string_view document, std::uint32_t page_index, PdfWorkerLimits limits,
            PdfWorkerMessages messages = {});
  PdfWorker(const PdfWorker &) = delete;
  PdfWorker &operator=(const PdfWorker &) = delete;
  // Ends the worker if it still runs.
  ~PdfWorker();

  // The page's count and size, or why it did not open.
  PdfWorkerEnd page(PdfWorkerPage &page);
  // After an Ok page: renders it at width x height into `raster` (straight RGBA, rows from the
  // top), replaced only when the answer is Ok; `result` carries the render's status. The
  // render's deadline counts from here. Ends the worker; the raster outlives it. `preview` makes
  // it a preview's render (PdfWorkerLimits::preview) in a worker started for a print.
  PdfWorkerEnd render(std::uint32_t width, std::uint32_t height, PdfRaster &raster,
                      PdfWorkerPage &result, bool preview = false);

  // Whether the worker still waits for a render: a page kept for later may have been ended by
  // its idle time or with the thread that started it.
  bool waiting();
  // The document the worker was handed, in place; empty when it could not be handed over.
  std::string_view document() const { return document_; }
  // Why the last call Failed.
  const std::string &failure() const { return failure_; }

private:
  PdfWorkerEnd receive(PdfWorkerPage &page);
  PdfWorkerEnd receive_watched(PdfWorkerPage &page);
  PdfWorkerEnd ended_without_answer();
  // Stops watching the cancel of the call under way; before the worker is reaped.
  void unwatch();
  PdfWorkerEnd fail(std::string why);
  // Reads what the worker printed; `to_end` waits for the end of its output.
  void read_messages(bool to_end);
  void finish();
  // Says the last line and how many lines were left out.
  void finish_messages();
  void say(std::string_view line);
  void stop();

  std::string program_;
  PdfWorkerLimits limits_;
  int channel_ = -1;
  int raster_ = -1;
  int messages_fd_ = -1;
  long long process_ = -1;
  // The cancel watched by the call under way.
  std::shared_ptr<PdfWorkerCancel> cancel_;
  bool watched_ = false;
  std::string_view document_;
  std::chrono::steady_clock::time_point deadline_;
  std::string failure_;
  PdfWorkerMessages messages_;
  std::string partial_line_;
  std::size_t lines_said_ = 0;
  std::size_t lines_left_out_ = 0;
};

// The worker beside the running program; empty when the program's path cannot be told.
std::string pdf_worker_path();

} // namespace pelmo::platform
