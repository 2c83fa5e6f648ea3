#pragma once

// Parsing of JSON text that came from outside. Copying, comparing and writing a document recurse
// once per level of nesting, so a document nested deeper than any file of ours ever is gets
// refused while parsing, before anything walks it.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

inline constexpr std::size_t kMaxJsonDepth = 64;

// Deepest nesting of arrays and objects in text (brackets inside strings do not count); stops
// counting once past `limit`.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Strict JSON (no comments) nested at most kMaxJsonDepth deep. On failure `out` is null and the
// error text says why.
bool parse_json_text(std::string_view text, nlohmann::json &out, std::string *error = nullptr);

} // namespace pelmo
