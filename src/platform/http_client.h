#pragma once

// HTTPS requests over the system's HTTP library. Certificate and host-name verification are
// always on; a caller may add one trust anchor (a PEM file) on top of the system store, which is
// how tests reach a loopback server with a certificate made at test time, and how a build made
// for a test origin trusts that origin's CA. Only HTTPS is spoken, redirects included.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo::platform {

struct HttpsOptions {
  std::string user_agent;
  std::vector<std::string> headers; // "Name: value"
  std::string extra_ca_file;        // PEM certificates trusted besides the system store
  long connect_timeout_ms = 10000;  // name resolution, TCP and TLS handshake
  long total_timeout_ms = 30000;    // the whole exchange
  std::uint64_t max_response_bytes = 262144;
  long max_redirects = 5;
};

struct HttpsResponse {
  bool ok = false;        // a response arrived and its body was read whole
  bool too_large = false; // the body passed max_response_bytes (ok is false)
  long status = 0;        // HTTP status of the last response; 0 when none came
  std::string body;
  std::string effective_url; // final URL after redirects
  std::string error;         // why ok is false
  int error_code = 0;        // the transport library's code; 0 when the failure is not its own
};

HttpsResponse https_post(const std::string &url, std::string_view body,
                         const HttpsOptions &options);
HttpsResponse https_get(const std::string &url, const HttpsOptions &options);

// One GET whose body is handed over in the chunks the transfer library receives, never held
// whole. Redirects are not followed: a 3xx answer ends with `redirect_url` set (absolute), so the
// caller can check the next host before anything connects to it.
struct HttpsStreamOptions {
  std::string user_agent;
  std::string extra_ca_file;       // PEM certificates trusted besides the system store
  long connect_timeout_ms = 10000; // name resolution, TCP and TLS handshake
  long idle_timeout_ms = 30000;    // no byte at all for this long ends the transfer as a time-out
  // More body bytes than this (declared or received) stop the transfer before they reach
  // on_data; 0 sets no limit.
  std::uint64_t max_body_bytes = 0;
};

struct HttpsStreamHooks {
  // Called once, before the first body byte (or at the end for an empty body), for a final
  // (non-redirect) answer: status and declared length (-1 when absent). False aborts.
  std::function<bool(long status, long long content_length)> on_response;
  // Each received chunk; false aborts.
  std::function<bool(const char *data, std::size_t size)> on_data;
};

struct HttpsStreamResult {
  bool ok = false;        // the answer arrived whole (a redirect answer counts)
  bool aborted = false;   // a hook said stop
  bool too_large = false; // the body passed max_body_bytes
  bool timed_out = false;
  long status = 0;
  std::string redirect_url; // set for a 3xx answer that names where to go
  std::string error;
  int error_code = 0;
};

HttpsStreamResult https_get_stream(const std::string &url, const HttpsStreamOptions &options,
                                   const HttpsStreamHooks &hooks);

struct UrlParts {
  bool ok = false;
  std::string scheme;     // lower case
  std::string host;       // as written, without port
  std::uint16_t port = 0; // 0 when the URL names none
  std::string path;       // "" when the URL has none
  std::string query;      // without the "?"
};

// Splits an absolute URL ("scheme://host[:port]/path?query"); ok is false when it cannot.
UrlParts split_url(const std::string &url);

} // namespace pelmo::platform
