/*
 * Wraps OpenSSL to compute SHA-256 of memory or of a file and to fill buffers with random bytes.
 * Digest contexts are held by unique_ptr with DigestContextFree, so every early return frees them,
 * and a digest counts only when the reported length equals the 32-byte Sha256 array.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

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
  // An empty span skips the update, so the digest of no bytes comes from init and final alone.
  if (!data.empty() && EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1) {
    return false;
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1) {
    return false;
  }
  return length == out.size();
}

bool sha256_file(const std::string &path, Sha256 &out, int &open_error) {
  open_error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    open_error = errno;
    return false;
  }
  // Closes the descriptor on every return, including the read and digest failures below.
  const std::unique_ptr<int, void (*)(int *)> closer(new int(fd), [](int *p) {
    ::close(*p);
    delete p;
  });
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return false;
  }
  std::vector<unsigned char> block(65536);
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    // Interrupted reads are retried. Other read errors are reported through open_error, while
    // digest failures leave it at 0.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      open_error = errno;
      return false;
    }
    if (n == 0) {
      break;
    }
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n)) != 1) {
      return false;
    }
  }
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1) {
    return false;
  }
  return length == out.size();
}

bool random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so larger buffers are filled in chunks of at most INT_MAX
    // bytes.
    const std::size_t chunk = out.size() > INT_MAX ? INT_MAX : out.size();
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      return false;
    }
    out = out.subspan(chunk);
  }
  return true;
}

} // namespace pelmo::platform
