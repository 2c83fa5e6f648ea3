#pragma once

// The entries of the four settings dialogs: each runs its page through the page dialog runner
// and, where the page cannot be used, tells the operator so its own way and shows its plain form.

#include "gui/shell/dialog_port.h"
#include "gui/shell/job_settings_request.h"
#include "gui/shell/page_dialog.h"
#include "gui/shell/project_services.h"
#include "settings/filename_copies.h"

namespace pelmo {

// Page, else the DEBUG line, the box and the plain form; true when accepted.
bool show_job_settings_dialog(DialogPort &port, const DialogOwner &owner,
                              JobSettingsDialogRequest &request, JobSettingsDialogResult &result);
// The plain form after the page fell back at `failure`: the DEBUG line and the box first.
bool run_job_settings_fallback(DialogPort &port, const DialogOwner &owner,
                               JobSettingsDialogRequest &request, JobSettingsDialogResult &result,
                               const PageDialogFailure &failure);

// No plain form: on fall back the caller reports the stage.
PageDialogResult run_printer_settings_page(DialogPort &port, const DialogOwner &owner,
                                           const JobSettings &input, UiLanguage language,
                                           JobSettings &output,
                                           PageDialogFailure *failure = nullptr);

// The result starts as {not changed, the request's size}; true when a new size was confirmed.
bool show_edit_size_dialog(DialogPort &port, const DialogOwner &owner,
                           const EditSizeRequest &request, EditSizeResult &result);

PageDialogResult run_filename_copies_page(DialogPort &port, const DialogOwner &owner,
                                          const FilenameCopiesSettings &input, UiLanguage language,
                                          FilenameCopiesSettings &output,
                                          PageDialogFailure *failure = nullptr);
// The plain form; true when it ended with its OK button.
bool run_filename_copies_fallback(DialogPort &port, const DialogOwner &owner,
                                  const FilenameCopiesSettings &input, UiLanguage language,
                                  FilenameCopiesSettings &output);

} // namespace pelmo
