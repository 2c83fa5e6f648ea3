#pragma once

// The entries of the four settings dialogs: each runs its page through the page dialog runner
// and, where the page cannot be used, tells the operator so its own way and shows its plain form.

#include <functional>
#include <string>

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

// The page alone: on fall back the caller reports the stage.
PageDialogResult run_printer_settings_page(DialogPort &port, const DialogOwner &owner,
                                           const JobSettings &input, UiLanguage language,
                                           JobSettings &output,
                                           PageDialogFailure *failure = nullptr);

// The page; with no plain form behind it, a page that cannot run is reported in an error box
// over `owner` with its stage and details, and the run ends FallBack.
PageDialogResult show_printer_settings_dialog(DialogPort &port, const DialogOwner &owner,
                                              const JobSettings &input, UiLanguage language,
                                              JobSettings &output);

// The result starts as {not changed, the request's size}; true when a new size was confirmed.
bool show_edit_size_dialog(DialogPort &port, const DialogOwner &owner,
                           const EditSizeRequest &request, EditSizeResult &result);

PageDialogResult run_filename_copies_page(DialogPort &port, const DialogOwner &owner,
                                          const FilenameCopiesSettings &input, UiLanguage language,
                                          FilenameCopiesSettings &output,
                                          PageDialogFailure *failure = nullptr);
// The page in `page_language`, else the WARN line through `post_log_line` and the plain form in
// `form_language`; `output` starts again from `input` for the form.
PageDialogResult
show_filename_copies_dialog(DialogPort &port, const DialogOwner &owner,
                            const FilenameCopiesSettings &input, UiLanguage page_language,
                            UiLanguage form_language, FilenameCopiesSettings &output,
                            const std::function<void(const std::string &)> &post_log_line);
// The plain form; true when it ended with its OK button.
bool run_filename_copies_fallback(DialogPort &port, const DialogOwner &owner,
                                  const FilenameCopiesSettings &input, UiLanguage language,
                                  FilenameCopiesSettings &output);

} // namespace pelmo
