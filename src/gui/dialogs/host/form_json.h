#pragma once

// Checked reads of a JSON object that came back from a page: a key of the wrong type counts as
// missing, integers clamp to 64 bits, and nothing throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

bool form_flag(const nlohmann::json &form, std::string_view key, bool fallback);
// Integers only (a fraction or a text is the wrong type); unsigned values beyond 64 bits clamp.
std::int64_t form_index(const nlohmann::json &form, std::string_view key, std::int64_t fallback);
std::string form_text(const nlohmann::json &form, std::string_view key,
                      const std::string &fallback = {});
// A text, or an integer as its digits (the application pages answer some fields either way).
std::string form_text_or_integer(const nlohmann::json &form, std::string_view key,
                                 const std::string &fallback = {});
// What the page sent for a text field: `current` when it sent nothing, none when it sent
// another type (a form to refuse).
std::optional<std::string> form_sent_text(const nlohmann::json &form, std::string_view key,
                                          const std::string &current);
// The array under `key` when it holds at least `min_size` elements; null otherwise.
const nlohmann::json *form_array(const nlohmann::json &form, std::string_view key,
                                 std::size_t min_size);
// The string elements of an array under `key`, others skipped; empty when no such array.
std::vector<std::string> form_strings(const nlohmann::json &form, std::string_view key,
                                      bool *present = nullptr);

} // namespace pelmo
