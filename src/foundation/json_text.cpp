/*
 * Parses JSON text from outside in two passes: a light scan counts bracket depth without building
 * anything, and only text within kMaxJsonDepth then reaches the nlohmann parser. Errors come back
 * through set_error, not as exceptions.
 */
#include "foundation/json_text.h"

#include <nlohmann/json.hpp>

#include "foundation/checks.h"

namespace pelmo {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash makes the next character literal, so "a\"[" closes no string and counts no
      // bracket.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
    case '"':
      in_string = true;
      break;
    case '[':
    case '{':
      if (++depth > deepest) {
        deepest = depth;
        // With the default limit 64, the 65th nested opener returns 65 at once, which
        // parse_json_text refuses.
        if (deepest > limit) {
          return deepest;
        }
      }
      break;
    case ']':
    case '}':
      // Unbalanced closers are the parser's to report.
      if (depth > 0) {
        --depth;
      }
      break;
    default:
      break;
    }
  }
  return deepest;
}

bool parse_json_text(std::string_view text, nlohmann::json &out, std::string *error) {
  // Cleared first, so every failure path leaves `out` null.
  out = nullptr;
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    return set_error(error,
                     "JSON is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // With exceptions off, bad text yields a discarded value instead of a throw.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                                /*ignore_comments=*/false);
  if (parsed.is_discarded()) {
    return set_error(error, "invalid JSON");
  }
  out = std::move(parsed);
  return true;
}

} // namespace pelmo
