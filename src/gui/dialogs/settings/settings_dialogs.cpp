/*
 * Entry points for the settings dialogs. Each one runs its page through the page dialog runner
 * and, where one exists, a plain form when the page falls back. Job settings logs a DEBUG line,
 * shows an error box and then opens its plain form. Printer settings has no plain form: on its own
 * it reports a failed page in a box, and from the job settings page it reports into that page's
 * failure record. Edit size and filename copies pass lambdas to run_page_or_fallback that build
 * their plain forms. Those lambdas reset the shared result first where the page may already have
 * written into it.
 */
#include "gui/dialogs/settings/settings_dialogs.h"

#include "foundation/logger.h"
#include "gui/dialogs/settings/settings_fallbacks.h"
#include "gui/dialogs/settings/settings_pages.h"

namespace pelmo {

bool show_job_settings_dialog(DialogPort &port, const DialogOwner &owner,
                              JobSettingsDialogRequest &request, JobSettingsDialogResult &result) {
  // Printer Settings sits on the running Job Settings page.
  PrinterSettingsRunner printer = [&port](const DialogOwner &page, const JobSettings &input,
                                          UiLanguage language, JobSettings &output,
                                          PageDialogFailure &printer_failure) {
    // The runner captures port by reference, so Printer Settings opened from the running page uses
    // the same port. It also reports its failure into the page's printer_failure instead of
    // showing a box here.
    return run_printer_settings_page(port, page, input, language, output, &printer_failure);
  };
  // The page holds the request and the result and writes them itself, so the caller sees its edits
  // without any copy back here.
  JobSettingsPage page(request, result, std::move(printer));
  // True only for a run that ends Accepted. The fallback lambda's own bool goes back through
  // run_page_or_fallback.
  return run_page_or_fallback(port, owner, job_settings_profile(request), page.handlers(),
                              [&](const PageDialogFailure &failure) {
                                return run_job_settings_fallback(port, owner, request, result,
                                                                 failure);
                              }) == PageDialogResult::Accepted;
}

bool run_job_settings_fallback(DialogPort &port, const DialogOwner &owner,
                               JobSettingsDialogRequest &request, JobSettingsDialogResult &result,
                               const PageDialogFailure &failure) {
  // Empty stage and details are replaced, so neither the log line nor the box ever shows a blank
  // field.
  const std::string stage = failure.stage_name.empty() ? "Unknown" : failure.stage_name;
  const std::string details =
      failure.details.empty() ? "(no additional details)" : failure.details;
  Logger::instance().log(LogLevel::Debug,
                         "[JobSettingsDialog] Sciter init failed for Job Settings dialog. "
                         "stage=",
                         stage, " details=", details);
  port.message_box(owner,
                   "Job Settings Sciter dialog failed to initialize.\n\nStage: " + stage +
                       "\nDetails: " + details +
                       "\n\nThe app will use the plain fallback form for this run.",
                   "Sciter Initialization Error", MessageKind::Error);
  // The plain form starts from the base settings with no item override. This discards anything the
  // page wrote into result before it fell back, and a cancelled form leaves the base.
  request.override_enabled = true;
  result.settings = request.base;
  result.item_override.reset();
  JobSettingsFallback form(request, result);
  // True only when the form ended with its OK id.
  return port.run_form(job_settings_fallback_layout(), form, owner) == kJsOk;
}

PageDialogResult run_printer_settings_page(DialogPort &port, const DialogOwner &owner,
                                           const JobSettings &input, UiLanguage language,
                                           JobSettings &output, PageDialogFailure *failure) {
  // The page writes the chosen settings into output while it runs. This function passes the
  // failure record on and reports nothing itself.
  PrinterSettingsPage page(input, language, output);
  return run_page_dialog(port, owner, printer_settings_profile(language), page.handlers(),
                         failure);
}

PageDialogResult show_printer_settings_dialog(DialogPort &port, const DialogOwner &owner,
                                              const JobSettings &input, UiLanguage language,
                                              JobSettings &output) {
  // Filled by the runner when the page falls back, and read only in that case.
  PageDialogFailure failure;
  const PageDialogResult result =
      run_printer_settings_page(port, owner, input, language, output, &failure);
  // Only FallBack gets the error box. Every result, FallBack included, is returned unchanged,
  // because no plain form follows.
  if (result == PageDialogResult::FallBack) {
    port.message_box(owner,
                     "Printer Settings Sciter dialog failed to initialize. stage=" +
                         failure.stage_name + " details=" + failure.details,
                     "Printer Settings", MessageKind::Error);
  }
  return result;
}

bool show_edit_size_dialog(DialogPort &port, const DialogOwner &owner,
                           const EditSizeRequest &request, EditSizeResult &result) {
  // Seeded so that any run ending without a confirmed size still leaves the request's size and
  // changed false.
  result = EditSizeResult{false, request.width_in, request.height_in};
  EditSizePage page(request, result);
  // The runner writes the "[EditSizeDialog] Sciter fallback ..." DEBUG line itself.
  bool from_form = false;
  // from_form is set only inside the fallback lambda, so the test below can tell which surface
  // ended the run.
  const PageDialogResult ended = run_page_or_fallback(
      port, owner, edit_size_profile(), page.handlers(), [&](const PageDialogFailure &) {
        from_form = true;
        EditSizeFallback form(request, result);
        return port.run_form(edit_size_fallback_layout(), form, owner) == kEsOk;
      });
  // The page is accepted unchanged as well; the form's OK always counts.
  return ended == PageDialogResult::Accepted && (from_form || result.changed);
}

PageDialogResult run_filename_copies_page(DialogPort &port, const DialogOwner &owner,
                                          const FilenameCopiesSettings &input, UiLanguage language,
                                          FilenameCopiesSettings &output,
                                          PageDialogFailure *failure) {
  FilenameCopiesPage page(input, language, output);
  return run_page_dialog(port, owner, filename_copies_profile(language), page.handlers(),
                         failure);
}

PageDialogResult
show_filename_copies_dialog(DialogPort &port, const DialogOwner &owner,
                            const FilenameCopiesSettings &input, UiLanguage page_language,
                            UiLanguage form_language, FilenameCopiesSettings &output,
                            const std::function<void(const std::string &)> &post_log_line) {
  // output starts equal to input, and the page writes into it as it runs.
  output = input;
  FilenameCopiesPage page(input, page_language, output);
  return run_page_or_fallback(
      port, owner, filename_copies_profile(page_language), page.handlers(),
      [&](const PageDialogFailure &failure) {
        // An empty callback simply skips the warning; the fallback still runs.
        if (post_log_line) {
          post_log_line(
              "[WARN] Filename copies Sciter dialog unavailable; stage=" + failure.stage_name +
              " details=" + failure.details + ". Falling back to the plain form.");
        }
        // Reset again because the page may have written into output before it fell back, and the
        // form must start from input.
        output = input;
        return run_filename_copies_fallback(port, owner, input, form_language, output);
      });
}

bool run_filename_copies_fallback(DialogPort &port, const DialogOwner &owner,
                                  const FilenameCopiesSettings &input, UiLanguage language,
                                  FilenameCopiesSettings &output) {
  FilenameCopiesFallback form(input, language, output);
  // True only when the form ended with its OK id.
  return port.run_form(filename_copies_fallback_layout(language), form, owner) == kFcOk;
}

} // namespace pelmo
