/*
 * Runs the render of one PDF page in a separate worker process under memory and time limits, turns
 * each way a worker can end, other than an answer, into an exception, and keeps opened pages for
 * reuse. open_pdf_worker_page sizes the limits from the document, starts the worker and checks
 * that it answered for the page; render_pdf_page_once then asks it for a raster. Opened pages go
 * to keep_pdf_page and come back through take_pdf_page; one process-wide list under one mutex
 * holds them oldest first, bounded by count, bytes and idle time. A detached reaper thread
 * destroys pages let go, outside the lock, so callers need not wait for a worker's end.
 */
#include "image/pdf_render_worker.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "foundation/logger.h"
#include "image/pdf_render_bounds.h"
#include "image/pdf_renderer.h"
#include "platform/file_system.h"

namespace pelmo {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// One page raster's worth of memory.
constexpr std::uint64_t kRasterBudget = std::uint64_t{1} << 30;
constexpr std::uint64_t kRendererMargin = 256 * kMiB;
constexpr std::chrono::milliseconds kRenderTime{300'000};

// The whole text must be a decimal number: an empty text, trailing characters, an overflow of 64
// bits or a zero all give nullopt.
std::optional<std::uint64_t> knob_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

// Whole seconds print as seconds, others as milliseconds: 300000 gives "300 s", 1500 gives "1500
// ms".
std::string time_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) {
    return std::to_string(time.count() / 1000) + " s";
  }
  return std::to_string(time.count()) + " ms";
}

} // namespace

platform::PdfWorkerLimits pdf_worker_limits(std::size_t document_bytes) {
  platform::PdfWorkerLimits limits;
  // Three rasters, two copies of the document and a margin: a 10 MiB document gives 3072 + 20 +
  // 256 = 3348 MiB.
  limits.memory_bytes = 3 * kRasterBudget + 2 * std::uint64_t{document_bytes} + kRendererMargin;
  limits.time = kRenderTime;
  // The knob reads "<MiB>:<ms>", such as "4096:60000" for 4 GiB and 60 s. Both halves must parse,
  // or the defaults stay; capping the MiB below 2^40 keeps the byte count under 2^60.
  if (const auto knob = platform::environment_value("PELMO_RIP_PDF_WORKER_LIMITS")) {
    const std::size_t colon = knob->find(':');
    if (colon != std::string::npos) {
      const auto memory = knob_number(std::string_view(*knob).substr(0, colon));
      const auto time = knob_number(std::string_view(*knob).substr(colon + 1));
      if (memory && time && *memory < (std::uint64_t{1} << 40)) {
        limits.memory_bytes = *memory * kMiB;
        limits.time = std::chrono::milliseconds(static_cast<long long>(*time));
      }
    }
  }
  return limits;
}

void check_pdf_worker_end(platform::PdfWorkerEnd end, const platform::PdfWorker &worker,
                          const platform::PdfWorkerLimits &limits, const std::string &path,
                          const char *prefix) {
  switch (end) {
  case platform::PdfWorkerEnd::Answered:
    return;
  // Running out of memory is the page's own cause, so this is a plain refusal, not a cut-short
  // one.
  case platform::PdfWorkerEnd::OutOfMemory:
    throw PdfRefusedError("PdfRenderer: refused '" + path + "': the renderer needed more than " +
                          std::to_string(limits.memory_bytes / kMiB) + " MiB of memory");
  case platform::PdfWorkerEnd::OutOfTime:
    throw PdfCutShortError("PdfRenderer: refused '" + path + "': the renderer took longer than " +
                           time_text(limits.time));
  case platform::PdfWorkerEnd::Killed:
    // No other renderer is tried: it would need as much memory again.
    throw PdfCutShortError("PdfRenderer: refused '" + path + "': " + worker.failure());
  case platform::PdfWorkerEnd::Cancelled:
    throw PdfCancelledError("PdfRenderer: '" + path + "': nobody waits for its render any more");
  // An expired or failed worker is not a refusal: a plain runtime_error leaves the caller free to
  // try another renderer.
  case platform::PdfWorkerEnd::Expired:
    throw std::runtime_error(std::string(prefix) +
                             ": the PDF worker ended while it waited for the render: " + path);
  case platform::PdfWorkerEnd::Failed:
    break;
  }
  // Reached for Failed, or for any value the switch does not name.
  throw std::runtime_error(std::string(prefix) + ": " + worker.failure() + ": " + path);
}

PdfWorkerOpenedPage open_pdf_worker_page(platform::PdfWorkerRenderer renderer,
                                         std::string_view bytes, const std::string &path,
                                         std::uint32_t page_index, bool render, const char *prefix,
                                         bool preview) {
  PdfWorkerOpenedPage opened;
  opened.limits = pdf_worker_limits(bytes.size());
  opened.limits.preview = preview;
  const char *name = renderer == platform::PdfWorkerRenderer::Pdfium ? "PDFium" : "poppler";
  // The log callback copies the path; name points at a string literal, so it outlives the worker.
  opened.worker = std::make_unique<platform::PdfWorker>(
      platform::pdf_worker_path(), renderer, render, bytes, page_index, opened.limits,
      [name, path](std::string_view line) {
        Logger::instance().warn("PdfRenderer: ", name, " on '", path, "': ", line);
      });
  // page() fills opened.page; if the worker did not answer, this throws and the worker is
  // destroyed with opened.
  check_pdf_worker_end(opened.worker->page(opened.page), *opened.worker, opened.limits, path,
                       prefix);
  return opened;
}

platform::PdfWorkerPage
render_pdf_page_once(std::unique_ptr<PdfOpenedPage> &page, std::uint32_t width,
                     std::uint32_t height, platform::PdfRaster &raster, const std::string &path,
                     const char *prefix,
                     const std::function<std::unique_ptr<PdfOpenedPage>()> &reopen, bool preview) {
  // The lambda reads page each time it runs, so after a reopen the second request goes to the new
  // worker.
  const auto request = [&] {
    Logger::instance().log(
        LogLevel::Debug, "PdfRenderer: ",
        page->renderer == platform::PdfWorkerRenderer::Pdfium ? "PDFium" : "poppler",
        " renders page ", page->page_index + 1, " of '", path, "' at ", width, " x ", height);
    platform::PdfWorkerPage rendered;
    return std::make_pair(page->opened.worker->render(width, height, raster, rendered, preview),
                          rendered);
  };
  auto [end, rendered] = request();
  // Only one retry: a second Expired throws through check_pdf_worker_end.
  if (end == platform::PdfWorkerEnd::Expired) {
    // It rendered nothing: it stopped waiting between the page's look and the request.
    page = reopen();
    std::tie(end, rendered) = request();
  }
  check_pdf_worker_end(end, *page->opened.worker, page->opened.limits, path, prefix);
  return rendered;
}

namespace {

struct KeptPage {
  std::unique_ptr<PdfOpenedPage> page;
  std::chrono::steady_clock::time_point kept;
  // The sum that KeptPages::bytes adds and subtracts, fixed when the page is kept.
  std::size_t bytes = 0; // of documents held in memory for it
};

struct KeptPages {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<KeptPage> pages;  // oldest first
  std::list<KeptPage> ending; // let go, their workers still to be ended
  std::size_t bytes = 0;
  // Defaults to the platform's idle time; set_kept_pdf_page_idle_time can only shorten it.
  std::chrono::steady_clock::duration idle = std::chrono::seconds(platform::kPdfWorkerIdleSeconds);
  bool reaper_started = false;
};

// Never destroyed: the pages still kept at exit end with the process.
KeptPages &kept_pages() {
  // The detached reaper holds a reference to this, so it must outlive every thread.
  static KeptPages &kept = *new KeptPages;
  return kept;
}

// Moves a page out of the kept ones, under the lock.
void take_out(KeptPages &kept, std::list<KeptPage>::iterator page, std::list<KeptPage> &out) {
  kept.bytes -= page->bytes;
  // splice moves the node itself, so the entry is neither copied nor destroyed here.
  out.splice(out.end(), kept.pages, page);
}

// Takes out, under the lock, the pages whose idle time has passed by now.
void take_out_expired(KeptPages &kept, std::list<KeptPage> &out) {
  const auto now = std::chrono::steady_clock::now();
  // Pages are pushed in order of their keep time, so once the front page has not expired, none
  // behind it has.
  while (!kept.pages.empty() && now - kept.pages.front().kept >= kept.idle) {
    take_out(kept, kept.pages.begin(), out);
  }
}

// Lets go of each kept page once its idle time has passed, whether or not another page is kept
// or taken: its documents are freed and its worker, ended by then or killed, is reaped. Ends the
// workers of pages let go elsewhere too.
void reap_expired_pages(KeptPages &kept) {
  std::unique_lock lock(kept.mutex);
  for (;;) {
    // Waits only when nothing is left to end; the loop rechecks after any wakeup, so a spurious
    // one does no harm.
    if (kept.ending.empty()) {
      if (kept.pages.empty()) {
        kept.changed.wait(lock);
      } else {
        kept.changed.wait_until(lock, kept.pages.front().kept + kept.idle);
      }
    }
    std::list<KeptPage> dropped;
    dropped.splice(dropped.end(), kept.ending);
    take_out_expired(kept, dropped);
    if (!dropped.empty()) {
      lock.unlock();
      // Destroying an entry ends its worker, which may take a while; others can keep or take pages
      // meanwhile.
      dropped.clear(); // their workers end outside the lock
      lock.lock();
    }
  }
}

// Under the lock.
void start_reaper(KeptPages &kept) {
  if (!kept.reaper_started) {
    // Runs for the process's life, like the pages it looks after.
    std::thread([&kept] { reap_expired_pages(kept); }).detach();
    kept.reaper_started = true;
  }
}

} // namespace

void keep_pdf_page(std::unique_ptr<PdfOpenedPage> page) {
  // Declared before the lock so it is destroyed after the lock is released.
  std::list<KeptPage> dropped; // their workers end outside the lock
  KeptPages &kept = kept_pages();
  const std::lock_guard lock(kept.mutex);
  start_reaper(kept);
  take_out_expired(kept, dropped);
  // The caller's file plus the worker's copy of the document.
  const std::size_t bytes = page->file.size() + page->opened.worker->document().size();
  kept.pages.push_back({std::move(page), std::chrono::steady_clock::now(), bytes});
  kept.bytes += bytes;
  // The newest page always stays, even when it alone is over kKeptPdfBytes.
  while (kept.pages.size() > kKeptPdfPages ||
         (kept.bytes > kKeptPdfBytes && kept.pages.size() > 1)) {
    take_out(kept, kept.pages.begin(), dropped);
  }
  // Wakes the reaper so it waits for the new front page's deadline.
  kept.changed.notify_all();
}

std::unique_ptr<PdfOpenedPage> take_pdf_page(platform::PdfWorkerRenderer renderer,
                                             const std::string &key, std::uint32_t page_index) {
  std::list<KeptPage> dropped;
  std::unique_ptr<PdfOpenedPage> page;
  {
    KeptPages &kept = kept_pages();
    const std::lock_guard lock(kept.mutex);
    take_out_expired(kept, dropped);
    for (auto it = kept.pages.begin(); it != kept.pages.end(); ++it) {
      // A page matches only on the same renderer, page index and key.
      if (it->page->renderer == renderer && it->page->page_index == page_index &&
          it->page->key == key) {
        // The page is moved out first, so the entry sent to dropped is empty when it is destroyed.
        page = std::move(it->page);
        take_out(kept, it, dropped);
        break;
      }
    }
  }
  // A worker that no longer waits cannot take a render request; a null return tells the caller to
  // open the page anew. The reset happens outside the lock.
  if (page && !page->opened.worker->waiting()) {
    page.reset();
  }
  return page;
}

namespace {

bool kept_for_path(const KeptPage &kept, const std::string &path) {
  const std::vector<std::string> &names = kept.page->names;
  return std::find(names.begin(), names.end(), path) != names.end();
}

} // namespace

void let_go_of_pdf_pages(const std::string &path) {
  KeptPages &kept = kept_pages();
  const std::lock_guard lock(kept.mutex);
  bool any = false;
  for (auto it = kept.pages.begin(); it != kept.pages.end();) {
    // The next node is taken first, because splice moves it into kept.ending.
    const auto next = std::next(it);
    if (kept_for_path(*it, path)) {
      // The reaper ends these workers, so the caller does not wait for them.
      take_out(kept, it, kept.ending);
      any = true;
    }
    it = next;
  }
  if (any) {
    start_reaper(kept);
    kept.changed.notify_all();
  }
}

void end_kept_pdf_pages() {
  KeptPages &kept = kept_pages();
  const std::lock_guard lock(kept.mutex);
  if (kept.pages.empty()) {
    return;
  }
  // The reaper ends them now: the closing thread waits for no worker's end.
  kept.ending.splice(kept.ending.end(), kept.pages);
  // Every page has left, so the byte sum starts again from zero.
  kept.bytes = 0;
  start_reaper(kept);
  kept.changed.notify_all();
}

std::size_t kept_pdf_pages_of(const std::string &path) {
  KeptPages &kept = kept_pages();
  const std::lock_guard lock(kept.mutex);
  return static_cast<std::size_t>(
      std::count_if(kept.pages.begin(), kept.pages.end(),
                    [&](const KeptPage &page) { return kept_for_path(page, path); }));
}

std::size_t kept_pdf_pages() {
  KeptPages &kept = kept_pages();
  const std::lock_guard lock(kept.mutex);
  return kept.pages.size();
}

void set_kept_pdf_page_idle_time(std::chrono::steady_clock::duration idle) {
  KeptPages &kept = kept_pages();
  const std::lock_guard lock(kept.mutex);
  // Capped at the platform's idle time; the notify lets the reaper wait again with the new
  // deadline.
  kept.idle = std::min<std::chrono::steady_clock::duration>(
      idle, std::chrono::seconds(platform::kPdfWorkerIdleSeconds));
  kept.changed.notify_all();
}

} // namespace pelmo
