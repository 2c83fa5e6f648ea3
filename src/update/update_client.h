#pragma once

// The update check: a compact JSON request posted over HTTPS to the update origins in order; the
// answer must be a signed manifest. Only transport failures move on to the next origin.

#include <cstdint>
#include <string>
#include <vector>

#include "update/update_build_settings.h"
#include "update/update_manifest.h"
#include "update/update_records.h"

namespace pelmo {

// How a check reaches and trusts the update service. The defaults are the build settings; tests
// point the client at a loopback server, its CA and their own signing key.
struct UpdateTransportOptions {
  std::vector<std::string> allowed_download_hosts; // empty: the built-in list
  UpdateManifestTrust trust = builtin_manifest_trust();
  std::string extra_ca_file = update_extra_ca_file(); // PEM trust anchor added to the system's
  long connect_timeout_ms = 10000;
  long total_timeout_ms = 30000;
};

struct UpdateApiOrigin {
  bool ok = false;
  bool secure = true;
  std::uint16_t port = 443;
  std::string host;
  std::string base_path;
  std::string error;
};

struct UpdatePostResult {
  bool ok = false; // a response arrived and was read
  std::uint32_t status = 0;
  std::string response;
  std::string error;
  std::uint32_t transport_error_code = 0; // the HTTP library's code; 0 for our own refusals
  std::string effective_url;
};

class UpdateClient {
public:
  explicit UpdateClient(std::string base_url = {}, UpdateTransportOptions transport = {});

  void set_base_url(const std::string &url);
  // Primary first, then fallbacks.
  void set_origins(std::vector<std::string> origins);

  const std::string &base_url() const { return base_url_; }
  const std::vector<std::string> &origins() const { return origins_; }

  // Never throws: every failure is a result with ok false and an error text.
  UpdateCheckResult check(const UpdateCheckRequest &request) const;

private:
  UpdateCheckResult check_unguarded(const UpdateCheckRequest &request) const;

  std::string base_url_;
  std::vector<std::string> origins_;
  UpdateTransportOptions transport_;
};

std::vector<std::string> update_api_origins();
std::vector<std::string> normalize_update_origins(const std::vector<std::string> &origins);

UpdatePostResult post_update_json(const std::string &origin, const std::string &request_path,
                                  const std::string &body,
                                  const UpdateTransportOptions &transport = {});

UpdateApiOrigin parse_update_api_origin(const std::string &origin);
std::string join_url_path(const std::string &base_path, const std::string &request_path);

// The compact request body, keys in byte order; throws nlohmann::json::type_error for text that
// is not UTF-8.
std::string update_request_body(const UpdateCheckRequest &request, const std::string &nonce);

} // namespace pelmo
