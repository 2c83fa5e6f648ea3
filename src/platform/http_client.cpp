/*
 * Makes HTTPS requests through libcurl with OpenSSL. perform() backs https_get and https_post and
 * collects the whole body in memory under a size cap, while https_get_stream hands each chunk to
 * caller hooks and reports a redirect address instead of following it. Both allow only https,
 * verify the peer and host name, bypass proxies for loopback, and can add one extra trust anchor
 * file to the store through an SSL context callback. The callbacks share a per-call transfer
 * struct recording why a transfer stopped, which is turned into the result's flags and message
 * after curl_easy_perform returns. split_url parses an address with curl's URL API.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace pelmo::platform {

namespace {

// curl_global_init must run before any handle and is not thread-safe; call_once runs it exactly
// once, even when first calls arrive together.
void global_init_once() {
  static std::once_flag flag;
  std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
struct UrlFree {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

// Lives on perform()'s stack for the whole curl_easy_perform call, which is as long as the
// callbacks can reach it through their user pointers.
struct Transfer {
  std::string body;
  std::uint64_t limit = 0;
  bool too_large = false;
  const std::string *extra_ca_file = nullptr;
  bool extra_ca_failed = false;
};

// Returning anything other than the bytes offered makes curl stop with a write error; too_large
// lets perform() report the size instead. With a limit of 1000, 900 bytes held and a 200-byte
// chunk, 1100 > 1000 stops the transfer.
std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user) {
  auto *transfer = static_cast<Transfer *>(user);
  const std::size_t bytes = size * count;
  // Enforced while receiving, so an endless answer costs at most the cap in memory.
  if (transfer->body.size() + bytes > transfer->limit) {
    transfer->too_large = true;
    return 0;
  }
  try {
    transfer->body.append(data, bytes);
  } catch (...) {
    return 0; // nothing may unwind through the library
  }
  return bytes;
}

// Adds the caller's trust anchor to the store curl has already filled from the system.
CURLcode on_ssl_context(CURL *, void *ssl_context, void *user) {
  auto *transfer = static_cast<Transfer *>(user);
  X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(ssl_context));
  // A failure here makes curl end the handshake with the returned code; extra_ca_failed lets
  // perform() name the file in its message instead of using curl's text.
  if (store == nullptr || X509_STORE_load_file(store, transfer->extra_ca_file->c_str()) != 1) {
    transfer->extra_ca_failed = true;
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// A null post_body means GET. Every early return leaves ok false and the body empty.
HttpsResponse perform(const std::string &url, const std::string_view *post_body,
                      const HttpsOptions &options) {
  HttpsResponse response;
  global_init_once();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) {
    response.error = "curl_easy_init failed";
    return response;
  }
  CURL *handle = easy.get();
  Transfer transfer;
  transfer.limit = options.max_response_bytes;
  transfer.extra_ca_file = &options.extra_ca_file;
  // curl writes its error text here; zeroing it first means an empty first byte shows that curl
  // wrote none.
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const std::string &header : options.headers) {
    // curl_slist_append returns the list head, or null while leaving the old list whole. Release
    // then reset moves ownership to that head without freeing any node, and on failure headers
    // still frees the old list.
    curl_slist *grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) {
      response.error = "curl_slist_append failed";
      return response;
    }
    static_cast<void>(headers.release());
    headers.reset(grown);
  }

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The first request and every redirect are limited to https, so a redirect to http fails.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // Keeps libcurl from using signals for time-outs, so name lookups are bounded without raising
  // SIGALRM in a process with threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
  // Rejects an answer whose declared length is over the cap before its body arrives; on_body
  // enforces the cap on bodies without a length.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options.max_response_bytes));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  if (!options.user_agent.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (headers) {
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  }
  if (!options.extra_ca_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &transfer);
  }
  if (post_body != nullptr) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The explicit size allows an empty body. curl does not copy POSTFIELDS, so the caller's body
    // must stay valid until curl_easy_perform returns.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(post_body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post_body->data());
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  // Status and final address are read even on failure, so the caller can see how far the request
  // got.
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    response.status = status;
  }
  char *effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    response.effective_url = effective;
  }
  // Checked before the error code, because a stop from on_body comes back as a plain write error.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    response.too_large = true;
    response.error = "response exceeds maximum allowed size";
    return response;
  }
  if (code != CURLE_OK) {
    response.error_code = static_cast<int>(code);
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (transfer.extra_ca_failed) {
      detail = "cannot load trust anchor file '" + options.extra_ca_file + "'";
    }
    response.error =
        "curl_easy_perform failed (code=" + std::to_string(static_cast<int>(code)) + "): " + detail;
    return response;
  }
  // The body is handed over only on success.
  response.body = std::move(transfer.body);
  response.ok = true;
  return response;
}

// Returns empty when the part is absent or cannot be read; curl's copy is freed with curl_free
// after being copied.
std::string url_part(CURLU *url, CURLUPart part, unsigned flags = 0) {
  char *value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return {};
  }
  std::string out(value);
  curl_free(value);
  return out;
}

} // namespace

HttpsResponse https_post(const std::string &url, std::string_view body,
                         const HttpsOptions &options) {
  return perform(url, &body, options);
}

HttpsResponse https_get(const std::string &url, const HttpsOptions &options) {
  return perform(url, nullptr, options);
}

namespace {

// handle lets the callbacks query the response; response_seen makes announce_response run once per
// transfer.
struct StreamTransfer {
  CURL *handle = nullptr;
  const HttpsStreamHooks *hooks = nullptr;
  const std::string *extra_ca_file = nullptr;
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  bool extra_ca_failed = false;
  bool response_seen = false;
  bool redirect = false;
  bool aborted = false;
  bool too_large = false;
};

// A 3xx with a redirect address is marked and its hooks are skipped. Otherwise on_response gets
// the status and the declared length (-1 when unknown) and may stop the transfer, and a declared
// length over a nonzero limit stops it before any body arrives. Returns false to stop.
bool announce_response(StreamTransfer &transfer) {
  transfer.response_seen = true;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  char *redirect = nullptr;
  if (status >= 300 && status < 400 &&
      curl_easy_getinfo(transfer.handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
      redirect != nullptr) {
    transfer.redirect = true; // its body is skipped
    return true;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (transfer.hooks->on_response &&
      !transfer.hooks->on_response(status, static_cast<long long>(length))) {
    transfer.aborted = true;
    return false;
  }
  // A limit of 0 means no cap, here and in on_stream_body.
  if (transfer.limit != 0 && length > 0 && static_cast<std::uint64_t>(length) > transfer.limit) {
    transfer.too_large = true;
    return false;
  }
  return true;
}

std::size_t on_stream_body(char *data, std::size_t size, std::size_t count, void *user) {
  auto *transfer = static_cast<StreamTransfer *>(user);
  const std::size_t bytes = size * count;
  try {
    if (!transfer->response_seen && !announce_response(*transfer)) {
      return 0;
    }
    if (transfer->redirect) {
      return bytes;
    }
    // Counted here, so a body without a declared length stops at the limit as well.
    if (transfer->limit != 0 && bytes > transfer->limit - transfer->received) {
      transfer->too_large = true;
      return 0;
    }
    transfer->received += bytes;
    // Returning 0 makes curl stop with a write error; aborted tells the caller that its hook asked
    // for the stop.
    if (transfer->hooks->on_data && !transfer->hooks->on_data(data, bytes)) {
      transfer->aborted = true;
      return 0;
    }
  } catch (...) {
    transfer->aborted = true;
    return 0; // nothing may unwind through the library
  }
  return bytes;
}

// The same trust anchor loading as on_ssl_context, reporting into the stream's state.
CURLcode on_stream_ssl_context(CURL *, void *ssl_context, void *user) {
  auto *transfer = static_cast<StreamTransfer *>(user);
  X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(ssl_context));
  if (store == nullptr || X509_STORE_load_file(store, transfer->extra_ca_file->c_str()) != 1) {
    transfer->extra_ca_failed = true;
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

} // namespace

HttpsStreamResult https_get_stream(const std::string &url, const HttpsStreamOptions &options,
                                   const HttpsStreamHooks &hooks) {
  HttpsStreamResult result;
  global_init_once();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) {
    result.error = "curl_easy_init failed";
    return result;
  }
  CURL *handle = easy.get();
  StreamTransfer transfer;
  transfer.handle = handle;
  transfer.hooks = &hooks;
  transfer.extra_ca_file = &options.extra_ca_file;
  transfer.limit = options.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are not followed; the address is returned in redirect_url for the caller to decide
  // on.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  // A transfer that moves less than one byte per second for the idle time is a time-out.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The idle time is rounded up to whole seconds with a minimum of 1: 2500 ms gives 3 s and 0 ms
  // gives 1 s.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, (options.idle_timeout_ms + 999) / 1000));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_stream_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  if (!options.user_agent.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (!options.extra_ca_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_stream_ssl_context);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &transfer);
  }
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    result.status = status;
  }
  // A status of 0 means no answer arrived, so there is nothing to announce.
  if (code == CURLE_OK && !transfer.response_seen && status != 0) {
    try {
      announce_response(transfer); // an empty body still gets its answer looked at
    } catch (...) {
      transfer.aborted = true;
    }
  }
  if (transfer.redirect) {
    char *redirect = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
        redirect != nullptr) {
      result.redirect_url = redirect;
    }
  }
  // Aborted is checked before too_large, and both before the curl code, because each stop from a
  // callback also makes curl return a write error.
  if (transfer.aborted) {
    result.aborted = true;
    result.error = "transfer stopped";
    return result;
  }
  if (transfer.too_large) {
    result.too_large = true;
    result.error = "response body exceeds " + std::to_string(options.max_body_bytes) + " bytes";
    return result;
  }
  if (code != CURLE_OK) {
    result.error_code = static_cast<int>(code);
    // Both an expired connect time and the low-speed limit come back as CURLE_OPERATION_TIMEDOUT.
    result.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (transfer.extra_ca_failed) {
      detail = "cannot load trust anchor file '" + options.extra_ca_file + "'";
    }
    result.error = detail;
    return result;
  }
  result.ok = true;
  return result;
}

// Accepts schemes curl cannot fetch. A string with an embedded NUL is refused, because c_str()
// would cut it short. Any failure returns default parts with ok false.
UrlParts split_url(const std::string &url) {
  UrlParts parts;
  global_init_once();
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle || url.find('\0') != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return parts;
  }
  parts.scheme = url_part(handle.get(), CURLUPART_SCHEME);
  parts.host = url_part(handle.get(), CURLUPART_HOST);
  // Without flags, curl gives a port only when the address spells one out; otherwise the port
  // stays at its default, and a value over 65535 becomes 0.
  const std::string port = url_part(handle.get(), CURLUPART_PORT);
  if (!port.empty()) {
    const unsigned long value = std::stoul(port);
    parts.port = value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
  }
  parts.path = url_part(handle.get(), CURLUPART_PATH);
  parts.query = url_part(handle.get(), CURLUPART_QUERY);
  // ok depends only on a scheme being present, so an address without a host can still be ok.
  parts.ok = !parts.scheme.empty();
  return parts;
}

} // namespace pelmo::platform
