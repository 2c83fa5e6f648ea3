/*
 * Shows the RIP Performance dialog on the main window through the port, seeded with the working
 * settings, the shell's job settings and language.
 */
#include "gui/performance/performance_services.h"

#include "gui/performance/performance_dialog.h"

namespace pelmo {

int PerformanceDialogServices::show_performance_dialog(RipPerformanceSettings &working) {
  RipPerformanceDialogInput input;
  input.performance = working;
  input.job = state_.job_settings;
  input.language = current_ui_language(state_);
  return show_rip_performance_dialog(port_, port_.main_window(), input, working, seams_);
}

} // namespace pelmo
