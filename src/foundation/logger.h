#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace pelmo {

enum class LogLevel : std::int32_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Receives each finished line (no terminator). Called on the logging thread, outside every lock.
using LogSink = std::function<void(LogLevel, const std::string &)>;

// The one process-wide logger, alive until the process ends. With no sink registered, lines go
// to standard output.
class Logger {
public:
  static Logger &instance();

  template <typename... Args> void log(LogLevel level, const Args &...args) {
    if (static_cast<std::int32_t>(level) < min_level_.load(std::memory_order_relaxed)) {
      return;
    }
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << format_timestamp() << " [" << level_tag(level) << "] ";
    ((line << args), ...);
    emit(level, std::move(line).str());
  }

  template <typename... Args> void error(const Args &...args) { log(LogLevel::Error, args...); }
  template <typename... Args> void warn(const Args &...args) { log(LogLevel::Warn, args...); }

  // Replaces every sink by `sink`; an empty sink only clears the list.
  void set_sink(LogSink sink);
  // Appends a sink and returns its id (ids start at 1, never reused); an empty sink gives 0.
  std::uint64_t add_sink(LogSink sink);
  void remove_sink(std::uint64_t id) noexcept;
  void clear_sinks();

  // Lines below this level are dropped; INFO from construction on.
  void set_min_level(LogLevel level);

  // Current local time of day as "%H:%M:%S".
  static std::string format_timestamp();
  // Five-character tag of a level ("?????" for values outside 0..3).
  static const char *level_tag(LogLevel level);

  Logger(const Logger &) = delete;
  Logger &operator=(const Logger &) = delete;

private:
  Logger() = default;
  ~Logger() = default;

  struct SinkEntry {
    std::uint64_t id;
    LogSink sink;
  };

  void emit(LogLevel level, const std::string &line);

  std::atomic<std::int32_t> min_level_{static_cast<std::int32_t>(LogLevel::Info)};
  std::mutex sink_mutex_;
  std::mutex console_mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<SinkEntry> sinks_;
};

// Called inside a catch handler: logs `what` failed and why, at `level`. Never throws, so the
// handlers of worker threads and of the toolkit's callbacks can use it.
void log_caught(LogLevel level, const char *what) noexcept;

// Keeps a sink registered for the lifetime of the object; an id of 0 releases nothing.
class ScopedLogSink {
public:
  explicit ScopedLogSink(LogSink sink) : id_(Logger::instance().add_sink(std::move(sink))) {}
  ScopedLogSink(const ScopedLogSink &) = delete;
  ScopedLogSink &operator=(const ScopedLogSink &) = delete;
  ~ScopedLogSink() { Logger::instance().remove_sink(id_); }
  std::uint64_t id() const { return id_; }

private:
  std::uint64_t id_;
};

} // namespace pelmo
