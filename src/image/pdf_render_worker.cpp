#include "image/pdf_render_worker.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "image/pdf_render_bounds.h"
#include "platform/file_system.h"

namespace pelmo {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kRasterBudget = std::uint64_t{1} << 30;
constexpr std::uint64_t kRendererMargin = 256 * kMiB;
constexpr std::chrono::milliseconds kRenderTime{300'000};

std::optional<std::uint64_t> knob_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

std::string time_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) {
    return std::to_string(time.count() / 1000) + " s";
  }
  return std::to_string(time.count()) + " ms";
}

} // namespace

platform::PdfWorkerLimits pdf_worker_limits(std::size_t document_bytes) {
  platform::PdfWorkerLimits limits;
  limits.memory_bytes = 3 * kRasterBudget + 2 * std::uint64_t{document_bytes} + kRendererMargin;
  limits.time = kRenderTime;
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
  case platform::PdfWorkerEnd::OutOfMemory:
    throw PdfRefusedError("PdfRenderer: refused '" + path + "': the renderer needed more than " +
                          std::to_string(limits.memory_bytes / kMiB) + " MiB of memory");
  case platform::PdfWorkerEnd::OutOfTime:
    throw PdfRefusedError("PdfRenderer: refused '" + path + "': the renderer took longer than " +
                          time_text(limits.time));
  case platform::PdfWorkerEnd::Failed:
    break;
  }
  throw std::runtime_error(std::string(prefix) + ": " + worker.failure() + ": " + path);
}

PdfWorkerOpenedPage open_pdf_worker_page(platform::PdfWorkerRenderer renderer,
                                         std::string_view bytes, const std::string &path,
                                         std::uint32_t page_index, bool render,
                                         const char *prefix) {
  PdfWorkerOpenedPage opened;
  opened.limits = pdf_worker_limits(bytes.size());
  opened.worker = std::make_unique<platform::PdfWorker>(platform::pdf_worker_path(), renderer,
                                                        render, bytes, page_index, opened.limits);
  check_pdf_worker_end(opened.worker->page(opened.page), *opened.worker, opened.limits, path,
                       prefix);
  return opened;
}

} // namespace pelmo
