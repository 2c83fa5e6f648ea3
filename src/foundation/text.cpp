/*
 * Converts between UTF-8 and UTF-16 by hand, one code point at a time: decode_utf8 checks each
 * sequence against the well-formed byte ranges, then append_utf16 or append_utf8 encodes the
 * result. Strict converters return an empty text at the first ill-formed sequence, while lenient
 * ones substitute U+FFFD and go on. All four first cut their input at its first NUL. The remaining
 * functions are small helpers for trimming, ASCII lowercasing, file-name extraction, UTF-8
 * validation built on the strict converter, a fixed marker search, and system error text.
 */
#include "foundation/text.h"

#include "foundation/source_identity.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace pelmo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Text up to its first NUL, as the converters read it.
std::string_view up_to_nul(const std::string &text) {
  // With no NUL, find returns npos and substr(0, npos) keeps the whole text.
  return std::string_view(text).substr(0, text.find('\0'));
}

std::u16string_view up_to_nul(const std::u16string &text) {
  return std::u16string_view(text).substr(0, text.find(u'\0'));
}

// Decodes one well-formed UTF-8 sequence at `pos`. On success returns the code point and moves
// `pos` past it; on failure returns nothing and moves `pos` past the maximal ill-formed subpart.
bool decode_utf8(std::string_view text, std::size_t &pos, char32_t &out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller must keep pos below text.size(); the loop in utf8_to_utf16_impl does.
  const unsigned lead = byte(pos);
  if (lead < 0x80) {
    out = lead;
    ++pos;
    return true;
  }
  std::size_t length = 0;
  char32_t value = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  // 0xC0 and 0xC1 are not accepted as leads because they could only start overlong two-byte forms;
  // they, 0xF5 to 0xFF, and stray continuation bytes all fall to the last branch and consume one
  // byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0; // no overlong forms
    } else if (lead == 0xED) {
      high = 0x9F; // no encoded surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F; // nothing above U+10FFFF
    }
  } else {
    ++pos;
    return false;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    // A sequence cut short by the end of the text stops there, so lenient decoding gives one
    // U+FFFD for a truncated tail such as E2 82.
    if (i >= text.size()) {
      pos = i;
      return false;
    }
    const unsigned next = byte(i);
    // Only the second byte has the narrowed range. E0 9F 80 fails at 9F (below A0), and pos stops
    // on it, so 9F and 80 are then decoded again as ill-formed bytes of their own.
    const unsigned lo = k == 1 ? low : 0x80;
    const unsigned hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) {
      pos = i;
      return false;
    }
    // For E2 82 AC: value starts at 0x2, becomes (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C
    // = 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  pos = i;
  out = value;
  return true;
}

void append_utf16(std::u16string &out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  // U+1F600 minus 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
  // 0xDE00.
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

void append_utf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string utf8_to_utf16_impl(std::string_view text, bool strict) {
  std::u16string out;
  // One unit per byte is an upper bound, since no UTF-8 sequence is shorter in bytes than its
  // UTF-16 form is in units.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!decode_utf8(text, pos, cp)) {
      if (strict) {
        return {};
      }
      cp = kReplacement;
    }
    append_utf16(out, cp);
  }
  return out;
}

std::string utf16_to_utf8_impl(std::u16string_view text, bool strict) {
  std::string out;
  // Three bytes per unit bounds the output: a single unit needs at most 3 bytes, and a pair of 2
  // units needs 4.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate directly followed by a low one combines into one code point; a high one
    // without a low after it, or a lone low one, is ill-formed.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (strict) {
        return {};
      }
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

constexpr std::array<std::string_view, 14> kMojibakeMarkers = {
    "\xC3\x90",
    "\xC3\x91",
    "\xC3\x83",
    "\xC3\x82",
    "\xC3\xAF\xC2\xBB\xC2\xBF",
    "\xC3\xA2\xE2\x82\xAC\xE2\x80\x9D",
    "\xC3\xA2\xE2\x82\xAC\xE2\x80\x9C",
    "\xC3\xA2\xE2\x82\xAC\xCB\x9C",
    "\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2",
    "\xC3\xA2\xE2\x82\xAC\xC5\x93",
    "\xC3\xA2\xE2\x82\xAC\xC2\x9D",
    "\xEF\xBF\xBD",
    "\xD0\x3F",
    "\xD1\x3F",
};

// Only space, tab, LF, VT, FF and CR count, independent of locale, so bytes of multibyte UTF-8 are
// never trimmed.
bool is_classic_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

} // namespace

std::u16string utf8_to_utf16_strict(const std::string &text) {
  return utf8_to_utf16_impl(up_to_nul(text), true);
}

std::string utf16_to_utf8_strict(const std::u16string &text) {
  return utf16_to_utf8_impl(up_to_nul(text), true);
}

std::u16string utf8_to_utf16(const std::string &text) {
  return utf8_to_utf16_impl(up_to_nul(text), false);
}

std::string utf16_to_utf8(const std::u16string &text) {
  return utf16_to_utf8_impl(up_to_nul(text), false);
}

bool is_valid_utf8(const std::string &text) {
  // The strict converter also returns empty for empty input, so that case is checked first. A
  // non-empty text that starts with NUL converts to empty and counts as invalid, and only the part
  // before the first NUL is judged.
  return text.empty() || !utf8_to_utf16_strict(text).empty();
}

bool has_mojibake_markers(const std::string &text) {
  for (std::string_view marker : kMojibakeMarkers) {
    // Any single marker found anywhere flags the text; the size check only skips a search that
    // could not match.
    if (marker.size() <= text.size() && text.find(marker) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string trim(std::string text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_classic_space(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  std::size_t end = text.size();
  while (end > begin && is_classic_space(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  // A text of spaces alone leaves end equal to begin and returns empty.
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string text) {
  for (char &c : text) {
    // Bytes of UTF-8 multibyte sequences are all 0x80 or above and pass through unchanged.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  return text;
}

std::u16string multibyte_to_wide(const std::string &text, unsigned code_page) {
  constexpr unsigned kUtf8 = 65001;
  constexpr unsigned kSystem = 0; // the system code page is UTF-8 on this platform
  if (code_page != kUtf8 && code_page != kSystem) {
    return {};
  }
  return utf8_to_utf16(text);
}

std::string file_name_from_path(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  // A path ending in a slash yields an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string portable_file_name(const std::string &path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::filesystem::path path_from_utf8(const std::string &text) {
  // Validation stops at the first NUL, so a NUL further on would pass it; the separate NUL check
  // catches that.
  if (!is_valid_utf8(text) || text.find('\0') != std::string::npos) {
    throw std::invalid_argument("Path is not valid UTF-8.");
  }
  return std::filesystem::path(text);
}

std::string absolute_path_utf8(const std::string &path) {
  if (path.empty()) {
    return {};
  }
  // Invalid UTF-8 is returned as given, not normalised.
  if (!is_valid_utf8(path)) {
    return path;
  }
  return normalize_source_path(path);
}

std::filesystem::path current_directory_path() { return std::filesystem::current_path(); }

std::string format_system_error(int error_code) {
  if (error_code == 0) {
    return "0";
  }
  std::string result = "error=" + std::to_string(error_code);
  std::string message = std::system_category().message(error_code);
  // Trailing CR, LF and spaces are stripped so the message sits on one line inside the
  // parentheses.
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) {
    return result;
  }
  return result + " (" + message + ")";
}

} // namespace pelmo
