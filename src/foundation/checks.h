#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmo {

// Fills an optional error text and returns false, so a boundary function can end with
// `return set_error(error, "...");`.
inline bool set_error(std::string *error, std::string text) {
  if (error != nullptr) {
    *error = std::move(text);
  }
  return false;
}

// a * b, or nothing when the product does not fit.
inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return std::nullopt;
  }
  return out;
}

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b,
                                                std::uint64_t c) {
  const auto ab = checked_mul(a, b);
  return ab ? checked_mul(*ab, c) : std::nullopt;
}

} // namespace pelmo
