#pragma once

#include <cstdint>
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

// Longest text member the settings readers accept.
inline constexpr std::size_t kMaxSettingsTextBytes = 32768;

} // namespace pelmo
