/*
 * Runs the settings dialogs as script-driven pages. A profile names the page file, caption, size
 * and error function, plus the scripts that probe for the page's bridge functions. Each page class
 * gives the runner a model callback for the first values and a click callback that routes by
 * element id. OK reads the page's JSON through read_page_json, checks it with the model helpers,
 * and writes the caller's output only on success before closing with true. Every action that can
 * throw runs inside guarded, so a failure shows on the page's error line and the dialog stays
 * open.
 */
#include "gui/dialogs/settings/settings_pages.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "foundation/json_text.h"
#include "gui/dialogs/host/form_json.h"
#include "gui/dialogs/settings/edit_size_model.h"
#include "gui/dialogs/settings/filename_copies_model.h"
#include "gui/dialogs/settings/job_settings_fields.h"
#include "gui/dialogs/settings/job_settings_model.h"
#include "gui/dialogs/settings/printer_settings_model.h"

namespace pelmo {

namespace {

// Shown when an exception of unknown type is caught, when the parsed answer is not a JSON object,
// and when a read fails without producing its own text.
constexpr const char *kFormReadFailed = "error:failed to read form values";

// rfind from position 0 tests only the prefix: "error:x" matches, while "x error:" does not.
bool starts_with_error(const std::string &text) { return text.rfind("error:", 0) == 0; }

// Each dialog's handlers catch what they call: no exception may leave a page callback.
template <typename Action> bool guarded(PageDialogRun &run, Action action) {
  try {
    return action();
  } catch (const std::exception &e) {
    run.show_error(std::string("error:") + e.what());
  } catch (...) {
    run.show_error(kFormReadFailed);
  }
  // Returns true after showing the error, so the click still counts as handled and the dialog
  // stays open.
  return true;
}

PageDialogProfile base_profile(const char *tag, const char *page, const std::string &caption,
                               int width, int height, int min_width, int min_height) {
  // Any field not set here keeps its PageDialogProfile default until the caller overrides it.
  PageDialogProfile profile;
  profile.tag = tag;
  profile.page = page;
  profile.caption = caption;
  profile.width = width;
  profile.height = height;
  profile.min_width = min_width;
  profile.min_height = min_height;
  // OK reads the form with the dialog's own texts; the runner only routes the click.
  profile.accept_id.clear();
  return profile;
}

} // namespace

// Calls the page function with no arguments. If that call fails or returns an empty answer, it
// evaluates the retry script when one is given. It then rejects "error:" answers, unparsable text
// and non-object JSON, taking each message from texts. out is assigned only on success, and error
// is cleared on entry, so an empty error after a false return means the chosen text was itself
// empty.
bool read_page_json(PageDialogRun &run, const std::string &function, const std::string &retry,
                    const PageReadTexts &texts, nlohmann::json &out, std::string &error) {
  error.clear();
  std::string answer;
  const bool called = run.call(function, {}, &answer);
  if (!called || answer.empty()) {
    // Without a retry script, a failed call and an empty answer both report call_failed.
    if (retry.empty()) {
      error = texts.call_failed;
      return false;
    }
    if (!run.evaluate(retry, &answer)) {
      error = texts.eval_failed;
      return false;
    }
    if (answer.empty()) {
      error = texts.eval_empty;
      return false;
    }
  }
  // The page's own error text is passed through unchanged, prefix included, so callers can show it
  // as it is.
  if (starts_with_error(answer)) {
    error = answer;
    return false;
  }
  std::string parse_error;
  nlohmann::json parsed;
  if (!parse_json_text(answer, parsed, &parse_error)) {
    error = texts.parse_failed + parse_error;
    return false;
  }
  // A valid array or number, such as "[1,2]", parses here but is still rejected.
  if (!parsed.is_object()) {
    error = kFormReadFailed;
    return false;
  }
  out = std::move(parsed);
  return true;
}

// ---- Profiles -------------------------------------------------------------------------------

PageDialogProfile job_settings_profile(const JobSettingsDialogRequest &request) {
  std::string caption = job_settings_window_caption(request);
  if (caption.empty()) {
    // Used when job_settings_window_caption yields nothing, so the window never opens with a blank
    // title.
    caption = "Настройки задания по умолчанию";
  }
  PageDialogProfile profile = base_profile("JobSettingsDialog", "job_settings_default.html",
                                           caption, 1080, 820, 420, 320);
  profile.id_walk = 12;
  profile.error_function = "showError";
  // Joins the typeof result of six page functions with '|'. The probe passes only when the result
  // equals the expected string exactly, meaning all six are functions.
  profile.bridge_probe_script =
      "(typeof setModelJson) + '|' + (typeof getModelJson) + '|' + (typeof setFieldValue) + '|' "
      "+ (typeof showError) + '|' + (typeof getPrinterSettingsJson) + '|' + "
      "(typeof applyPrinterSettingsJson)";
  profile.bridge_probe_expected = "function|function|function|function|function|function";
  profile.bridge_probe_failure = "Bridge functions missing or invalid: ";
  // Checks only the first four functions, without the two printer settings bridge functions.
  profile.push_failure_probe = "(typeof setModelJson) + '|' + (typeof getModelJson) + '|' + "
                               "(typeof setFieldValue) + '|' + (typeof showError)";
  profile.fallback_line.reset(); // the entry writes its own line and shows a box
  return profile;
}

PageDialogProfile printer_settings_profile(UiLanguage language) {
  PageDialogProfile profile = base_profile("PrinterSettingsDialog", "printer_settings.html",
                                           printer_settings_caption(language), 760, 640, 420, 320);
  profile.error_function = "showError";
  profile.read_failed_text = "error:failed to read printer form";
  profile.bridge_probe_script =
      "(typeof setModelJson) + '|' + (typeof getModelJson) + '|' + (typeof showError)";
  profile.bridge_probe_expected = "function|function|function";
  profile.bridge_probe_failure = "Printer Settings bridge API missing or invalid: ";
  profile.fallback_line.reset(); // the caller shows a box or the page's error line
  return profile;
}

PageDialogProfile edit_size_profile() {
  PageDialogProfile profile =
      base_profile("EditSizeDialog", "edit_size.html", kEditSizeCaption, 560, 300, 520, 280);
  profile.error_function = "setErrorText";
  profile.read_failed_text = kEditSizeInvalidText;
  // Edit Size is the only profile here that keeps a fallback log line, at Debug level; the others
  // reset it.
  profile.fallback_line = LogLevel::Debug;
  return profile;
}

PageDialogProfile filename_copies_profile(UiLanguage language) {
  PageDialogProfile profile = base_profile(
      "FilenameCopiesDialog", "filename_copies_settings.html",
      ui_text(UiStringId::FilenameCopiesDialogCaption, language), 840, 780, 500, 460);
  profile.error_function = "setStatus";
  profile.fallback_line.reset(); // the entry writes the WARN line
  return profile;
}

// ---- Job Settings ---------------------------------------------------------------------------

JobSettingsPage::JobSettingsPage(JobSettingsDialogRequest &request,
                                 JobSettingsDialogResult &result, PrinterSettingsRunner printer)
    : request_(request), result_(result), printer_(std::move(printer)),
      working_(job_settings_working(request)) {}

// Rebuilt from the stored request and the current working_ whenever the runner asks, so working_
// changes made by printer_settings show up in it.
nlohmann::json JobSettingsPage::model() const { return build_job_settings_model(request_, working_); }

PageDialogHandlers JobSettingsPage::handlers() {
  PageDialogHandlers h;
  // The lambdas capture this, so the page object must outlive every run that uses these handlers.
  h.model = [this] { return model(); };
  h.click = [this](PageDialogRun &run, const std::string &id) { return on_click(run, id); };
  return h;
}

bool JobSettingsPage::read_form(PageDialogRun &run, nlohmann::json &form) {
  std::string error;
  // Call failure and eval failure share one message. The retry evaluates "getModelJson()" when the
  // named call fails or comes back empty.
  const PageReadTexts texts{"error:getModelJson() invocation failed",
                            "error:getModelJson() invocation failed",
                            "error:getModelJson() returned empty result",
                            "error:json parse failed: "};
  if (read_page_json(run, "getModelJson", "getModelJson()", texts, form, error)) {
    return true;
  }
  run.show_error(error.empty() ? kFormReadFailed : error);
  return false;
}

bool JobSettingsPage::on_click(PageDialogRun &run, const std::string &id) {
  // Closing or cancelling reads nothing and leaves request_ and result_ untouched.
  if (id == "window_close_btn" || id == "cancel_btn") {
    run.close(false);
    return true;
  }
  if (id == "ok_btn") {
    return guarded(run, [&] {
      accept(run);
      return true;
    });
  }
  // Each browse button maps to its path element and its JSON key, such as icc_rgb_browse to
  // icc_rgb_path and iccRgbPath.
  if (id == "icc_rgb_browse" || id == "icc_cmyk_browse" || id == "icc_out_browse") {
    return guarded(run, [&] {
      if (id == "icc_rgb_browse") {
        browse(run, "icc_rgb_path", "iccRgbPath");
      } else if (id == "icc_cmyk_browse") {
        browse(run, "icc_cmyk_path", "iccCmykPath");
      } else {
        browse(run, "icc_out_path", "iccOutPath");
      }
      return true;
    });
  }
  if (id == "config_btn") {
    return guarded(run, [&] {
      printer_settings(run);
      return true;
    });
  }
  // Unknown ids return false so the runner treats the click as not handled here.
  return false;
}

void JobSettingsPage::accept(PageDialogRun &run) {
  nlohmann::json form;
  if (!read_form(run, form)) {
    return;
  }
  // Works on copies so a failed check leaves request_ and result_ as they were.
  JobSettingsDialogRequest request = request_;
  JobSettingsDialogResult result = result_;
  std::string error;
  if (!accept_job_settings_form(request, working_, form, result, error)) {
    run.show_error(error);
    return;
  }
  // Of the request, only override_enabled is copied back; the result is replaced as a whole.
  request_.override_enabled = request.override_enabled;
  result_ = std::move(result);
  run.close(true);
}

void JobSettingsPage::browse(PageDialogRun &run, const std::string &element,
                             const std::string &key) {
  nlohmann::json form;
  if (!read_form(run, form)) {
    return;
  }
  // Starts the file browser from the path now typed on the page, not from working_.
  std::string path = form_text(form, key);
  if (browse_icc_profile(run.port(), run.owner(), path)) {
    // The page field changes only when the browser reports a chosen file.
    run.call("setFieldValue", {element, path});
  }
}

void JobSettingsPage::printer_settings(PageDialogRun &run) {
  nlohmann::json page;
  std::string error;
  // There is no retry script, so the two eval texts are never used.
  const PageReadTexts texts{"error:getPrinterSettingsJson() invocation failed", "", "",
                            "error:printer settings parse failed: "};
  if (!read_page_json(run, "getPrinterSettingsJson", "", texts, page, error)) {
    run.show_error(error.empty() ? "error:failed to read printer settings" : error);
    return;
  }
  JobSettings input = working_;
  // The page's current printer values are laid over a copy of working_, so the sub-dialog opens
  // with unsaved edits and working_ stays untouched if it is cancelled.
  apply_printer_settings_json(page, input);
  JobSettings output = input;
  PageDialogFailure failure;
  const PageDialogResult result =
      printer_ ? printer_(run.owner(), input, request_.ui_language, output, failure)
               : PageDialogResult::Cancelled;
  if (result == PageDialogResult::Cancelled) {
    // An empty text clears any earlier error line after a cancel.
    run.show_error("");
    return;
  }
  if (result != PageDialogResult::Accepted) {
    run.show_error("error:Printer Settings dialog is unavailable: " + failure.stage_name);
    return;
  }
  // Only these four fields come back from the printer dialog; everything else in output is
  // dropped.
  working_.device_board = output.device_board;
  working_.print_head = output.print_head;
  working_.print_mode = output.print_mode;
  working_.output_channel_map = output.output_channel_map;
  std::string answer;
  if (!run.call("applyPrinterSettingsJson", {printer_settings_page_json(working_).dump()},
                &answer)) {
    run.show_error("error:applyPrinterSettingsJson() invocation failed");
    return;
  }
  // Shows an error answer from the page, or clears the error line on success.
  run.show_error(starts_with_error(answer) ? answer : "");
}

// ---- Printer Settings -----------------------------------------------------------------------

PrinterSettingsPage::PrinterSettingsPage(const JobSettings &input, UiLanguage language,
                                         JobSettings &output)
    : language_(language), output_(output), working_(printer_settings_working(input)) {}

nlohmann::json PrinterSettingsPage::model() const {
  return build_printer_settings_model(working_, language_);
}

PageDialogHandlers PrinterSettingsPage::handlers() {
  PageDialogHandlers h;
  h.model = [this] { return model(); };
  h.click = [this](PageDialogRun &run, const std::string &id) { return on_click(run, id); };
  return h;
}

bool PrinterSettingsPage::on_click(PageDialogRun &run, const std::string &id) {
  if (id == "window_close_btn" || id == "cancel_btn") {
    run.close(false);
    return true;
  }
  if (id != "ok_btn") {
    // Any other id is left to the page's own script by returning false.
    return false; // the page's own script handles reset_btn
  }
  return guarded(run, [&] {
    nlohmann::json form;
    std::string error;
    const PageReadTexts texts{"error:getModelJson failed", "", "", "error:json parse failed: "};
    JobSettings out;
    if (!read_page_json(run, "getModelJson", "", texts, form, error) ||
        !read_printer_settings_form(form, working_, out)) {
      run.show_error(error.empty() ? "error:failed to read printer form" : error);
      return true;
    }
    // output_ changes only after both the read and the check succeed.
    output_ = out;
    run.close(true);
    return true;
  });
}

// ---- Edit Size ------------------------------------------------------------------------------

EditSizePage::EditSizePage(const EditSizeRequest &request, EditSizeResult &result)
    : request_(request), result_(result) {}

nlohmann::json EditSizePage::model() const { return build_edit_size_model(request_); }

PageDialogHandlers EditSizePage::handlers() {
  PageDialogHandlers h;
  h.model = [this] { return model(); };
  h.click = [this](PageDialogRun &run, const std::string &id) { return on_click(run, id); };
  return h;
}

bool EditSizePage::on_click(PageDialogRun &run, const std::string &id) {
  if (id == "window_close_btn" || id == "cancel_btn") {
    run.close(false);
    return true;
  }
  if (id != "ok_btn") {
    return false;
  }
  return guarded(run, [&] {
    nlohmann::json form;
    std::string error;
    // All texts are empty because any read failure shows the single invalid-size text instead.
    const PageReadTexts texts{"", "", "", ""};
    // Works on a copy so a rejected width or height leaves result_ unchanged.
    EditSizeResult result = result_;
    if (!read_page_json(run, "getModelJson", "", texts, form, error)) {
      run.show_error(kEditSizeInvalidText);
    } else if (read_edit_size_texts(form_text(form, "widthText"), form_text(form, "heightText"),
                                    edit_size_units(request_), result, error)) {
      result_ = result;
      run.close(true);
    } else {
      run.show_error(error);
    }
    return true;
  });
}

// ---- Filename Copies ------------------------------------------------------------------------

FilenameCopiesPage::FilenameCopiesPage(const FilenameCopiesSettings &input, UiLanguage language,
                                       FilenameCopiesSettings &output, bool builtin_labels)
    : working_(input), language_(language), output_(output), builtin_labels_(builtin_labels) {}

nlohmann::json FilenameCopiesPage::model() const {
  return build_filename_copies_model(working_, language_, builtin_labels_);
}

PageDialogHandlers FilenameCopiesPage::handlers() {
  PageDialogHandlers h;
  h.model = [this] { return model(); };
  h.click = [this](PageDialogRun &run, const std::string &id) { return on_click(run, id); };
  return h;
}

bool FilenameCopiesPage::on_click(PageDialogRun &run, const std::string &id) {
  // Records every click, including ones this method does not handle, before routing it.
  last_button_id_ = id;
  ++click_count_;
  if (id == "window_close_btn" || id == "cancel_btn") {
    run.close(false);
    return true;
  }
  if (id == "position_after" || id == "position_before") {
    run.call("setPosition",
             {id == "position_after" ? "marker_before_number" : "number_before_marker"});
    return true;
  }
  if (id == "add_marker_btn") {
    // Adding and removing markers happens in the page script; the call's outcome is not checked
    // here.
    run.call("addMarkerFromInput", {});
    return true;
  }
  if (id == "remove_marker_btn") {
    run.call("removeSelectedMarker", {});
    return true;
  }
  if (id == "ok_btn") {
    return guarded(run, [&] {
      accept(run);
      return true;
    });
  }
  return false;
}

void FilenameCopiesPage::accept(PageDialogRun &run) {
  nlohmann::json form;
  std::string error;
  const PageReadTexts texts{"error:getModelJson() call failed", "", "",
                            "error:json parse failed: "};
  if (!read_page_json(run, "getModelJson", "", texts, form, error)) {
    run.show_error(error.empty() ? kFormReadFailed : error);
    return;
  }
  // The settings are taken from the form alone; working_ is not consulted on accept.
  const FilenameCopiesSettings chosen = filename_copies_from_form(form);
  switch (check_filename_copies(chosen)) {
  case FilenameCopiesCheck::MarkerTooLong:
    run.show_error(kMarkerTooLongText);
    return;
  case FilenameCopiesCheck::NeedMarker:
    // A missing marker shows the status line and also a warning box, while a too-long marker shows
    // only the status line.
    run.show_error(ui_text(UiStringId::FilenameCopiesStatusNeedMarker, language_));
    run.port().message_box(run.owner(),
                           ui_text(UiStringId::FilenameCopiesWarningNeedMarker, language_),
                           ui_text(UiStringId::FilenameCopiesDialogCaption, language_),
                           MessageKind::Warning);
    return;
  case FilenameCopiesCheck::Accepted:
    break;
  }
  // output_ and accepted_ are set only when the check returns Accepted.
  output_ = chosen;
  accepted_ = true;
  run.close(true);
}

} // namespace pelmo
