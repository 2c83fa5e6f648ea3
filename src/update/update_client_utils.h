#pragma once

// Small routines the update check and manifest verification rest on. None of them throws.
// The SHA-256 routines live in foundation/digest.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelmo {

// Standard Base64 or Base64url, with or without trailing "="; line breaks and blanks are skipped.
bool base64_decode(std::string_view text, std::vector<std::uint8_t> &out,
                   std::string *error = nullptr);

// 16 random bytes as 32 lower-case hexadecimal digits; empty on failure.
std::string generate_client_nonce();

// Strict JSON whose root is an object, at most max_bytes long.
bool parse_bounded_json_object(std::string_view text, std::size_t max_bytes, nlohmann::json &out,
                               std::string *error = nullptr);

} // namespace pelmo
