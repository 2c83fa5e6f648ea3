#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace pelmo::platform {

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

bool sha256(std::span<const std::uint8_t> data, Sha256 &out) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return false;
  }
  if (!data.empty() && EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1) {
    return false;
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1) {
    return false;
  }
  return length == out.size();
}

bool random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t chunk = out.size() > INT_MAX ? INT_MAX : out.size();
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      return false;
    }
    out = out.subspan(chunk);
  }
  return true;
}

} // namespace pelmo::platform
