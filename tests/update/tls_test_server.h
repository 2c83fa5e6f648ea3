#pragma once

// Test-only HTTPS server on 127.0.0.1 with a CA, server certificate and manifest signing key made
// when the test program starts. Serves one connection at a time from its own thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelmo::test {

struct TestHttpRequest {
  std::string method;
  std::string path;
  std::string body;
};

struct TestHttpReply {
  int status = 200;
  std::string body;
  std::string location;             // sent as a Location header when not empty
  bool omit_content_length = false; // the body then ends when the connection closes
  std::string declared_length{};    // sent as Content-Length in place of the true one
  std::size_t trickle_bytes = 0;    // body sent in pieces of this size ...
  int trickle_delay_ms = 0;         // ... this far apart
};

using TestHttpHandler = std::function<TestHttpReply(const TestHttpRequest &)>;

// Keys and certificates shared by every test of the program.
class TestPki {
public:
  static const TestPki &instance();

  const std::string &ca_file() const { return ca_file_; }
  // Base64 DER SubjectPublicKeyInfo of the manifest signing key, and of a second, foreign key.
  const std::string &signing_public_key() const { return signing_public_key_; }
  const std::string &foreign_public_key() const { return foreign_public_key_; }

  // Base64 RSASSA-PKCS1-v1_5 SHA-256 signature of the text with the signing key.
  std::string sign(const std::string &text) const;
  std::string sign_with_foreign_key(const std::string &text) const;

  struct Impl;
  const Impl &impl() const { return *impl_; }

private:
  TestPki();
  std::shared_ptr<Impl> impl_;
  std::string ca_file_;
  std::string signing_public_key_;
  std::string foreign_public_key_;
};

class TlsTestServer {
public:
  enum class Mode { normal, untrusted_certificate, never_answer, reset_after_handshake };

  explicit TlsTestServer(TestHttpHandler handler, Mode mode = Mode::normal);
  TlsTestServer(const TlsTestServer &) = delete;
  TlsTestServer &operator=(const TlsTestServer &) = delete;
  ~TlsTestServer();

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::vector<TestHttpRequest> requests() const;

private:
  void serve();
  void handle(int fd);

  TestHttpHandler handler_;
  Mode mode_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<TestHttpRequest> requests_;
  std::thread thread_;
};

// A body of `size` bytes sent in small pieces, its length declared or not, so that part of it
// arrives before a limit on it is passed.
TestHttpReply trickled_body(std::size_t size, bool declare_length);

// An origin on 127.0.0.1 whose port nobody listens on.
std::string refused_origin();

// The canonical text a signer signs, built from the JSON payload.
std::string canonical_text_of(const nlohmann::json &payload);

// A payload that passes every check for the given nonce, issued now.
nlohmann::json valid_payload(const std::string &nonce);
// {"payload": ..., "signature": {...}} signed with the test key.
std::string signed_manifest(const nlohmann::json &payload);

// Issuer and key id the test manifests carry.
inline constexpr const char *kTestIssuer = "pelmo-test-issuer";
inline constexpr const char *kTestKeyId = "pelmo-test-key-v1";
inline constexpr const char *kTestDownloadHost = "downloads.test.example";

std::string utc_text(long long seconds_since_1970);

} // namespace pelmo::test
