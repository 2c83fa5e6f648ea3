/*
 * Posts the update-check request to each update origin in turn and returns the first outcome that
 * is not a transport failure. check_unguarded builds one nonce and one JSON body, then calls
 * post_update_json for every origin. post_update_json parses the origin with
 * parse_update_api_origin, rebuilds an HTTPS URL with join_url_path and posts it with size and
 * time limits. A response that arrives must pass verify_signed_update_manifest before its HTTP
 * status counts. A verification failure or a non-2xx status ends the loop without trying
 * fallbacks.
 */
#include "update/update_client.h"

#include <nlohmann/json.hpp>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "platform/http_client.h"
#include "update/update_build_settings.h"
#include "update/update_client_utils.h"
#include "update/update_trace.h"

namespace pelmo {

namespace {

constexpr const char *kCheckPath = "/v1/update/check";
// 16384 bytes (16 KiB): a larger body is refused before any connection is made.
constexpr std::size_t kMaxRequestBytes = 16384;
// 262144 bytes (256 KiB); when the HTTPS layer reports the answer as too_large, the post fails
// with its own message.
constexpr std::uint64_t kMaxResponseBytes = 262144;

// Trace stage names: index 0 is the primary origin, and every later index is a fallback.
std::string fail_stage(std::size_t index) {
  return index == 0 ? "update_check_primary_fail" : "update_check_fallback_fail";
}

std::string ok_stage(std::size_t index) {
  return index == 0 ? "update_check_primary_ok" : "update_check_fallback_ok";
}

// A manifest that came with a failing status offers nothing.
void clear_manifest_payload(UpdateCheckResult &result) {
  // Starting from a default-constructed result drops every other field; only the fields copied
  // below survive, and ok stays false.
  UpdateCheckResult cleared;
  cleared.transport_ok = result.transport_ok;
  cleared.manifest_verified = result.manifest_verified;
  cleared.http_status = result.http_status;
  cleared.error = std::move(result.error);
  cleared.origin = std::move(result.origin);
  result = std::move(cleared);
}

} // namespace

// Trims each entry, drops blank ones and keeps the first of exact, case-sensitive duplicates in
// the original order; e.g. {" a ", "", "a", "b"} gives {"a", "b"}.
std::vector<std::string> normalize_update_origins(const std::vector<std::string> &origins) {
  std::vector<std::string> kept;
  for (const std::string &entry : origins) {
    std::string origin = trim(entry);
    if (origin.empty()) {
      continue;
    }
    bool seen = false;
    for (const std::string &earlier : kept) {
      seen = seen || earlier == origin;
    }
    if (!seen) {
      kept.push_back(std::move(origin));
    }
  }
  return kept;
}

// Never returns an empty list. When every configured entry is blank, the raw built-in default is
// pushed, and parse_update_api_origin later resolves or rejects it.
std::vector<std::string> update_api_origins() {
  std::vector<std::string> origins = normalize_update_origins(configured_update_origins());
  if (origins.empty()) {
    origins.push_back(builtin_default_update_origin());
  }
  return origins;
}

// update_api_origins() is never empty, so a blank base_url keeps the configured list with
// base_url_ as its first entry; a non-blank one replaces the list through set_base_url.
UpdateClient::UpdateClient(std::string base_url, UpdateTransportOptions transport)
    : base_url_(std::move(base_url)), origins_(update_api_origins()),
      transport_(std::move(transport)) {
  if (!trim(base_url_).empty()) {
    set_base_url(base_url_);
  } else if (origins_.empty()) {
    base_url_ = builtin_default_update_origin();
    origins_.push_back(base_url_);
  } else {
    base_url_ = origins_.front();
  }
}

// Makes the trimmed URL the only origin, so no fallback is tried; a blank URL selects the built-in
// default.
void UpdateClient::set_base_url(const std::string &url) {
  std::string trimmed = trim(url);
  if (trimmed.empty()) {
    trimmed = builtin_default_update_origin();
  }
  base_url_ = trimmed;
  origins_ = {trimmed};
}

// Stored as given. check_unguarded trims, deduplicates and drops blanks at check time, and an
// empty list there means the configured origins.
void UpdateClient::set_origins(std::vector<std::string> origins) {
  origins_ = std::move(origins);
  base_url_ = origins_.empty() ? std::string() : trim(origins_.front());
}

// Joins with exactly one slash between the parts, and an empty side counts as "/": "/api/" +
// "/v1/update/check" gives "/api/v1/update/check", and "/api" + "v1" gives "/api/v1".
std::string join_url_path(const std::string &base_path, const std::string &request_path) {
  const std::string base = base_path.empty() ? "/" : base_path;
  const std::string path = request_path.empty() ? "/" : request_path;
  const bool base_slash = base.back() == '/';
  const bool path_slash = path.front() == '/';
  if (base_slash && path_slash) {
    return base.substr(0, base.size() - 1) + path;
  }
  if (!base_slash && !path_slash) {
    return base + "/" + path;
  }
  return base + path;
}

// A blank origin falls back to the built-in default. Host and base path are filled before the
// scheme check, so a non-HTTPS result carries them with secure false. Only HTTPS with a non-empty
// host sets ok.
UpdateApiOrigin parse_update_api_origin(const std::string &origin) {
  UpdateApiOrigin parsed;
  std::string text = trim(origin);
  if (text.empty()) {
    text = builtin_default_update_origin();
  }
  if (text.empty() || !is_valid_utf8(text)) {
    parsed.error = "Invalid API URL encoding";
    return parsed;
  }
  const platform::UrlParts parts = platform::split_url(text);
  if (!parts.ok) {
    parsed.error = "Cannot parse API URL";
    return parsed;
  }
  if (parts.host.empty()) {
    parsed.error = "API URL host is empty";
    return parsed;
  }
  parsed.host = parts.host;
  parsed.base_path = parts.path.empty() ? "/" : parts.path;
  if (ascii_lower(parts.scheme) != "https") {
    parsed.secure = false;
    parsed.error = "Update API URL must use HTTPS";
    return parsed;
  }
  parsed.port = parts.port == 0 ? 443 : parts.port;
  parsed.ok = true;
  return parsed;
}

// ok means an HTTPS response was read, whatever its status, and the caller judges the status. The
// size and origin refusals here leave status and transport_error_code at 0.
UpdatePostResult post_update_json(const std::string &origin, const std::string &request_path,
                                  const std::string &body,
                                  const UpdateTransportOptions &transport) {
  UpdatePostResult out;
  if (body.size() > kMaxRequestBytes) {
    out.error = "Update request payload exceeds maximum allowed size";
    return out;
  }
  const UpdateApiOrigin parsed = parse_update_api_origin(origin);
  if (!parsed.ok) {
    out.error = parsed.error;
    return out;
  }
  // The URL is rebuilt from the parsed host, an explicit port (443 when the origin named none) and
  // the joined path, so the scheme is always https.
  const std::string url = "https://" + parsed.host + ":" + std::to_string(parsed.port) +
                          join_url_path(parsed.base_path, request_path);
  platform::HttpsOptions options;
  options.user_agent = "pelmo_rip_update/1.0";
  options.headers = {"Content-Type: application/json", "Accept: application/json"};
  options.extra_ca_file = transport.extra_ca_file;
  options.connect_timeout_ms = transport.connect_timeout_ms;
  options.total_timeout_ms = transport.total_timeout_ms;
  options.max_response_bytes = kMaxResponseBytes;
  const platform::HttpsResponse response = platform::https_post(url, body, options);
  // A non-positive library status is reported as 0.
  out.status = response.status > 0 ? static_cast<std::uint32_t>(response.status) : 0;
  out.effective_url = response.effective_url;
  // Checked before ok, so an oversized answer reports this message whatever ok says.
  if (response.too_large) {
    out.error = "Update response exceeds maximum allowed size";
    return out;
  }
  if (!response.ok) {
    out.error = response.error;
    out.transport_error_code = static_cast<std::uint32_t>(response.error_code);
    return out;
  }
  out.response = response.body;
  out.ok = true;
  return out;
}

// The object is a nlohmann::json object, whose keys sort in byte order, so dump() emits sorted
// keys with no spaces. build_id is left out when empty.
std::string update_request_body(const UpdateCheckRequest &request, const std::string &nonce) {
  nlohmann::json body = nlohmann::json::object();
  body["arch"] = request.arch;
  if (!request.build_id.empty()) {
    body["build_id"] = request.build_id;
  }
  body["channel"] = request.channel;
  body["client_nonce"] = nonce;
  body["current_version"] = request.current_version;
  body["platform"] = request.platform;
  return body.dump();
}

// nlohmann exceptions, such as the UTF-8 type_error from update_request_body, derive from
// std::exception and land in the first handler.
UpdateCheckResult UpdateClient::check(const UpdateCheckRequest &request) const {
  // Neither program may be stopped by a check: whatever escapes is a failed result.
  try {
    return check_unguarded(request);
  } catch (const std::exception &e) {
    UpdateCheckResult failed;
    failed.error = std::string("Update check failed: ") + e.what();
    return failed;
  } catch (...) {
    UpdateCheckResult failed;
    failed.error = "Update check failed: unknown error";
    return failed;
  }
}

UpdateCheckResult UpdateClient::check_unguarded(const UpdateCheckRequest &request) const {
  UpdateCheckResult result;
  // One nonce serves every origin tried in this check, and the body built from it is reused for
  // each post.
  const std::string nonce = generate_client_nonce();
  if (nonce.empty()) {
    result.error = "Cannot generate update client nonce";
    return result;
  }
  // An empty origins_ means the configured list; otherwise origins_ is cleaned here. The result is
  // therefore empty only when every origin given to set_origins was blank.
  const std::vector<std::string> origins =
      origins_.empty() ? update_api_origins() : normalize_update_origins(origins_);
  append_update_trace_event("update_check_start", {{"current_version", request.current_version},
                                                   {"build_id", request.build_id},
                                                   {"channel", request.channel},
                                                   {"platform", request.platform},
                                                   {"arch", request.arch}});
  if (origins.empty()) {
    result.error = "transport failed";
    return result;
  }
  const std::string body = update_request_body(request, nonce);
  for (std::size_t i = 0; i < origins.size(); ++i) {
    const std::string &origin = origins[i];
    const UpdatePostResult post = post_update_json(origin, kCheckPath, body, transport_);
    // Status and origin are overwritten on every pass, so after all origins fail the result
    // describes the last one tried.
    result.http_status = static_cast<std::int32_t>(post.status);
    result.origin = origin;
    // Only transport failures fall through to the next origin; the last failure's text is what
    // remains in result.error.
    if (!post.ok) {
      const std::string failure = post.error.empty() ? "transport failed" : post.error;
      append_update_trace_event(
          fail_stage(i), {{"origin", origin},
                          {"error", failure},
                          {"winhttp_error_code", std::to_string(post.transport_error_code)}});
      Logger::instance().log(LogLevel::Warn, "Update check transport failed on origin ", origin,
                             ": ", failure);
      result.transport_ok = false;
      result.manifest_verified = false;
      result.ok = false;
      result.error = failure;
      continue;
    }
    result.transport_ok = true;
    UpdateManifestExpectations expectations;
    expectations.endpoint = kCheckPath;
    expectations.client_nonce = nonce;
    expectations.max_age_seconds = 600;
    expectations.max_future_skew_seconds = 300;
    expectations.allowed_download_hosts = transport_.allowed_download_hosts;
    expectations.trust = transport_.trust;
    std::string verify_error;
    // Verification runs before the status check, so even an error status must bring a valid signed
    // manifest. The expectations carry the endpoint, this check's nonce, a 600 s age limit and a
    // 300 s future-skew limit.
    result.manifest_verified =
        verify_signed_update_manifest(post.response, expectations, result, &verify_error);
    if (!result.manifest_verified) {
      result.ok = false;
      result.error = verify_error.empty() ? "response parse failed" : verify_error;
      append_update_trace_event(fail_stage(i), {{"origin", origin},
                                                {"error", result.error},
                                                {"http_status", std::to_string(post.status)},
                                                {"reason", "parse_error"}});
      return result;
    }
    // A verified manifest with a non-2xx status is stripped of its payload. An error text already
    // in the result is kept; otherwise the error becomes e.g. "HTTP 503".
    if (post.status < 200 || post.status > 299) {
      result.ok = false;
      clear_manifest_payload(result);
      if (result.error.empty()) {
        result.error = "HTTP " + std::to_string(post.status);
      }
      append_update_trace_event(fail_stage(i), {{"origin", origin},
                                                {"http_status", std::to_string(post.status)},
                                                {"error", result.error},
                                                {"reason", "http_status"}});
      return result;
    }
    result.ok = true;
    // Clearing drops any text left by earlier origins that failed in transport.
    result.error.clear();
    append_update_trace_event(ok_stage(i),
                              {{"origin", origin},
                               {"latest_version", result.latest_version},
                               {"latest_build_id", result.latest_build_id},
                               {"effective_url", strip_url_query(post.effective_url)}});
    if (i > 0) {
      Logger::instance().log(LogLevel::Info, "Update check fallback origin succeeded: ", origin);
    }
    return result;
  }
  // Reached only when every origin failed in transport.
  return result;
}

} // namespace pelmo
