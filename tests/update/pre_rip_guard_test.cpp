/*
 * Tests how the pre-RIP guard and the update texts read an UpdateStatusSnapshot. It checks which
 * snapshots block RIP and what message, detail and log line result. It also checks the English
 * status, details and policy texts. snapshot_of builds snapshots whose rip_allowed follows the
 * status; single tests then break that rule, or fill result fields, to reach each branch.
 */
#include <gtest/gtest.h>

#include "update/pre_rip_guard.h"
#include "update/update_status_text.h"

namespace pelmo {
namespace {

// rip_allowed is false only for mandatory_required, mirroring a consistent snapshot. newer_build
// sets the same-version rebuild flag that the texts read.
UpdateStatusSnapshot snapshot_of(UpdateStatus status, std::string message = {},
                                 bool newer_build = false) {
  UpdateStatusSnapshot s;
  s.status = status;
  s.rip_allowed = status != UpdateStatus::mandatory_required;
  s.message = std::move(message);
  s.decision.newer_build_same_version = newer_build;
  return s;
}

TEST(PreRipGuard, AllowsEverythingButAMandatoryUpdate) {
  // A default-constructed snapshot counts as allowed and gets the fixed passed texts.
  const PreRipGuardResult fresh = evaluate_pre_rip_guard({}, UiLanguage::English);
  EXPECT_TRUE(fresh.allowed);
  EXPECT_EQ(fresh.kind, PreRipGuardKind::allowed);
  EXPECT_EQ(fresh.code, "allowed");
  EXPECT_EQ(fresh.message, "Pre-RIP policy guard passed.");
  EXPECT_EQ(fresh.detail, "No mandatory update is required.");

  // The detail prefers the result's error text; once that is cleared, it falls back to the status
  // text.
  UpdateStatusSnapshot unavailable = snapshot_of(UpdateStatus::check_unavailable);
  unavailable.result.error = "transport failed";
  EXPECT_EQ(evaluate_pre_rip_guard(unavailable, UiLanguage::English).detail, "transport failed");
  unavailable.result.error.clear();
  EXPECT_EQ(evaluate_pre_rip_guard(unavailable, UiLanguage::English).detail,
            "Update check unavailable.");

  EXPECT_EQ(
      evaluate_pre_rip_guard(snapshot_of(UpdateStatus::optional_available), UiLanguage::English)
          .detail,
      "Optional update available.");
  // A snapshot message, when set, replaces the status text as the detail.
  EXPECT_EQ(evaluate_pre_rip_guard(snapshot_of(UpdateStatus::optional_available, "Try 2.0"),
                                   UiLanguage::English)
                .detail,
            "Try 2.0");
}

TEST(PreRipGuard, RefusesALatchedOrInconsistentSnapshot) {
  const std::string latched =
      "Update check unavailable, but a mandatory update was previously confirmed.";
  const PreRipGuardResult refused = evaluate_pre_rip_guard(
      snapshot_of(UpdateStatus::mandatory_required, latched), UiLanguage::English);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.kind, PreRipGuardKind::mandatory_update_required);
  EXPECT_EQ(refused.code, "mandatory_update_required");
  EXPECT_EQ(refused.message, "A mandatory update is required before RIP.");
  // The latched message passes through unchanged, both as the detail and as the update's message.
  EXPECT_EQ(refused.detail, latched);
  EXPECT_EQ(refused.update.message, latched);

  // The status says optional but rip_allowed is false, and the guard refuses anyway, so
  // rip_allowed decides. With no message set, the detail falls back to the mandatory text.
  UpdateStatusSnapshot odd = snapshot_of(UpdateStatus::optional_available);
  odd.rip_allowed = false;
  const PreRipGuardResult odd_result = evaluate_pre_rip_guard(odd, UiLanguage::English);
  EXPECT_FALSE(odd_result.allowed);
  EXPECT_EQ(odd_result.code, "mandatory_update_required");
  EXPECT_EQ(odd_result.detail, "A mandatory update is required before RIP.");
}

TEST(PreRipGuard, LogLine) {
  const PreRipGuardResult blocked = evaluate_pre_rip_guard(
      snapshot_of(UpdateStatus::mandatory_required, "A mandatory update is required."),
      UiLanguage::English);
  // Blocked lines carry the code in brackets and add the detail in parentheses when it differs
  // from the message.
  EXPECT_EQ(format_pre_rip_guard_log(blocked),
            "Pre-RIP guard blocked RIP [mandatory_update_required]: A mandatory update is required "
            "before RIP. (A mandatory update is required.)");

  PreRipGuardResult bare;
  bare.allowed = true;
  bare.message = "same";
  bare.detail = "same";
  // A detail equal to the message is not repeated; with the message empty, the detail alone
  // appears in parentheses.
  EXPECT_EQ(format_pre_rip_guard_log(bare), "Pre-RIP guard allowed RIP: same");
  bare.message.clear();
  EXPECT_EQ(format_pre_rip_guard_log(bare), "Pre-RIP guard allowed RIP (same)");
}

TEST(UpdateStatusText, OneTextPerStatusAndBuildFlag) {
  struct Case {
    UpdateStatus status;
    bool newer_build;
    const char *text;
  };
  // Both functions must give the same text for each case. no_update ignores the build flag, and an
  // out-of-range status such as 42 falls back to the no-update text.
  const Case cases[] = {
      {UpdateStatus::no_update, true, "No update available."},
      {UpdateStatus::optional_available, false, "An update is available."},
      {UpdateStatus::optional_available, true, "A newer build of this version is available."},
      {UpdateStatus::mandatory_required, false, "A mandatory update is required before RIP."},
      {UpdateStatus::mandatory_required, true, "A newer build of this version is required."},
      {UpdateStatus::check_unavailable, false, "Update check unavailable (non-blocking)."},
      {static_cast<UpdateStatus>(42), false, "No update available."},
  };
  for (const Case &c : cases) {
    const UpdateStatusSnapshot s = snapshot_of(c.status, {}, c.newer_build);
    EXPECT_EQ(update_status_text(s, UiLanguage::English), c.text);
    EXPECT_EQ(pre_rip_guard_message(s, UiLanguage::English), c.text);
  }
}

TEST(UpdateDetailsText, LinesForEachState) {
  const AppBuildInfo build{"0.1.7", "1071", "stable", "linux", "x64"};
  // Lines are joined with CR LF; with no snapshot, the second line says that no check has run.
  EXPECT_EQ(format_update_details_text(build, std::nullopt, UiLanguage::English),
            "Current: 0.1.7 (build 1071)\r\nLast check: not started.");

  UpdateStatusSnapshot offered = snapshot_of(UpdateStatus::optional_available);
  offered.result.ok = true;
  offered.result.update_available = true;
  offered.result.latest_version = "0.1.8";
  offered.result.latest_build_id = "1102";
  offered.result.download_url = "https://d.example/p.zip";
  offered.result.sha256 = std::string(64, 'a');
  offered.decision.update_needed = true;
  // Payload metadata reads ready here because both download_url and a 64-character sha256 are set.
  EXPECT_EQ(format_update_details_text(build, offered, UiLanguage::English),
            "Current: 0.1.7 (build 1071)\r\nLatest: 0.1.8 (build 1102)\r\nPolicy: Optional update "
            "available\r\nStatus: An update is available.\r\nPayload metadata: ready.");

  // The running build offered again needs no package, whatever the manifest's flags.
  UpdateStatusSnapshot same = offered;
  same.status = UpdateStatus::no_update;
  same.result.latest_version = build.version;
  same.result.latest_build_id = build.build_id;
  same.decision.update_needed = false;
  const std::string same_text = format_update_details_text(build, same, UiLanguage::English);
  // The last line is taken after the final newline, so only the payload line is compared.
  EXPECT_EQ(same_text.substr(same_text.rfind('\n') + 1),
            "Payload metadata: no update package needed.");

  offered.decision.newer_build_same_version = true;
  // The rebuild note follows directly after the ready payload line.
  EXPECT_NE(format_update_details_text(build, offered, UiLanguage::English)
                .find("ready.\r\nNote: same-version rebuild; newer build_id is required."),
            std::string::npos);
  // Clearing sha256 alone makes the payload incomplete.
  offered.result.sha256.clear();
  EXPECT_NE(format_update_details_text(build, offered, UiLanguage::English)
                .find("Payload metadata: incomplete (download_url/sha256 missing)."),
            std::string::npos);

  const UpdateStatusSnapshot failed = snapshot_of(UpdateStatus::check_unavailable);
  const std::string text =
      format_update_details_text({"", "", "", "", ""}, failed, UiLanguage::English);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "Current: <unknown> (build <none>)");
  EXPECT_EQ(text.substr(text.rfind("\r\n") + 2), "Check error: <unknown> transport/parse error");
}

TEST(UpdatePolicyText, PerStatus) {
  EXPECT_EQ(update_policy_text(snapshot_of(UpdateStatus::mandatory_required), UiLanguage::English),
            "Mandatory update (RIP blocked)");
  EXPECT_EQ(update_policy_text(snapshot_of(UpdateStatus::check_unavailable), UiLanguage::English),
            "Check unavailable (using current version)");
  // An out-of-range status reads as up to date.
  EXPECT_EQ(update_policy_text(snapshot_of(static_cast<UpdateStatus>(9)), UiLanguage::English),
            "Up to date");
}

} // namespace
} // namespace pelmo
