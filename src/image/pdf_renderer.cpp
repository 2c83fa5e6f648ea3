/*
 * Sends each probe and render of a PDF page to PDFium, or failing that to poppler, and then checks
 * the page size that comes back. run_backends validates the request and keys it by file version.
 * It tries PDFium unless the library is unavailable or has already failed on that key. Any failure
 * other than a refusal is recorded in shared state, so later calls for the same file version go
 * straight to poppler. Each backend choice is logged once per operation, backend and key, and
 * check_page_box then rejects unusable sizes.
 */
#include "image/pdf_renderer.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/logger.h"
#include "image/image_records.h"
#include "image/pdf_object_reader.h"
#include "image/pdf_render_bounds.h"
#include "image/pdfium_backend.h"

namespace pelmo {

namespace {

namespace fs = std::filesystem;

// The largest file validate_request lets through, 512 MiB; a larger file is refused before any
// backend opens it.
constexpr std::uintmax_t kRenderFileCap = 536'870'912;
// The fallback's name, used both in log lines and in the keys is_new_event records.
constexpr const char *kSystemWord = "poppler";
// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr long long kTicksTo1970 = 116'444'736'000'000'000LL;

// Shared by every thread under one mutex: the keys on which PDFium failed, and the events already
// logged, so that each message appears once per process.
struct PdfBackendState {
  std::mutex mutex;
  std::set<std::string> pdfium_failed;
  std::set<std::string> logged;
  std::set<std::string> failure_logged;
};

// A function-local static: built on first use and the same object for all callers.
PdfBackendState &backend_state() {
  static PdfBackendState state;
  return state;
}

// True only the first time this operation, backend and file version meet; a second
// "probe|PDFium|<key>" insert finds the entry and returns false.
bool is_new_event(const std::string &operation, const char *backend, const std::string &key) {
  PdfBackendState &state = backend_state();
  const std::lock_guard lock(state.mutex);
  return state.logged.insert(operation + "|" + backend + "|" + key).second;
}

bool pdfium_failed_before(const std::string &key) {
  PdfBackendState &state = backend_state();
  const std::lock_guard lock(state.mutex);
  return state.pdfium_failed.count(key) != 0;
}

// Records the failure; true when its warning is still to be written.
bool remember_pdfium_failure(const std::string &key) {
  PdfBackendState &state = backend_state();
  const std::lock_guard lock(state.mutex);
  // pdfium_failed is what later calls read to skip PDFium; failure_logged alone decides whether
  // this call writes the warning.
  state.pdfium_failed.insert(key);
  return state.failure_logged.insert(key).second;
}

// The PDFium call takes the library as its first argument and the system call does not; both
// return Result.
template <typename Result, typename PdfiumCall, typename SystemCall>
Result run_backends(const char *operation, const std::string &path, std::uint32_t page_index,
                    float dpi, PdfiumCall pdfium_call, SystemCall system_call) {
  // Throws before any key or backend work for a wrong extension, a bad dpi, or a file that is not
  // regular or is too large.
  PdfRenderer::validate_request(path, dpi);
  const std::string key = pdf_file_identity_key(path);
  PdfiumLibrary &library = PdfiumLibrary::instance();
  Logger &log = Logger::instance();
  // A key that failed once skips PDFium for the rest of the process, while a rewritten file gets a
  // new key and a fresh try.
  if (library.available() && !pdfium_failed_before(key)) {
    if (is_new_event(operation, "PDFium", key)) {
      log.log(LogLevel::Info, "PdfRenderer: selected PDFium backend for ", operation, " '", path,
              "'");
    }
    try {
      return pdfium_call(library, path, page_index, dpi);
    } catch (const PdfRefusedError &) {
      throw; // no renderer is handed it
    } catch (const std::exception &e) {
      if (remember_pdfium_failure(key)) {
        log.warn("PdfRenderer: PDFium ", operation, " failed for '", path, "'; falling back to ",
                 kSystemWord, ": ", e.what());
      }
    }
  } else if (!library.available() && is_new_event(operation, "PDFiumUnavailable", key)) {
    log.log(LogLevel::Info, "PdfRenderer: PDFium backend unavailable; using ", kSystemWord,
            " fallback for ", operation, " '", path, "': ", library.error());
  }
  if (is_new_event(operation, kSystemWord, key)) {
    log.log(LogLevel::Info, "PdfRenderer: selected ", kSystemWord, " backend for ", operation, " '",
            path, "'");
  }
  // Exceptions from the fallback reach the caller unchanged.
  return system_call(path, page_index, dpi);
}

// The format's own largest page side, 200 in.
constexpr double kMaxPagePoints = 14400.0;
// check_page_box reads at most this many bytes (64 MiB) of the file when it looks for MediaBox
// arrays.
constexpr std::uint64_t kBoxScanCap = std::uint64_t{64} << 20;

// Why a declared page box cannot be used; empty when it can.
std::string box_fault(const PdfTokens &tokens, std::size_t open) {
  std::vector<double> v;
  // Reads the tokens after the bracket at `open` up to its close: [0 0 612 792] gives w 612, h 792
  // and no fault, while [0 0 612] fails the count of four.
  std::size_t k = open + 1;
  for (; k < tokens.size() && tokens[k].kind != PdfTokenKind::ArrayClose; ++k) {
    if (tokens[k].kind != PdfTokenKind::Number) {
      return "it holds something other than numbers"; // "1e9" is no PDF number
    }
    v.push_back(tokens[k].value);
  }
  if (v.size() != 4) {
    return "it does not hold four numbers";
  }
  for (const double x : v) {
    if (!std::isfinite(x)) {
      return "a corner is not a finite number";
    }
  }
  const double w = v[2] - v[0];
  const double h = v[3] - v[1];
  // Written as negations, so a NaN difference would also fail.
  if (!(w > 0.0) || !(h > 0.0)) {
    return "its width or height is zero or negative";
  }
  if (w > kMaxPagePoints || h > kMaxPagePoints) {
    return "a side is longer than 200 in";
  }
  return {};
}

// The backends print a page whose MediaBox they cannot use at Letter size, silently. A page that
// comes back at Letter size is checked against the boxes the file declares.
void check_page_box(const std::string &path, std::uint32_t page_index, const PdfPageInfo &page) {
  // The page size comes in inches, at 72 points to the inch.
  const double w = page.width_in * 72.0;
  const double h = page.height_in * 72.0;
  const auto page_text = [&] { return "PdfRenderer: page " + std::to_string(page_index + 1); };
  // One point of slack over the 200 in limit allows for rounding on the way through inches.
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0.0 || h <= 0.0 || w > kMaxPagePoints + 1.0 ||
      h > kMaxPagePoints + 1.0) {
    throw std::runtime_error(page_text() + " has an unusable size (" + std::to_string(w) + " x " +
                             std::to_string(h) + " pt): " + path);
  }
  // Letter in either orientation, to within half a point.
  const bool letter = (std::fabs(w - 612.0) < 0.5 && std::fabs(h - 792.0) < 0.5) ||
                      (std::fabs(w - 792.0) < 0.5 && std::fabs(h - 612.0) < 0.5);
  if (!letter) {
    return;
  }
  // A file that cannot be read within the cap is left as it is rather than refused.
  const auto bytes = read_file_bytes(path, kBoxScanCap);
  if (!bytes) {
    return;
  }
  const PdfTokens tokens = tokenize_pdf(*bytes);
  bool declared = false;
  // Every /MediaBox array anywhere in the file is checked, not only this page's; the first
  // unusable one throws.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::Name || tokens[i].text != "/MediaBox" ||
        tokens[i + 1].kind != PdfTokenKind::ArrayOpen) {
      continue;
    }
    declared = true;
    const std::string fault = box_fault(tokens, i + 1);
    if (!fault.empty()) {
      throw std::runtime_error(page_text() + " has an unusable MediaBox (" + fault +
                               "); it is not printed at Letter size: " + path);
    }
  }
  // Only a Letter result with no MediaBox anywhere in the file is warned about; one whose boxes
  // are all usable passes silently.
  if (!declared) {
    Logger::instance().warn("PdfRenderer: page ", page_index + 1,
                            " declares no MediaBox; printed at Letter size: ", path);
  }
}

} // namespace

void PdfRenderer::validate_request(const std::string &path, float dpi) {
  if (!has_pdf_extension(path)) {
    throw std::runtime_error("PdfRenderer: expected a .pdf file: " + path);
  }
  if (!std::isfinite(dpi) || dpi <= 0.0F) {
    throw std::runtime_error("PdfRenderer: dpi must be a positive finite value");
  }
  const fs::path p(path);
  std::error_code ec;
  const fs::file_status status = fs::status(p, ec);
  // A missing path is not an error here: the check below returns early for it.
  if (ec && status.type() != fs::file_type::not_found) {
    throw std::runtime_error("PdfRenderer: cannot inspect PDF file before render: " + ec.message());
  }
  if (status.type() == fs::file_type::not_found) {
    return; // the backend says so
  }
  if (!fs::is_regular_file(status)) {
    throw std::runtime_error("PdfRenderer: not a regular file: " + path);
  }
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) {
    throw std::runtime_error("PdfRenderer: cannot inspect PDF file size before render: " + path);
  }
  if (size > kRenderFileCap) {
    throw std::runtime_error("PdfRenderer: PDF file exceeds 512 MiB safety cap: " + path);
  }
}

// Builds "path|size|ticks". A 1,000-byte file gives "/docs/a.pdf|1000|<ticks>", so rewriting the
// file changes the key and any PDFium failure recorded under the old key no longer applies.
std::string pdf_file_identity_key(const std::string &path) {
  try {
    const fs::path p(path);
    std::error_code ec;
    // weakly_canonical tolerates a missing tail; if it fails, the absolute path is used, and then
    // the text as given.
    fs::path canonical = fs::weakly_canonical(p, ec);
    if (ec) {
      canonical = fs::absolute(p, ec);
      if (ec) {
        canonical = p;
      }
    }
    std::uintmax_t size = 0;
    long long ticks = 0;
    // A missing file keeps size and ticks at 0, so its key is still its path.
    if (fs::exists(p, ec)) {
      const std::uintmax_t s = fs::file_size(p, ec);
      size = ec ? 0 : s;
      const fs::file_time_type written = fs::last_write_time(p, ec);
      if (!ec) {
        // Nanoseconds since 1970 become 100 ns ticks, and kTicksTo1970 shifts the count to start
        // in 1601.
        const auto since_1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
        ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100 +
                kTicksTo1970;
      }
    }
    return canonical.string() + "|" + std::to_string(size) + "|" + std::to_string(ticks);
  } catch (...) {
    return path;
  }
}

namespace {

// Shared by both render entry points: the use is captured into each backend call, and the box
// check runs only on a result that came back.
PdfRenderResult render_for(const std::string &path, std::uint32_t page_index, float dpi,
                           PdfRenderUse use) {
  PdfRenderResult result = run_backends<PdfRenderResult>(
      "render", path, page_index, dpi,
      [use](PdfiumLibrary &library, const std::string &p, std::uint32_t index, float d) {
        return PdfRenderer::render_pdfium(library, p, index, d, use);
      },
      [use](const std::string &p, std::uint32_t index, float d) {
        return PdfRenderer::render_system(p, index, d, use);
      });
  check_page_box(path, page_index, result.page);
  return result;
}

} // namespace

PdfRenderResult PdfRenderer::render_preview(const std::string &path, std::uint32_t page_index,
                                            float dpi) {
  return render_for(path, page_index, dpi, PdfRenderUse::Preview);
}

PdfRenderResult PdfRenderer::render(const std::string &path, std::uint32_t page_index, float dpi) {
  PdfRenderResult result = render_for(path, page_index, dpi, PdfRenderUse::Print);
  // A multi-page file warns on every render, unlike the backend messages, which are logged once.
  if (result.page.page_count > 1) {
    Logger::instance().warn("PdfRenderer: '", path, "' has ", result.page.page_count,
                            " pages; only page ", page_index + 1, " is printed");
  }
  return result;
}

// The probe backends take no PdfRenderUse, so their member functions are passed directly.
PdfPageInfo PdfRenderer::probe(const std::string &path, std::uint32_t page_index, float dpi) {
  PdfPageInfo page = run_backends<PdfPageInfo>(
      "probe", path, page_index, dpi, &PdfRenderer::probe_pdfium, &PdfRenderer::probe_system);
  check_page_box(path, page_index, page);
  return page;
}

} // namespace pelmo
