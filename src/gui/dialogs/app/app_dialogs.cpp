/*
 * Opens each application dialog over the dialog port's main window and turns what the dialog
 * runner reports into Accepted or Cancelled. The environment's function members supply what the
 * program knows when a dialog opens: the text language, the update client's view and the hot
 * folder callbacks. Each of them may be empty, and each method falls back when it is. A free
 * function reads the running build's release notes through the update commands and localizes them
 * for the What's New command.
 */
#include "gui/dialogs/app/app_dialogs.h"

#include <utility>

#include "gui/dialogs/app/about_dialog.h"
#include "gui/dialogs/app/hotfolder_dialog.h"
#include "gui/dialogs/app/language_dialog.h"
#include "gui/dialogs/app/output_dialog.h"
#include "gui/dialogs/app/update_dialog.h"

namespace pelmo {

AppDialogFamily::AppDialogFamily(DialogPort &port, AppDialogEnvironment environment)
    : port_(port), environment_(std::move(environment)) {}

UiLanguage AppDialogFamily::current_language() const {
  // An empty language function means English; otherwise it is called again on each use, so a
  // language change shows in the next dialog.
  return environment_.ui_language ? environment_.ui_language() : UiLanguage::English;
}

PageDialogResult AppDialogFamily::output(OutputDialogSettings &settings) {
  // The dialog gets an unchanged copy to start from while it writes into `settings`, so its input
  // and its output never name the same object.
  const OutputDialogSettings input = settings;
  return accepted_or_cancelled(
      run_output_dialog(port_, port_.main_window(), input, settings, current_language()));
}

PageDialogResult AppDialogFamily::language(UiLanguage setting, const std::string &units_token,
                                           UiLanguage current, LanguageDialogChoice &choice) {
  LanguageDialogValues values;
  // `choice` is written only after acceptance, so a cancelled dialog leaves the caller's choice as
  // it was.
  if (!run_language_dialog(port_, port_.main_window(), setting, units_token, current, values)) {
    return PageDialogResult::Cancelled;
  }
  choice.language = values.language;
  choice.units_token = values.units;
  return PageDialogResult::Accepted;
}

PageDialogResult AppDialogFamily::about(const AboutDialogModel &model) {
  const AboutDialogContent content{model.caption,    model.title,        model.version_line,
                                   model.build_line, model.channel_line, model.vendor_line,
                                   model.close_text};
  // What the about dialog reports is not looked at: closing it always counts as Accepted.
  run_about_dialog(port_, port_.main_window(), content);
  return PageDialogResult::Accepted;
}

PageDialogResult AppDialogFamily::whats_new(const WhatsNewDialogModel &model) {
  const WhatsNewContent content{model.caption, model.title, model.body, model.close_text};
  return accepted_or_cancelled(run_whats_new_dialog(port_, port_.main_window(), content));
}

PageDialogResult AppDialogFamily::update_status(const UpdateDialogActions &actions) {
  UpdateDialogContext context;
  context.view_model = environment_.update_view_model;
  // A language function in the actions wins over the environment's; either may be empty.
  context.ui_language = actions.language ? actions.language : environment_.ui_language;
  context.check_now = actions.check_now;
  context.update_now = actions.install_now;
  return accepted_or_cancelled(run_update_dialog(port_, port_.main_window(), context));
}

PageDialogResult AppDialogFamily::hot_folder(const HotFolderSettings &input,
                                             HotFolderSettings &output, UiLanguage language) {
  if (!environment_.hot_folder_callbacks) {
    return accepted_or_cancelled(
        run_hotfolder_dialog(port_, port_.main_window(), input, output, nullptr, language));
  }
  // The callbacks are built fresh for this dialog and live in this stack frame, so the pointer
  // handed to the dialog stays valid until the dialog returns.
  const HotFolderDialogCallbacks callbacks = environment_.hot_folder_callbacks();
  return accepted_or_cancelled(
      run_hotfolder_dialog(port_, port_.main_window(), input, output, &callbacks, language));
}

bool current_release_notes_text(UpdateCommands &commands, UiLanguage language,
                                ReleaseNotesText &notes, std::string &error) {
  // Both outputs are cleared first, so a caller never sees notes or an error left from an earlier
  // call.
  notes = {};
  error.clear();
  if (!commands.load_current_release_notes(&error)) {
    // A build without a notes file is no error: the command says so in its own words.
    return error.empty();
  }
  // Loading succeeded, yet the cache can still be empty; that counts as a build with no notes, and
  // present stays false.
  const std::optional<ReleaseNotes> &loaded = commands.cached_release_notes();
  if (!loaded) {
    return true;
  }
  notes.present = true;
  notes.title = ReleaseNotes::localized_text(loaded->title, language);
  notes.body = ReleaseNotes::localized_text(loaded->body, language);
  notes.identity_key = ReleaseNotes::identity_key(*loaded);
  return true;
}

} // namespace pelmo
