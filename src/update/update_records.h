#pragma once

// The records that cross the update client: the input of a check, its outcome, and the state the
// rest of the program reads.

#include <cstdint>
#include <string>

#include "update/update_decision.h"

namespace pelmo {

struct UpdateCheckRequest {
  std::string current_version;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string build_id;
};

// Fields from update_available to arch hold a verified manifest's payload; act on them only when
// ok is true.
struct UpdateCheckResult {
  bool transport_ok = false;
  bool manifest_verified = false;
  bool ok = false;
  std::int32_t http_status = 0;
  bool update_available = false;
  bool mandatory = false;
  std::uint64_t size_bytes = 0;
  std::string latest_version;
  std::string latest_build_id;
  std::string minimum_supported_version;
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::string release_notes;
  std::string published_at;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string error;
  std::string origin;
};

enum class UpdateStatus : std::int32_t {
  no_update = 0,
  optional_available = 1,
  mandatory_required = 2,
  check_unavailable = 3,
};

struct UpdateStatusSnapshot {
  bool rip_allowed = true; // false exactly when status is mandatory_required
  UpdateStatus status = UpdateStatus::no_update;
  UpdateCheckResult result;
  UpdateDecision decision;
  std::string message;
};

} // namespace pelmo
