/*
 * Holds the form logic of the hot folder settings dialog: conversion between HotFolderSettings and
 * form values, both for a page driven by JSON and for a built-in fallback form with fixed
 * controls. Both paths meet in apply_hotfolder_form, which maps the form's flags and texts onto
 * the settings record. The fallback form keeps a working copy in a shared context and updates it
 * on every edit without validation. It validates only on OK, then copies the result to the
 * caller's target. Its Advanced button opens the maintenance dialog over the same working copy.
 */
#include "gui/dialogs/app/hotfolder_dialog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "gui/dialogs/app/app_dialog_profiles.h"

namespace pelmo {

namespace {

// Control ids of the fallback form. kFolder through kSettle are consecutive, and apply_enabled
// relies on that to switch the whole run on or off.
constexpr int kEnabled = 951, kFolder = 952, kBrowse = 953, kIncoming = 954, kArchive = 955,
              kArchiveAutoRip = 956, kSuccess = 957, kScanInterval = 958, kSettle = 959,
              kStatus = 961, kOk = 962, kCancel = 963, kAdvanced = 988;

// Event handler of the fallback form; it reads and writes the context it is given, so that context
// must outlive the form.
class HotFolderFallback final : public FormHandler {
public:
  explicit HotFolderFallback(HotFolderDialogContext &context) : context_(context) {}

  void init(FormView &view) override {
    const UiLanguage l = context_.language;
    const HotFolderSettings &w = context_.working;
    // The item order fixes the selection indexes used below and in values(): incoming 0 add to
    // RIP, 1 auto RIP; archives 0 to list, 1 new nest; success 0 delete, 1 keep and mark.
    view.set_items(kIncoming, {ui_text(UiStringId::HotFolderIncomingAddToRip, l),
                               ui_text(UiStringId::HotFolderIncomingAddAndAutoRip, l)});
    view.set_items(kArchive, {ui_text(UiStringId::HotFolderArchiveImportToList, l),
                              ui_text(UiStringId::HotFolderArchiveImportToNewNest, l)});
    view.set_items(kSuccess, {ui_text(UiStringId::HotFolderSuccessDeleteSource, l),
                              ui_text(UiStringId::HotFolderSuccessKeepAndMarkProcessed, l)});
    view.set_checked(kEnabled, w.enabled);
    view.set_text(kFolder, w.folder_path);
    view.set_selection(kIncoming,
                       w.incoming_file_mode == HotFolderIncomingFileMode::auto_rip ? 1 : 0);
    view.set_selection(
        kArchive, w.archive_import_mode == HotFolderArchiveImportMode::import_to_list ? 0 : 1);
    view.set_checked(kArchiveAutoRip, w.archive_auto_rip);
    view.set_selection(
        kSuccess,
        w.success_source_handling == HotFolderSuccessSourceHandling::delete_source ? 0 : 1);
    // Stored values below the floors are shown clamped, the scan interval to at least 1 and the
    // settle time to at least 0, so a stored interval of 0 shows as 1.
    view.set_text(kScanInterval, std::to_string(std::max(1, w.scan_interval_seconds)));
    view.set_text(kSettle, std::to_string(std::max(0, w.settle_seconds)));
    // The enabled state of the controls follows the loaded checkbox before any event arrives.
    apply_enabled(view);
    view.set_text(kStatus, ui_text(UiStringId::HotFolderStatusDefault, l));
    // The status function points at this view's status label, so the maintenance dialog can report
    // into it. finish clears it before the view ends, because it holds a reference to the view.
    context_.status = [&view](const std::string &text) { view.set_text(kStatus, text); };
  }

  void on_event(FormView &view, const FormEvent &event) override {
    // Any exception raised while handling an event lands in the status label instead of leaving
    // the handler.
    try {
      handle(view, event);
    } catch (const std::exception &e) {
      view.set_text(kStatus, e.what());
    } catch (...) {
      view.set_text(kStatus, "Hot Folder settings failed.");
    }
  }

private:
  void handle(FormView &view, const FormEvent &event) {
    using Kind = FormEvent::Kind;
    if (event.kind == Kind::Cancel) {
      finish(view, kCancel);
      return;
    }
    // Field changes come first and return at once. Every edit or selection is synced into the
    // working copy without validation, so the Advanced button and OK start from what is on screen.
    switch (event.id) {
    // Any event from the checkbox, whatever its kind, updates the enabled state of the dependent
    // controls.
    case kEnabled:
      apply_enabled(view);
      sync(view);
      return;
    case kFolder:
    case kScanInterval:
    case kSettle:
      if (event.kind == Kind::TextEdited) {
        sync(view);
      }
      return;
    case kIncoming:
    case kArchive:
    case kSuccess:
      if (event.kind == Kind::Selection) {
        sync(view);
      }
      return;
    case kArchiveAutoRip:
      sync(view);
      return;
    default:
      break;
    }
    // Only button commands go further; other event kinds on buttons are ignored.
    if (event.kind != Kind::Command) {
      return;
    }
    switch (event.id) {
    case kBrowse: {
      std::string path;
      // A cancelled folder picker leaves the edit as it was.
      if (browse_folder(view.port(), view.owner(), UiStringId::HotFolderBrowseDialogTitle,
                        context_.language, path)) {
        view.set_text(kFolder, path);
        sync(view);
      }
      break;
    }
    case kAdvanced:
      // Syncing first gives the maintenance dialog the current form values. That dialog edits only
      // settings this form does not show, and it writes them back into context_.working when
      // accepted.
      sync(view);
      run_hotfolder_maintenance(view.port(), view.owner(), context_.working, context_.callbacks,
                                context_.status);
      break;
    case kOk: {
      // Validation runs on a copy, so a failed check leaves both the working copy and the target
      // untouched. The copy starts from the working copy, so it keeps whatever the maintenance
      // dialog set.
      HotFolderSettings copy = context_.working;
      if (auto error = apply_hotfolder_form(values(view), true, context_.language, copy)) {
        view.set_text(kStatus, *error);
        warn_box(view.port(), view.owner(), *error, UiStringId::HotFolderDialogCaption,
                 context_.language);
        break;
      }
      context_.working = copy;
      // A context without a target still ends as accepted; only the working copy then holds the
      // result.
      if (context_.target != nullptr) {
        *context_.target = copy;
      }
      finish(view, kOk);
      break;
    }
    case kCancel:
      finish(view, kCancel);
      break;
    default:
      break;
    }
  }

  // Clearing the status function first keeps later status calls from writing into a view that has
  // ended.
  void finish(FormView &view, int code) {
    context_.status = nullptr;
    view.end(code);
  }

  // Turns selection indexes back into flags, with the same index order that init used.
  static HotFolderFormValues values(const FormView &view) {
    HotFolderFormValues form;
    form.enabled = view.checked(kEnabled);
    form.folder_path = view.text(kFolder);
    form.incoming_auto_rip = view.selection(kIncoming) == 1;
    form.archive_to_list = view.selection(kArchive) == 0;
    form.archive_auto_rip = view.checked(kArchiveAutoRip);
    form.delete_source = view.selection(kSuccess) == 0;
    form.scan_interval = view.text(kScanInterval);
    form.settle_seconds = view.text(kSettle);
    return form;
  }

  void sync(FormView &view) {
    // Without validation nothing can fail here, so the returned message is not needed, and an
    // empty folder is taken as typed.
    apply_hotfolder_form(values(view), false, context_.language, context_.working);
  }

  static void apply_enabled(FormView &view) {
    const bool on = view.checked(kEnabled);
    // Walks every id from kFolder to kSettle, eight controls including Browse and the drop-downs;
    // the status label lies outside this run.
    for (int id = kFolder; id <= kSettle; ++id) {
      view.set_enabled(id, on);
    }
  }

  HotFolderDialogContext &context_;
};

} // namespace

// Each field is read with a default of false or empty text. A mode flag is set only by its exact
// token, the same token hotfolder_page_model writes, so reading back an unchanged model gives the
// same flags.
HotFolderFormValues hotfolder_form_from_page(const nlohmann::json &form) {
  HotFolderFormValues values;
  values.enabled = form_flag(form, "enabled", false);
  values.folder_path = form_text_or_integer(form, "folderPath", "");
  values.incoming_auto_rip = form_text_or_integer(form, "incomingMode", "") == "auto_rip";
  values.archive_to_list = form_text_or_integer(form, "archiveMode", "") == "import_to_list";
  values.delete_source = form_text_or_integer(form, "successHandling", "") == "delete_source";
  values.archive_auto_rip = form_flag(form, "archiveAutoRip", false);
  values.scan_interval = form_text_or_integer(form, "scanInterval", "");
  values.settle_seconds = form_text_or_integer(form, "settleSeconds", "");
  return values;
}

std::optional<std::string> apply_hotfolder_form(const HotFolderFormValues &form, bool validate,
                                                UiLanguage language, HotFolderSettings &record) {
  // The folder is checked only when the hot folder is enabled; a disabled one may keep an empty
  // path.
  if (validate && form.enabled && form.folder_path.empty()) {
    return ui_text(UiStringId::HotFolderValidationFolderEmpty, language);
  }
  record.enabled = form.enabled;
  record.folder_path = form.folder_path;
  record.incoming_file_mode = form.incoming_auto_rip ? HotFolderIncomingFileMode::auto_rip
                                                     : HotFolderIncomingFileMode::add_to_rip;
  record.archive_import_mode = form.archive_to_list
                                   ? HotFolderArchiveImportMode::import_to_list
                                   : HotFolderArchiveImportMode::import_to_new_nest;
  record.archive_auto_rip = form.archive_auto_rip;
  record.success_source_handling = form.delete_source
                                       ? HotFolderSuccessSourceHandling::delete_source
                                       : HotFolderSuccessSourceHandling::keep_and_mark_processed;
  // Worked example: a scan interval of "abc" gives 2, while "0" gives max(1, 0) = 1.
  record.scan_interval_seconds = std::max(1, parse_whole_number(form.scan_interval, 2));
  record.settle_seconds = std::max(0, parse_whole_number(form.settle_seconds, 3));
  return std::nullopt;
}

// Builds the page's JSON: localized labels, the current values as the tokens
// hotfolder_form_from_page reads, and the option lists of the three drop-downs. Numbers go out as
// strings, clamped as in the fallback form.
nlohmann::json hotfolder_page_model(const HotFolderSettings &w, UiLanguage language) {
  const auto text = [language](UiStringId id) { return ui_text(id, language); };
  const auto option = [](const char *value, const std::string &label) {
    return nlohmann::json{{"value", value}, {"label", label}};
  };
  const std::string caption = text(UiStringId::HotFolderDialogCaption);
  return {
      {"labels",
       {{"windowCaption", caption},
        {"title", caption},
        {"enabledLabel", text(UiStringId::HotFolderEnable)},
        {"folderLabel", text(UiStringId::HotFolderFolderLabel)},
        {"browseText", text(UiStringId::HotFolderBrowseButton)},
        {"incomingModeLabel", text(UiStringId::HotFolderIncomingModeLabel)},
        {"archiveModeLabel", text(UiStringId::HotFolderArchiveModeLabel)},
        {"archiveAutoRipLabel", text(UiStringId::HotFolderArchiveAutoRip)},
        {"successHandlingLabel", text(UiStringId::HotFolderSuccessHandlingLabel)},
        {"scanIntervalLabel", text(UiStringId::HotFolderScanIntervalLabel)},
        {"settleSecondsLabel", text(UiStringId::HotFolderSettleSecondsLabel)},
        {"advancedText", text(UiStringId::HotFolderAdvancedButton)},
        {"okText", text(UiStringId::CommonOk)},
        {"cancelText", text(UiStringId::CommonCancel)}}},
      {"enabled", w.enabled},
      {"folderPath", w.folder_path},
      {"incomingMode",
       w.incoming_file_mode == HotFolderIncomingFileMode::auto_rip ? "auto_rip" : "add_to_rip"},
      {"archiveMode", w.archive_import_mode == HotFolderArchiveImportMode::import_to_list
                          ? "import_to_list"
                          : "import_to_new_nest"},
      {"successHandling",
       w.success_source_handling == HotFolderSuccessSourceHandling::delete_source
           ? "delete_source"
           : "keep_mark_processed"},
      {"archiveAutoRip", w.archive_auto_rip},
      {"scanInterval", std::to_string(std::max(1, w.scan_interval_seconds))},
      {"settleSeconds", std::to_string(std::max(0, w.settle_seconds))},
      {"statusText", text(UiStringId::HotFolderStatusDefault)},
      {"incomingOptions",
       {option("add_to_rip", text(UiStringId::HotFolderIncomingAddToRip)),
        option("auto_rip", text(UiStringId::HotFolderIncomingAddAndAutoRip))}},
      {"archiveOptions",
       {option("import_to_list", text(UiStringId::HotFolderArchiveImportToList)),
        option("import_to_new_nest", text(UiStringId::HotFolderArchiveImportToNewNest))}},
      {"successOptions",
       {option("delete_source", text(UiStringId::HotFolderSuccessDeleteSource)),
        option("keep_mark_processed", text(UiStringId::HotFolderSuccessKeepAndMarkProcessed))}}};
}

FormLayout hotfolder_fallback_layout(UiLanguage language) {
  const auto text = [language](UiStringId id) { return ui_text(id, language); };
  FormLayout layout;
  layout.caption = text(UiStringId::HotFolderDialogCaption);
  // The size of the form and the position of every control below are fixed. Controls sit in rows
  // from top to bottom, and id -1 marks labels that no event refers to.
  layout.width = 430;
  layout.height = 178;
  using K = FormControlKind;
  add_form_control(layout, kEnabled, K::Check, 10, 8, 120, 12, text(UiStringId::HotFolderEnable));
  add_form_control(layout, -1, K::Label, 10, 24, 40, 10, "Folder:");
  add_form_control(layout, kFolder, K::Edit, 54, 22, 290, 14);
  add_form_control(layout, kBrowse, K::Button, 350, 21, 70, 16,
                   text(UiStringId::HotFolderBrowseButton));
  add_form_control(layout, -1, K::Label, 10, 42, 70, 10, "Incoming files:");
  add_form_control(layout, kIncoming, K::DropDown, 84, 40, 336, 14);
  add_form_control(layout, -1, K::Label, 10, 58, 70, 10, "Archives:");
  add_form_control(layout, kArchive, K::DropDown, 84, 56, 336, 14);
  add_form_control(layout, kArchiveAutoRip, K::Check, 84, 72, 140, 12,
                   text(UiStringId::HotFolderArchiveAutoRip));
  add_form_control(layout, -1, K::Label, 10, 88, 70, 10, "After success:");
  add_form_control(layout, kSuccess, K::DropDown, 84, 86, 336, 14);
  add_form_control(layout, -1, K::Label, 10, 104, 70, 10, "Scan interval (sec):");
  add_form_control(layout, kScanInterval, K::Edit, 84, 102, 70, 14);
  add_form_control(layout, -1, K::Label, 172, 104, 70, 10, "Settle time (sec):");
  add_form_control(layout, kSettle, K::Edit, 246, 102, 70, 14);
  add_form_control(layout, kAdvanced, K::Button, 10, 126, 160, 16,
                   text(UiStringId::HotFolderAdvancedButton));
  // The status label is the sunken strip along the bottom, where init and the event handler write
  // their messages.
  add_form_control(layout, kStatus, K::Label, 10, 148, 410, 14).sunken = true;
  add_ok_cancel(layout, kOk, kCancel, 286, 126, 68, language);
  return layout;
}

std::unique_ptr<FormHandler> make_hotfolder_fallback_form(HotFolderDialogContext &context) {
  return std::make_unique<HotFolderFallback>(context);
}

// Runs the fallback form modally. `output` is written only by the OK handler through
// context.target, and only an accepted form ends with kOk.
bool run_hotfolder_fallback(DialogPort &port, const DialogOwner &owner,
                            const HotFolderSettings &input, HotFolderSettings &output,
                            const HotFolderDialogCallbacks *callbacks, UiLanguage language) {
  HotFolderDialogContext context;
  context.working = input;
  context.target = &output;
  context.callbacks = callbacks;
  context.language = language;
  HotFolderFallback form(context);
  return port.run_form(hotfolder_fallback_layout(language), form, owner) == kOk;
}

} // namespace pelmo
