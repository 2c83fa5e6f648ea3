/*
 * Checks that an update download URL is non-empty, valid UTF-8 and parses as HTTPS with a host,
 * and can also check that host against an allowlist. All three public functions go through
 * split_https_url first, so trimming, parsing and the scheme rule are the same everywhere; each
 * failure goes to set_error with the caller's field name in the text.
 */
#include "update/update_download_url.h"

#include <set>

#include "foundation/checks.h"
#include "foundation/text.h"
#include "platform/http_client.h"
#include "update/update_build_settings.h"

namespace pelmo {

namespace {

bool split_https_url(const std::string &url, const std::string &field_name,
                     platform::UrlParts &parts, std::string *error) {
  const std::string trimmed = trim(url);
  // The URL is trimmed before any check, so a value of only spaces is rejected here like an empty
  // one.
  if (trimmed.empty() || !is_valid_utf8(trimmed)) {
    return set_error(error, "Invalid URL encoding: " + field_name);
  }
  parts = platform::split_url(trimmed);
  if (!parts.ok) {
    return set_error(error, "Cannot parse URL: " + field_name);
  }
  if (ascii_lower(parts.scheme) != "https" || parts.host.empty()) {
    return set_error(error, "URL must use HTTPS: " + field_name);
  }
  return true;
}

} // namespace

bool validate_update_download_url(const std::string &url, const std::string &field_name,
                                  std::string *error) {
  platform::UrlParts parts;
  return split_https_url(url, field_name, parts, error);
}

bool extract_update_url_host(const std::string &url, std::string &host,
                             const std::string &field_name, std::string *error) {
  host.clear();
  platform::UrlParts parts;
  if (!split_https_url(url, field_name, parts, error)) {
    return false;
  }
  // The host is lower-cased so that it can be compared with the allowlist, whose entries are
  // lower-cased too.
  host = ascii_lower(parts.host);
  return !host.empty();
}

bool check_update_download_url_host(const std::string &url,
                                    const std::vector<std::string> &allowed_hosts,
                                    std::string *error) {
  std::string host;
  if (!extract_update_url_host(url, host, "download_url", error)) {
    return false;
  }
  // Caller entries are trimmed and lower-cased. Built-in entries are only lower-cased. Matching is
  // exact, with no subdomain rule: "host.test" does not admit "cdn.host.test".
  std::set<std::string> allowed;
  for (const std::string &entry : allowed_hosts) {
    std::string name = ascii_lower(trim(entry));
    if (!name.empty()) {
      allowed.insert(std::move(name));
    }
  }
  if (allowed.empty()) {
    for (const std::string &entry : update_download_host_allowlist()) {
      allowed.insert(ascii_lower(entry));
    }
  }
  if (allowed.count(host) == 0) {
    return set_error(error, "Update download host is not allowed: " + host);
  }
  return true;
}

} // namespace pelmo
