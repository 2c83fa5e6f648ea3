/*
 * Reads the filename-copies settings from JSON and uses them to find a copy count written in a
 * file name, such as "copies 25" or "12 копий". Markers are normalized by trimming them and
 * removing duplicates that differ only in case. They are compared as strict UTF-8 code points,
 * with Latin and basic Cyrillic letters folded to lower case. parse_copies_from_file_name takes
 * the stem of the path and looks for each marker with a number beside it, on the side the position
 * setting names. It picks the match nearest the start and clamps the number between the two
 * bounds.
 */
#include "settings/filename_copies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "foundation/checks.h"
#include "foundation/text.h"
#include "settings/json_fields.h"

namespace pelmo {

namespace {

// A UTF-8 continuation byte has the bit form 10xxxxxx.
bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

bool is_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

// Only Latin and Cyrillic letters count here; any other character beside a marker is treated as a
// separator.
bool is_letter(char32_t cp) {
  return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') ||
         (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0401 || cp == 0x0451;
}

// Splits on commas, semicolons, tabs and line breaks, trimming each piece and dropping empty ones,
// while spaces stay inside a piece: "copies; копий,,x" gives copies, копий and x.
std::vector<std::string> split_marker_list(const std::string &text) {
  std::vector<std::string> pieces;
  std::string current;
  const auto flush = [&] {
    std::string piece = trim(current);
    if (!piece.empty()) {
      pieces.push_back(std::move(piece));
    }
    current.clear();
  };
  for (const char ch : text) {
    if (ch == ',' || ch == ';' || ch == '\t' || ch == '\n' || ch == '\r') {
      flush();
    } else {
      current.push_back(ch);
    }
  }
  flush();
  return pieces;
}

} // namespace

bool decode_utf8_code_point(std::string_view text, std::size_t &pos, char32_t &out) {
  if (pos >= text.size()) {
    return false;
  }
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    out = lead;
    ++pos;
    return true;
  }
  // Leads C2-DF start two bytes, E0-EF three and F0-F4 four; any other byte of 0x80 or above is
  // rejected as a lead.
  std::size_t length = 0;
  char32_t cp = 0;
  // Some leads narrow the range allowed for the second byte; later bytes need only be
  // continuations.
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0FU;
    if (lead == 0xE0) {
      second_min = 0xA0; // no overlong forms
    } else if (lead == 0xED) {
      second_max = 0x9F; // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07U;
    if (lead == 0xF0) {
      second_min = 0x90;
    } else if (lead == 0xF4) {
      second_max = 0x8F; // nothing above U+10FFFF
    }
  } else {
    return false;
  }
  // A sequence cut off by the end of the text fails, and pos is left unchanged on every failure.
  if (text.size() - pos < length) {
    return false;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[pos + k]);
    if (!is_continuation(byte) || (k == 1 && (byte < second_min || byte > second_max))) {
      return false;
    }
    // Each continuation adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6U) | (byte & 0x3FU);
  }
  pos += length;
  out = cp;
  return true;
}

bool decode_lowercase_code_points(std::string_view text, std::vector<char32_t> &out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    if (!decode_utf8_code_point(text, pos, cp)) {
      // Cleared so a failed decode never leaves a partial result.
      out.clear();
      return false;
    }
    // Adding 32 maps A-Z to a-z and А-Я (U+0410..U+042F) to а-я; Ё lies apart and is mapped
    // directly, and all other code points pass through.
    if ((cp >= U'A' && cp <= U'Z') || (cp >= 0x0410 && cp <= 0x042F)) {
      cp += 32;
    } else if (cp == 0x0401) {
      cp = 0x0451;
    }
    out.push_back(cp);
  }
  return true;
}

std::vector<std::string>
normalize_filename_copies_markers(const std::vector<std::string> &markers) {
  std::vector<std::string> result;
  // A set keeps long marker lists from a hand-edited file from costing quadratic time.
  std::set<std::vector<char32_t>> taken;
  for (const std::string &marker : markers) {
    std::string trimmed = trim(marker);
    std::vector<char32_t> folded;
    // Empty markers and markers that are not valid UTF-8 are dropped.
    if (trimmed.empty() || !decode_lowercase_code_points(trimmed, folded)) {
      continue;
    }
    // The first spelling of a folded duplicate is kept: "Copies", " copies " and "КОПИЙ" give
    // Copies and КОПИЙ.
    if (!taken.insert(std::move(folded)).second) {
      continue;
    }
    result.push_back(std::move(trimmed));
  }
  return result;
}

FilenameCopiesPosition parse_filename_copies_position(std::string_view text) {
  std::string word;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Spaces, hyphens and underscores are removed and ASCII letters lowered, so "Number-Before"
    // becomes numberbefore.
    if (std::isspace(byte) != 0 || ch == '-' || ch == '_') {
      continue;
    }
    word.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  if (word == "numberbeforemarker" || word == "beforemarker" || word == "numberbefore" ||
      word == "before") {
    return FilenameCopiesPosition::number_before_marker;
  }
  // Any other word, including empty text, means marker_before_number.
  return FilenameCopiesPosition::marker_before_number;
}

std::string filename_copies_position_token(FilenameCopiesPosition position) {
  return position == FilenameCopiesPosition::number_before_marker ? "number_before_marker"
                                                                  : "marker_before_number";
}

bool filename_copies_from_json(const nlohmann::json &value, FilenameCopiesSettings &out,
                               std::string *error) {
  if (!value.is_object()) {
    return set_error(error, "filename_copies must be an object.");
  }
  // Fields are applied to a copy, so out changes only when every field is valid; an absent
  // position or markers key keeps out's value.
  FilenameCopiesSettings copy = out;
  if (!json_read_bool_field(value, "enabled", copy.enabled, error, "filename_copies")) {
    return false;
  }
  if (value.contains("position")) {
    std::string text;
    if (!json_read_string_field(value, "position", text, error, "filename_copies")) {
      return false;
    }
    copy.position = parse_filename_copies_position(text);
  }
  if (const auto it = value.find("markers"); it != value.end()) {
    if (it->is_array()) {
      std::vector<std::string> elements;
      // Every element is checked before any is kept, so one bad element rejects the whole list.
      for (std::size_t i = 0; i < it->size(); ++i) {
        const nlohmann::json &element = (*it)[i];
        const std::string name = "filename_copies.markers[" + std::to_string(i) + "]";
        if (!element.is_string()) {
          return set_error(error, name + " must be a string.");
        }
        if (element.get_ref<const std::string &>().size() > kMaxSettingsTextBytes) {
          return set_error(error, name + " is too large.");
        }
        elements.push_back(element.get<std::string>());
      }
      copy.markers = normalize_filename_copies_markers(elements);
    } else if (it->is_string()) {
      const auto &text = it->get_ref<const std::string &>();
      if (text.size() > kMaxSettingsTextBytes) {
        return set_error(error, "filename_copies.markers is too large.");
      }
      // A string is first split into a list, then normalized the same way as an array.
      copy.markers = normalize_filename_copies_markers(split_marker_list(text));
    } else {
      return set_error(error, "filename_copies.markers must be a string or array.");
    }
  }
  out = std::move(copy);
  return true;
}

std::string file_name_stem_utf8(std::string_view path) {
  try {
    const std::string original(path);
    // A path that is not valid UTF-8 is returned unchanged.
    if (!is_valid_utf8(original)) {
      return original;
    }
    // Linux names: "/" is the only separator and ":" is an ordinary character.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view stem = name;
    // "/a/report copies 3.pdf" gives "report copies 3"; ".bashrc" keeps its whole name, since a
    // dot at index 0 is not taken as an extension; "name." drops the trailing dot; "/a/b/" has an
    // empty name and returns the whole path.
    if (name == "." || name == ".." || name.size() <= 1) {
      stem = name;
    } else if (name.back() == '.') {
      stem = name.substr(0, name.size() - 1);
    } else {
      const std::size_t dot = name.rfind('.');
      if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
      }
    }
    if (!stem.empty()) {
      return std::string(stem);
    }
    if (!name.empty()) {
      return std::string(name);
    }
    return original;
  } catch (...) {
    // Only allocation can fail here; the path is the documented fallback.
    return std::string(path);
  }
}

std::int32_t parse_digits_clamped(std::span<const char32_t> code_points, std::size_t begin,
                                  std::size_t end, std::int32_t a, std::int32_t b) {
  // The bounds may come in either order; widening to int64 keeps value * 10 from overflowing
  // before the check.
  const std::int64_t lo = std::min(a, b);
  const std::int64_t hi = std::max(a, b);
  std::int64_t value = 0;
  for (std::size_t i = begin; i < end && i < code_points.size(); ++i) {
    value = value * 10 + static_cast<std::int64_t>(code_points[i] - U'0');
    // Stops as soon as the running value passes hi: with bounds 1..999, "12345" stops at 1234 and
    // returns 999.
    if (value > hi) {
      return static_cast<std::int32_t>(hi);
    }
  }
  // An empty range or all zeros yields lo: "0" with bounds 1..999 gives 1.
  return static_cast<std::int32_t>(std::max(value, lo));
}

std::optional<std::uint32_t> parse_copies_from_file_name(std::string_view path,
                                                         const FilenameCopiesSettings &rules,
                                                         std::int32_t a, std::int32_t b) {
  if (!rules.enabled) {
    return std::nullopt;
  }
  // Normalized again so that rules.markers that were not normalized still match with trimmed text,
  // and once each.
  const std::vector<std::string> markers = normalize_filename_copies_markers(rules.markers);
  if (markers.empty()) {
    return std::nullopt;
  }
  std::vector<char32_t> name;
  // Matching runs on the folded stem, so the directory and extension never match and case does not
  // matter.
  if (!decode_lowercase_code_points(file_name_stem_utf8(path), name) || name.empty()) {
    return std::nullopt;
  }
  std::vector<std::vector<char32_t>> folded_markers;
  for (const std::string &marker : markers) {
    std::vector<char32_t> folded;
    if (decode_lowercase_code_points(marker, folded) && !folded.empty()) {
      folded_markers.push_back(std::move(folded));
    }
  }

  const bool number_first = rules.position == FilenameCopiesPosition::number_before_marker;
  const std::size_t n = name.size();
  std::optional<std::size_t> chosen_key;
  std::int32_t chosen_count = 0;

  // Each start position is tried against each marker. The smallest key wins, and on equal keys the
  // earlier marker in the list wins, because the comparison is strict.
  for (std::size_t i = 0; i < n; ++i) {
    for (const std::vector<char32_t> &marker : folded_markers) {
      if (marker.size() > n - i || !std::equal(marker.begin(), marker.end(), name.begin() + i)) {
        continue;
      }
      std::size_t digits_begin = 0;
      std::size_t digits_end = 0;
      // Marker first: digits must follow at once or after exactly one separator, and a letter
      // after the marker means it is part of a longer word. In "report copies 25" the marker
      // starts at 7, the space at 13 is skipped, and the digits run from 14 to 16.
      if (!number_first) {
        std::size_t j = i + marker.size();
        if (j == n) {
          continue;
        }
        if (!is_digit(name[j])) {
          if (is_letter(name[j])) {
            continue;
          }
          ++j; // one separator
          if (j == n) {
            continue;
          }
        }
        if (!is_digit(name[j])) {
          continue;
        }
        digits_begin = j;
        digits_end = j;
        while (digits_end < n && is_digit(name[digits_end])) {
          ++digits_end;
        }
      } else {
        // Number first mirrors this, scanning back from the marker: in "12 копий" the marker
        // starts at 3, the space at 2 is skipped, and the digits run from 0 to 2, giving 12.
        if (i == 0) {
          continue;
        }
        std::size_t e = i;
        if (!is_digit(name[i - 1])) {
          if (is_letter(name[i - 1])) {
            continue;
          }
          e = i - 1; // one separator
          if (e == 0) {
            continue;
          }
        }
        if (!is_digit(name[e - 1])) {
          continue;
        }
        digits_end = e;
        digits_begin = e;
        while (digits_begin > 0 && is_digit(name[digits_begin - 1])) {
          --digits_begin;
        }
      }
      // The key is where the match begins in the name: the digits when the number comes first, the
      // marker otherwise.
      const std::size_t key = number_first ? digits_begin : i;
      if (!chosen_key || key < *chosen_key) {
        chosen_key = key;
        chosen_count = parse_digits_clamped(name, digits_begin, digits_end, a, b);
      }
    }
  }
  // No marker had an adjacent number, so the name gives no count.
  if (!chosen_key) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(chosen_count);
}

} // namespace pelmo
