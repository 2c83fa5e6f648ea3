/*
 * Runs each application dialog through run_page_or_fallback: the handlers give the page its JSON
 * model, check what the page returns on accept and answer the button clicks they know, while
 * app_dialog_profile picks the page, sizes and buttons. When the page cannot be shown the failure
 * callback runs the dialog's fallback form with the same inputs, and its boolean goes back through
 * the runner. The Output, Language, Update and Hot Folder dialogs return true only when the runner
 * reports Accepted; What's New has its own rule.
 */
#include "gui/dialogs/app/about_dialog.h"

#include <nlohmann/json.hpp>

#include "gui/dialogs/app/app_dialog_profiles.h"
#include "gui/dialogs/app/hotfolder_dialog.h"
#include "gui/dialogs/app/language_dialog.h"
#include "gui/dialogs/app/output_dialog.h"
#include "gui/dialogs/app/update_dialog.h"

// Each dialog on the page runner; its fallback form when the page cannot be shown. A run that
// ended because the program is closing opens no fallback.

namespace pelmo {

bool run_output_dialog(DialogPort &port, const DialogOwner &owner,
                       const OutputDialogSettings &input, OutputDialogSettings &output,
                       UiLanguage language) {
  // Output starts as the input, so a run that ends without an accept hands the input back
  // unchanged unless the fallback writes it.
  output = input;
  PageDialogHandlers handlers;
  handlers.model = [&] { return output_page_model(input, language); };
  handlers.accept = [&](PageDialogRun &run,
                        const nlohmann::json &form) -> std::optional<std::string> {
    // The form is applied to a copy of the input, so a rejected accept leaves output untouched.
    OutputDialogSettings accepted = input;
    if (auto error = accept_output_form(form, language, accepted)) {
      run.show_error(*error);
      warn_box(run.port(), run.owner(), ui_text(UiStringId::OutputErrorSelectFolder, language),
               UiStringId::OutputDialogCaption, language);
      return std::string(); // shown: the window stays open
    }
    output = accepted; // an accept that gives no error ends the run accepted
    return std::nullopt;
  };
  // False for any id but the browse button, which counts as handled whether or not a folder was
  // chosen.
  handlers.click = [&](PageDialogRun &run, const std::string &id) {
    if (id != "browse_btn") {
      return false;
    }
    std::string path;
    if (browse_folder(run.port(), run.owner(), UiStringId::OutputBrowseDialogTitle, language,
                      path)) {
      // The chosen path goes into the page's folder_path field; a cancelled chooser leaves the
      // field as it was.
      run.call("setFieldValue", {"folder_path", path});
    }
    return true;
  };
  const PageDialogProfile profile =
      app_dialog_profile(AppDialog::Output, ui_text(UiStringId::OutputDialogCaption, language));
  return run_page_or_fallback(port, owner, profile, std::move(handlers),
                              [&](const PageDialogFailure &) {
                                return run_output_fallback(port, owner, input, output, language);
                              }) == PageDialogResult::Accepted;
}

bool run_language_dialog(DialogPort &port, const DialogOwner &owner, UiLanguage language,
                         const std::string &units, UiLanguage text_language,
                         LanguageDialogValues &output) {
  // Normalized once so the page model, the fallback and the starting output all see the same
  // values.
  const LanguageDialogValues input = normalize_language_values(language, units);
  output = input;
  PageDialogHandlers handlers;
  handlers.model = [&] { return language_page_model(input, text_language); };
  handlers.accept = [&](PageDialogRun &, const nlohmann::json &form) -> std::optional<std::string> {
    // No checks here: any accept takes the form as read and ends the run.
    output = read_language_form(form);
    return std::nullopt;
  };
  const PageDialogProfile profile = app_dialog_profile(
      AppDialog::Language, ui_text(UiStringId::LanguageDialogCaption, text_language));
  return run_page_or_fallback(
             port, owner, profile, std::move(handlers), [&](const PageDialogFailure &) {
               return run_language_fallback(port, owner, input, text_language, output);
             }) == PageDialogResult::Accepted;
}

bool run_update_dialog(DialogPort &port, const DialogOwner &owner,
                       const UpdateDialogContext &context) {
  // Taken once; the model, the click handler and the fallback all read this copy, captured by
  // reference for the length of the run.
  const UpdateDialogContext copy = context;
  const UiLanguage language = update_dialog_language(copy);
  PageDialogHandlers handlers;
  handlers.model = [&] { return update_page_model(copy, language); };
  handlers.click = [&](PageDialogRun &run, const std::string &id) {
    if (id == "check_now_btn") {
      run_update_check(copy, language, run.port(), run.owner());
      // A refused refresh changes nothing: the page keeps what it showed.
      run.push(update_page_model(copy, language));
      return true;
    }
    if (id == "update_now_btn") {
      // When the context offers no update_now, the click is taken and nothing happens.
      if (!copy.update_now) {
        return true;
      }
      if (run_update_now(copy, language, run.port(), run.owner())) {
        // A successful update closes the page through close(true); a failed one refreshes the
        // page, which stays open.
        run.close(true);
      } else {
        run.push(update_page_model(copy, language));
      }
      return true;
    }
    return false;
  };
  const PageDialogProfile profile =
      app_dialog_profile(AppDialog::Update, ui_text(UiStringId::UpdateDialogCaption, language));
  return run_page_or_fallback(port, owner, profile, std::move(handlers),
                              [&](const PageDialogFailure &) {
                                return run_update_fallback(port, owner, copy);
                              }) == PageDialogResult::Accepted;
}

bool run_hotfolder_dialog(DialogPort &port, const DialogOwner &owner,
                          const HotFolderSettings &input, HotFolderSettings &output,
                          const HotFolderDialogCallbacks *callbacks, UiLanguage language) {
  // Working carries what the maintenance dialog saved into later models and accepts; accept and
  // the advanced button each start from a copy of it.
  HotFolderSettings working = input;
  PageDialogHandlers handlers;
  handlers.model = [&] { return hotfolder_page_model(working, language); };
  handlers.accept = [&](PageDialogRun &run,
                        const nlohmann::json &form) -> std::optional<std::string> {
    HotFolderSettings copy = working;
    if (auto error = apply_hotfolder_form(hotfolder_form_from_page(form), true, language, copy)) {
      run.show_error(*error);
      warn_box(run.port(), run.owner(), *error, UiStringId::HotFolderDialogCaption, language);
      return std::string(); // shown: the window stays open
    }
    output = copy; // an accept that gives no error ends the run accepted
    return std::nullopt;
  };
  handlers.click = [&](PageDialogRun &run, const std::string &id) {
    if (id == "browse_btn") {
      std::string path;
      if (browse_folder(run.port(), run.owner(), UiStringId::HotFolderBrowseDialogTitle, language,
                        path)) {
        run.call("setFieldValue", {"folder_path", path});
      }
      return true;
    }
    if (id != "advanced_btn") {
      return false;
    }
    nlohmann::json form;
    // When the form cannot be read the helper shows its error, and the click still counts as
    // handled.
    if (!read_form_or_show_error(run, "getModelJson", form, "error:failed to read form values")) {
      return true;
    }
    HotFolderSettings copy = working;
    // The result is not checked, so unlike an accept an error here does not stop the maintenance
    // dialog from opening.
    apply_hotfolder_form(hotfolder_form_from_page(form), false, language, copy);
    // Working takes the copy only when the maintenance dialog returns true.
    if (run_hotfolder_maintenance(run.port(), run.owner(), copy, callbacks, nullptr)) {
      working = copy;
    }
    return true;
  };
  const PageDialogProfile profile = app_dialog_profile(
      AppDialog::HotFolder, ui_text(UiStringId::HotFolderDialogCaption, language));
  return run_page_or_fallback(
             port, owner, profile, std::move(handlers), [&](const PageDialogFailure &) {
               // The fallback starts from input, not working, so maintenance changes made while
               // the page was open are not passed to it.
               return run_hotfolder_fallback(port, owner, input, output, callbacks, language);
             }) == PageDialogResult::Accepted;
}

void run_about_dialog(DialogPort &port, const DialogOwner &owner,
                      const AboutDialogContent &content) {
  PageDialogHandlers handlers;
  handlers.model = [&] { return about_page_model(content); };
  const PageDialogProfile profile = app_dialog_profile(AppDialog::About, content.caption);
  // Nothing is returned, so the fallback's result is fixed at true.
  run_page_or_fallback(port, owner, profile, std::move(handlers), [&](const PageDialogFailure &) {
    run_about_fallback(port, owner, content);
    return true;
  });
}

bool run_whats_new_dialog(DialogPort &port, const DialogOwner &owner,
                          const WhatsNewContent &content) {
  PageDialogHandlers handlers;
  handlers.model = [&] { return whats_new_page_model(content); };
  const PageDialogProfile profile = app_dialog_profile(AppDialog::WhatsNew, content.caption);
  // Shown when the page ran, whichever way it closed; the plain form says for itself.
  bool shown = true;
  const PageDialogResult result = run_page_or_fallback(
      port, owner, profile, std::move(handlers), [&](const PageDialogFailure &) {
        shown = run_whats_new_fallback(port, owner, content);
        return shown;
      });
  // True needs both: the runner did not report FallBack, and, when the fallback form ran, it ended
  // with its Close id.
  return result != PageDialogResult::FallBack && shown;
}

} // namespace pelmo
