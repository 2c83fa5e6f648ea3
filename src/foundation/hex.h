#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmo {

inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// 0..15 for a hexadecimal digit of either case, -1 otherwise.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Lower-case hexadecimal, high nibble first.
std::string hex_lower(const std::uint8_t *data, std::size_t size);
std::string hex_lower(std::string_view bytes);

// The value as exactly `digits` lower-case digits, most significant first.
std::string hex_lower_fixed(std::uint64_t value, int digits);

// Appends "\xNN" (digits from `alphabet`) for one byte.
void append_hex_escape(std::string &out, unsigned char byte, const char *alphabet = kHexLower);

// Decodes pairs of digits of either case; false on an odd length or a non-digit.
bool hex_decode(std::string_view text, std::string &bytes);

// 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

} // namespace pelmo
