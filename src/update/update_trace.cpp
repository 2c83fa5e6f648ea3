#include "update/update_trace.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/settings_folder.h"
#include "foundation/text.h"

namespace pelmo {

namespace {

std::mutex &trace_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct FileClose {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) {
    return {};
  }
  char buffer[32] = {};
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(buffer, length);
}

} // namespace

std::string strip_url_query(const std::string &url) {
  return url.substr(0, url.find_first_of("?#"));
}

std::string resolve_update_trace_log_path() {
  std::filesystem::path base;
  try {
    const std::string settings = settings_directory_utf8();
    if (!settings.empty()) {
      base = path_from_utf8(settings);
    }
    if (base.empty()) {
      base = current_directory_path();
    }
  } catch (...) {
    base.clear();
  }
  return (base / "logs" / "update_trace.log").string();
}

void append_update_trace_event(const std::string &stage,
                               const std::vector<UpdateTraceField> &fields) {
  if (stage.empty()) {
    return;
  }
  try {
    const std::lock_guard lock(trace_mutex());
    const std::filesystem::path path = path_from_utf8(resolve_update_trace_log_path());
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    nlohmann::json line = nlohmann::json::object();
    line["ts"] = utc_now_text();
    line["stage"] = stage;
    for (const UpdateTraceField &field : fields) {
      if (!field.key.empty()) {
        line[field.key] = field.value;
      }
    }
    // Serialised before the file is opened: text that is not UTF-8 drops the line here.
    const std::string text = line.dump() + "\n";
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "ab"));
    if (!file) {
      return;
    }
    std::fwrite(text.data(), 1, text.size(), file.get());
  } catch (...) {
    // The trace is diagnostic only: a line that cannot be written is dropped.
  }
}

} // namespace pelmo
