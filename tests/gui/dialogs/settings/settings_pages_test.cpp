/*
 * Exercises the web page dialogs (job settings, printer settings, edit size and filename copies)
 * through TableRun. TableRun answers named page function calls from `answers`, answers a script
 * evaluation from `evaluated`, and records scripts, calls, shown errors and whether the dialog
 * closed. Each test builds a page with a request and a result and feeds it button ids through
 * on_click. A click is expected to read the form with getModelJson, show an error and stay open on
 * bad input, and close and write the result only on valid input. Profile tests pin each page's
 * file, sizes, error function and bridge probe.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "gui/dialogs/settings/job_settings_model.h"
#include "gui/dialogs/settings/settings_pages.h"
#include "settings/job_settings_override.h"
#include "settings/print_modes.h"
#include "settings_fakes.h"

namespace pelmo {
namespace {

using test::TableRun;

using test::defaults_request;

// Copies the page's model without its "labels" and "headProfiles" keys and returns it as JSON
// text, giving a form answer that the page accepts as valid.
std::string form_text_of(const JobSettingsPage &page) {
  nlohmann::json model = page.model();
  nlohmann::json form = nlohmann::json::object();
  for (auto it = model.begin(); it != model.end(); ++it) {
    if (it.key() != "labels" && it.key() != "headProfiles") {
      form[it.key()] = it.value();
    }
  }
  return form.dump();
}

TEST(JobSettingsPage, ProfileRowNamesItsPageFunctionsAndSizes) {
  const PageDialogProfile profile = job_settings_profile(defaults_request());
  EXPECT_EQ(profile.page, "job_settings_default.html");
  EXPECT_EQ(profile.caption, ui_text(UiStringId::JobSettingsDefaultHeader, UiLanguage::English));
  EXPECT_EQ(profile.width, 1080);
  EXPECT_EQ(profile.min_width, 420);
  // These pinned values come straight from the profile; changing the page's layout or its bridge
  // functions means changing them here too.
  EXPECT_EQ(profile.id_walk, 12U);
  EXPECT_EQ(profile.error_function, "showError");
  EXPECT_EQ(profile.bridge_probe_expected.size(), 53U);
  EXPECT_FALSE(profile.fallback_line);

  // The printer settings probe expects three results joined by '|', each "function".
  EXPECT_EQ(printer_settings_profile(UiLanguage::English).bridge_probe_expected,
            "function|function|function");
  EXPECT_EQ(edit_size_profile().error_function, "setErrorText");
  EXPECT_EQ(edit_size_profile().fallback_line, LogLevel::Debug);
  EXPECT_EQ(filename_copies_profile(UiLanguage::English).min_height, 460);
}

TEST(JobSettingsPage, FormReadFailuresShowTheirTextAndKeepTheDialogOpen) {
  // `call` is the answer to the getModelJson call as an ok flag plus text, `retry` is the answer
  // to the fallback script evaluation, and `shown` is the expected error prefix.
  struct Case {
    std::pair<bool, std::string> call;
    std::optional<std::pair<bool, std::string>> retry;
    std::string shown; // prefix
  } const cases[] = {
      {{false, ""}, std::nullopt, "error:getModelJson() invocation failed"},
      {{true, ""}, std::pair<bool, std::string>{true, ""},
       "error:getModelJson() returned empty result"},
      {{true, "error:missing element nest_gap"}, std::nullopt, "error:missing element nest_gap"},
      {{true, "{not json"}, std::nullopt, "error:json parse failed: "},
      {{true, "[1,2]"}, std::nullopt, "error:failed to read form values"},
      {{true, "\"text\""}, std::nullopt, "error:failed to read form values"},
      {{true, std::string(200, '[')}, std::nullopt, "error:json parse failed: "},
  };
  for (const Case &c : cases) {
    JobSettingsDialogRequest request = defaults_request();
    JobSettingsDialogResult result;
    JobSettingsPage page(request, result, nullptr);
    TableRun run;
    run.answers["getModelJson"] = c.call;
    run.evaluated = c.retry;
    // on_click returns true for a handled button even when the read fails.
    EXPECT_TRUE(page.on_click(run, "ok_btn"));
    ASSERT_EQ(run.errors.size(), 1U) << c.shown;
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(run.errors[0].rfind(c.shown, 0), 0U) << run.errors[0];
    EXPECT_FALSE(run.closed);
  }
}

TEST(JobSettingsPage, OkWithAnEmptyCallRetriesByEvaluation) {
  JobSettingsDialogRequest request = defaults_request();
  JobSettingsDialogResult result;
  JobSettingsPage page(request, result, nullptr);
  TableRun run;
  // A failed call makes the page evaluate the script "getModelJson()" instead, and the valid text
  // from that evaluation lets OK close.
  run.answers["getModelJson"] = {false, ""};
  run.evaluated = std::pair<bool, std::string>{true, form_text_of(page)};
  EXPECT_TRUE(page.on_click(run, "ok_btn"));
  EXPECT_EQ(run.scripts, std::vector<std::string>{"getModelJson()"});
  EXPECT_EQ(run.closed, true);
  EXPECT_EQ(result.settings, page.working());
}

TEST(JobSettingsPage, ValidationMessagesAreShownAsTheyAre) {
  JobSettingsDialogRequest request = defaults_request();
  JobSettingsDialogResult result;
  JobSettingsPage page(request, result, nullptr);
  nlohmann::json form = nlohmann::json::parse(form_text_of(page));
  // 1e39 does not fit a float; the validation text is shown without an "error:" prefix and gives
  // the range in inches, 0.01 to 500.
  form["sheetWidth"] = "1e39";
  TableRun run;
  run.answers["getModelJson"] = {true, form.dump()};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.errors,
            std::vector<std::string>{"Invalid sheet width. Use a number from 0.01 to 500 in."});
  EXPECT_FALSE(run.closed);
}

TEST(JobSettingsPage, BrowseStartsFromTheTypedPathAndFillsTheField) {
  JobSettingsDialogRequest request = defaults_request();
  JobSettingsDialogResult result;
  JobSettingsPage page(request, result, nullptr);
  nlohmann::json form = nlohmann::json::parse(form_text_of(page));
  form["iccCmykPath"] = "/profiles/typed.icc";
  TableRun run;
  run.answers["getModelJson"] = {true, form.dump()};
  // The chooser starts in the folder of the typed path, and the chosen file goes back to the page
  // through a single setFieldValue call with the field id.
  run.port_.chosen_file = "/profiles/Chosen.ICM";
  EXPECT_TRUE(page.on_click(run, "icc_cmyk_browse"));
  EXPECT_EQ(run.port_.chooser_starts, std::vector<std::string>{"/profiles"});
  const auto sets = run.calls_of("setFieldValue");
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_EQ(sets[0].arguments, (std::vector<std::string>{"icc_cmyk_path", "/profiles/Chosen.ICM"}));

  // With no chosen file the chooser counts as cancelled, so no further setFieldValue is made; an
  // unknown button id makes on_click return false.
  run.port_.chosen_file.reset(); // cancelled: nothing changes
  page.on_click(run, "icc_out_browse");
  EXPECT_EQ(run.calls_of("setFieldValue").size(), 1U);
  EXPECT_FALSE(page.on_click(run, "unknown_btn"));
}

TEST(JobSettingsPage, PrinterSettingsOverTheRunningPage) {
  JobSettingsDialogRequest request = defaults_request();
  JobSettingsDialogResult result;
  DialogOwner printer_owner;
  JobSettings printer_input;
  PageDialogResult answer = PageDialogResult::Accepted;
  // The callback stands in for the printer settings dialog: it records the owner and input, hands
  // back an xp600 setup, sets a failure stage, and returns the current `answer`.
  JobSettingsPage page(request, result,
                       [&](const DialogOwner &owner, const JobSettings &input, UiLanguage,
                           JobSettings &output, PageDialogFailure &failure) {
                         printer_owner = owner;
                         printer_input = input;
                         output = input;
                         output.print_head = PrintHead::xp600;
                         output.print_mode = default_print_mode_for_head(PrintHead::xp600);
                         output.output_channel_map = default_output_channel_map(PrintHead::xp600);
                         failure.stage_name = "BridgeApiUnavailable";
                         return answer;
                       });
  TableRun run;
  // headIndex 1 read from the page becomes i1600 in the input that is handed to the callback.
  run.answers["getPrinterSettingsJson"] = {true, R"({"headIndex":1,"printModeIndex":0})"};
  EXPECT_TRUE(page.on_click(run, "config_btn"));
  EXPECT_EQ(printer_owner, run.owner());
  EXPECT_EQ(printer_input.print_head, PrintHead::i1600);
  EXPECT_EQ(page.working().print_head, PrintHead::xp600);
  const auto applied = run.calls_of("applyPrinterSettingsJson");
  ASSERT_EQ(applied.size(), 1U);
  const nlohmann::json sent = nlohmann::json::parse(applied[0].arguments.at(0));
  // The accepted xp600 setup is pushed back with head index 2 and its default map, whose seventh
  // slot is W.
  EXPECT_EQ(sent["headIndex"], 2);
  EXPECT_EQ(sent["channelMap"], nlohmann::json({"K", "C", "M", "Y", "Off", "Off", "W"}));
  // Acceptance and cancellation each show an empty error, which clears the error line.
  EXPECT_EQ(run.errors, std::vector<std::string>{""});

  answer = PageDialogResult::FallBack;
  page.on_click(run, "config_btn");
  // FallBack names the callback's failure stage in the error text.
  EXPECT_EQ(run.errors.back(), "error:Printer Settings dialog is unavailable: BridgeApiUnavailable");

  answer = PageDialogResult::Cancelled;
  page.on_click(run, "config_btn");
  EXPECT_EQ(run.errors.back(), "");

  // An empty answer counts as a failed invocation even though the call reports success.
  run.answers["getPrinterSettingsJson"] = {true, ""};
  page.on_click(run, "config_btn");
  EXPECT_EQ(run.errors.back(), "error:getPrinterSettingsJson() invocation failed");
  run.answers["getPrinterSettingsJson"] = {true, "nope"};
  page.on_click(run, "config_btn");
  EXPECT_EQ(run.errors.back().rfind("error:printer settings parse failed: ", 0), 0U);
}

// Checks that OK on the printer page stores only the printer fields: the nesting gap given in the
// input must survive.
TEST(PrinterSettingsPage, OkStoresThePrinterFieldsOnly) {
  JobSettings input;
  input.nesting_gap_in = 0.75F;
  JobSettings output;
  PrinterSettingsPage page(input, UiLanguage::English, output);
  TableRun run;
  run.answers["getModelJson"] = {true, "error:missing element head_select"};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.errors, std::vector<std::string>{"error:missing element head_select"});
  run.answers["getModelJson"] = {true, "[]"};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.errors.back(), "error:failed to read form values");
  run.answers["getModelJson"] = {false, ""};
  page.on_click(run, "ok_btn");
  // This page's failed call has its own wording, without the "()" used by the job page.
  EXPECT_EQ(run.errors.back(), "error:getModelJson failed");
  EXPECT_FALSE(run.closed);

  // printModeIndex 99 is beyond the xp600 catalog, so the last mode is taken; the empty channel
  // map is accepted.
  run.answers["getModelJson"] = {true, R"({"headIndex":2,"printModeIndex":99,"channelMap":[]})"};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.closed, true);
  EXPECT_EQ(output.print_head, PrintHead::xp600);
  EXPECT_EQ(output.print_mode, print_mode_catalog_for_head(PrintHead::xp600).back());
  EXPECT_EQ(output.nesting_gap_in, 0.75F);
  // reset_btn is not a button this page handles, so on_click returns false.
  EXPECT_FALSE(page.on_click(run, "reset_btn"));
}

TEST(EditSizePage, OkAcceptsOnlyTwoValidSizes) {
  EditSizeRequest request;
  request.width_in = 10.0F;
  request.height_in = 5.0F;
  request.display_units = "mm";
  EditSizeResult result{false, 10.0F, 5.0F};
  EditSizePage page(request, result);
  TableRun run;
  // Each answer fails in a different way: an infinite width, a missing height, an error string,
  // and text that is not JSON. All four give the same message.
  for (const char *answer : {R"({"widthText":"inf","heightText":"1"})",
                             R"({"widthText":"1"})", "error:x", "garbage"}) {
    run.answers["getModelJson"] = {true, answer};
    page.on_click(run, "ok_btn");
  }
  EXPECT_EQ(run.errors, std::vector<std::string>(4, "Enter valid positive width and height values."));
  // 1e30 parses as a float but is beyond 12700 mm, so the range message is shown and `changed`
  // stays false.
  run.answers["getModelJson"] = {true, R"({"widthText":"1e30","heightText":"150.000"})"};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.errors.back(),
            "Enter a width from 0.254 to 12700 mm and a height from 0.254 to 254000 mm.");
  EXPECT_FALSE(result.changed);
  run.answers["getModelJson"] = {true, R"({"widthText":"300","heightText":"150.000"})"};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.closed, true);
  EXPECT_TRUE(result.changed);
  // 300 mm is stored as 300 / 25.4, about 11.81 in.
  EXPECT_FLOAT_EQ(result.width_in, 300.0F / 25.4F);
}

TEST(FilenameCopiesPage, ButtonsDriveThePageAndOkChecksTheMarkers) {
  FilenameCopiesSettings input;
  input.enabled = true;
  input.markers = {};
  FilenameCopiesSettings output = input;
  FilenameCopiesPage page(input, UiLanguage::English, output);
  TableRun run;
  // These buttons are passed to page functions: position_before calls setPosition with
  // "number_before_marker", and add_marker_btn calls addMarkerFromInput. The page counts each
  // click and keeps the last id.
  EXPECT_TRUE(page.on_click(run, "position_before"));
  EXPECT_TRUE(page.on_click(run, "add_marker_btn"));
  EXPECT_TRUE(page.on_click(run, "remove_marker_btn"));
  EXPECT_EQ(run.calls_of("setPosition")[0].arguments,
            std::vector<std::string>{"number_before_marker"});
  EXPECT_EQ(run.calls_of("addMarkerFromInput").size(), 1U);
  EXPECT_EQ(page.click_count(), 3U);
  EXPECT_EQ(page.last_button_id(), "remove_marker_btn");

  // Blank and empty markers do not count, so enabled extraction with no markers is refused with
  // both an error line and a box owned by the run's window.
  run.answers["getModelJson"] = {true, R"({"enabled":true,"markers":[" ",""]})"};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.errors.back(), "Add at least one marker before enabling extraction.");
  ASSERT_EQ(run.port_.boxes.size(), 1U);
  EXPECT_EQ(run.port_.boxes[0].text, "Add at least one marker, for example: copies");
  EXPECT_EQ(run.port_.boxes[0].owner, run.owner());

  // The length limit applies even when extraction is off, and a refusal leaves the output equal to
  // the input.
  nlohmann::json long_form = {{"enabled", false}, {"markers", {"copies", std::string(40000, 'x')}}};
  run.answers["getModelJson"] = {true, long_form.dump()};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.errors.back(), "Marker is too long (at most 32768 bytes).");
  EXPECT_FALSE(run.closed);
  EXPECT_EQ(output, input);

  run.answers["getModelJson"] = {false, ""};
  page.on_click(run, "ok_btn");
  // A failed call on this page is worded "call failed".
  EXPECT_EQ(run.errors.back(), "error:getModelJson() call failed");

  run.answers["getModelJson"] = {
      true, R"({"enabled":true,"position":"number_before_marker","markers":["copies","Copies","batch"]})"};
  page.on_click(run, "ok_btn");
  EXPECT_EQ(run.closed, true);
  // Markers that differ only in case are treated as duplicates, so "Copies" is dropped and the
  // first spelling is kept.
  EXPECT_EQ(output.markers, (std::vector<std::string>{"copies", "batch"}));
  EXPECT_EQ(output.position, FilenameCopiesPosition::number_before_marker);
}

} // namespace
} // namespace pelmo
