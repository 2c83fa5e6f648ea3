/*
 * Opens each settings dialog over the port's main window. Job settings and Edit Size pass their
 * show result through accepted_or_cancelled, while printer settings and filename copies return
 * theirs unchanged. The language callback and the log sink are used only by the filename copies
 * dialog.
 */
#include "gui/dialogs/settings/settings_family.h"

#include "gui/dialogs/settings/settings_dialogs.h"

namespace pelmo {

// Both callbacks are moved in and may be empty; an empty language callback is handled below.
PortSettingsDialogs::PortSettingsDialogs(DialogPort &port, std::function<UiLanguage()> language,
                                         std::function<void(const std::string &)> post_log_line)
    : port_(port), language_(std::move(language)), post_log_line_(std::move(post_log_line)) {}

PageDialogResult PortSettingsDialogs::job_settings(JobSettingsDialogRequest &request,
                                                   JobSettingsDialogResult &result) {
  // Narrows the show function's outcome to the PageDialogResult that SettingsDialogs returns.
  return accepted_or_cancelled(
      show_job_settings_dialog(port_, port_.main_window(), request, result));
}

PageDialogResult PortSettingsDialogs::printer_settings(const JobSettings &input,
                                                       UiLanguage language, JobSettings &output) {
  return show_printer_settings_dialog(port_, port_.main_window(), input, language, output);
}

PageDialogResult PortSettingsDialogs::filename_copies(const FilenameCopiesSettings &input,
                                                      UiLanguage language,
                                                      FilenameCopiesSettings &output) {
  // The form language comes from the program, not from the caller's language argument. With no
  // callback set it falls back to English, and both languages are passed on.
  const UiLanguage form_language = language_ ? language_() : UiLanguage::English;
  return show_filename_copies_dialog(port_, port_.main_window(), input, language, form_language,
                                     output, post_log_line_);
}

PageDialogResult PortSettingsDialogs::edit_size(const EditSizeRequest &request,
                                                EditSizeResult &result) {
  return accepted_or_cancelled(show_edit_size_dialog(port_, port_.main_window(), request, result));
}

} // namespace pelmo
