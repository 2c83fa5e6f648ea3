/*
 * Converts between raw bytes and hexadecimal text, and checks text for the shape of a SHA-256
 * digest. The encoders index the shared digit tables with each nibble; decoding and checking go
 * through hex_digit_value, so they accept either case.
 */
#include "foundation/hex.h"

namespace pelmo {

std::string hex_lower(const std::uint8_t *data, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first: byte 0xA7 gives "a7".
    out.push_back(kHexLower[data[i] >> 4]);
    out.push_back(kHexLower[data[i] & 0x0F]);
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

std::string hex_lower_fixed(std::uint64_t value, int digits) {
  // The string is filled from the right, so bits beyond `digits` nibbles are dropped: value 0x1F3
  // with 2 digits gives "f3".
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kHexLower[value & 0xF];
    value >>= 4;
  }
  return text;
}

void append_hex_escape(std::string &out, unsigned char byte, const char *alphabet) {
  out += "\\x";
  out.push_back(alphabet[byte >> 4]);
  out.push_back(alphabet[byte & 0x0F]);
}

bool hex_decode(std::string_view text, std::string &bytes) {
  bytes.clear();
  if (text.size() % 2 != 0) {
    return false;
  }
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) {
      // A failed decode leaves `bytes` empty, never half decoded.
      bytes.clear();
      return false;
    }
    // "Ff" gives 15 * 16 + 15 = 255.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (const char c : text) {
    if (hex_digit_value(c) < 0) {
      return false;
    }
  }
  return true;
}

} // namespace pelmo
