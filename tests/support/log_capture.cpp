#include "support/log_capture.h"

namespace pelmo::test {

LogCapture::LogCapture() {
  id_ = Logger::instance().add_sink([this](LogLevel level, const std::string &line) {
    const std::size_t split = line.find("] ");
    std::lock_guard lock(mutex_);
    entries_.push_back({level, line, split == std::string::npos ? line : line.substr(split + 2)});
  });
}

LogCapture::~LogCapture() { Logger::instance().remove_sink(id_); }

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry &entry : entries_) {
    out.push_back(entry.message);
  }
  return out;
}

std::size_t LogCapture::count_containing(std::string_view text) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const Entry &entry : entries_) {
    if (entry.message.find(text) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

} // namespace pelmo::test
