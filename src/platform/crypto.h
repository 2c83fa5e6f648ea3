#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pelmo::platform {

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes; false when the provider fails.
bool sha256(std::span<const std::uint8_t> data, Sha256 &out);

// SHA-256 of a file read in blocks of 64 KiB. False with `open_error` set (errno) when the file
// cannot be opened or read, false with `open_error` 0 when the provider fails.
bool sha256_file(const std::string &path, Sha256 &out, int &open_error);

// Fills `out` from the system's cryptographic random source; false on failure.
bool random_bytes(std::span<std::uint8_t> out);

} // namespace pelmo::platform
