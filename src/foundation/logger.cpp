#include "foundation/logger.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <iomanip>
#include <iostream>

#include "platform/file_system.h"

namespace pelmo {

Logger &Logger::instance() {
  // Never destroyed: threads that outlive main (the reaper of kept PDF pages, ending their
  // workers) may still log while exit destroys the statics.
  static Logger &logger = *new Logger;
  return logger;
}

const char *Logger::level_tag(LogLevel level) {
  switch (level) {
  case LogLevel::Debug:
    return "DEBUG";
  case LogLevel::Info:
    return "INFO ";
  case LogLevel::Warn:
    return "WARN ";
  case LogLevel::Error:
    return "ERROR";
  }
  return "?????";
}

std::string Logger::format_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::time_t seconds = static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  std::tm local{};
  platform::local_time(seconds, local);
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&local, "%H:%M:%S");
  return std::move(text).str();
}

void Logger::set_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex_);
  sinks_.clear();
  if (sink) {
    sinks_.push_back({next_id_++, std::move(sink)});
  }
}

std::uint64_t Logger::add_sink(LogSink sink) {
  if (!sink) {
    return 0;
  }
  std::lock_guard lock(sink_mutex_);
  const std::uint64_t id = next_id_++;
  sinks_.push_back({id, std::move(sink)});
  return id;
}

void Logger::remove_sink(std::uint64_t id) noexcept {
  if (id == 0) {
    return;
  }
  std::lock_guard lock(sink_mutex_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->id == id) {
      sinks_.erase(it);
      return;
    }
  }
}

void Logger::clear_sinks() {
  std::lock_guard lock(sink_mutex_);
  sinks_.clear();
}

void Logger::set_min_level(LogLevel level) {
  min_level_.store(static_cast<std::int32_t>(level), std::memory_order_relaxed);
}

void Logger::emit(LogLevel level, const std::string &line) {
  // Sinks run on a snapshot, outside the lock, so a sink may log or change the sinks itself.
  std::vector<LogSink> snapshot;
  {
    std::lock_guard lock(sink_mutex_);
    snapshot.reserve(sinks_.size());
    for (const SinkEntry &entry : sinks_) {
      snapshot.push_back(entry.sink);
    }
  }
  if (!snapshot.empty()) {
    for (const LogSink &sink : snapshot) {
      sink(level, line);
    }
    return;
  }
  std::lock_guard lock(console_mutex_);
  std::cout << line << '\n';
  std::cout.flush();
}

void log_caught(LogLevel level, const char *what) noexcept {
  try {
    std::string reason = "unknown error";
    try {
      if (const std::exception_ptr current = std::current_exception()) {
        std::rethrow_exception(current);
      }
    } catch (const std::exception &e) {
      reason = e.what();
    } catch (...) {
      // reason stays "unknown error"
    }
    Logger::instance().log(level, what, ": ", reason);
  } catch (...) {
    // The logger itself failed (a sink threw, or out of memory): nowhere left to say it.
  }
}

} // namespace pelmo
