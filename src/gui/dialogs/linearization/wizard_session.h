#pragma once

// The linearization wizard's working record: a snapshot of the application settings, the
// settings of the draft and final prints, the chosen files and printed outputs, and the
// analysis flags. Only apply and restore touch the application's records. Also the texts
// and the page model derived from it, and the stage tables of both front ends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

enum class LinearizationWizardStage : std::int32_t {
  draft_print = 0,
  draft_analyze = 1,
  final_print = 2,
  final_analyze = 3,
  applied = 4,
  restored = 5,
};

struct LinearizationWizardSession {
  LinearizationWizardStage stage = LinearizationWizardStage::draft_print;
  RipSettings initial_rip_settings;
  JobSettings initial_job_settings;
  RipSettings draft_rip_settings;
  RipSettings final_rip_settings;
  std::vector<std::string> draft_inputs;
  std::vector<std::string> final_inputs;
  std::vector<std::string> draft_outputs;
  std::vector<std::string> final_outputs;
  bool draft_analyzed = false;
  bool final_analyzed = false;
  bool applied = false;

  static LinearizationWizardSession begin(const RipSettings &rip, const JobSettings &job);
  bool can_apply() const;
  void apply(RipSettings &target);
  void restore(RipSettings &rip_target, JobSettings &job_target);
};

std::string format_channel_summary(const RipSettings &settings);
std::string wizard_status_text(const LinearizationWizardSession &session);
std::string wizard_values_text(const LinearizationWizardSession &session);
std::string wizard_step_note(LinearizationWizardStage stage);
nlohmann::json wizard_model_json(const LinearizationWizardSession &session,
                                 const std::string &error_text);

// The page's Back and Next: the stage moved to, none where the button does nothing.
std::optional<LinearizationWizardStage> wizard_stage_after_back(LinearizationWizardStage stage);
std::optional<LinearizationWizardStage> wizard_stage_after_next(LinearizationWizardStage stage);

// Step dialogs: their control ids; Back, Next and Cancel are also the end codes.
inline constexpr int kWizardStepTitle = 1304;
inline constexpr int kWizardFileList = 1305;
inline constexpr int kWizardSelectFiles = 1306;
inline constexpr int kWizardPrint = 1307;
inline constexpr int kWizardStepBack = 1308;
inline constexpr int kWizardStepNext = 1309;
inline constexpr int kWizardStepCancel = 1310;
inline constexpr int kWizardStepStatus = 1311;
inline constexpr int kWizardOpenAnalyze = 1312;
inline constexpr int kWizardValues = 1313;
inline constexpr int kWizardApplyToSystem = 1314;
inline constexpr int kWizardStepApplied = 1;
// The stage after a step dialog of `stage` ended with `code`: the same stage to show it again,
// restored for a cancel (kWizardStepCancel, or 0 or less when it could not be shown).
LinearizationWizardStage wizard_step_transition(LinearizationWizardStage stage, int code);

// ---- Texts both front ends show ----
inline constexpr const char *kWizardCaption = "Linearization Wizard";
inline constexpr const char *kWizardIncomplete =
    "Wizard result is incomplete. Run draft analyze and final analyze first.";
extern const char *const kWizardApplyQuestion;
inline constexpr const char *kWizardAppliedStatus =
    "Linearization wizard: final result applied to system.";
inline constexpr const char *kWizardAppliedLog =
    "[INFO] Linearization wizard: final result applied to system.";
inline constexpr const char *kWizardAppliedBox = "Linearization wizard completed and applied.";
inline constexpr const char *kWizardSaveFailedStatus =
    "Linearization wizard: final result applied, but settings could not be saved.";
inline constexpr const char *kWizardSaveFailedLog =
    "[WARN] Linearization wizard: settings could not be saved.";
inline constexpr const char *kWizardSaveFailedBox =
    "The final linearization result was applied, but the settings could not be saved.\n\n"
    "It will be lost when the program is closed.";
inline constexpr const char *kWizardCancelledStatus = "Linearization wizard cancelled.";
inline constexpr const char *kWizardNoFiles = "Select one or more files first.";

} // namespace pelmo
