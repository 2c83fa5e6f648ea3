#pragma once

// What the log panel decides without a toolkit: the severity colour of a line, how bytes that
// are not UTF-8 are shown, and how many lines it keeps.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/canvas/canvas.h"

namespace pelmo {

enum class LogSeverity { Normal = 0, Warning = 1, Error = 2, Success = 3 };

inline constexpr std::size_t kLogPanelMaxLines = 5000;
inline constexpr platform::Colour kLogPanelBackground{42, 47, 51};

LogSeverity log_line_severity(std::string_view line);
platform::Colour log_severity_colour(LogSeverity severity);

// Valid UTF-8 unchanged; every byte that is not part of a valid sequence becomes "\xNN".
std::string printable_log_text(std::string_view bytes);

// Lines to drop from the top once `line_count` lines are held.
inline std::size_t log_lines_to_drop(std::size_t line_count) {
  return line_count > kLogPanelMaxLines ? line_count - kLogPanelMaxLines : 0;
}

} // namespace pelmo
