#pragma once

// Whether ripping may start, decided from the snapshot of the last update check: refused exactly
// while a mandatory update is required. Pure; checks nothing on the network.

#include <cstdint>
#include <string>

#include "foundation/ui_text.h"
#include "update/update_records.h"

namespace pelmo {

enum class PreRipGuardKind : std::int32_t { allowed = 0, mandatory_update_required = 1 };

struct PreRipGuardResult {
  bool allowed = true;
  PreRipGuardKind kind = PreRipGuardKind::allowed;
  std::string code;
  std::string message;
  std::string detail;
  UpdateStatusSnapshot update;
};

PreRipGuardResult evaluate_pre_rip_guard(const UpdateStatusSnapshot &snapshot, UiLanguage language);
std::string format_pre_rip_guard_log(const PreRipGuardResult &result);
std::string update_status_text(const UpdateStatusSnapshot &snapshot, UiLanguage language);
std::string pre_rip_guard_message(const UpdateStatusSnapshot &snapshot, UiLanguage language);

} // namespace pelmo
