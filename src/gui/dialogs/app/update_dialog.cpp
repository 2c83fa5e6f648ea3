/*
 * Shows what the update client reports and runs its two actions, both for the page dialog (through
 * update_page_model, run_update_check and run_update_now) and for a plain fallback form. Every
 * call into the context is guarded. A missing or throwing view-model provider gives an empty
 * model, or leaves the form's display as it was. A throwing action becomes an error text shown in
 * a warning box over the owner. The fallback handler refreshes its controls on init, after Check
 * now and after a failed Update now. A started update ends the form with 1, which
 * run_update_fallback turns into true; Close and Cancel end it with the close id.
 */
#include "gui/dialogs/app/update_dialog.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "foundation/logger.h"
#include "gui/dialogs/app/app_dialog_profiles.h"

namespace pelmo {

namespace {

// Control ids of the fallback form. refresh and on_event address controls only by these ids, so
// each must match a control added in update_fallback_layout. The caption labels use the bare ids
// 1111 to 1117; the notes label has its own constant because refresh hides it together with the
// notes box.
constexpr int kServer = 1101, kCurrentVersion = 1102, kCurrentBuild = 1103, kLatestVersion = 1104,
              kLatestBuild = 1105, kPolicy = 1106, kDetails = 1107, kCheckNow = 1108,
              kUpdateNow = 1109, kUpdateClose = 1110, kNotesLabel = 1118, kUpdateNotes = 1119;

// Used for the page model. An absent provider gives a default-constructed model, so the page is
// built even when nothing is known.
UpdateDialogViewModel fresh_view_model(const UpdateDialogContext &context) {
  if (!context.view_model) {
    return {};
  }
  try {
    return context.view_model();
  } catch (...) {
    log_caught(LogLevel::Debug, "Update status read");
    return {}; // a provider that throws shows as nothing known
  }
}

// A callback that throws fails with its text; nothing escapes into the window's loop.
bool call_guarded(const std::function<bool(std::string *)> &action, std::string &error) {
  // The callable may write its own error text through the pointer. A false return keeps that text,
  // which may be empty; warn then shows nothing.
  try {
    return action(&error);
  } catch (const std::exception &e) {
    // An exception replaces any text the callable wrote before it threw.
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  return false;
}

void warn(DialogPort &port, const DialogOwner &owner, const std::string &text,
          UiLanguage language) {
  // An empty text means the action failed without saying why. No box is shown then, and the
  // caller's refresh is the only visible result.
  if (!text.empty()) {
    warn_box(port, owner, text, UiStringId::UpdateDialogMessageCaption, language);
  }
}

// Handler of the form run by run_update_fallback. It holds the context by reference, so the
// context must outlive the form run. The language is fixed once, at construction.
class UpdateFallback final : public FormHandler {
public:
  explicit UpdateFallback(const UpdateDialogContext &context)
      : context_(context), language_(update_dialog_language(context)) {}

  void init(FormView &view) override { refresh(view); }

  void on_event(FormView &view, const FormEvent &event) override {
    // Escape and the window's close end with the close id, not 1, so the run reports no update.
    if (event.kind == FormEvent::Kind::Cancel) {
      view.end(kUpdateClose);
      return;
    }
    if (event.kind != FormEvent::Kind::Command) {
      return;
    }
    switch (event.id) {
    case kCheckNow:
      run_update_check(context_, language_, view.port(), view.owner());
      refresh(view);
      break;
    case kUpdateNow:
      // Without an update callable the button does nothing and the display is left as it is.
      if (!context_.update_now) {
        break;
      }
      if (run_update_now(context_, language_, view.port(), view.owner())) {
        // 1 is the value run_update_fallback tests for. It differs from every control id, so only
        // a started update reports true.
        view.end(1);
        break;
      }
      // A failed update leaves the form open and re-reads the status, so the display shows what
      // the provider reports after the attempt.
      refresh(view);
      break;
    case kUpdateClose:
      view.end(kUpdateClose);
      break;
    default:
      break;
    }
  }

private:
  // Unlike fresh_view_model, a missing or throwing provider here changes no control at all. The
  // release-notes label and box are shown or hidden together, and Update now is enabled only when
  // the model says so.
  void refresh(FormView &view) {
    if (!context_.view_model) {
      return;
    }
    UpdateDialogViewModel model;
    try {
      model = context_.view_model();
    } catch (...) {
      log_caught(LogLevel::Debug, "Update status refresh");
      return; // the display keeps what it showed
    }
    view.set_text(kServer, model.serverUrl);
    view.set_text(kCurrentVersion, model.currentVersion);
    view.set_text(kCurrentBuild, model.currentBuild);
    view.set_text(kLatestVersion, model.latestVersion);
    view.set_text(kLatestBuild, model.latestBuild);
    view.set_text(kPolicy, model.policyText);
    view.set_text(kDetails, model.detailsText);
    view.set_text(kUpdateNotes, model.releaseNotesText);
    view.set_visible(kNotesLabel, model.showReleaseNotes);
    view.set_visible(kUpdateNotes, model.showReleaseNotes);
    view.set_enabled(kUpdateNow, model.canUpdateNow);
  }

  const UpdateDialogContext &context_;
  UiLanguage language_;
};

} // namespace

// Read each time a dialog is built, so a provider whose language changes between runs is followed.
UiLanguage update_dialog_language(const UpdateDialogContext &context) {
  return context.ui_language ? context.ui_language() : UiLanguage::English;
}

// The page gets localized texts under "labels" and the model's fields at the top level, each under
// the model field's own name.
nlohmann::json update_page_model(const UpdateDialogContext &context, UiLanguage language) {
  const UpdateDialogViewModel model = fresh_view_model(context);
  const auto text = [language](UiStringId id) { return ui_text(id, language); };
  return {{"labels",
           {{"windowCaption", text(UiStringId::UpdateDialogCaption)},
            {"serverLabel", text(UiStringId::UpdateLabelServer)},
            {"currentVersionLabel", text(UiStringId::UpdateLabelCurrentVersion)},
            {"currentBuildLabel", text(UiStringId::UpdateLabelCurrentBuild)},
            {"latestVersionLabel", text(UiStringId::UpdateLabelLatestVersion)},
            {"latestBuildLabel", text(UiStringId::UpdateLabelLatestBuild)},
            {"policyLabel", text(UiStringId::UpdateLabelPolicy)},
            {"detailsLabel", text(UiStringId::UpdateLabelDetails)},
            {"releaseNotesLabel", text(UiStringId::UpdateLabelReleaseNotes)},
            {"checkNowText", text(UiStringId::UpdateButtonCheckNow)},
            {"updateNowText", text(UiStringId::UpdateButtonUpdateNow)},
            {"closeText", text(UiStringId::UpdateButtonClose)}}},
          {"serverUrl", model.serverUrl},
          {"currentVersion", model.currentVersion},
          {"currentBuild", model.currentBuild},
          {"latestVersion", model.latestVersion},
          {"latestBuild", model.latestBuild},
          {"policyText", model.policyText},
          {"detailsText", model.detailsText},
          {"releaseNotesText", model.releaseNotesText},
          {"showReleaseNotes", model.showReleaseNotes},
          {"canUpdateNow", model.canUpdateNow}};
}

void run_update_check(const UpdateDialogContext &context, UiLanguage language, DialogPort &port,
                      const DialogOwner &owner) {
  // Without a check callable nothing happens. Otherwise a false return or a throw shows its error
  // text, when there is one, in a warning box.
  if (!context.check_now) {
    return;
  }
  std::string error;
  if (!call_guarded(context.check_now, error)) {
    warn(port, owner, error, language);
  }
}

bool run_update_now(const UpdateDialogContext &context, UiLanguage language, DialogPort &port,
                    const DialogOwner &owner) {
  if (!context.update_now) {
    return false;
  }
  std::string error;
  if (call_guarded(context.update_now, error)) {
    return true;
  }
  warn(port, owner, error, language);
  return false;
}

// Layout in form units: labels in a column at x 10 with their values at x 84, and the build fields
// paired to the right at x 232 and 298. For example, the current-version label sits at y 24, 10
// high, beside its value box at y 22, 14 high, so the text lines up with the box. Close is marked
// as the default button.
FormLayout update_fallback_layout(UiLanguage language) {
  const auto text = [language](UiStringId id) { return ui_text(id, language); };
  FormLayout layout;
  layout.caption = text(UiStringId::UpdateDialogCaption);
  layout.width = 448;
  layout.height = 212;
  const auto label = [&](int id, int x, int y, int w, int h, UiStringId text_id) {
    add_form_control(layout, id, FormControlKind::Label, x, y, w, h, text(text_id));
  };
  const auto value = [&](int id, int x, int y, int w, int h) {
    // Values are labels with a sunken frame; refresh fills them through set_text.
    add_form_control(layout, id, FormControlKind::Label, x, y, w, h).sunken = true;
  };
  label(1111, 10, 10, 70, 10, UiStringId::UpdateLabelServer);
  value(kServer, 84, 8, 354, 14);
  label(1112, 10, 24, 70, 10, UiStringId::UpdateLabelCurrentVersion);
  value(kCurrentVersion, 84, 22, 140, 14);
  label(1113, 232, 24, 60, 10, UiStringId::UpdateLabelCurrentBuild);
  value(kCurrentBuild, 298, 22, 140, 14);
  label(1114, 10, 40, 70, 10, UiStringId::UpdateLabelLatestVersion);
  value(kLatestVersion, 84, 38, 140, 14);
  label(1115, 232, 40, 60, 10, UiStringId::UpdateLabelLatestBuild);
  value(kLatestBuild, 298, 38, 140, 14);
  label(1116, 10, 56, 70, 10, UiStringId::UpdateLabelPolicy);
  value(kPolicy, 84, 54, 354, 14);
  // Texts of several lines: read-only boxes that start at the top and scroll.
  const auto lines = [&](int id, int x, int y, int w, int h) {
    FormControl &box = add_form_control(layout, id, FormControlKind::Edit, x, y, w, h);
    box.multiline = true;
    box.read_only = true;
  };
  label(1117, 10, 72, 90, 10, UiStringId::UpdateLabelDetails);
  lines(kDetails, 10, 82, 428, 34);
  label(kNotesLabel, 10, 122, 180, 10, UiStringId::UpdateLabelReleaseNotes);
  lines(kUpdateNotes, 10, 132, 428, 42);
  add_form_control(layout, kCheckNow, FormControlKind::Button, 10, 184, 74, 16,
                   text(UiStringId::UpdateButtonCheckNow));
  add_form_control(layout, kUpdateNow, FormControlKind::Button, 90, 184, 74, 16,
                   text(UiStringId::UpdateButtonUpdateNow));
  add_form_control(layout, kUpdateClose, FormControlKind::Button, 368, 184, 70, 16,
                   text(UiStringId::UpdateButtonClose))
      .default_button = true;
  return layout;
}

bool run_update_fallback(DialogPort &port, const DialogOwner &owner,
                         const UpdateDialogContext &context) {
  // The handler keeps a reference, so it is given this local copy, which lives for the whole form
  // run.
  const UpdateDialogContext copy = context;
  UpdateFallback handler(copy);
  // Only a started update ends with 1; Close and Cancel end with kUpdateClose, giving false.
  return port.run_form(update_fallback_layout(update_dialog_language(copy)), handler, owner) == 1;
}

} // namespace pelmo
