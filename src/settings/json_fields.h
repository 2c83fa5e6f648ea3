#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

// Field readers shared by the all-or-nothing settings readers. A missing member (or a value that
// is not an object) leaves the output alone and passes; a bad member fails with a message that
// names it as "<prefix>.<key>" (or "<key>" with an empty prefix). error may be null.
bool json_read_bool_field(const nlohmann::json &object, std::string_view key, bool &out,
                          std::string *error, std::string_view prefix);
bool json_read_float_field(const nlohmann::json &object, std::string_view key, float &out,
                           double min, double max, std::string *error, std::string_view prefix);
bool json_read_string_field(const nlohmann::json &object, std::string_view key, std::string &out,
                            std::string *error, std::string_view prefix);
bool json_read_uint_field(const nlohmann::json &object, std::string_view key, std::uint32_t &out,
                          std::uint32_t max, std::string *error, std::string_view prefix);

// Lenient member lookups for the readers that take what they can and keep the rest: the member
// when present with the wanted type, else nullptr.
const nlohmann::json *json_string_member(const nlohmann::json &doc, const char *key);
const nlohmann::json *json_bool_member(const nlohmann::json &doc, const char *key);
const nlohmann::json *json_number_member(const nlohmann::json &doc, const char *key);
const nlohmann::json *json_integer_member(const nlohmann::json &doc, const char *key);
// The first one present with its type; an alias counts only when the main key does not.
inline const nlohmann::json *json_first_of(const nlohmann::json *primary,
                                           const nlohmann::json *alias) {
  return primary != nullptr ? primary : alias;
}

// A number as a 32-bit float of at least `bound`; a value beyond the float range keeps the
// largest float rather than an infinity, which a writer could only write as null.
float json_number_at_least(const nlohmann::json &number, float bound);
// Double to float without an undefined conversion: beyond the float range gives an infinity.
float narrow_to_float(double value);
// An adaptive choke's minimum width: a finite number rounded half away from zero, within 1 to 16;
// nothing for a value that is not finite.
std::optional<std::int32_t> json_min_width_dots(const nlohmann::json &number);

// Longest text member the settings readers accept.
inline constexpr std::size_t kMaxSettingsTextBytes = 32768;

} // namespace pelmo
