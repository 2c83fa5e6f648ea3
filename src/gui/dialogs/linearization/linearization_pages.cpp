/*
 * Builds the page profiles for the Linearization Settings, Draft Linearization and wizard dialogs,
 * and runs the settings and draft pages on the dialog host. Each page keeps a model built from the
 * caller's settings and pushes it to the page as JSON. Button clicks read the page's form back
 * through a named script function, and only an accepted Apply writes the form into the settings
 * and closes the run. The settings page also imports an RXF file into a cache that lasts for one
 * dialog run. Each show function falls back to its plain form when the page run fails.
 */
#include "gui/dialogs/linearization/linearization_pages.h"

#include <nlohmann/json.hpp>

#include "color/tone_curve.h"
#include "foundation/text.h"
#include "gui/dialogs/linearization/linearization_forms.h"

namespace pelmo {

namespace {

// Shared profile for the linearization pages. The first size pair is the opening size and the
// floor pair is the minimum, both in fixed pixels because the minimum is not scaled with DPI.
// Errors go to the page's setErrorText, and no fallback line is set.
PageDialogProfile linearization_profile(const char *tag, const char *page, const char *caption,
                                        int width, int height, int floor_width, int floor_height) {
  PageDialogProfile p;
  p.tag = tag;
  p.page = page;
  p.caption = caption;
  p.width = width;
  p.height = height;
  p.min_width = floor_width;
  p.min_height = floor_height;
  p.min_scales_with_dpi = false;
  p.id_walk = 10;
  // The accept buttons read and check the form themselves (see the click handlers).
  p.accept_id.clear();
  p.error_function = "setErrorText";
  p.push_refused_prefix = "setModelJson returned error: ";
  p.fallback_line = std::nullopt;
  return p;
}

} // namespace

PageDialogProfile linearization_settings_profile() {
  return linearization_profile("LinearizationSettingsDialog", "linearization_main.html",
                               "Linearization Settings", 1140, 860, 820, 560);
}

PageDialogProfile draft_linearization_profile() {
  return linearization_profile("DraftLinearizationDialog", "draft_linearization.html",
                               "Draft Linearization", 1120, 860, 780, 520);
}

PageDialogProfile linearization_wizard_profile() {
  PageDialogProfile p =
      linearization_profile("LinearizationWizardDialog", "linearization_wizard.html",
                            "Linearization Wizard", 1040, 780, 840, 620);
  return p;
}

std::vector<FileFilter> rxf_file_filters() {
  return {{"X-Rite Linearization (*.rxf;*.xrf)", "*.rxf;*.xrf"}, {"All Files (*.*)", "*.*"}};
}

bool choose_rxf_file(DialogPort &port, const DialogOwner &owner, std::string &path,
                     bool &not_utf8) {
  // Both outputs are cleared first, so on cancel the caller sees an empty path and not_utf8 false.
  // An accepted chooser that returns an empty path also counts as a cancel. A path that is not
  // valid UTF-8 is still returned, with the flag set for the caller.
  path.clear();
  not_utf8 = false;
  if (!port.choose_open_file(owner, kRxfOpenTitle, rxf_file_filters(), "", path) || path.empty()) {
    return false;
  }
  not_utf8 = !is_valid_utf8(path);
  return true;
}

namespace {

// The RXF file the operator picks; false when they cancel or its path is not UTF-8 (said on the
// page).
bool choose_rxf_for_page(PageDialogRun &run, std::string &path) {
  bool not_utf8 = false;
  if (!choose_rxf_file(run.port(), run.owner(), path, not_utf8)) {
    return false;
  }
  if (not_utf8) {
    run.show_error(kRxfPathNotUtf8);
    return false;
  }
  return true;
}

} // namespace

// ---- Linearization Settings ----

nlohmann::json LinearizationSettingsPage::model() {
  // The model is rebuilt and kept in model_ on each call, so the click handlers read the form into
  // rows that match what the page last showed.
  model_ = build_linearization_model(settings_, cache_);
  return linearization_model_json(model_, "");
}

PageDialogHandlers LinearizationSettingsPage::handlers() { return model_and_click_handlers(*this); }

bool LinearizationSettingsPage::click(PageDialogRun &run, const std::string &id) {
  if (id == "apply_btn") {
    apply_and_accept(run);
  } else if (id == "import_btn") {
    browse_and_import(run);
  } else if (id == "reset_btn") {
    confirm_and_reset(run);
  } else {
    return false;
  }
  return true;
}

void LinearizationSettingsPage::apply_and_accept(PageDialogRun &run) {
  nlohmann::json form;
  // This is a strict read: the first out-of-range limit or gamma is shown on the page and nothing
  // is applied, so the settings are unchanged and the dialog stays open.
  if (!read_form_or_show_error(run, "getModelJson", form,
                               "Failed to read linearization form values.")) {
    return;
  }
  std::string error;
  if (!read_linearization_form(form, model_, true, &error)) {
    run.show_error(error);
    return;
  }
  apply_linearization_form(model_, settings_);
  run.close(true);
}

void LinearizationSettingsPage::browse_and_import(PageDialogRun &run) {
  nlohmann::json form;
  std::string ignored;
  // Unsaved edits are read loosely and written to the settings before the import, because the
  // import derives its recommendation from the current limit and gamma. Bad values keep the row's
  // previous text, and a failed read just skips this step.
  if (run.read("getImportModelJson", form, &ignored)) {
    read_linearization_form(form, model_, false, nullptr);
  }
  apply_linearization_form(model_, settings_);
  std::string path;
  if (!choose_rxf_for_page(run, path)) {
    return;
  }
  std::string error;
  // A failed import leaves the cache and LUTs as they were, though the edits applied above stay in
  // the settings.
  if (!import_rxf_linearization(path, settings_, cache_, &error)) {
    run.show_error(error);
    return;
  }
  refresh(run);
}

void LinearizationSettingsPage::confirm_and_reset(PageDialogRun &run) {
  if (run.port().message_box(run.owner(), kResetQuestion, kResetCaption, MessageKind::Warning,
                             MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  reset_linearization_channels(settings_);
  refresh(run);
}

void LinearizationSettingsPage::refresh(PageDialogRun &run) {
  std::string error;
  // When the host reports no error text, a generic message is shown instead, so a failed push is
  // never silent.
  if (!run.push(model(), &error)) {
    run.show_error(error.empty() ? "Failed to refresh linearization page." : error);
  }
}

bool show_linearization_settings_dialog(DialogPort &port, const DialogOwner &owner,
                                        RipSettings &settings) {
  // The import cache lives only for this call, so each opening of the dialog starts without
  // imported graphs. The fallback form gets the settings alone.
  RxfImportCache cache;
  LinearizationSettingsPage page(settings, cache);
  return run_page_or_fallback(port, owner, linearization_settings_profile(), page.handlers(),
                              [&](const PageDialogFailure &) {
                                return run_linearization_settings_form(port, owner, settings);
                              }) == PageDialogResult::Accepted;
}

// ---- Draft Linearization ----

DraftLinearizationPage::DraftLinearizationPage(RipSettings &settings) : settings_(settings) {
  // The draft state is seeded from the current channel curves, and the curves are not touched
  // again until Apply.
  init_draft_state_from_curves(state_, settings_.channels);
}

nlohmann::json DraftLinearizationPage::model() const { return draft_model_json(state_, ""); }

PageDialogHandlers DraftLinearizationPage::handlers() { return model_and_click_handlers(*this); }

bool DraftLinearizationPage::click(PageDialogRun &run, const std::string &id) {
  if (id == "browse_btn") {
    browse(run);
  } else if (id == "apply_btn") {
    apply_and_accept(run);
  } else {
    return false;
  }
  return true;
}

void DraftLinearizationPage::browse(PageDialogRun &run) {
  nlohmann::json form;
  std::string ignored;
  // Keeps the operator's unsaved draft edits across the reload. They are read loosely so that bad
  // values do not block browsing.
  if (run.read("getModelJson", form, &ignored)) {
    read_draft_form(form, state_, false, nullptr);
  }
  std::string path;
  if (!choose_rxf_for_page(run, path)) {
    return;
  }
  state_.rxf_path = path;
  // Whatever the load sets in the state reaches the page only through the model pushed below.
  load_draft_rxf(state_);
  std::string error;
  if (!run.push(model(), &error)) {
    run.show_error(error.empty() ? "Failed to refresh draft linearization page." : error);
  }
}

void DraftLinearizationPage::apply_and_accept(PageDialogRun &run) {
  // Apply is refused until an RXF has produced recommendations, before the form is even read.
  if (!state_.recommendations_ready) {
    run.show_error(kDraftApplyBeforeLoad);
    return;
  }
  nlohmann::json form;
  if (!read_form_or_show_error(run, "getModelJson", form,
                               "Failed to read draft linearization form values.")) {
    return;
  }
  std::string error;
  if (!read_draft_form(form, state_, true, &error)) {
    run.show_error(error);
    return;
  }
  apply_draft_state_to_curves(state_, settings_.channels);
  run.close(true);
}

bool show_draft_linearization_dialog(DialogPort &port, const DialogOwner &owner,
                                     RipSettings &settings) {
  DraftLinearizationPage page(settings);
  return run_page_or_fallback(port, owner, draft_linearization_profile(), page.handlers(),
                              [&](const PageDialogFailure &) {
                                return run_draft_linearization_form(port, owner, settings);
                              }) == PageDialogResult::Accepted;
}

} // namespace pelmo
