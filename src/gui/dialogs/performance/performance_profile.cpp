#include "gui/dialogs/performance/performance_dialog.h"

namespace pelmo {

PageDialogProfile performance_dialog_profile(UiLanguage language) {
  PageDialogProfile profile;
  profile.tag = "RipPerformanceDialog";
  profile.page = "performance_settings.html";
  profile.caption = performance_window_title(language);
  profile.width = 780;
  profile.height = 760;
  profile.min_width = 620;
  profile.min_height = 540;
  profile.min_scales_with_dpi = true;
  profile.id_walk = 8;
  profile.read_function = "getModelJson";
  profile.error_function = "setStatus";
  // The dialog has no plain replacement: a page that cannot be shown ends the dialog with 0
  // and the main window says so.
  profile.fallback_line = std::nullopt;
  profile.close_refused_text = autotune_close_refused_text(language);
  // setStatus(text, isError): a failed read shows as an error, a refused close does not.
  profile.error_arguments = {"true"};
  profile.close_refused_arguments = {"false"};
  return profile;
}

} // namespace pelmo
