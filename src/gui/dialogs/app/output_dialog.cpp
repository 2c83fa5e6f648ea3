/*
 * Shows and validates the output folder setting, a flag for using a custom folder plus its path,
 * as a JSON page model, a JSON form reader and a native fallback form. Validation lives in
 * accept_output_values, which both accept_output_form and the fallback's OK button call, so the
 * page and the form apply one rule. In the fallback, init loads the input settings, and apply
 * keeps the edit box, Browse button and status line in step with the checkbox after every toggle.
 * The output settings are written only when validation passes.
 */
#include "gui/dialogs/app/output_dialog.h"

#include <nlohmann/json.hpp>

#include "foundation/text.h"
#include "gui/dialogs/app/app_dialog_profiles.h"

namespace pelmo {

namespace {

constexpr int kUseCustom = 1001, kOutputFolder = 1002, kOutputBrowse = 1003, kFolderLabel = 1004,
              kOutputStatus = 1005, kOutputOk = 1006, kOutputCancel = 1007;

// The status line reports only whether the custom folder is on; the empty-folder message is shown
// separately by validation.
std::string status_for(bool use_custom, UiLanguage language) {
  return ui_text(use_custom ? UiStringId::OutputStatusCustomEnabled
                            : UiStringId::OutputStatusCustomDisabled,
                 language);
}

class OutputFallback final : public FormHandler {
public:
  OutputFallback(const OutputDialogSettings &input, OutputDialogSettings &output,
                 UiLanguage language)
      : input_(input), output_(output), language_(language) {}

  void init(FormView &view) override {
    view.set_checked(kUseCustom, input_.custom_folder_enabled);
    view.set_text(kOutputFolder, input_.custom_folder_path);
    // Runs after the values are loaded so the enabled state and status line reflect the initial
    // checkbox.
    apply(view);
  }

  void on_event(FormView &view, const FormEvent &event) override {
    if (event.kind == FormEvent::Kind::Cancel) {
      view.end(kOutputCancel);
      return;
    }
    if (event.kind != FormEvent::Kind::Command) {
      return;
    }
    switch (event.id) {
    case kUseCustom:
      apply(view);
      break;
    case kOutputBrowse: {
      std::string path;
      // The edit box changes only when browse_folder returns true, so a cancelled browse keeps the
      // typed path.
      if (browse_folder(view.port(), view.owner(), UiStringId::OutputBrowseDialogTitle, language_,
                        path)) {
        view.set_text(kOutputFolder, path);
      }
      break;
    }
    case kOutputOk:
      // On failure the error goes to the status line and a warning box, and the form stays open
      // for correction; output_ is left untouched.
      if (auto error = accept_output_values(view.checked(kUseCustom), view.text(kOutputFolder),
                                            language_, output_)) {
        view.set_text(kOutputStatus, *error);
        warn_box(view.port(), view.owner(), ui_text(UiStringId::OutputErrorSelectFolder, language_),
                 UiStringId::OutputDialogCaption, language_);
        break;
      }
      view.end(kOutputOk);
      break;
    case kOutputCancel:
      view.end(kOutputCancel);
      break;
    default:
      break;
    }
  }

private:
  // The folder edit and Browse button are enabled only while the checkbox is set; the typed path
  // is kept when it is cleared.
  void apply(FormView &view) {
    const bool on = view.checked(kUseCustom);
    view.set_enabled(kOutputFolder, on);
    view.set_enabled(kOutputBrowse, on);
    view.set_text(kOutputStatus, status_for(on, language_));
  }

  const OutputDialogSettings &input_;
  OutputDialogSettings &output_;
  UiLanguage language_;
};

} // namespace

nlohmann::json output_page_model(const OutputDialogSettings &working, UiLanguage language) {
  const std::string caption = ui_text(UiStringId::OutputDialogCaption, language);
  // statusEmpty is included so the page can show the empty-folder message itself without a round
  // trip.
  nlohmann::json labels = {
      {"windowCaption", caption},
      {"title", caption},
      {"useCustom", ui_text(UiStringId::OutputUseCustom, language)},
      {"folderLabel", ui_text(UiStringId::OutputFolderLabel, language)},
      {"browseText", ui_text(UiStringId::OutputBrowseButton, language)},
      {"okText", ui_text(UiStringId::CommonOk, language)},
      {"cancelText", ui_text(UiStringId::CommonCancel, language)},
      {"statusEnabled", ui_text(UiStringId::OutputStatusCustomEnabled, language)},
      {"statusDisabled", ui_text(UiStringId::OutputStatusCustomDisabled, language)},
      {"statusEmpty", ui_text(UiStringId::OutputStatusFolderEmpty, language)},
  };
  return {{"labels", labels},
          {"useCustom", working.custom_folder_enabled},
          {"folderPath", working.custom_folder_path},
          {"statusText", status_for(working.custom_folder_enabled, language)}};
}

std::optional<std::string> accept_output_values(bool use_custom, const std::string &folder,
                                                UiLanguage language, OutputDialogSettings &out) {
  // Trimmed first, so a path of only spaces counts as empty: use_custom true with "  " returns the
  // error.
  std::string trimmed = trim(folder);
  if (use_custom && trimmed.empty()) {
    return ui_text(UiStringId::OutputStatusFolderEmpty, language);
  }
  // Both fields are written even when the custom folder is off, so use_custom false with " D "
  // stores false and "D".
  out.custom_folder_enabled = use_custom;
  out.custom_folder_path = std::move(trimmed);
  return std::nullopt;
}

std::optional<std::string> accept_output_form(const nlohmann::json &form, UiLanguage language,
                                              OutputDialogSettings &out) {
  // Missing fields read as unchecked and an empty path, which always passes validation.
  return accept_output_values(form_flag(form, "useCustom", false),
                              form_text_or_integer(form, "folderPath", ""), language, out);
}

FormLayout output_fallback_layout(UiLanguage language) {
  FormLayout layout;
  layout.caption = ui_text(UiStringId::OutputDialogCaption, language);
  layout.width = 420;
  layout.height = 108;
  add_form_control(layout, kUseCustom, FormControlKind::Check, 10, 10, 180, 12,
                   ui_text(UiStringId::OutputUseCustom, language));
  add_form_control(layout, kFolderLabel, FormControlKind::Label, 10, 30, 40, 10,
                   ui_text(UiStringId::OutputFolderLabel, language));
  add_form_control(layout, kOutputFolder, FormControlKind::Edit, 56, 28, 286, 14);
  add_form_control(layout, kOutputBrowse, FormControlKind::Button, 348, 27, 62, 16,
                   ui_text(UiStringId::OutputBrowseButton, language));
  // The status label spans the form's inner width (10 to 410 of 420) and is drawn sunken.
  add_form_control(layout, kOutputStatus, FormControlKind::Label, 10, 52, 400, 20).sunken = true;
  add_ok_cancel(layout, kOutputOk, kOutputCancel, 276, 78, 68, language);
  return layout;
}

bool run_output_fallback(DialogPort &port, const DialogOwner &owner,
                         const OutputDialogSettings &input, OutputDialogSettings &output,
                         UiLanguage language) {
  OutputFallback handler(input, output, language);
  // True only when the form ended with kOutputOk, which happens only after validation has written
  // output.
  return port.run_form(output_fallback_layout(language), handler, owner) == kOutputOk;
}

} // namespace pelmo
