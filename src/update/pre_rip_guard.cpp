/*
 * Turns an update-check snapshot into three things: the decision whether ripping may start, a
 * localized status line, and a one-line log text.
 */
#include "update/pre_rip_guard.h"

namespace pelmo {

std::string update_status_text(const UpdateStatusSnapshot &snapshot, UiLanguage language) {
  // A newer build of the same version picks the Build variant of the optional and mandatory texts.
  const bool newer_build = snapshot.decision.newer_build_same_version;
  UiStringId id = UiStringId::UpdateStatusNoUpdate;
  switch (snapshot.status) {
  case UpdateStatus::optional_available:
    id = newer_build ? UiStringId::UpdateStatusOptionalBuildAvailable
                     : UiStringId::UpdateStatusOptionalAvailable;
    break;
  case UpdateStatus::mandatory_required:
    id = newer_build ? UiStringId::UpdateStatusMandatoryBuildRequired
                     : UiStringId::UpdateStatusMandatoryRequired;
    break;
  case UpdateStatus::check_unavailable:
    id = UiStringId::UpdateStatusCheckUnavailable;
    break;
  case UpdateStatus::no_update:
    break;
  }
  return ui_text(id, language);
}

std::string pre_rip_guard_message(const UpdateStatusSnapshot &snapshot, UiLanguage language) {
  return update_status_text(snapshot, language);
}

PreRipGuardResult evaluate_pre_rip_guard(const UpdateStatusSnapshot &snapshot,
                                         UiLanguage language) {
  PreRipGuardResult result;
  result.update = snapshot;
  // Both conditions are needed: a snapshot with rip_allowed false is blocked even when its status
  // is not mandatory, and it is still reported as mandatory_update_required.
  if (snapshot.rip_allowed && snapshot.status != UpdateStatus::mandatory_required) {
    result.allowed = true;
    result.kind = PreRipGuardKind::allowed;
    result.code = "allowed";
    result.message = "Pre-RIP policy guard passed.";
    switch (snapshot.status) {
    case UpdateStatus::optional_available:
      // An empty snapshot message falls back to a fixed English detail.
      result.detail = snapshot.message.empty() ? "Optional update available." : snapshot.message;
      break;
    case UpdateStatus::check_unavailable:
      result.detail =
          snapshot.result.error.empty() ? "Update check unavailable." : snapshot.result.error;
      break;
    default:
      result.detail = "No mandatory update is required.";
      break;
    }
    return result;
  }
  result.allowed = false;
  result.kind = PreRipGuardKind::mandatory_update_required;
  result.code = "mandatory_update_required";
  // Only the blocking path uses the localized status text; the allowed messages are fixed English.
  result.message = update_status_text(snapshot, language);
  result.detail =
      snapshot.message.empty() ? "A mandatory update is required before RIP." : snapshot.message;
  return result;
}

std::string format_pre_rip_guard_log(const PreRipGuardResult &result) {
  std::string line = result.allowed ? "Pre-RIP guard allowed RIP" : "Pre-RIP guard blocked RIP";
  if (!result.code.empty()) {
    line += " [" + result.code + "]";
  }
  if (!result.message.empty()) {
    line += ": " + result.message;
  }
  // detail is skipped when it is empty or equal to message; e.g. an allowed result prints Pre-RIP
  // guard allowed RIP [allowed]: Pre-RIP policy guard passed. (No mandatory update is required.)
  if (!result.detail.empty() && result.detail != result.message) {
    line += " (" + result.detail + ")";
  }
  return line;
}

} // namespace pelmo
