#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"

namespace pelmo::test {

// Registers a sink on the process-wide logger for its lifetime and keeps every line it sees.
// While it is registered, lines do not reach standard output.
class LogCapture {
public:
  struct Entry {
    LogLevel level;
    std::string line;    // the whole line: time, tag and message
    std::string message; // the text after "] "
  };

  LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  ~LogCapture();

  std::vector<Entry> entries() const;
  std::vector<std::string> messages() const;
  // Number of lines whose message contains `text`.
  std::size_t count_containing(std::string_view text) const;
  bool contains(std::string_view text) const { return count_containing(text) > 0; }
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t id_ = 0;
};

} // namespace pelmo::test
