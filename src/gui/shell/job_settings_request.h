#pragma once

// What the job settings dialog is asked to edit and what it gives back, apart from the commands
// so that the dialog and the page runner can both include it.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/ui_text.h"
#include "settings/job_settings.h"
#include "settings/job_settings_override.h"

namespace pelmo {

enum class JobSettingsDialogMode : std::int32_t {
  Defaults = 0,
  FileOverride = 1,
  NestOverride = 2
};

struct JobSettingsDialogRequest {
  JobSettingsDialogMode mode = JobSettingsDialogMode::Defaults;
  std::string target_label;
  JobSettings base;
  std::optional<JobSettingsOverride> item_override;
  bool override_enabled = true; // the dialog returns the operator's choice here
  std::string display_units;
  UiLanguage ui_language = UiLanguage::English;
};

struct JobSettingsDialogResult {
  JobSettings settings;                             // defaults mode
  std::optional<JobSettingsOverride> item_override; // override modes
};

} // namespace pelmo
