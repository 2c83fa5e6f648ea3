/*
 * Decides whether a hot-folder source on disk is still the version captured at import.
 * probe_current_source_state reads the path as it is now (existence, size, last write time,
 * content signature, fingerprint) and puts every failure into text instead of throwing.
 * evaluate_source_validity compares that probe with a SourceIdentitySnapshot and picks one verdict
 * in a fixed order. check_source_validity joins the two, and run_validity_check lets a caller
 * substitute its own check. decide_source_replacement turns a verdict into the action taken on the
 * queued or imported job.
 */
#include "hotfolder/source_validity.h"

#include <limits>
#include <system_error>

#include "foundation/source_identity.h"
#include "hotfolder/hotfolder_state.h"
#include "platform/file_status.h"

namespace pelmo {

// A path that is simply not found gives exists false with no error text, which
// evaluate_source_validity reports as missing; only an empty path or a failed probe fills error,
// which it reports as unknown.
CurrentSourceState probe_current_source_state(const std::string &path) {
  CurrentSourceState state;
  if (path.empty()) {
    state.error = "Source path is empty.";
    return state;
  }
  try {
    const std::string normalized = normalize_source_path(path);
    int error = 0;
    // This status follows links, so the size is the target's; a directory reports size 0.
    const platform::FileStatus followed = platform::file_status(normalized, true, error);
    if (error != 0) {
      // Not found is an expected outcome here, so the error text stays empty.
      if (!platform::is_not_found_error(error)) {
        state.error = std::error_code(error, std::generic_category()).message();
      }
      return state;
    }
    state.exists = true;
    state.size_bytes = followed.is_directory ? 0 : followed.size;
    // The last write time is read from the entry itself, links not followed.
    const platform::FileStatus own = platform::file_status(normalized, false, error);
    // A failure at this point comes after the file was found, so the state keeps exists true but
    // carries an error, and the verdict becomes unknown.
    if (error != 0) {
      state.last_write_unix_seconds = 0;
      state.error = std::error_code(error, std::generic_category()).message();
      return state;
    }
    state.last_write_unix_seconds = own.last_write_unix_seconds;
    std::string signature_error;
    // A signature failure is not a probe failure: the state keeps exists and metadata, clears the
    // signature and records the reason in signature_error, so validity can still rest on metadata
    // unless the snapshot requires a signature.
    state.signature_ok = compute_content_signature(normalized, state.size_bytes,
                                                   state.content_signature, &signature_error);
    if (!state.signature_ok) {
      state.content_signature.clear();
      state.signature_error = signature_error;
    }
    // The fingerprint is built from the normalized path, size, time and signature (empty when
    // unavailable), so it changes when any of them does.
    state.fingerprint = processed_source_key(
        normalized, state.size_bytes, state.last_write_unix_seconds, state.content_signature);
  } catch (const std::exception &e) {
    const std::string text = e.what();
    state.error = text.empty() ? std::string("Unknown filesystem error.") : text;
  } catch (...) {
    state.error = "Unknown filesystem error.";
  }
  return state;
}

// Checks run in order and the first that applies wins: not source-backed, probe error, missing,
// metadata mismatch, signature unavailable or changed, fingerprint mismatch, then valid. Example:
// snapshot size 1000, time 50; probe size 1000, time 60 gives changed before any signature is
// looked at.
SourceValidityResult evaluate_source_validity(const SourceIdentitySnapshot &snapshot,
                                              const CurrentSourceState &state) {
  SourceValidityResult r;
  r.exists = state.exists;
  r.size_bytes = state.size_bytes;
  r.last_write_unix_seconds = state.last_write_unix_seconds;
  r.fingerprint = state.fingerprint;
  r.signature_ok = state.signature_ok;
  r.content_signature = state.content_signature;
  r.signature_error = state.signature_error;
  r.probe_error = state.error;
  // Each verdict returns a copy of r with the probe facts already copied in.
  auto verdict = [&r](SourceValidity v, std::string message) {
    r.verdict = v;
    r.message = std::move(message);
    return r;
  };
  if (!snapshot.source_backed) {
    return verdict(SourceValidity::not_applicable, "Source validity policy is not applicable.");
  }
  if (!state.error.empty()) {
    return verdict(SourceValidity::unknown, "Source probe failed: " + state.error);
  }
  if (!state.exists) {
    return verdict(SourceValidity::missing, "Source path does not exist.");
  }
  // Metadata is compared only when the snapshot knows it, so a snapshot with size 0 and no
  // positive time goes straight on to the signature.
  if (snapshot.knows_metadata() &&
      (state.size_bytes != snapshot.size_bytes ||
       state.last_write_unix_seconds != snapshot.last_write_unix_seconds)) {
    return verdict(SourceValidity::changed, "Source metadata changed (size or last_write_time).");
  }
  // An empty snapshot signature means none is required; only a required one turns an unreadable
  // signature into unknown.
  if (!snapshot.content_signature.empty()) {
    if (!state.signature_ok) {
      std::string message = "Required content signature unavailable.";
      if (!state.signature_error.empty()) {
        message += " " + state.signature_error;
      }
      return verdict(SourceValidity::unknown, message);
    }
    if (state.content_signature != snapshot.content_signature) {
      return verdict(SourceValidity::changed, "Source content signature changed.");
    }
  }
  // The fingerprint is the last resort, compared only when the snapshot has neither metadata nor a
  // signature.
  if (!snapshot.fingerprint.empty() && !snapshot.knows_metadata() &&
      snapshot.content_signature.empty() && state.fingerprint != snapshot.fingerprint) {
    return verdict(SourceValidity::changed, "Source fingerprint changed.");
  }
  // The message tells whether the content signature was read too; a valid verdict without it rests
  // on metadata alone.
  return verdict(SourceValidity::valid, state.signature_ok
                                            ? "Source is valid (metadata + content signature)."
                                            : "Source is valid (metadata fallback).");
}

SourceValidityResult check_source_validity(const SourceIdentitySnapshot &snapshot) {
  return evaluate_source_validity(snapshot, probe_current_source_state(snapshot.normalized_path));
}

SourceValidityResult run_validity_check(const SourceValidityCheck &check,
                                        const SourceIdentitySnapshot &snapshot) {
  // An empty std::function tests false, so the filesystem probe runs.
  return check ? check(snapshot) : check_source_validity(snapshot);
}

// Only valid and not_applicable leave invalidates false; replaced_in_place is set for changed
// alone.
SourceReplacementDecision decide_source_replacement(const SourceValidityResult &validity) {
  SourceReplacementDecision d;
  switch (validity.verdict) {
  case SourceValidity::valid:
    d.action = SourceReplacementAction::keep;
    d.reason = "Source still matches queued/imported version.";
    return d;
  case SourceValidity::not_applicable:
    d.action = SourceReplacementAction::not_applicable;
    d.reason = "Source replacement policy is not applicable.";
    return d;
  case SourceValidity::missing:
    d.action = SourceReplacementAction::source_removed;
    d.invalidates = true;
    d.reason = "Source path no longer exists.";
    return d;
  case SourceValidity::changed:
    d.action = SourceReplacementAction::source_replaced;
    d.invalidates = true;
    d.replaced_in_place = true;
    d.reason = "Source content changed at the same path.";
    return d;
  case SourceValidity::unknown:
    d.action = SourceReplacementAction::invalidated;
    d.invalidates = true;
    d.reason = validity.message.empty() ? std::string("Source probe failed.") : validity.message;
    return d;
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer; it
  // is treated as invalidated.
  d.action = SourceReplacementAction::invalidated;
  d.invalidates = true;
  d.reason = "Unknown source state; treat as invalidated.";
  return d;
}

} // namespace pelmo
