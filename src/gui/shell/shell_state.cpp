/*
 * Resolves the shown UI language and copies the job's print mode and three sheet values into the
 * RIP settings.
 */
#include "gui/shell/shell_state.h"

#include "settings/print_modes.h"

namespace pelmo {

UiLanguage current_ui_language(const ShellState &state) {
  return ui_language_in_use(state.ui_language);
}

void sync_rip_settings_from_job_settings(RipSettings &rip, const JobSettings &job) {
  // An empty job print mode id falls back to the default mode of the job's print head.
  rip.print_mode_id =
      !job.print_mode.id.empty() ? job.print_mode.id : default_print_mode_copy(job.print_head).id;
  rip.nesting_gap_in = job.nesting_gap_in;
  rip.sheet_width_in = job.sheet_width_in;
  rip.max_length_in = job.max_length_in;
}

} // namespace pelmo
