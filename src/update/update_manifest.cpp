/*
 * Checks a signed update manifest and copies its payload into an UpdateCheckResult.
 * verify_signed_update_manifest parses the response as a size-bounded JSON object and reads every
 * payload field by type and length cap, plus the signature block. It then requires the fixed
 * algorithm, canonicalization, key id, payload version, issuer, endpoint and client nonce, and an
 * issued_at inside the allowed age and clock-skew window. Next it rebuilds the canonical text from
 * the parsed fields and verifies the RSA-SHA256 signature over it with the trusted public key.
 * Download URLs, hash and size are checked last, and the result is filled only after every check
 * passes.
 */
#include "update/update_manifest.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <ctime>
#include <limits>

#include "foundation/checks.h"
#include "foundation/digest.h"
#include "foundation/hex.h"
#include "platform/signature.h"
#include "update/update_client_utils.h"
#include "update/update_download_url.h"

namespace pelmo {

namespace {

// Largest response accepted for parsing: 262144 bytes, that is 256 KiB.
constexpr std::size_t kMaxManifestBytes = 262144;
// Largest package a manifest may announce: 1073741824 bytes, that is 1 GiB.
constexpr std::uint64_t kMaxPackageBytes = 1073741824;

// Converts a timestamp to seconds since the epoch, read as UTC. The shape check runs first because
// sscanf alone would accept other layouts. Extra text between the seconds and the trailing Z, such
// as a fraction, passes the shape check and is ignored by the scan.
bool parse_utc_seconds(const std::string &text, std::int64_t &seconds) {
  if (!is_utc_timestamp_text(text)) {
    return false;
  }
  std::tm calendar{};
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6) {
    return false;
  }
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  // tm_isdst of 0 together with timegm keeps the conversion in UTC, whatever the local zone is.
  calendar.tm_isdst = 0;
  const std::time_t value = timegm(&calendar);
  if (value == static_cast<std::time_t>(-1)) {
    return false;
  }
  seconds = static_cast<std::int64_t>(value);
  return true;
}

} // namespace

UpdateManifestTrust builtin_manifest_trust() {
  return {expected_manifest_issuer(), expected_manifest_key_id(), update_manifest_public_key()};
}

// Checks shape only: at least 20 characters, separators at fixed offsets and a trailing Z. Digits
// and value ranges are not checked here.
bool is_utc_timestamp_text(const std::string &text) {
  return text.size() >= 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
         text[13] == ':' && text[16] == ':' && text.back() == 'Z';
}

// Each reader leaves out untouched on failure and reports through set_error, with a message naming
// the key.
bool read_string_field(const nlohmann::json &object, const std::string &key, std::string &out,
                       std::string *error) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return set_error(error, "Missing/invalid string field: " + key);
  }
  out = it->get<std::string>();
  return true;
}

// A missing key fails, while an explicit null succeeds with out emptied and is_null set.
// canonical_manifest_text uses that flag to write "-" in place of the value.
bool read_nullable_string_field(const nlohmann::json &object, const std::string &key,
                                std::string &out, bool &is_null, std::string *error) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return set_error(error, "Missing nullable string field: " + key);
  }
  if (it->is_null()) {
    out.clear();
    is_null = true;
    return true;
  }
  if (!it->is_string()) {
    return set_error(error, "Invalid nullable string field: " + key);
  }
  out = it->get<std::string>();
  is_null = false;
  return true;
}

bool read_bool_field(const nlohmann::json &object, const std::string &key, bool &out,
                     std::string *error) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) {
    return set_error(error, "Missing/invalid bool field: " + key);
  }
  out = it->get<bool>();
  return true;
}

// Accepts any JSON integer, signed or unsigned, and stores its low 32 bits as a signed int32.
bool read_int_field(const nlohmann::json &object, const std::string &key, std::int32_t &out,
                    std::string *error) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) {
    return set_error(error, "Missing/invalid integer field: " + key);
  }
  const std::uint64_t bits = it->is_number_unsigned()
                                 ? it->get<std::uint64_t>()
                                 : static_cast<std::uint64_t>(it->get<std::int64_t>());
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
  return true;
}

// Negative integers fail, and unsigned values above the int64 maximum fail under the same message.
// Floats and strings fail as invalid.
bool read_non_negative_int_field(const nlohmann::json &object, const std::string &key,
                                 std::uint64_t &out, std::string *error) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) {
    return set_error(error, "Missing/invalid integer field: " + key);
  }
  if (it->is_number_unsigned()) {
    const std::uint64_t value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return set_error(error, "Negative value in field: " + key);
    }
    out = value;
    return true;
  }
  const std::int64_t value = it->get<std::int64_t>();
  if (value < 0) {
    return set_error(error, "Negative value in field: " + key);
  }
  out = static_cast<std::uint64_t>(value);
  return true;
}

// The limit counts bytes, as std::string::size does.
bool check_field_length(const std::string &text, std::size_t maximum, const std::string &field_name,
                        std::string *error) {
  if (text.size() > maximum) {
    return set_error(error, "Field too long: " + field_name);
  }
  return true;
}

// The && chains stop at the first failure, so error names the first missing or bad field. Every
// field is read before any length is checked, and out is written only when both stages pass.
// Nullable fields that are null are empty and so pass their length checks.
bool read_manifest_payload(const nlohmann::json &payload, UpdateManifestPayload &out,
                           std::string *error) {
  if (!payload.is_object()) {
    return set_error(error, "Missing payload object");
  }
  UpdateManifestPayload p;
  const bool read =
      read_int_field(payload, "version", p.version, error) &&
      read_string_field(payload, "endpoint", p.endpoint, error) &&
      read_string_field(payload, "client_nonce", p.client_nonce, error) &&
      read_string_field(payload, "issuer", p.issuer, error) &&
      read_string_field(payload, "issued_at", p.issued_at, error) &&
      read_bool_field(payload, "update_available", p.update_available, error) &&
      read_bool_field(payload, "mandatory", p.mandatory, error) &&
      read_string_field(payload, "latest_version", p.latest_version, error) &&
      read_nullable_string_field(payload, "latest_build_id", p.latest_build_id,
                                 p.latest_build_id_null, error) &&
      read_string_field(payload, "minimum_supported_version", p.minimum_supported_version, error) &&
      read_string_field(payload, "download_url", p.download_url, error) &&
      read_nullable_string_field(payload, "fallback_download_url", p.fallback_download_url,
                                 p.fallback_download_url_null, error) &&
      read_string_field(payload, "sha256", p.sha256, error) &&
      read_non_negative_int_field(payload, "size_bytes", p.size_bytes, error) &&
      read_nullable_string_field(payload, "release_notes", p.release_notes, p.release_notes_null,
                                 error) &&
      read_string_field(payload, "published_at", p.published_at, error) &&
      read_string_field(payload, "channel", p.channel, error) &&
      read_string_field(payload, "platform", p.platform, error) &&
      read_string_field(payload, "arch", p.arch, error);
  if (!read) {
    return false;
  }
  const bool lengths_ok =
      check_field_length(p.endpoint, 64, "payload.endpoint", error) &&
      check_field_length(p.client_nonce, 128, "payload.client_nonce", error) &&
      check_field_length(p.issuer, 128, "payload.issuer", error) &&
      check_field_length(p.issued_at, 64, "payload.issued_at", error) &&
      check_field_length(p.latest_version, 64, "payload.latest_version", error) &&
      check_field_length(p.latest_build_id, 128, "payload.latest_build_id", error) &&
      check_field_length(p.minimum_supported_version, 64, "payload.minimum_supported_version",
                         error) &&
      check_field_length(p.download_url, 2048, "payload.download_url", error) &&
      check_field_length(p.fallback_download_url, 2048, "payload.fallback_download_url", error) &&
      check_field_length(p.sha256, 64, "payload.sha256", error) &&
      check_field_length(p.release_notes, 65536, "payload.release_notes", error) &&
      check_field_length(p.published_at, 64, "payload.published_at", error) &&
      check_field_length(p.channel, 64, "payload.channel", error) &&
      check_field_length(p.platform, 64, "payload.platform", error) &&
      check_field_length(p.arch, 64, "payload.arch", error);
  if (!lengths_ok) {
    return false;
  }
  out = std::move(p);
  return true;
}

// Reads the signature object's four strings and caps their lengths; the caller compares their
// values with what it expects.
bool read_manifest_signature(const nlohmann::json &root, UpdateManifestSignature &out,
                             std::string *error) {
  const auto it = root.find("signature");
  if (it == root.end() || !it->is_object()) {
    return set_error(error, "Missing signature object");
  }
  UpdateManifestSignature s;
  const bool ok = read_string_field(*it, "value", s.value, error) &&
                  read_string_field(*it, "algorithm", s.algorithm, error) &&
                  read_string_field(*it, "key_id", s.key_id, error) &&
                  read_string_field(*it, "canonicalization", s.canonicalization, error) &&
                  check_field_length(s.value, 8192, "signature.value", error) &&
                  check_field_length(s.algorithm, 32, "signature.algorithm", error) &&
                  check_field_length(s.key_id, 128, "signature.key_id", error) &&
                  check_field_length(s.canonicalization, 128, "signature.canonicalization", error);
  if (!ok) {
    return false;
  }
  out = std::move(s);
  return true;
}

// Rebuilds the text the signature covers: one key=value line per payload field in a fixed order,
// joined by newlines with none after the last. Booleans are written as 1 or 0 and null nullable
// fields as "-". Order and spelling must match what the signer produced, or every genuine manifest
// fails verification. Example: mandatory false gives the line "mandatory=0".
std::string canonical_manifest_text(const UpdateManifestPayload &p) {
  const auto nullable = [](const std::string &text, bool is_null) {
    return is_null ? std::string("-") : text;
  };
  std::string text;
  text += "version=" + std::to_string(p.version) + "\n";
  text += "endpoint=" + p.endpoint + "\n";
  text += "client_nonce=" + p.client_nonce + "\n";
  text += "issuer=" + p.issuer + "\n";
  text += "issued_at=" + p.issued_at + "\n";
  text += std::string("update_available=") + (p.update_available ? "1" : "0") + "\n";
  text += std::string("mandatory=") + (p.mandatory ? "1" : "0") + "\n";
  text += "latest_version=" + p.latest_version + "\n";
  text += "latest_build_id=" + nullable(p.latest_build_id, p.latest_build_id_null) + "\n";
  text += "minimum_supported_version=" + p.minimum_supported_version + "\n";
  text += "download_url=" + p.download_url + "\n";
  text +=
      "fallback_download_url=" + nullable(p.fallback_download_url, p.fallback_download_url_null) +
      "\n";
  text += "sha256=" + p.sha256 + "\n";
  text += "size_bytes=" + std::to_string(p.size_bytes) + "\n";
  text += "release_notes=" + nullable(p.release_notes, p.release_notes_null) + "\n";
  text += "published_at=" + p.published_at + "\n";
  text += "channel=" + p.channel + "\n";
  text += "platform=" + p.platform + "\n";
  text += "arch=" + p.arch;
  return text;
}

// The public key is base64 DER (the error texts name SPKI) and the signature is base64.
// platform::verify_rsa_sha256_digest checks the SHA-256 digest of text, not the text itself. An
// empty decoded signature is refused before the platform call.
bool verify_rsa_sha256_signature(const std::string &text, const std::string &signature_value,
                                 std::string *error, const std::string &public_key) {
  std::vector<std::uint8_t> key_der;
  if (!base64_decode(public_key, key_der, error)) {
    return false;
  }
  std::array<std::uint8_t, 32> digest{};
  if (!sha256_bytes(text, digest, error)) {
    return false;
  }
  std::vector<std::uint8_t> signature;
  if (!base64_decode(signature_value, signature, error)) {
    return false;
  }
  if (signature.empty()) {
    return set_error(error, "Signature is empty");
  }
  // Each platform outcome gets its own message; invalid_signature falls through to the generic
  // failure below.
  switch (platform::verify_rsa_sha256_digest(key_der, digest, signature)) {
  case platform::SignatureCheck::valid:
    return true;
  case platform::SignatureCheck::bad_public_key:
    return set_error(error, "Failed to decode SPKI public key");
  case platform::SignatureCheck::not_rsa_key:
    return set_error(error, "Failed to import public key");
  case platform::SignatureCheck::invalid_signature:
    break;
  }
  return set_error(error, "Signature verification failed");
}

bool verify_signed_update_manifest(const std::string &response,
                                   const UpdateManifestExpectations &expectations,
                                   UpdateCheckResult &result, std::string *error) {
  // Cleared first, so any early return leaves the result marked unverified.
  result.manifest_verified = false;
  // Without an endpoint and a nonce, the matches below would have nothing to tie the manifest to
  // this request, so the call is refused outright.
  if (expectations.endpoint.empty() || expectations.client_nonce.empty()) {
    return set_error(error, "Signed update manifest expectations are incomplete");
  }
  try {
    nlohmann::json root;
    if (!parse_bounded_json_object(response, kMaxManifestBytes, root, error)) {
      return false;
    }
    const auto payload_it = root.find("payload");
    if (payload_it == root.end()) {
      return set_error(error, "Missing payload in signed update manifest");
    }
    UpdateManifestPayload payload;
    if (!read_manifest_payload(*payload_it, payload, error)) {
      return false;
    }
    UpdateManifestSignature signature;
    if (!read_manifest_signature(root, signature, error)) {
      return false;
    }
    // These field checks run before the signature check. Any mismatch rejects the manifest, so
    // their order only decides which error is reported.
    if (signature.algorithm != "RS256") {
      return set_error(error, "Unexpected signature algorithm");
    }
    if (signature.canonicalization != "pelmo-update-manifest-v1") {
      return set_error(error, "Unexpected signature canonicalization");
    }
    if (signature.key_id != expectations.trust.key_id) {
      return set_error(error, "Unexpected signing key id");
    }
    if (payload.version != 1) {
      return set_error(error, "Unsupported signed update manifest version");
    }
    if (payload.issuer != expectations.trust.issuer) {
      return set_error(error, "Signed update manifest issuer mismatch");
    }
    if (payload.endpoint != expectations.endpoint) {
      return set_error(error, "Signed update manifest endpoint mismatch");
    }
    if (payload.client_nonce != expectations.client_nonce) {
      return set_error(error, "Signed update manifest nonce mismatch");
    }
    std::int64_t issued_at = 0;
    if (!parse_utc_seconds(payload.issued_at, issued_at)) {
      return set_error(error, "Invalid issued_at format");
    }
    // A now_seconds of 0 means read the system clock; any other value is used as the current time.
    std::int64_t now = expectations.now_seconds;
    if (now == 0) {
      const std::time_t clock = std::time(nullptr);
      if (clock == static_cast<std::time_t>(-1)) {
        return set_error(error, "Cannot read local system time");
      }
      now = static_cast<std::int64_t>(clock);
    }
    // Window example: with now 1000, max_age 300 and skew 60, issued_at from 700 to 1060 is
    // accepted.
    if (issued_at < now - expectations.max_age_seconds) {
      return set_error(error, "Signed update manifest is stale");
    }
    if (issued_at > now + expectations.max_future_skew_seconds) {
      return set_error(error, "Signed update manifest is outside future clock-skew window");
    }
    // The signature error goes into a local string so that an empty message can be replaced by the
    // generic one.
    std::string signature_error;
    if (!verify_rsa_sha256_signature(canonical_manifest_text(payload), signature.value,
                                     &signature_error, expectations.trust.public_key)) {
      return set_error(error,
                       signature_error.empty() ? "Signature verification failed" : signature_error);
    }
    // A URL is validated whenever an update is offered or a URL is present, so a no-update
    // manifest may carry an empty download_url.
    if (payload.update_available || !payload.download_url.empty()) {
      if (!validate_update_download_url(payload.download_url, "payload.download_url", error) ||
          !check_update_download_url_host(payload.download_url, expectations.allowed_download_hosts,
                                          error)) {
        return false;
      }
    }
    if (!payload.fallback_download_url.empty()) {
      if (!validate_update_download_url(payload.fallback_download_url,
                                        "payload.fallback_download_url", error) ||
          !check_update_download_url_host(payload.fallback_download_url,
                                          expectations.allowed_download_hosts, error)) {
        return false;
      }
    }
    // Hash and size matter only when an update is offered; the size must lie between 1 and
    // kMaxPackageBytes.
    if (payload.update_available) {
      if (!is_sha256_hex(payload.sha256)) {
        return set_error(error, "Invalid sha256");
      }
      if (payload.size_bytes < 1 || payload.size_bytes > kMaxPackageBytes) {
        return set_error(error, "Invalid size_bytes");
      }
    }
    // published_at may be empty; otherwise it needs the same shape as issued_at.
    if (!payload.published_at.empty() && !is_utc_timestamp_text(payload.published_at)) {
      return set_error(error, "Invalid published_at");
    }
    // Reached only after every check, so this function never fills result fields from a rejected
    // manifest.
    result.update_available = payload.update_available;
    result.mandatory = payload.mandatory;
    result.size_bytes = payload.size_bytes;
    result.latest_version = payload.latest_version;
    result.latest_build_id = payload.latest_build_id;
    result.minimum_supported_version = payload.minimum_supported_version;
    result.download_url = payload.download_url;
    result.fallback_download_url = payload.fallback_download_url;
    result.sha256 = payload.sha256;
    result.release_notes = payload.release_notes;
    result.published_at = payload.published_at;
    result.channel = payload.channel;
    result.platform = payload.platform;
    result.arch = payload.arch;
    result.manifest_verified = true;
    return true;
  } catch (const std::exception &e) {
    return set_error(error, e.what());
  }
}

} // namespace pelmo
