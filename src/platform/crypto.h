#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmo::platform {

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes; false when the provider fails.
bool sha256(std::span<const std::uint8_t> data, Sha256 &out);

// Fills `out` from the system's cryptographic random source; false on failure.
bool random_bytes(std::span<std::uint8_t> out);

} // namespace pelmo::platform
