#pragma once

// The signed update manifest: the trust boundary of the update client. Nothing of a manifest
// reaches an UpdateCheckResult unless shape, signature parameters, issuer, endpoint, nonce, age,
// signature and download data all check out.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "update/update_build_settings.h"
#include "update/update_records.h"

namespace pelmo {

// Whom a manifest must come from. The built-in values are build settings.
struct UpdateManifestTrust {
  std::string issuer;
  std::string key_id;
  std::string public_key; // Base64 of a DER SubjectPublicKeyInfo (RSA)
};
UpdateManifestTrust builtin_manifest_trust();

struct UpdateManifestExpectations {
  std::string endpoint;
  std::string client_nonce;
  std::int32_t max_age_seconds = 600;
  std::int32_t max_future_skew_seconds = 300;
  std::vector<std::string> allowed_download_hosts; // empty: the built-in list
  UpdateManifestTrust trust = builtin_manifest_trust();
  std::int64_t now_seconds = 0; // 0: the system clock
};

struct UpdateManifestPayload {
  std::int32_t version = 0;
  std::string endpoint;
  std::string client_nonce;
  std::string issuer;
  std::string issued_at;
  bool update_available = false;
  bool mandatory = false;
  std::string latest_version;
  std::string latest_build_id;
  bool latest_build_id_null = false;
  std::string minimum_supported_version;
  std::string download_url;
  std::string fallback_download_url;
  bool fallback_download_url_null = false;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string release_notes;
  bool release_notes_null = false;
  std::string published_at;
  std::string channel;
  std::string platform;
  std::string arch;
};

struct UpdateManifestSignature {
  std::string value;
  std::string algorithm;
  std::string key_id;
  std::string canonicalization;
};

bool verify_signed_update_manifest(const std::string &response,
                                   const UpdateManifestExpectations &expectations,
                                   UpdateCheckResult &result, std::string *error = nullptr);

bool read_manifest_payload(const nlohmann::json &payload, UpdateManifestPayload &out,
                           std::string *error = nullptr);
bool read_manifest_signature(const nlohmann::json &root, UpdateManifestSignature &out,
                             std::string *error = nullptr);

bool read_string_field(const nlohmann::json &object, const std::string &key, std::string &out,
                       std::string *error = nullptr);
bool read_nullable_string_field(const nlohmann::json &object, const std::string &key,
                                std::string &out, bool &is_null, std::string *error = nullptr);
bool read_bool_field(const nlohmann::json &object, const std::string &key, bool &out,
                     std::string *error = nullptr);
bool read_int_field(const nlohmann::json &object, const std::string &key, std::int32_t &out,
                    std::string *error = nullptr);
bool read_non_negative_int_field(const nlohmann::json &object, const std::string &key,
                                 std::uint64_t &out, std::string *error = nullptr);
bool check_field_length(const std::string &text, std::size_t maximum, const std::string &field_name,
                        std::string *error = nullptr);

// The text the signer signs: nineteen "key=value" lines joined by line feeds.
std::string canonical_manifest_text(const UpdateManifestPayload &payload);

// RSASSA-PKCS1-v1_5 with SHA-256 over the text, checked with the given key (Base64 SPKI).
bool verify_rsa_sha256_signature(const std::string &text, const std::string &signature_value,
                                 std::string *error = nullptr,
                                 const std::string &public_key = update_manifest_public_key());

bool is_utc_timestamp_text(const std::string &text);

} // namespace pelmo
