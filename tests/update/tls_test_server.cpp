#include "update/tls_test_server.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <ctime>

#include <fstream>
#include <pthread.h>
#include <stdexcept>

#include "support/temp_folder.h"

namespace pelmo::test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using ContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// Turns any failed OpenSSL step into an exception with a "test PKI:" prefix, so key and
// certificate setup never goes on with a null object.
void require(bool condition, const char *what) {
  if (!condition) {
    throw std::runtime_error(std::string("test PKI: ") + what);
  }
}

KeyPtr ec_key() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  require(key != nullptr, "EC key");
  return key;
}

KeyPtr rsa_key() {
  KeyPtr key(EVP_RSA_gen(2048), EVP_PKEY_free);
  require(key != nullptr, "RSA key");
  return key;
}

// The context names both issuer and subject, so values such as "hash" for the subject key
// identifier can be computed. X509_add_ext stores its own copy, which is why the extension is
// freed here.
void add_extension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A null issuer makes the certificate self-signed: it names itself as issuer and is signed with
// its own key. The version value 2 means X.509 v3, which the extensions need. The validity runs
// from one hour before now to one day after.
CertPtr make_cert(EVP_PKEY *key, const char *common_name, X509 *issuer, EVP_PKEY *issuer_key,
                  bool is_ca, long serial) {
  CertPtr cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(common_name), -1, -1, 0);
  X509 *signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  require(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "sign certificate");
  return cert;
}

// EVP_EncodeBlock writes 4 characters for every 3 input bytes, plus a terminating NUL. For 32
// bytes the buffer is 4*11+1 = 45 and the returned length 44 trims the NUL.
std::string base64(const unsigned char *data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string public_key_base64(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  // With a null output pointer, i2d_PUBKEY allocates the DER buffer itself. It must then be
  // released with OPENSSL_free.
  const int length = i2d_PUBKEY(key, &der);
  require(length > 0, "public key DER");
  std::string out = base64(der, static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::string sign_text(EVP_PKEY *key, const std::string &text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  require(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1, "sign init");
  std::size_t length = 0;
  // The first call, with a null output, only reports the maximum signature size. The second call
  // signs. The resize keeps just the bytes actually written.
  require(EVP_DigestSign(context.get(), nullptr, &length,
                         reinterpret_cast<const unsigned char *>(text.data()), text.size()) == 1,
          "sign size");
  std::string signature(length, '\0');
  require(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()),
                         &length, reinterpret_cast<const unsigned char *>(text.data()),
                         text.size()) == 1,
          "sign");
  signature.resize(length);
  return base64(reinterpret_cast<const unsigned char *>(signature.data()), signature.size());
}

ContextPtr server_context(X509 *cert, EVP_PKEY *key) {
  ContextPtr context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  require(context != nullptr, "SSL_CTX");
  require(SSL_CTX_use_certificate(context.get(), cert) == 1, "use certificate");
  require(SSL_CTX_use_PrivateKey(context.get(), key) == 1, "use key");
  return context;
}

// Reads until the blank line that ends the headers. Any body bytes that came in the same reads are
// kept. The method and path come from the request line, e.g. "POST /v1/update/check HTTP/1.1"
// gives POST and /v1/update/check. Content-Length is found in a lowercased copy, so any header
// casing matches; 15 is the length of "content-length:". Reading stops once that many body bytes
// are in. A closed or failed read returns false.
bool read_request(SSL *ssl, TestHttpRequest &request) {
  std::string data;
  char buffer[4096];
  std::size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    data.append(buffer, static_cast<std::size_t>(n));
    header_end = data.find("\r\n\r\n");
  }
  const std::string head = data.substr(0, header_end);
  std::string body = data.substr(header_end + 4);
  const std::size_t first_space = head.find(' ');
  const std::size_t second_space = head.find(' ', first_space + 1);
  request.method = head.substr(0, first_space);
  request.path = head.substr(first_space + 1, second_space - first_space - 1);
  std::size_t content_length = 0;
  std::string lower = head;
  for (char &c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (const std::size_t at = lower.find("content-length:"); at != std::string::npos) {
    content_length = std::stoul(lower.substr(at + 15));
  }
  while (body.size() < content_length) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    body.append(buffer, static_cast<std::size_t>(n));
  }
  request.body = body;
  return true;
}

} // namespace

// Owns every key and certificate for the whole program. The temporary folder holds the CA PEM file
// for as long as the singleton exists.
struct TestPki::Impl {
  KeyPtr ca_key{nullptr, EVP_PKEY_free};
  CertPtr ca_cert{nullptr, X509_free};
  KeyPtr server_key{nullptr, EVP_PKEY_free};
  CertPtr server_cert{nullptr, X509_free};
  KeyPtr stranger_key{nullptr, EVP_PKEY_free};
  CertPtr stranger_cert{nullptr, X509_free};
  KeyPtr signing_key{nullptr, EVP_PKEY_free};
  KeyPtr foreign_key{nullptr, EVP_PKEY_free};
  TempFolder folder;
};

TestPki::TestPki() : impl_(std::make_shared<Impl>()) {
  Impl &p = *impl_;
  p.ca_key = ec_key();
  p.ca_cert = make_cert(p.ca_key.get(), "pelmo test CA", nullptr, nullptr, true, 1);
  p.server_key = ec_key();
  p.server_cert =
      make_cert(p.server_key.get(), "127.0.0.1", p.ca_cert.get(), p.ca_key.get(), false, 2);
  // Signed by itself, so no trust anchor vouches for it.
  p.stranger_key = ec_key();
  p.stranger_cert = make_cert(p.stranger_key.get(), "127.0.0.1", nullptr, nullptr, false, 3);
  p.signing_key = rsa_key();
  p.foreign_key = rsa_key();
  ca_file_ = p.folder.file("ca.pem");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(ca_file_.c_str(), "w"), BIO_free);
  require(bio && PEM_write_bio_X509(bio.get(), p.ca_cert.get()) == 1, "write CA file");
  signing_public_key_ = public_key_base64(p.signing_key.get());
  foreign_public_key_ = public_key_base64(p.foreign_key.get());
}

// A function-local static is built once, on first use, and C++ makes that first build thread-safe.
// Every server and helper shares the same keys.
const TestPki &TestPki::instance() {
  static const TestPki pki;
  return pki;
}

std::string TestPki::sign(const std::string &text) const {
  return sign_text(impl_->signing_key.get(), text);
}

std::string TestPki::sign_with_foreign_key(const std::string &text) const {
  return sign_text(impl_->foreign_key.get(), text);
}

TlsTestServer::TlsTestServer(TestHttpHandler handler, Mode mode)
    : handler_(std::move(handler)), mode_(mode) {
  // Builds the PKI here, before the serving thread starts, so key generation never delays the
  // first handshake.
  TestPki::instance();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(listen_fd_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads back the port that was
  // actually bound into port_.
  address.sin_port = 0;
  require(::bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0, "bind");
  require(::listen(listen_fd_, 16) == 0, "listen");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last, so serve() sees listen_fd_, mode_ and handler_ already set.
  thread_ = std::thread([this] { serve(); });
}

// serve() re-checks stop_ at least every 20 ms, so join returns quickly. The listening socket is
// closed only after join, so the thread never polls a closed descriptor.
TlsTestServer::~TlsTestServer() {
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::vector<TestHttpRequest> TlsTestServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

// SIGPIPE is blocked on this thread only; other threads of the test program keep their signal
// mask.
void TlsTestServer::serve() {
  // Clients that hang up while we write must not end the test program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // In never_answer mode, accepted sockets are kept open and never read. Clients get a TCP
  // connection but no TLS handshake. The sockets are closed only when the server stops.
  std::vector<int> held;
  while (!stop_) {
    pollfd entry{listen_fd_, POLLIN, 0};
    // The short poll timeout is what lets the loop notice stop_ without a connection arriving.
    if (::poll(&entry, 1, 20) <= 0) {
      continue;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    if (mode_ == Mode::never_answer) {
      held.push_back(fd);
      continue;
    }
    // Connections are handled one by one on this thread, so a slow client delays every later one.
    handle(fd);
    ::close(fd);
  }
  for (const int fd : held) {
    ::close(fd);
  }
}

void TlsTestServer::handle(int fd) {
  // Five-second receive and send timeouts limit how long one stuck client can hold the single
  // serving thread.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const TestPki::Impl &pki = TestPki::instance().impl();
  const bool stranger = mode_ == Mode::untrusted_certificate;
  // A fresh SSL_CTX per connection picks the stranger or the CA-signed certificate from the mode.
  ContextPtr context = server_context(stranger ? pki.stranger_cert.get() : pki.server_cert.get(),
                                      stranger ? pki.stranger_key.get() : pki.server_key.get());
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) {
    // A failed handshake leaves errors on this thread's OpenSSL error queue; clearing them keeps
    // later calls from seeing stale errors.
    ERR_clear_error();
    return;
  }
  // Reads once, then sets a zero linger time. The close() in serve() then resets the connection
  // instead of ending it cleanly, while the client may still be sending.
  if (mode_ == Mode::reset_after_handshake) {
    char buffer[1024];
    SSL_read(ssl.get(), buffer, sizeof buffer);
    const linger abort_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    ERR_clear_error();
    return;
  }
  TestHttpRequest request;
  // A request that cannot be read whole is neither recorded nor answered.
  if (!read_request(ssl.get(), request)) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  // The handler runs outside the lock, so requests() can be called while a reply is being built.
  const TestHttpReply reply = handler_(request);
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n" +
                         "Content-Type: application/json\r\n";
  // declared_length replaces the true length, so a reply can declare more or less than it sends.
  // With no length at all, "Connection: close" makes the body end when the connection closes.
  if (!reply.omit_content_length) {
    response += "Content-Length: " +
                (reply.declared_length.empty() ? std::to_string(reply.body.size())
                                               : reply.declared_length) +
                "\r\n";
  }
  response += "Connection: close\r\n";
  if (!reply.location.empty()) {
    response += "Location: " + reply.location + "\r\n";
  }
  response += "\r\n";
  const std::size_t head_size = response.size();
  response += reply.body;
  // The header goes out in one write and the body in pieces. Example: a 100-byte header, a
  // 2500-byte body and trickle_bytes 1000 give writes of 100, 1000, 1000 and 500. Sleeps come
  // after 1100 and 2100 bytes, but none after the header or the last piece.
  const std::size_t piece = reply.trickle_bytes == 0 ? 65536 : reply.trickle_bytes;
  std::size_t sent = 0;
  while (sent < response.size()) {
    const std::size_t limit = sent < head_size ? head_size - sent : piece;
    const int n = SSL_write(ssl.get(), response.data() + sent,
                            static_cast<int>(std::min(response.size() - sent, limit)));
    if (n <= 0) {
      break;
    }
    sent += static_cast<std::size_t>(n);
    if (reply.trickle_delay_ms > 0 && sent > head_size && sent < response.size()) {
      ::usleep(static_cast<useconds_t>(reply.trickle_delay_ms) * 1000);
    }
  }
  // Sends the TLS close_notify before serve() closes the socket.
  SSL_shutdown(ssl.get());
  ERR_clear_error();
}

// Sends the body in 1000-byte pieces 1 ms apart, without a Content-Length when declare_length is
// false.
TestHttpReply trickled_body(std::size_t size, bool declare_length) {
  TestHttpReply reply;
  reply.body = std::string(size, 'x');
  reply.omit_content_length = !declare_length;
  reply.trickle_bytes = 1000;
  reply.trickle_delay_ms = 1;
  return reply;
}

// Binds port 0 to get a port that is free at that moment, then closes it. Nothing in this code
// listens on that port afterwards.
std::string refused_origin() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  ::close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Formats seconds since 1970 as UTC with a trailing Z; 0 gives "1970-01-01T00:00:00Z".
std::string utc_text(long long seconds) {
  const std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

// Builds one key=value line per field in a fixed order, so JSON key order never changes the signed
// text. Null strings become "-" and booleans "1" or "0", e.g. a null fallback gives
// "fallback_download_url=-". at() throws if a field is missing.
std::string canonical_text_of(const nlohmann::json &p) {
  const auto text = [&p](const char *key) {
    const nlohmann::json &value = p.at(key);
    return value.is_null() ? std::string("-") : value.get<std::string>();
  };
  const auto flag = [&p](const char *key) { return p.at(key).get<bool>() ? "1" : "0"; };
  return "version=" + std::to_string(p.at("version").get<long long>()) +
         "\nendpoint=" + text("endpoint") + "\nclient_nonce=" + text("client_nonce") +
         "\nissuer=" + text("issuer") + "\nissued_at=" + text("issued_at") +
         "\nupdate_available=" + flag("update_available") + "\nmandatory=" + flag("mandatory") +
         "\nlatest_version=" + text("latest_version") +
         "\nlatest_build_id=" + text("latest_build_id") +
         "\nminimum_supported_version=" + text("minimum_supported_version") +
         "\ndownload_url=" + text("download_url") +
         "\nfallback_download_url=" + text("fallback_download_url") + "\nsha256=" + text("sha256") +
         "\nsize_bytes=" + std::to_string(p.at("size_bytes").get<unsigned long long>()) +
         "\nrelease_notes=" + text("release_notes") + "\npublished_at=" + text("published_at") +
         "\nchannel=" + text("channel") + "\nplatform=" + text("platform") +
         "\narch=" + text("arch");
}

// issued_at is the current time, so the payload passes freshness checks only when it is used right
// away. The nonce must be the one the client sent.
nlohmann::json valid_payload(const std::string &nonce) {
  return {{"version", 1},
          {"endpoint", "/v1/update/check"},
          {"client_nonce", nonce},
          {"issuer", kTestIssuer},
          {"issued_at", utc_text(std::time(nullptr))},
          {"update_available", true},
          {"mandatory", false},
          {"latest_version", "99.0.0"},
          {"latest_build_id", "9901"},
          {"minimum_supported_version", "1.0.0"},
          {"download_url", std::string("https://") + kTestDownloadHost + "/pelmo-99.zip"},
          {"fallback_download_url", nullptr},
          {"sha256", std::string(64, 'a')},
          {"size_bytes", 123456},
          {"release_notes", "Faster screening."},
          {"published_at", "2026-01-02T03:04:05Z"},
          {"channel", "stable"},
          {"platform", "linux"},
          {"arch", "x64"}};
}

// The signature covers canonical_text_of(payload), not the dumped JSON. Any edit made to the
// payload before this call is therefore signed validly.
std::string signed_manifest(const nlohmann::json &payload) {
  const nlohmann::json document = {
      {"payload", payload},
      {"signature",
       {{"value", TestPki::instance().sign(canonical_text_of(payload))},
        {"algorithm", "RS256"},
        {"key_id", kTestKeyId},
        {"canonicalization", "pelmo-update-manifest-v1"}}}};
  return document.dump();
}

} // namespace pelmo::test
