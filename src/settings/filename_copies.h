#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

enum class FilenameCopiesPosition : std::uint32_t {
  marker_before_number = 0, // "copies 25"
  number_before_marker = 1, // "12 копий"
};

struct FilenameCopiesSettings {
  bool enabled = false;
  std::vector<std::string> markers{"copies", "копии", "копий"};
  FilenameCopiesPosition position = FilenameCopiesPosition::marker_before_number;

  friend bool operator==(const FilenameCopiesSettings &, const FilenameCopiesSettings &) = default;
};

bool filename_copies_from_json(const nlohmann::json &value, FilenameCopiesSettings &out,
                               std::string *error);
FilenameCopiesPosition parse_filename_copies_position(std::string_view text);
std::string filename_copies_position_token(FilenameCopiesPosition position);
std::vector<std::string> normalize_filename_copies_markers(const std::vector<std::string> &markers);

// Count of copies named in the file name's stem, clamped to the bounds; empty when none is found.
std::optional<std::uint32_t> parse_copies_from_file_name(std::string_view path,
                                                         const FilenameCopiesSettings &rules,
                                                         std::int32_t a, std::int32_t b);

// Strict UTF-8: decodes one code point at pos and advances pos; false on any malformed input.
bool decode_utf8_code_point(std::string_view text, std::size_t &pos, char32_t &out);
// Whole text as code points with A-Z, А-Я and Ё folded to lower case; false (and out empty) when
// the text is not valid UTF-8.
bool decode_lowercase_code_points(std::string_view text, std::vector<char32_t> &out);
std::string file_name_stem_utf8(std::string_view path);
std::int32_t parse_digits_clamped(std::span<const char32_t> code_points, std::size_t begin,
                                  std::size_t end, std::int32_t a, std::int32_t b);

} // namespace pelmo
