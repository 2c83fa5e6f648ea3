/*
 * Appends update trace events to logs/update_trace.log under the settings folder, one compact JSON
 * object per line. append_update_trace_event resolves the path, builds the line from a UTC
 * timestamp, the stage and the given fields, creates the folder and appends. Each failing step
 * reports through report_trace_failure and returns, so no error reaches the caller.
 */
#include "update/update_trace.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/logger.h"
#include "foundation/settings_folder.h"
#include "foundation/text.h"

namespace pelmo {

namespace {

// A function-local static, so the mutex is constructed on first use regardless of the order in
// which static objects are initialized.
std::mutex &trace_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Deleter for unique_ptr, so the file is closed on every return path after fopen succeeds.
struct FileClose {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // If the conversion fails the result is empty and the event is still written, with an empty
  // "ts".
  if (gmtime_r(&now, &utc) == nullptr) {
    return {};
  }
  char buffer[32] = {};
  // Second precision in the form YYYY-MM-DDTHH:MM:SSZ; strftime returns 0 if the text does not
  // fit.
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(buffer, length);
}

// The log panel learns once why trace lines are lost, not at every line.
void report_trace_failure(const std::string &text) {
  static std::mutex mutex;
  // Only the last text is kept, so two alternating failures are each reported again every time
  // they swap.
  static std::string last;
  {
    const std::lock_guard lock(mutex);
    if (text == last) {
      return;
    }
    last = text;
  }
  // Logged after the lock is released, so the logger is never called while this mutex is held.
  Logger::instance().error("Update trace log: ", text);
}

std::string errno_text(int code) {
  return "(code=" + std::to_string(code) + ", message='" + std::generic_category().message(code) +
         "')";
}

} // namespace

std::string strip_url_query(const std::string &url) {
  return url.substr(0, url.find_first_of("?#"));
}

std::string resolve_update_trace_log_path() {
  // Without the settings folder the trace has no place: the working folder is none.
  const std::string settings = settings_directory_utf8();
  if (settings.empty()) {
    report_trace_failure("the settings folder is unknown; update trace lines are not written.");
    return {};
  }
  try {
    const std::filesystem::path base = path_from_utf8(settings);
    if (!base.is_absolute()) {
      report_trace_failure("the settings folder '" + settings +
                           "' is not an absolute path; update trace lines are not written.");
      return {};
    }
    return (base / "logs" / "update_trace.log").string();
  } catch (const std::exception &e) {
    report_trace_failure("cannot form its path in the settings folder '" + settings +
                         "': " + e.what());
    return {};
  }
}

void append_update_trace_event(const std::string &stage,
                               const std::vector<UpdateTraceField> &fields) {
  if (stage.empty()) {
    return;
  }
  // Held across path resolution, encoding and the write, so two threads of this program never
  // interleave the bytes of their lines.
  const std::lock_guard lock(trace_mutex());
  const std::string resolved = resolve_update_trace_log_path();
  if (resolved.empty()) {
    return;
  }
  std::string text;
  try {
    nlohmann::json line = nlohmann::json::object();
    line["ts"] = utc_now_text();
    line["stage"] = stage;
    for (const UpdateTraceField &field : fields) {
      // Fields with an empty key are skipped. A field named "ts" or "stage" overwrites the value
      // set above, and of two equal keys the later one wins.
      if (!field.key.empty()) {
        line[field.key] = field.value;
      }
    }
    // dump throws on values that are not valid UTF-8; the event is then dropped and the failure
    // reported.
    text = line.dump() + "\n";
  } catch (const nlohmann::json::exception &e) {
    report_trace_failure("the event '" + stage + "' is not written: " + e.what());
    return;
  }
  const std::filesystem::path path(resolved);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    report_trace_failure("cannot create '" + path.parent_path().string() + "' " +
                         errno_text(ec.value()) + ".");
    return;
  }
  // An append-only log shared by three programs: a rewrite and replace per line would lose the
  // lines another program appends meanwhile; a torn last line costs that line alone.
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "ab"));
  if (!file) {
    // errno is read right after the failed fopen, before anything else can change it.
    report_trace_failure("cannot open '" + resolved + "' " + errno_text(errno) + ".");
    return;
  }
  // A short write or a failed flush is reported but not retried; the handle still closes when file
  // leaves scope.
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0) {
    report_trace_failure("cannot write '" + resolved + "' " + errno_text(errno) + ".");
  }
}

} // namespace pelmo
