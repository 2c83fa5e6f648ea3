#include "foundation/digest.h"

#include "foundation/checks.h"
#include "platform/crypto.h"

#include <span>

namespace pelmo {

std::string hex_lower(const std::uint8_t *data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0F]);
  }
  return out;
}

std::string sha256_digest(std::string_view bytes) {
  platform::Sha256 hash{};
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                           bytes.size());
  if (!platform::sha256(data, hash)) {
    return {};
  }
  return hex_lower(hash.data(), hash.size());
}

bool sha256_bytes(std::string_view bytes, std::array<std::uint8_t, 32> &out, std::string *error) {
  const std::string hex = sha256_digest(bytes);
  if (hex.size() != 64) {
    return set_error(error, "SHA-256 hash generation failed");
  }
  const auto nibble = [](char c) -> int {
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
  };
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      return set_error(error, "Cannot parse SHA-256 hex");
    }
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

} // namespace pelmo
