/*
 * Parses a DER public key with OpenSSL, requires it to be a plain RSA key, and prepares a verify
 * context for PKCS#1 v1.5 padding with SHA-256. It then checks the signature against the given
 * digest. Key problems are reported before the digest or signature is looked at.
 */
#include "platform/signature.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace pelmo::platform {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};

} // namespace

SignatureCheck verify_rsa_sha256_digest(std::span<const std::uint8_t> public_key_der,
                                        std::span<const std::uint8_t> digest,
                                        std::span<const std::uint8_t> signature) {
  const unsigned char *cursor = public_key_der.data();
  // d2i_PUBKEY moves cursor past what it parsed, and the check below requires it to land exactly
  // at the end, so trailing bytes count as a bad key.
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      d2i_PUBKEY(nullptr, &cursor, static_cast<long>(public_key_der.size())));
  if (!key || cursor != public_key_der.data() + public_key_der.size()) {
    return SignatureCheck::bad_public_key;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return SignatureCheck::not_rsa_key;
  }
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
    return SignatureCheck::not_rsa_key;
  }
  if (digest.size() != 32 || signature.empty()) {
    return SignatureCheck::invalid_signature;
  }
  // OpenSSL returns 1 on a match and 0 or a negative value otherwise, and every answer but 1
  // becomes invalid_signature.
  const int verdict = EVP_PKEY_verify(context.get(), signature.data(), signature.size(),
                                      digest.data(), digest.size());
  return verdict == 1 ? SignatureCheck::valid : SignatureCheck::invalid_signature;
}

} // namespace pelmo::platform
