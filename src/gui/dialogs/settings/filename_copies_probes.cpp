/*
 * Runs self-test probes of the filename copies page in a hidden window. The page probes load a
 * model, optionally script an edit, read getModelJson back and compare it with the settings the
 * page should hold. The dialog probe keeps the real page handlers, clicks the page's buttons one
 * by one, and waits until each click reaches the host. Each probe returns ok or not, a detail text
 * and the compact JSON it saw. A FallBack result counts as a timeout when the elapsed time reached
 * the limit.
 */
#include "gui/dialogs/settings/filename_copies_probes.h"

#include <nlohmann/json.hpp>

#include "foundation/json_text.h"
#include "gui/dialogs/host/form_json.h"
#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/dialogs/settings/filename_copies_model.h"
#include "gui/dialogs/settings/settings_pages.h"

namespace pelmo {

namespace {

using Clock = std::chrono::steady_clock;

// The script sets the number before the marker, types "batch" and adds it. Any result starting
// with "error:" means a page element was not found.
constexpr const char *kRoundtripEdit =
    "(function(){  setPosition('number_before_marker');  var input = byId('new_marker');  "
    "if(!input) return 'error:missing new_marker';  input.value = 'batch';  "
    "addMarkerFromInput();  return getModelJson();})();";
constexpr const char *kRoundtripPlain = "getModelJson();";
// Only fills the fields (extraction on, "batch" typed); the buttons are clicked one at a time
// later so each click can be checked.
constexpr const char *kPrepareDialog =
    "(function(){  var enabled = byId('enabled');  if(!enabled) return 'error:missing enabled';  "
    "enabled.checked = true;  var input = byId('new_marker');  "
    "if(!input) return 'error:missing new_marker';  input.value = 'batch';  return 'ok';})();";

// Dumps on one line, and invalid UTF-8 is replaced instead of throwing, so a report can always be
// built from what the page sent.
std::string compact(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The probe profile is hidden, in English and bounded by the timeout. It has no fallback line, so
// a page that does not come up ends as FallBack with the failure filled in.
PageDialogProfile probe_profile(const char *tag, std::chrono::milliseconds timeout) {
  PageDialogProfile profile = filename_copies_profile(UiLanguage::English);
  profile.tag = tag;
  profile.hidden = true;
  profile.show_timeout = timeout;
  profile.fallback_line.reset();
  return profile;
}

// A failed run that the probe's own steps did not explain.
std::string failure_text(const PageDialogFailure &failure, bool timed_out, const char *timeout) {
  // A timeout message takes precedence. The two named stages get a prefix naming the failed step,
  // and any other stage gives its details or, when these are empty, its stage name.
  if (timed_out) {
    return timeout;
  }
  switch (failure.stage) {
  case PageDialogStage::CreatePageWindowFailed:
    return "SciterCreateWindow failed: " + failure.details;
  case PageDialogStage::PageLoadFailed:
    return "load_embedded_sciter_html failed: " + failure.details;
  default:
    return failure.details.empty() ? failure.stage_name : failure.details;
  }
}

} // namespace

DialogFilenameCopiesProbes::DialogFilenameCopiesProbes(DialogPort &port,
                                                       FilenameCopiesProbeOptions options)
    : port_(port), options_(options) {}

// Its scripted edit should end with "copies" and "batch" as markers and the number before the
// marker.
PageProbeReport DialogFilenameCopiesProbes::page_probe() {
  FilenameCopiesSettings reference;
  reference.enabled = true;
  reference.markers = {"copies"};
  reference.position = FilenameCopiesPosition::marker_before_number;
  return run_page_only(reference, true);
}

// The language is ignored; the reload runs without a scripted edit and expects the settings back
// unchanged apart from normalisation.
PageProbeReport DialogFilenameCopiesProbes::reload_page_probe(const FilenameCopiesSettings &settings,
                                                              UiLanguage) {
  return run_page_only(settings, false);
}

PageProbeReport DialogFilenameCopiesProbes::run_page_only(const FilenameCopiesSettings &settings,
                                                          bool scripted_edit) {
  // The expected result mirrors what the page should do. After the edit, "batch" is appended and
  // the list normalised again, so the comparison follows the same normalisation rules as the page.
  FilenameCopiesSettings expected = settings;
  expected.markers = normalize_filename_copies_markers(settings.markers);
  if (scripted_edit) {
    expected.enabled = true;
    expected.position = FilenameCopiesPosition::number_before_marker;
    expected.markers.push_back("batch");
    expected.markers = normalize_filename_copies_markers(expected.markers);
  }
  // This stays the report if the message loop ends without the pushed handler ever running.
  PageProbeReport report{false, "message loop ended", {}};
  PageDialogHandlers handlers;
  handlers.model = [&] { return build_filename_copies_model(settings, UiLanguage::English, true); };
  handlers.pushed = [&](PageDialogRun &run) {
    std::string answer;
    if (!run.evaluate(scripted_edit ? kRoundtripEdit : kRoundtripPlain, &answer)) {
      report.details = "SciterEval(roundtrip script) failed";
      run.close(false);
      return;
    }
    // rfind from position 0 is a prefix test.
    if (answer.rfind("error:", 0) == 0) {
      report.details = "roundtrip script returned " + answer;
      run.close(false);
      return;
    }
    nlohmann::json page;
    std::string parse_error;
    if (!parse_json_text(answer, page, &parse_error)) {
      report.details = "roundtrip JSON parse failed: " + parse_error;
      run.close(false);
      return;
    }
    // Markers are normalised on both sides before the lists are compared.
    const bool matches =
        form_flag(page, "enabled", false) == expected.enabled &&
        form_text(page, "position") == filename_copies_position_token(expected.position) &&
        normalize_filename_copies_markers(form_strings(page, "markers")) == expected.markers;
    if (!matches) {
      report.details = "roundtrip model mismatch: " + compact(page);
      run.close(false);
      return;
    }
    // On success the page's JSON is kept in the report.
    report = {true, "ok", compact(page)};
    run.close(true);
  };
  PageDialogFailure failure;
  const Clock::time_point start = Clock::now();
  const PageDialogResult result =
      run_page_dialog(port_, DialogOwner(), probe_profile("FilenameCopiesPageProbe", options_.timeout),
                      std::move(handlers), &failure);
  if (result == PageDialogResult::FallBack) {
    // The runner's wait for the ready page ends on whole milliseconds.
    const bool timed_out = failure.stage == PageDialogStage::PageLoadFailed &&
                           Clock::now() - start + std::chrono::milliseconds(2) >= options_.timeout;
    report = {false, failure_text(failure, timed_out, "timed out waiting for page model"), {}};
  }
  return report;
}

PageProbeReport DialogFilenameCopiesProbes::dialog_probe(const FilenameCopiesSettings &settings,
                                                         UiLanguage language) {
  FilenameCopiesSettings output = settings;
  // The page writes the settings it accepts into output; only its pushed handler is replaced
  // below.
  FilenameCopiesPage page(settings, language, output);
  PageDialogHandlers handlers = page.handlers();
  bool submitted = false;
  bool pushed = false;
  std::string failed;
  const Clock::time_point start = Clock::now();
  handlers.pushed = [&](PageDialogRun &run) {
    pushed = true;
    std::string answer;
    if (!run.evaluate(kPrepareDialog, &answer)) {
      failed = "SciterEval(prepare dialog fields) failed";
      run.close(false);
      return;
    }
    if (answer != "ok") {
      failed = "prepare dialog fields returned " + answer;
      run.close(false);
      return;
    }
    // Real clicks on the page's buttons, reported back through the page like the operator's.
    for (const char *id : {"add_marker_btn", "position_before", "ok_btn"}) {
      // The count is taken before each click. The loop then pumps in 10 ms steps until the count
      // changes or the limit passes, measured from the probe's start, so all three clicks share
      // one time budget.
      const std::uint32_t before = page.click_count();
      std::string clicked;
      const std::string script = "(function(){ var b = document.getElementById('" +
                                 std::string(id) +
                                 "'); if(!b) return 'missing'; b.click(); return 'ok'; })();";
      if (!run.evaluate(script, &clicked) || clicked != "ok") {
        // "missing" means the page has no element with that id; any other failure means the script
        // did not run or gave an unexpected answer.
        failed = clicked == "missing" ? std::string("missing element ") + id
                                      : "failed to send dialog button click";
        run.close(false);
        return;
      }
      while (page.click_count() == before && Clock::now() - start < options_.timeout) {
        run.pump(std::chrono::milliseconds(10));
      }
      // The last click reaching the host must also be the one just sent, not merely some click.
      if (page.click_count() == before || page.last_button_id() != id) {
        failed = std::string("host BUTTON_CLICK did not reach dialog handler for ") + id +
                 "; last_button_id=" + page.last_button_id();
        run.close(false);
        return;
      }
    }
    // Set only after the click on ok_btn has reached the host.
    submitted = true;
  };
  PageDialogFailure failure;
  PageDialogProfile profile = probe_profile("FilenameCopiesDialogProbe", options_.timeout);
  profile.caption = ui_text(UiStringId::FilenameCopiesDialogCaption, language);
  const PageDialogResult result =
      run_page_dialog(port_, DialogOwner(), profile, std::move(handlers), &failure);
  // A failure from the probe's own steps is reported ahead of the runner's result.
  if (!failed.empty()) {
    return {false, failed, {}};
  }
  if (result == PageDialogResult::FallBack) {
    // The timeout text lists how far the run got: model applied, submitted, accepted and the click
    // count.
    if (Clock::now() - start + std::chrono::milliseconds(2) >= options_.timeout) {
      std::string details = std::string("timed out waiting for Sciter dialog model") +
                            "; model_applied=" + (pushed ? "true" : "false") +
                            "; submitted=" + (submitted ? "true" : "false") +
                            "; accepted=" + (page.accepted() ? "true" : "false") +
                            "; button_click_count=" + std::to_string(page.click_count());
      if (!page.last_button_id().empty()) {
        details += "; last_button_id=" + page.last_button_id();
      }
      return {false, details, {}};
    }
    return {false, failure_text(failure, false, ""), {}};
  }
  // All three must hold: the clicks went through, the page accepted, and the runner returned
  // Accepted.
  if (!submitted || !page.accepted() || result != PageDialogResult::Accepted) {
    return {false, "dialog did not accept submitted model", {}};
  }
  // Reports what the page wrote into output, in the same JSON form the model uses.
  return {true, "ok", compact(filename_copies_settings_json(output))};
}

} // namespace pelmo
