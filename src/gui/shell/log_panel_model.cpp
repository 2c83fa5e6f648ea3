/*
 * Colours log lines by severity and makes raw bytes displayable. Severity comes from the first
 * matching lowercase substring, and each severity maps to a fixed RGB colour. printable_log_text
 * walks the bytes with utf8_sequence_length, keeping valid sequences and hex-escaping every byte
 * that does not start one.
 */
#include "gui/shell/log_panel_model.h"
#include "foundation/hex.h"

#include <cctype>
#include <cstdint>

namespace pelmo {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // Requires i < s.size(), since the lead byte is read without a check.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 fall to the rejecting branch: they could only start
  // overlong or out-of-range sequences.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code = b0 & 0x0Fu;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code = b0 & 0x07u;
  } else {
    return 0;
  }
  if (i + length > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) {
      return 0;
    }
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  // Two-byte overlongs are already excluded by the lead range; three- and four-byte ones are
  // caught by their value. E0 80 80 decodes to 0, which is below 0x800, so it is rejected, as are
  // surrogates D800..DFFF.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

} // namespace

LogSeverity log_line_severity(std::string_view line) {
  std::string lower(line);
  for (char &c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  struct Rule {
    const char *text;
    LogSeverity severity;
  };
  // The first matching rule wins, so a line with both "failed" and "done" is an Error. The leading
  // space in " error" means a line that begins with "error" does not match that rule.
  static constexpr Rule kRules[] = {
      {"[error]", LogSeverity::Error},    {" error", LogSeverity::Error},
      {"failed", LogSeverity::Error},     {"[warn]", LogSeverity::Warning},
      {" warning", LogSeverity::Warning}, {"[ok]", LogSeverity::Success},
      {" done", LogSeverity::Success},    {"success", LogSeverity::Success},
      {" ready", LogSeverity::Success}};
  for (const Rule &rule : kRules) {
    if (lower.find(rule.text) != std::string::npos) {
      return rule.severity;
    }
  }
  return LogSeverity::Normal;
}

platform::Colour log_severity_colour(LogSeverity severity) {
  switch (severity) {
  case LogSeverity::Warning:
    return {245, 196, 66};
  case LogSeverity::Error:
    return {255, 96, 96};
  case LogSeverity::Success:
    return {158, 246, 178};
  case LogSeverity::Normal:
    break;
  }
  return {198, 208, 228};
}

// An invalid position escapes just one byte and retries at the next. "a", 0xFF, "b" comes out as
// "a", the escape for 0xFF, then "b".
std::string printable_log_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) {
      append_hex_escape(out, static_cast<unsigned char>(bytes[i]), kHexUpper);
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

} // namespace pelmo
