/*
 * Hashes bytes with the platform SHA-256 and returns the digest either as lower-case hex or as 32
 * raw bytes.
 */
#include "foundation/digest.h"

#include "foundation/checks.h"
#include "platform/crypto.h"

#include <span>

namespace pelmo {

std::string sha256_digest(std::string_view bytes) {
  platform::Sha256 hash{};
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                           bytes.size());
  if (!platform::sha256(data, hash)) {
    // A failure gives an empty string, and callers can tell it apart because a real digest is
    // always 64 characters.
    return {};
  }
  return hex_lower(hash.data(), hash.size());
}

bool sha256_bytes(std::string_view bytes, std::array<std::uint8_t, 32> &out, std::string *error) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                           bytes.size());
  if (!platform::sha256(data, out)) {
    return set_error(error, "SHA-256 hash generation failed");
  }
  return true;
}

} // namespace pelmo
