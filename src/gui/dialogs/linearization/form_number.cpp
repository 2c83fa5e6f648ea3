/*
 * Reads numbers typed into the forms with std::from_chars and prepares text for page models. The
 * text work covers fixed-point formatting, UTF-8-safe cutting, escaping of bytes that are not
 * UTF-8 and the file part of a path. Both number parsers share parse_at_start and differ only in
 * whether anything but blanks may follow the number.
 */
#include "gui/dialogs/linearization/form_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "foundation/text.h"

namespace pelmo {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

struct Prefix {
  float value = 0.0F;
  std::size_t end = 0;
};

// Skips blanks, takes one sign itself and parses the rest, returning the value and the offset just
// past it. "  -12.5kg" gives -12.5 with end 7, at the 'k'. "+-3", out-of-range values and
// non-finite values give none.
std::optional<Prefix> parse_at_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // from_chars takes no sign of its own but '-'; a second sign is not a number.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    return std::nullopt;
  }
  float value = 0.0F;
  const char *first = text.data() + i;
  const char *last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return Prefix{negative ? -value : value, static_cast<std::size_t>(ptr - text.data())};
}

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0U) == 0x80U; }

} // namespace

std::optional<float> parse_number_prefix(std::string_view text) {
  const auto parsed = parse_at_start(text);
  if (!parsed) {
    return std::nullopt;
  }
  return parsed->value;
}

std::optional<float> parse_number_whole(std::string_view text) {
  const auto parsed = parse_at_start(text);
  if (!parsed) {
    return std::nullopt;
  }
  for (std::size_t i = parsed->end; i < text.size(); ++i) {
    if (!is_blank(text[i])) {
      return std::nullopt;
    }
  }
  return parsed->value;
}

std::string format_fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string cut_utf8(const std::string &text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t end = max_bytes;
  // text[end] exists because the text is longer than max_bytes. Backing up over continuation bytes
  // leaves end on the lead byte of the split character, so that whole character is dropped.
  while (end > 0 && is_utf8_continuation(static_cast<unsigned char>(text[end]))) {
    --end;
  }
  return text.substr(0, end);
}

// Valid text is returned unchanged. Otherwise a complete, valid sequence starting at a lead byte
// is copied, and any other byte becomes \xNN on its own before the scan resumes at the next byte:
// "a", 0xFF, "b" becomes a\xFFb.
std::string escape_invalid_utf8(const std::string &text) {
  if (is_valid_utf8(text)) {
    return text;
  }
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (c < 0x80U) {
      length = 1;
    } else if ((c & 0xE0U) == 0xC0U) {
      length = 2;
    } else if ((c & 0xF0U) == 0xE0U) {
      length = 3;
    } else if ((c & 0xF8U) == 0xF0U) {
      length = 4;
    }
    if (length > 0 && i + length <= text.size() && is_valid_utf8(text.substr(i, length))) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
    out += escaped;
    ++i;
  }
  return out;
}

std::string path_file_part(const std::string &path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace pelmo
