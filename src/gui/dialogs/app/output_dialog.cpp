#include "gui/dialogs/app/output_dialog.h"

#include "foundation/text.h"
#include "gui/dialogs/app/app_dialog_profiles.h"

namespace pelmo {

namespace {

constexpr int kUseCustom = 1001, kFolder = 1002, kBrowse = 1003, kFolderLabel = 1004,
              kStatus = 1005, kOk = 1006, kCancel = 1007;

std::string text_of(UiStringId id, UiLanguage language) { return ui_text(id, language); }

std::string status_for(bool use_custom, UiLanguage language) {
  return text_of(use_custom ? UiStringId::OutputStatusCustomEnabled
                            : UiStringId::OutputStatusCustomDisabled,
                 language);
}

bool browse(DialogPort &port, const DialogOwner &owner, UiLanguage language, std::string &path) {
  return port.choose_folder(owner, text_of(UiStringId::OutputBrowseDialogTitle, language), "",
                            path);
}

void warn_folder_empty(DialogPort &port, const DialogOwner &owner, UiLanguage language) {
  port.message_box(owner, text_of(UiStringId::OutputErrorSelectFolder, language),
                   text_of(UiStringId::OutputDialogCaption, language), MessageKind::Warning);
}

class OutputFallback final : public FormHandler {
public:
  OutputFallback(const OutputDialogSettings &input, OutputDialogSettings &output,
                 UiLanguage language)
      : input_(input), output_(output), language_(language) {}

  void init(FormView &view) override {
    view.set_checked(kUseCustom, input_.custom_folder_enabled);
    view.set_text(kFolder, input_.custom_folder_path);
    apply(view);
  }

  void on_event(FormView &view, const FormEvent &event) override {
    if (event.kind == FormEvent::Kind::Cancel) {
      view.end(kCancel);
      return;
    }
    if (event.kind != FormEvent::Kind::Command) {
      return;
    }
    switch (event.id) {
    case kUseCustom:
      apply(view);
      break;
    case kBrowse: {
      std::string path;
      if (browse(view.port(), view.owner(), language_, path)) {
        view.set_text(kFolder, path);
      }
      break;
    }
    case kOk:
      if (auto error = accept_output_values(view.checked(kUseCustom), view.text(kFolder),
                                            language_, output_)) {
        view.set_text(kStatus, *error);
        warn_folder_empty(view.port(), view.owner(), language_);
        break;
      }
      view.end(kOk);
      break;
    case kCancel:
      view.end(kCancel);
      break;
    default:
      break;
    }
  }

private:
  void apply(FormView &view) {
    const bool on = view.checked(kUseCustom);
    view.set_enabled(kFolder, on);
    view.set_enabled(kBrowse, on);
    view.set_text(kStatus, status_for(on, language_));
  }

  const OutputDialogSettings &input_;
  OutputDialogSettings &output_;
  UiLanguage language_;
};

} // namespace

nlohmann::json output_page_model(const OutputDialogSettings &working, UiLanguage language) {
  const std::string caption = text_of(UiStringId::OutputDialogCaption, language);
  nlohmann::json labels = {
      {"windowCaption", caption},
      {"title", caption},
      {"useCustom", text_of(UiStringId::OutputUseCustom, language)},
      {"folderLabel", text_of(UiStringId::OutputFolderLabel, language)},
      {"browseText", text_of(UiStringId::OutputBrowseButton, language)},
      {"okText", text_of(UiStringId::CommonOk, language)},
      {"cancelText", text_of(UiStringId::CommonCancel, language)},
      {"statusEnabled", text_of(UiStringId::OutputStatusCustomEnabled, language)},
      {"statusDisabled", text_of(UiStringId::OutputStatusCustomDisabled, language)},
      {"statusEmpty", text_of(UiStringId::OutputStatusFolderEmpty, language)},
  };
  return {{"labels", labels},
          {"useCustom", working.custom_folder_enabled},
          {"folderPath", working.custom_folder_path},
          {"statusText", status_for(working.custom_folder_enabled, language)}};
}

std::optional<std::string> accept_output_values(bool use_custom, const std::string &folder,
                                                UiLanguage language, OutputDialogSettings &out) {
  std::string trimmed = trim(folder);
  if (use_custom && trimmed.empty()) {
    return text_of(UiStringId::OutputStatusFolderEmpty, language);
  }
  out.custom_folder_enabled = use_custom;
  out.custom_folder_path = std::move(trimmed);
  return std::nullopt;
}

std::optional<std::string> accept_output_form(const nlohmann::json &form, UiLanguage language,
                                              OutputDialogSettings &out) {
  return accept_output_values(form_bool(form, "useCustom", false),
                              form_text(form, "folderPath", ""), language, out);
}

FormLayout output_fallback_layout(UiLanguage language) {
  FormLayout layout;
  layout.caption = text_of(UiStringId::OutputDialogCaption, language);
  layout.width = 420;
  layout.height = 108;
  add_form_control(layout, kUseCustom, FormControlKind::Check, 10, 10, 180, 12,
      text_of(UiStringId::OutputUseCustom, language));
  add_form_control(layout, kFolderLabel, FormControlKind::Label, 10, 30, 40, 10,
      text_of(UiStringId::OutputFolderLabel, language));
  add_form_control(layout, kFolder, FormControlKind::Edit, 56, 28, 286, 14);
  add_form_control(layout, kBrowse, FormControlKind::Button, 348, 27, 62, 16,
      text_of(UiStringId::OutputBrowseButton, language));
  add_form_control(layout, kStatus, FormControlKind::Label, 10, 52, 400, 20).sunken = true;
  add_form_control(layout, kOk, FormControlKind::Button, 276, 78, 60, 16, text_of(UiStringId::CommonOk, language))
      .default_button = true;
  add_form_control(layout, kCancel, FormControlKind::Button, 342, 78, 68, 16,
      text_of(UiStringId::CommonCancel, language));
  return layout;
}

bool run_output_fallback(DialogPort &port, const DialogOwner &owner,
                         const OutputDialogSettings &input, OutputDialogSettings &output,
                         UiLanguage language) {
  OutputFallback handler(input, output, language);
  return port.run_form(output_fallback_layout(language), handler, owner) == kOk;
}

} // namespace pelmo
