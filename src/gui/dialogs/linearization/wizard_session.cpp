/*
 * Holds the wizard's four-step state and turns it into the texts and the page model both front
 * ends show. begin snapshots the application settings and starts the draft and final curves from
 * neutral values. apply copies the final curves out only after both analyses are saved, while
 * restore always writes the snapshot back. The stage tables give the page's Back and Next moves
 * and map a step dialog's end code to the next stage.
 */
#include "gui/dialogs/linearization/wizard_session.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "gui/dialogs/linearization/form_number.h"
#include "gui/dialogs/linearization/linearization_settings_model.h"

namespace pelmo {

const char *const kWizardApplyQuestion =
    "Apply final wizard result to system settings now?\r\n\r\nCurrent system settings stay "
    "untouched until you confirm this step.";

namespace {

using Stage = LinearizationWizardStage;

// Escapes each line and joins them with CRLF, with no trailing break; an empty list gives an empty
// string.
std::string join_lines(const std::vector<std::string> &lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += (i == 0 ? "" : "\r\n") + escape_invalid_utf8(lines[i]);
  }
  return text;
}

} // namespace

LinearizationWizardSession LinearizationWizardSession::begin(const RipSettings &rip,
                                                             const JobSettings &job) {
  LinearizationWizardSession session;
  session.initial_rip_settings = rip;
  session.initial_job_settings = job;
  session.draft_rip_settings = rip;
  // Every draft channel is reset to full limit 255, gamma 1 and no LUT, while the other fields of
  // rip are kept; the final settings start as the same neutral copy.
  for (ChannelCurve &curve : session.draft_rip_settings.channels) {
    curve = ChannelCurve{255.0F, 1.0F, {}};
  }
  session.final_rip_settings = session.draft_rip_settings;
  return session;
}

// Apply needs the last step and both analyses saved; either flag alone is not enough.
bool LinearizationWizardSession::can_apply() const {
  return stage == Stage::final_analyze && draft_analyzed && final_analyzed;
}

// A no-op unless can_apply holds; otherwise the whole target is replaced, not just its channels,
// and the stage becomes applied.
void LinearizationWizardSession::apply(RipSettings &target) {
  if (!can_apply()) {
    return;
  }
  target = final_rip_settings;
  applied = true;
  stage = Stage::applied;
}

// Unconditional: writes the snapshot back to both targets even after an apply, and clears applied.
void LinearizationWizardSession::restore(RipSettings &rip_target, JobSettings &job_target) {
  rip_target = initial_rip_settings;
  job_target = initial_job_settings;
  applied = false;
  stage = Stage::restored;
}

std::string format_channel_summary(const RipSettings &settings) {
  std::string text;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    const ChannelCurve &curve = settings.channels[i];
    // A limit of 0..255 becomes a percent clamped to 0..100, so 191.25 shows as 75.0; gamma shows
    // three decimals, and a LUT is reported only when it has exactly 256 entries.
    const float limit = std::clamp(curve.limit / 255.0F * 100.0F, 0.0F, 100.0F);
    text += (i == 0 ? "" : "\r\n") + std::string(kLinearizationChannelNames[i]) + ": limit " +
            format_fixed(limit, 1) + "%, gamma " + format_fixed(curve.gamma, 3) +
            (curve.lut.size() == 256 ? ", LUT active" : "");
  }
  return text;
}

std::string wizard_status_text(const LinearizationWizardSession &s) {
  switch (s.stage) {
  case Stage::draft_print: {
    // Describes the neutral curves begin sets up, plus the ICC switch-off that run_wizard_print
    // applies.
    std::string text = "Draft print settings: limits 100%, gamma 1.0, ICC disabled.";
    if (!s.draft_outputs.empty()) {
      text += "\r\nDraft outputs: " + std::to_string(s.draft_outputs.size()) + " file(s).";
    }
    return text;
  }
  case Stage::draft_analyze:
    return s.draft_analyzed ? "Draft-derived values are saved for this wizard session."
                            : "Draft analyze not saved yet. You can still proceed to Step 3.";
  case Stage::final_print: {
    std::string text =
        s.draft_analyzed
            ? "Final print uses draft-derived limit/gamma, ICC disabled."
            : "Draft analyze not applied yet: final print currently uses baseline values.";
    if (!s.final_outputs.empty()) {
      text += "\r\nFinal outputs: " + std::to_string(s.final_outputs.size()) + " file(s).";
    }
    return text;
  }
  case Stage::final_analyze:
    return s.can_apply()
               ? "Final result is ready. Apply to system is enabled."
               : "Apply is disabled until Draft Analyze and Final Analyze are both saved.";
  // Applied and restored stages show no status.
  default:
    return "";
  }
}

std::string wizard_values_text(const LinearizationWizardSession &s) {
  if (s.stage == Stage::draft_analyze) {
    // After a draft analysis its result lives in final_rip_settings, so that set is shown; before
    // it, the neutral draft set is.
    return "Draft analyze basis: limit 100%, gamma 1.0, ICC disabled.\r\n" +
           format_channel_summary(s.draft_analyzed ? s.final_rip_settings
                                                   : s.draft_rip_settings);
  }
  if (s.stage == Stage::final_analyze) {
    return "Final analyze values in wizard session:\r\n" +
           format_channel_summary(s.final_rip_settings);
  }
  return "";
}

std::string wizard_step_note(LinearizationWizardStage stage) {
  switch (stage) {
  case Stage::draft_print:
    return "Select one or more files for the draft print. Printing is optional before moving "
           "to Draft Analyze.";
  case Stage::draft_analyze:
    return "Review the draft outputs and open Draft Analyze to capture the initial limit and "
           "gamma values for this wizard session.";
  case Stage::final_print:
    return "Select one or more files for the final print. ICC stays disabled and the wizard "
           "uses the current draft-derived values.";
  case Stage::final_analyze:
    return "Open Final Analyze to refine the final values. Apply to system stays disabled "
           "until both analyze steps are saved.";
  default:
    return "";
  }
}

// Builds the page model: the switch picks the heading and which file list the step shows, and the
// rest follows from the stage and can_apply.
nlohmann::json wizard_model_json(const LinearizationWizardSession &session,
                                 const std::string &error_text) {
  const Stage s = session.stage;
  // The stage's number, 0 to 5, goes out as currentStep.
  const auto n = static_cast<std::int32_t>(s);
  const char *heading = "Linearization Wizard";
  const char *files_title = "Files";
  // Draft inputs and an empty placeholder are what the applied and restored stages fall back to.
  const std::vector<std::string> *files = &session.draft_inputs;
  std::string empty_files;
  switch (s) {
  case Stage::draft_print:
    heading = "Step 1/4: Draft Print";
    files_title = "Draft print input files";
    empty_files = "No files selected yet.";
    break;
  case Stage::draft_analyze:
    heading = "Step 2/4: Draft Analyze";
    files_title = "Draft print outputs";
    files = &session.draft_outputs;
    empty_files = "No printed outputs yet.";
    break;
  case Stage::final_print:
    heading = "Step 3/4: Final Print";
    files_title = "Final print input files";
    files = &session.final_inputs;
    empty_files = "No files selected yet.";
    break;
  case Stage::final_analyze:
    heading = "Step 4/4: Final Analyze";
    files_title = "Final print outputs";
    files = &session.final_outputs;
    empty_files = "No printed outputs yet.";
    break;
  default:
    break;
  }
  const bool printing = s == Stage::draft_print || s == Stage::final_print;
  const bool analyzing = s == Stage::draft_analyze || s == Stage::final_analyze;
  // Visibility follows the stage: file selection and printing only in print steps, each analyze
  // opener and Apply only in their step, Back hidden on step 1 and Next on step 4, so the last
  // label of backText serves final_analyze and that of nextText serves final_print.
  return {
      {"windowCaption", kWizardCaption},
      {"title", kWizardCaption},
      {"hintText", "Draft print, analyze, final print, and apply the resulting linearization in "
                   "one guided flow."},
      {"currentStep", n},
      {"stepHeading", heading},
      {"stepNote", wizard_step_note(s)},
      {"filesTitle", files_title},
      {"filesText", files->empty() ? empty_files : join_lines(*files)},
      {"valuesTitle", s == Stage::draft_analyze   ? "Draft analyze values"
                      : s == Stage::final_analyze ? "Final analyze values"
                                                  : ""},
      {"valuesText", wizard_values_text(session)},
      {"showValues", analyzing},
      {"statusText", wizard_status_text(session)},
      {"errorText", escape_invalid_utf8(error_text)},
      {"selectFilesVisible", printing},
      {"selectFilesText", "Select files..."},
      {"printVisible", printing},
      {"printText", s == Stage::draft_print ? "Print draft" : "Print final"},
      {"openDraftVisible", s == Stage::draft_analyze},
      {"openDraftText", "Open Draft Analyze..."},
      {"openFinalVisible", s == Stage::final_analyze},
      {"openFinalText", "Open Final Analyze..."},
      {"applySystemVisible", s == Stage::final_analyze},
      {"applySystemEnabled", session.can_apply()},
      {"applySystemText", "Apply to system"},
      {"backVisible", s != Stage::draft_print},
      {"backEnabled", true},
      {"backText", s == Stage::draft_analyze ? "Step 1"
                   : s == Stage::final_print ? "Step 2"
                                             : "Step 3"},
      {"nextVisible", s != Stage::final_analyze},
      {"nextEnabled", true},
      {"nextText", s == Stage::draft_print     ? "Step 2"
                   : s == Stage::draft_analyze ? "Step 3"
                                               : "Step 4"},
  };
}

// Back from step 1, or from applied or restored, gives no stage.
std::optional<LinearizationWizardStage> wizard_stage_after_back(LinearizationWizardStage stage) {
  switch (stage) {
  case Stage::draft_analyze:
    return Stage::draft_print;
  case Stage::final_print:
    return Stage::draft_analyze;
  case Stage::final_analyze:
    return Stage::final_print;
  default:
    return std::nullopt;
  }
}

// Next from final_analyze, applied or restored gives no stage.
std::optional<LinearizationWizardStage> wizard_stage_after_next(LinearizationWizardStage stage) {
  switch (stage) {
  case Stage::draft_print:
    return Stage::draft_analyze;
  case Stage::draft_analyze:
    return Stage::final_print;
  case Stage::final_print:
    return Stage::final_analyze;
  default:
    return std::nullopt;
  }
}

// Cancel is tested before the stage, so it ends every stage; a code the stage does not know keeps
// the stage and shows the same step again. For example kWizardStepApplied is 1, which is positive,
// so at draft_print it keeps draft_print, and only at final_analyze does it give applied.
LinearizationWizardStage wizard_step_transition(LinearizationWizardStage stage, int code) {
  if (code == kWizardStepCancel || code <= 0) {
    return Stage::restored;
  }
  switch (stage) {
  case Stage::draft_print:
    return code == kWizardStepNext ? Stage::draft_analyze : stage;
  case Stage::draft_analyze:
    return code == kWizardStepBack   ? Stage::draft_print
           : code == kWizardStepNext ? Stage::final_print
                                     : stage;
  case Stage::final_print:
    return code == kWizardStepBack   ? Stage::draft_analyze
           : code == kWizardStepNext ? Stage::final_analyze
                                     : stage;
  case Stage::final_analyze:
    return code == kWizardStepBack      ? Stage::final_print
           : code == kWizardStepApplied ? Stage::applied
                                        : stage;
  // Applied and restored are end stages and stay as they are.
  default:
    return stage;
  }
}

} // namespace pelmo
