/*
 * Names job kinds, clamps progress percentages and folds job settings into rip settings.
 */
#include "gui/queue/rip_job.h"

#include <cmath>

#include "settings/print_modes.h"

namespace pelmo {

const char *rip_job_kind_word(RipJobKind kind) {
  switch (kind) {
  case RipJobKind::nest:
    return "nest";
  case RipJobKind::synthetic_sheet:
    return "synthetic-sheet";
  case RipJobKind::single_file:
  // Any value outside the enum reads as single-file.
  default:
    return "single-file";
  }
}

float clamp_percent(float percent) {
  // Infinities and NaN become 0; finite values are clamped, e.g. 150 to 100 and -3 to 0.
  if (!std::isfinite(percent)) {
    return 0.0F;
  }
  if (percent > 100.0F) {
    return 100.0F;
  }
  if (percent < 0.0F) {
    return 0.0F;
  }
  return percent;
}

RipSettings rip_settings_with_job_settings(const RipSettings &current, const JobSettings &job) {
  RipSettings copy = current;
  // An empty print mode id falls back to the print head's default; other rip settings stay as in
  // current.
  copy.print_mode_id =
      job.print_mode.id.empty() ? default_print_mode_id(job.print_head) : job.print_mode.id;
  copy.nesting_gap_in = job.nesting_gap_in;
  copy.sheet_width_in = job.sheet_width_in;
  copy.max_length_in = job.max_length_in;
  return copy;
}

} // namespace pelmo
