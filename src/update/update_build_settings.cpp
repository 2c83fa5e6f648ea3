/*
 * Exposes the build-time update constants. The origin and download-host values are comma-separated
 * lists cut into pieces, and the default origin is the first raw piece, or empty when there is
 * none.
 */
#include "update/update_build_settings.h"

#include "update/update_decision.h"

namespace pelmo {

namespace {

// Pieces are neither trimmed nor lower-cased here; origins are trimmed later by
// normalize_update_origins.
std::vector<std::string> comma_list(const std::string &text) {
  std::vector<std::string> out;
  for (std::string &piece : split_text(text, ',')) {
    out.push_back(std::move(piece));
  }
  return out;
}

} // namespace

std::vector<std::string> configured_update_origins() { return comma_list(PELMO_UPDATE_ORIGINS); }

std::string builtin_default_update_origin() {
  const std::vector<std::string> origins = configured_update_origins();
  return origins.empty() ? std::string() : origins.front();
}

std::vector<std::string> update_download_host_allowlist() {
  return comma_list(PELMO_UPDATE_DOWNLOAD_HOSTS);
}

std::string expected_manifest_issuer() { return PELMO_UPDATE_ISSUER; }
std::string expected_manifest_key_id() { return PELMO_UPDATE_KEY_ID; }
std::string update_manifest_public_key() { return PELMO_UPDATE_PUBLIC_KEY; }
std::string update_extra_ca_file() { return PELMO_UPDATE_CA_FILE; }

} // namespace pelmo
