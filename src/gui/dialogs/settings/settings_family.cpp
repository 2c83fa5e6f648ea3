#include "gui/dialogs/settings/settings_family.h"

#include "gui/dialogs/settings/settings_dialogs.h"

namespace pelmo {

PortSettingsDialogs::PortSettingsDialogs(DialogPort &port, std::function<UiLanguage()> language)
    : port_(port), language_(std::move(language)) {}

bool PortSettingsDialogs::job_settings(JobSettingsDialogRequest &request,
                                       JobSettingsDialogResult &result) {
  return show_job_settings_dialog(port_, port_.main_window(), request, result);
}

PageDialogResult PortSettingsDialogs::printer_settings(const JobSettings &input,
                                                       UiLanguage language, JobSettings &output,
                                                       PageDialogFailure &failure) {
  return run_printer_settings_page(port_, port_.main_window(), input, language, output, &failure);
}

PageDialogResult PortSettingsDialogs::filename_copies_page(const FilenameCopiesSettings &input,
                                                           UiLanguage language,
                                                           FilenameCopiesSettings &output,
                                                           PageDialogFailure &failure) {
  return run_filename_copies_page(port_, port_.main_window(), input, language, output, &failure);
}

bool PortSettingsDialogs::filename_copies_fallback(const FilenameCopiesSettings &input,
                                                   FilenameCopiesSettings &output) {
  const UiLanguage language = language_ ? language_() : UiLanguage::English;
  return run_filename_copies_fallback(port_, port_.main_window(), input, language, output);
}

bool PortSettingsDialogs::edit_size(const EditSizeRequest &request, EditSizeResult &result) {
  // The dialog always runs; whether the size changed is in the result.
  show_edit_size_dialog(port_, port_.main_window(), request, result);
  return true;
}

} // namespace pelmo
