#pragma once

// Numbers typed into the linearization forms. Only finite floats count as numbers: "nan",
// "inf" and values beyond the float range do not parse, so they never reach the settings.
// Parsing ignores the locale (the toolkit may switch it to one with a decimal comma).

#include <optional>
#include <string>
#include <string_view>

namespace pelmo {

// Leading blanks skipped, the longest numeric prefix taken ("90abc" is 90).
std::optional<float> parse_number_prefix(std::string_view text);

// The whole text must be the number; blanks around it are allowed ("90abc" does not parse).
std::optional<float> parse_number_whole(std::string_view text);

// lo <= v <= hi, false for NaN.
inline bool number_in_range(float v, float lo, float hi) { return v >= lo && v <= hi; }

// Fixed notation with `decimals` places ("100.0", "1.00").
std::string format_fixed(double value, int decimals);

// Up to `max_bytes` bytes of `text`, never ending inside a UTF-8 sequence.
std::string cut_utf8(const std::string &text, std::size_t max_bytes);

// Paths chosen by the operator may hold bytes that are not UTF-8; models show them as \xNN.
std::string escape_invalid_utf8(const std::string &text);

// The part after the last '\' or '/', the whole text without either.
std::string path_file_part(const std::string &path);

} // namespace pelmo
