#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pelmo::platform {

enum class SignatureCheck { valid, bad_public_key, not_rsa_key, invalid_signature };

// Checks an RSASSA-PKCS1-v1_5 signature made with SHA-256 over a message whose 32-byte SHA-256
// digest is given. The public key is a DER SubjectPublicKeyInfo.
SignatureCheck verify_rsa_sha256_digest(std::span<const std::uint8_t> public_key_der,
                                        std::span<const std::uint8_t> digest,
                                        std::span<const std::uint8_t> signature);

} // namespace pelmo::platform
