/*
 * The types are used in one order: a SourceIdentitySnapshot kept from import and a
 * CurrentSourceState probed now give a SourceValidityResult, and that result gives a
 * SourceReplacementDecision. Every enumerator has an explicit int32 value, so its number does not
 * depend on declaration order.
 */
#pragma once

// Whether a hot-folder source is still the version that was imported: the identity captured at
// import, a probe of the path as it is now, the verdict and the replacement decision.

#include <cstdint>
#include <functional>
#include <string>

namespace pelmo {

enum class SourceKind : std::int32_t { image_file = 0, zip_archive = 1 };

struct SourceIdentitySnapshot {
  // False makes every check not_applicable, whatever the other fields hold.
  bool source_backed = false;
  SourceKind kind = SourceKind::image_file;
  std::string normalized_path;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  std::string content_signature;

  // Known when either the size is nonzero or the time is positive; e.g. size 0 with time 5 still
  // counts as known, size 0 with time 0 does not.
  bool knows_metadata() const { return size_bytes != 0 || last_write_unix_seconds > 0; }
};

struct CurrentSourceState {
  bool exists = false;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  bool signature_ok = false;
  std::string content_signature;
  // Why the signature could not be read; kept apart from error so that a signature failure alone
  // does not mark the probe failed.
  std::string signature_error;
  // Filled only when the probe itself failed; a path that is not found leaves it empty.
  std::string error;
};

enum class SourceValidity : std::int32_t {
  valid = 0,
  not_applicable = 1,
  missing = 2,
  changed = 3,
  unknown = 4
};

struct SourceValidityResult {
  SourceValidity verdict = SourceValidity::not_applicable;
  bool exists = false;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;
  bool signature_ok = false;
  std::string content_signature;
  std::string signature_error;
  // The probe's error text, copied so the result stands on its own.
  std::string probe_error;
  std::string message;
};

enum class SourceReplacementAction : std::int32_t {
  keep = 0,
  source_removed = 1,
  source_replaced = 2,
  invalidated = 3,
  not_applicable = 4
};

struct SourceReplacementDecision {
  SourceReplacementAction action = SourceReplacementAction::not_applicable;
  bool invalidates = false;
  // Set only for the changed verdict.
  bool replaced_in_place = false;
  std::string reason;
};

using SourceValidityCheck = std::function<SourceValidityResult(const SourceIdentitySnapshot &)>;

CurrentSourceState probe_current_source_state(const std::string &path);
SourceValidityResult evaluate_source_validity(const SourceIdentitySnapshot &snapshot,
                                              const CurrentSourceState &state);
SourceValidityResult check_source_validity(const SourceIdentitySnapshot &snapshot);
SourceReplacementDecision decide_source_replacement(const SourceValidityResult &validity);

// The given check, or check_source_validity when it is empty.
SourceValidityResult run_validity_check(const SourceValidityCheck &check,
                                        const SourceIdentitySnapshot &snapshot);

} // namespace pelmo
