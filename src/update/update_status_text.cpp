/*
 * Builds the operator texts of the update state from a build record and an optional
 * UpdateStatusSnapshot, looking up every fixed word through ui_text in the chosen language.
 * format_update_details_text stacks labelled lines in a fixed order. First comes the current
 * version, then, once a check exists, the latest version, the policy line, the status line, and
 * one line about either the payload or the check error.
 */
#include "update/update_status_text.h"

#include "update/pre_rip_guard.h"

namespace pelmo {

namespace {

// Joins a translated label and a value with ": ", so a label text "Current" and value "1.2 (build
// 7)" give "Current: 1.2 (build 7)".
std::string labelled(UiStringId label, const std::string &value, UiLanguage language) {
  return ui_text(label, language) + ": " + value;
}

} // namespace

std::string format_version_with_build(const std::string &version, const std::string &build_id,
                                      UiLanguage language) {
  // Empty parts fall back to the localized unknown and none words, so version "1.4" with an empty
  // build id gives "1.4 (build " plus the none text plus ")".
  return (version.empty() ? ui_text(UiStringId::CommonUnknown, language) : version) + " (build " +
         (build_id.empty() ? ui_text(UiStringId::CommonNone, language) : build_id) + ")";
}

std::string update_policy_text(const UpdateStatusSnapshot &snapshot, UiLanguage language) {
  switch (snapshot.status) {
  case UpdateStatus::optional_available:
    return ui_text(UiStringId::UpdatePolicyOptionalAvailable, language);
  case UpdateStatus::mandatory_required:
    return ui_text(UiStringId::UpdatePolicyMandatoryBlocked, language);
  case UpdateStatus::check_unavailable:
    return ui_text(UiStringId::UpdatePolicyCheckUnavailable, language);
  // no_update breaks out to the up-to-date text below, and a status value outside the four
  // enumerators lands there too.
  case UpdateStatus::no_update:
    break;
  }
  return ui_text(UiStringId::UpdatePolicyUpToDate, language);
}

std::string format_update_details_text(const AppBuildInfo &build,
                                       const std::optional<UpdateStatusSnapshot> &snapshot,
                                       UiLanguage language) {
  std::string text =
      labelled(UiStringId::UpdateDetailsCurrent,
               format_version_with_build(build.version, build.build_id, language), language);
  const auto add_line = [&text](const std::string &line) { text += "\r\n" + line; };
  // With no snapshot the text stops after the current version line.
  if (!snapshot) {
    add_line(ui_text(UiStringId::UpdateDetailsLastCheckNotStarted, language));
    return text;
  }
  const UpdateCheckResult &result = snapshot->result;
  add_line(
      labelled(UiStringId::UpdateDetailsLatest,
               format_version_with_build(result.latest_version, result.latest_build_id, language),
               language));
  add_line(
      labelled(UiStringId::UpdateDetailsPolicy, update_policy_text(*snapshot, language), language));
  add_line(
      labelled(UiStringId::UpdateDetailsStatus, update_status_text(*snapshot, language), language));
  // The payload lines read manifest fields only when result.ok is true, as the record demands;
  // otherwise the check error is shown instead.
  if (result.ok) {
    if (!snapshot->decision.update_needed) {
      add_line(ui_text(UiStringId::UpdateDetailsPayloadNotNeeded, language));
    } else if (!result.download_url.empty() && !result.sha256.empty()) {
      add_line(ui_text(UiStringId::UpdateDetailsPayloadReady, language));
      if (snapshot->decision.newer_build_same_version) {
        add_line(ui_text(UiStringId::UpdateDetailsSameVersionNote, language));
      }
    } else {
      add_line(ui_text(UiStringId::UpdateDetailsPayloadIncomplete, language));
    }
  } else {
    add_line(labelled(UiStringId::UpdateDetailsCheckError,
                      result.error.empty()
                          ? ui_text(UiStringId::CommonUnknown, language) + " " +
                                ui_text(UiStringId::UpdateDetailsTransportParseError, language)
                          : result.error,
                      language));
  }
  return text;
}

} // namespace pelmo
