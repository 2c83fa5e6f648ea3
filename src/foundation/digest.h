#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/hex.h"

namespace pelmo {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits; empty when the provider fails.
std::string sha256_digest(std::string_view bytes);

// SHA-256 of the bytes as 32 bytes.
bool sha256_bytes(std::string_view bytes, std::array<std::uint8_t, 32> &out,
                  std::string *error = nullptr);

} // namespace pelmo
