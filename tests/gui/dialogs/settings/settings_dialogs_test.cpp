/*
 * Drives the settings dialogs through a fake dialog port: each test queues scripted page channels
 * or form scripts on the port, calls a show or run function, and then checks what the port
 * recorded. The recorded items are opened pages, results, message boxes, plain forms and log
 * lines. Pages are taken from `port.queued_pages` in the order the code opens them, and forms from
 * `queued_forms`, so the queue order must match the dialog's own order of opening. The cases are
 * page round trips, each fallback stage, a nested printer page, shutdown, the first close winning,
 * the program's dialog family with menu commands, and the Filename Copies probes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "gui/dialogs/settings/filename_copies_probes.h"
#include "gui/dialogs/settings/job_settings_model.h"
#include "gui/dialogs/settings/settings_dialogs.h"
#include "gui/dialogs/settings/settings_fallbacks.h"
#include "gui/dialogs/settings/settings_family.h"
#include "gui/shell/main_commands.h"
#include "settings/job_settings_override.h"
#include "settings_fakes.h"
#include "support/fake_dialog_port.h"
#include "support/fake_ui_port.h"
#include "support/log_capture.h"

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::FakeForm;
using test::FormScript;
using test::ScriptedPageChannel;

using test::defaults_request;

// DEBUG lines reach the log while a test runs.
struct DebugLines {
  // Lowering the minimum level lets the fallback DEBUG lines reach LogCapture; the destructor sets
  // Info again rather than whatever level was there before.
  DebugLines() { Logger::instance().set_min_level(LogLevel::Debug); }
  ~DebugLines() { Logger::instance().set_min_level(LogLevel::Info); }
};

// Answer to the bridge probe script for a Job Settings page: six '|'-separated "function" entries,
// the answer that the "probe" fallback case below cuts short to break the check.
const std::string kJobProbe = "function|function|function|function|function|function";

// A Job Settings page that answers its bridge probe and gives back `form` on OK.
std::shared_ptr<ScriptedPageChannel> job_page(FakeDialogPort &port, const nlohmann::json &form) {
  // Pushed onto the port's queue, so the next page the dialog opens is this channel.
  std::shared_ptr<ScriptedPageChannel> page = port.queued_pages.emplace_back(
      std::make_shared<ScriptedPageChannel>());
  // Only a script containing "typeof" gets the probe answer; any other evaluated script succeeds
  // with an empty string.
  page->script_answer = [](const std::string &script) {
    return std::pair<bool, std::string>{true, script.find("typeof") != std::string::npos
                                                  ? kJobProbe
                                                  : std::string()};
  };
  // The dumped form is what the dialog reads back on OK, as if the operator had entered it.
  page->answer("getModelJson", true, form.dump());
  return page;
}

nlohmann::json form_of(const JobSettingsDialogRequest &request) {
  // Builds the model the dialog would push for this request, then drops "labels" and
  // "headProfiles" so the remainder serves as the form read back on OK.
  nlohmann::json model = build_job_settings_model(request, job_settings_working(request));
  model.erase("labels");
  model.erase("headProfiles");
  return model;
}

// At 144 dpi on a 3840 by 2160 work area the frame must come out 1620 by 1230, a repeated ready
// must push the model once, and the "0.25" text must come back as the float 0.25.
TEST(SettingsDialogs, JobSettingsRoundTripPlacedForTheDpi) {
  FakeDialogPort port;
  port.screen_answer.dpi = 144;
  port.screen_answer.work_area = {0, 0, 3840, 2160};
  JobSettingsDialogRequest request = defaults_request();
  nlohmann::json form = form_of(request);
  // The form carries numbers as text, so the result depends on the dialog parsing "0.25" into
  // nesting_gap_in.
  form["nestGap"] = "0.25";
  auto page = job_page(port, form);
  page->ready();
  page->ready(); // a second ready pushes nothing
  page->click({"", "ok_btn"});
  JobSettingsDialogResult result;
  // OK was scripted, so the dialog is expected to accept and return true.
  ASSERT_TRUE(show_job_settings_dialog(port, port.main_window(), request, result));
  EXPECT_EQ(result.settings.nesting_gap_in, 0.25F);
  // Exactly one push despite the two ready signals queued above.
  EXPECT_EQ(page->calls_named("setModelJson").size(), 1U);
  ASSERT_EQ(port.opened_pages.size(), 1U);
  EXPECT_EQ(port.opened_pages[0].request.frame.right - port.opened_pages[0].request.frame.left,
            1620);
  EXPECT_EQ(port.opened_pages[0].request.frame.bottom - port.opened_pages[0].request.frame.top,
            1230);
  // One load only, and the loaded page must be the default Job Settings page.
  EXPECT_EQ(page->loaded.size(), 1U);
  EXPECT_NE(page->loaded[0].find("job_settings_default.html"), std::string::npos);
}

// Each case breaks the page at one stage; every case must give one error box naming that stage,
// the plain fallback form with 62 controls, and a DEBUG log line naming the stage.
TEST(SettingsDialogs, JobSettingsFallsBackWithBoxDebugLineAndForm) {
  struct Case {
    const char *name;
    std::function<void(FakeDialogPort &)> arrange;
    const char *stage;
  } const cases[] = {
      {"window", [](FakeDialogPort &port) { port.page_creation_error = "no window"; },
       "CreateSciterWindowFailed"},
      {"load",
       [](FakeDialogPort &port) {
         // The window is created but loading the page fails.
         auto page = std::make_shared<ScriptedPageChannel>();
         page->load_result = false;
         port.queued_pages.push_back(page);
       },
       "SciterLoadHtmlFailed"},
      {"probe",
       [](FakeDialogPort &port) {
         auto page = std::make_shared<ScriptedPageChannel>();
         page->script_answer = [](const std::string &) {
           // Only two entries and the second is "undefined", so the bridge check rejects the page.
           return std::pair<bool, std::string>{true, "function|undefined"};
         };
         page->ready();
         port.queued_pages.push_back(page);
       },
       "BridgeApiUnavailable"},
      {"push",
       [](FakeDialogPort &port) {
         // The probe passes, but setModelJson replies with an error string; the call succeeds, yet
         // the push is treated as failed.
         auto page = job_page(port, {});
         page->answer("setModelJson", true, "error:missing element title");
         page->ready();
       },
       "PushModelFailed"},
  };
  for (const Case &c : cases) {
    // A fresh port per case, so queued pages, boxes and forms do not carry over between cases.
    FakeDialogPort port;
    c.arrange(port);
    FormScript script;
    // The fallback form is cancelled, so the dialog returns false in every case.
    script.click(kJsCancel);
    port.queued_forms.push_back(script);
    // Must be in scope while the dialog runs, since the stage line is logged at DEBUG.
    DebugLines debug;
    test::LogCapture log;
    JobSettingsDialogRequest request = defaults_request();
    JobSettingsDialogResult result;
    EXPECT_FALSE(show_job_settings_dialog(port, port.main_window(), request, result)) << c.name;
    ASSERT_EQ(port.boxes.size(), 1U) << c.name;
    EXPECT_EQ(port.boxes[0].caption, "Sciter Initialization Error");
    EXPECT_NE(port.boxes[0].text.find(std::string("Stage: ") + c.stage), std::string::npos)
        << port.boxes[0].text;
    // On this system the box names the form the operator gets, not another platform's dialog.
    EXPECT_TRUE(
        port.boxes[0].text.ends_with("\n\nThe app will use the plain fallback form for this run."))
        << port.boxes[0].text;
    ASSERT_EQ(port.forms.size(), 1U) << c.name;
    EXPECT_EQ(port.forms[0].layout.controls.size(), 62U);
    bool line = false;
    // Any captured message containing the stage line sets the flag.
    for (const std::string &m : log.messages()) {
      line = line || m.find(std::string("[JobSettingsDialog] Sciter init failed for Job "
                                        "Settings dialog. stage=") +
                            c.stage) != std::string::npos;
    }
    EXPECT_TRUE(line) << c.name;
  }
}

// Printer Settings opens from the job page's config_btn as a second page owned by the job page's
// window; what it accepts goes back through applyPrinterSettingsJson and shows in the job result.
TEST(SettingsDialogs, PrinterSettingsSitsOnTheJobSettingsPage) {
  FakeDialogPort port;
  JobSettingsDialogRequest request = defaults_request();
  auto job = job_page(port, form_of(request));
  // Gives the printer page its starting head and mode from the job page.
  job->answer("getPrinterSettingsJson", true, R"({"headIndex":0,"printModeIndex":0})");
  // The page shows what the printer dialog chose once it was applied.
  ScriptedPageChannel *job_channel = job.get();
  nlohmann::json job_form = form_of(request);
  // Replaces the fixed getModelJson answer: each read merges the last applied printer JSON into
  // the form, so OK sees headIndex 2 once the printer page is accepted.
  job->answers["getModelJson"] = [job_channel, job_form](const ScriptedPageChannel::Call &) {
    nlohmann::json form = job_form;
    const std::vector<std::string> applied = job_channel->calls_named("applyPrinterSettingsJson");
    if (!applied.empty()) {
      form.update(nlohmann::json::parse(applied.back()));
    }
    return std::pair<bool, std::string>{true, form.dump()};
  };
  job->ready();
  // config_btn comes before ok_btn, so the printer page runs and is applied before the job page is
  // accepted.
  job->click({"config_btn"});
  job->click({"ok_btn"});
  // Queued second, so this is the page opened for config_btn.
  auto printer = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  printer->script_answer = [](const std::string &) {
    return std::pair<bool, std::string>{true, "function|function|function"};
  };
  // The printer page's read answers headIndex 2, which the job page is expected to receive.
  printer->answer("getModelJson", true, R"({"headIndex":2,"printModeIndex":0,"channelMap":[]})");
  printer->ready();
  printer->click({"ok_btn"});
  JobSettingsDialogResult result;
  ASSERT_TRUE(show_job_settings_dialog(port, port.main_window(), request, result));
  ASSERT_EQ(port.opened_pages.size(), 2U);
  EXPECT_EQ(port.opened_pages[1].owner, port.opened_pages[0].window);
  // headIndex 2 from the printer page ends as PrintHead::xp600 in the job result.
  EXPECT_EQ(result.settings.print_head, PrintHead::xp600);
  const auto applied = job->calls_named("applyPrinterSettingsJson");
  ASSERT_EQ(applied.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(applied[0])["headIndex"], 2);
}

// With a 300 by 200 work area at (100, 50), the frame is set 12 past the work area's left and top
// edges, at (112, 62), and is 420 by 320, larger than the work area itself.
TEST(SettingsDialogs, PrinterSettingsPlacedOnASmallWorkArea) {
  FakeDialogPort port;
  port.screen_answer.work_area = {100, 50, 400, 250};
  auto page = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  page->script_answer = [](const std::string &) {
    return std::pair<bool, std::string>{true, "function|function|function"};
  };
  page->ready();
  // Closing without OK makes the run report Cancelled.
  page->close_request();
  JobSettings out;
  EXPECT_EQ(run_printer_settings_page(port, port.main_window(), JobSettings{}, UiLanguage::English,
                                      out),
            PageDialogResult::Cancelled);
  const Rect frame = port.opened_pages.at(0).request.frame;
  EXPECT_EQ(frame.left, 112);
  EXPECT_EQ(frame.top, 62);
  EXPECT_EQ(frame.right - frame.left, 420);
  EXPECT_EQ(frame.bottom - frame.top, 320);
}

// A page that cannot open while the program closes opens no box and no form behind it.
TEST(SettingsDialogs, NoPlainFormOpensWhileTheProgramCloses) {
  FakeDialogPort port;
  // Shutdown is set together with a failing page creation; neither dialog may then open a box or a
  // plain form.
  port.shutdown = true;
  port.page_creation_error = "no display";
  JobSettingsDialogRequest request = defaults_request();
  JobSettingsDialogResult result;
  EXPECT_FALSE(show_job_settings_dialog(port, port.main_window(), request, result));
  EditSizeRequest size;
  size.width_in = 10.0F;
  size.height_in = 5.0F;
  EditSizeResult size_result;
  EXPECT_FALSE(show_edit_size_dialog(port, port.main_window(), size, size_result));
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_TRUE(port.forms.empty());
}

TEST(SettingsDialogs, EditSizeFallsBackToItsFormWithADebugLine) {
  // setModelJson fails, so the page stops at PushModelFailed; the fallback form types 20 into
  // width and presses OK.
  FakeDialogPort port;
  auto page = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  page->answer("setModelJson", false, "");
  page->ready();
  FormScript script;
  script.type(kEsWidth, "20");
  script.click(kEsOk);
  port.queued_forms.push_back(script);
  DebugLines debug;
  test::LogCapture log;
  EditSizeRequest request;
  request.width_in = 10.0F;
  request.height_in = 5.0F;
  request.display_units = "in";
  EditSizeResult result;
  ASSERT_TRUE(show_edit_size_dialog(port, port.main_window(), request, result));
  EXPECT_TRUE(result.changed);
  // Width takes the typed 20, and height keeps the request's 5 because it was not edited.
  EXPECT_EQ(result.width_in, 20.0F);
  EXPECT_EQ(result.height_in, 5.0F);
  bool line = false;
  // The fallback is logged at DEBUG with its stage.
  for (const std::string &m : log.messages()) {
    line = line || m.find("[EditSizeDialog] Sciter fallback stage=PushModelFailed") !=
                       std::string::npos;
  }
  EXPECT_TRUE(line);
}

// Cancel comes before OK; only the first close counts, so the page's 30 by 15 model does not reach
// the result and width stays 10.
TEST(SettingsDialogs, EditSizeFirstCloseWins) {
  FakeDialogPort port;
  auto page = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  page->answer("getModelJson", true, R"({"widthText":"30","heightText":"15"})");
  page->ready();
  page->click({"cancel_btn"});
  page->click({"ok_btn"});
  EditSizeRequest request;
  request.width_in = 10.0F;
  request.height_in = 5.0F;
  EditSizeResult result;
  EXPECT_FALSE(show_edit_size_dialog(port, port.main_window(), request, result));
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(result.width_in, 10.0F);
}

TEST(SettingsDialogs, FilenameCopiesPageAndFallback) {
  FakeDialogPort port;
  auto page = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  page->answer("getModelJson", true,
               R"({"enabled":true,"position":"number_before_marker","markers":["copies","batch"]})");
  page->ready();
  // Choosing position_before must call setPosition with "number_before_marker".
  page->click({"position_before"});
  page->click({"ok_btn"});
  FilenameCopiesSettings input;
  FilenameCopiesSettings output;
  EXPECT_EQ(run_filename_copies_page(port, port.main_window(), input, UiLanguage::English, output),
            PageDialogResult::Accepted);
  // The markers come from the page's getModelJson answer, not from the default input.
  EXPECT_EQ(output.markers, (std::vector<std::string>{"copies", "batch"}));
  EXPECT_EQ(page->calls_named("setPosition"), std::vector<std::string>{"number_before_marker"});

  FormScript script;
  // Toggles the enabled checkbox, so the fallback's output must be the opposite of input.enabled.
  script.toggle(kFcEnabled);
  script.click(kFcOk);
  port.queued_forms.push_back(script);
  EXPECT_TRUE(run_filename_copies_fallback(port, port.main_window(), input, UiLanguage::English,
                                           output));
  EXPECT_EQ(output.enabled, !input.enabled);
}

// The family the program installs: every dialog on the main window; the plain Filename Copies
// form speaks the program's current language.
TEST(SettingsDialogs, TheProgramsFamilyOpensEachDialogOnTheMainWindow) {
  FakeDialogPort port;
  UiLanguage language = UiLanguage::Russian;
  std::vector<std::string> log;
  PortSettingsDialogs family(
      port, [&] { return language; }, [&](const std::string &line) { log.push_back(line); });

  auto edit = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  edit->ready();
  edit->click({"cancel_btn"});
  EditSizeRequest request;
  request.width_in = 10.0F;
  request.height_in = 5.0F;
  // The result starts as changed, 1 by 1; Cancel must reset it to unchanged with the request's 10
  // by 5.
  EditSizeResult result{true, 1.0F, 1.0F};
  EXPECT_EQ(family.edit_size(request, result), PageDialogResult::Cancelled);
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(result.width_in, 10.0F);

  // A page that does not load: the plain form, cancelled.
  port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>())->load_result = false;
  port.queue_form().click(kFcCancel);
  FilenameCopiesSettings output;
  // English is passed, yet the fallback caption must be Russian: the family's language callback
  // decides.
  EXPECT_EQ(family.filename_copies({}, UiLanguage::English, output), PageDialogResult::Cancelled);
  ASSERT_EQ(port.forms.size(), 1u);
  EXPECT_EQ(port.forms[0].layout.caption,
            ui_text(UiStringId::FilenameCopiesDialogCaption, UiLanguage::Russian));
  // The family logs one line for the fallback to the plain form.
  EXPECT_EQ(log.size(), 1u);

  JobSettingsDialogRequest job;
  JobSettingsDialogResult job_result;
  // This local name hides the job_page helper for the rest of the test.
  auto job_page = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  job_page->ready();
  job_page->click({"cancel_btn"});
  EXPECT_EQ(family.job_settings(job, job_result), PageDialogResult::Cancelled);
  ASSERT_FALSE(port.opened_pages.empty());
  // Every page opened by all three dialogs must be owned by the main window.
  for (const auto &opened : port.opened_pages) {
    EXPECT_EQ(opened.owner, port.main_window());
  }
  EXPECT_EQ(port.forms[0].owner, port.main_window());
}

// A page that cannot run, as the operator meets it from the menu: Filename Copies goes on in
// its plain form and what that accepts is saved; Printer Settings says why in an error box over
// the main window and changes nothing. The commands only act on how the dialog ended.
TEST(SettingsDialogs, APageThatCannotRunEndsInThePlainFormOrTheErrorBox) {
  // The menu commands go through ProgramDialogs with a family whose every page creation fails.
  FakeDialogPort port;
  port.page_creation_error = "no display";
  std::vector<std::string> log;
  ProgramDialogs dialogs;
  dialogs.install(std::make_unique<PortSettingsDialogs>(
      port, [] { return UiLanguage::English; },
      [&](const std::string &line) { log.push_back(line); }));
  int saves = 0;
  CommandSeams seams;
  seams.post_log_line = [&](const std::string &line) { log.push_back(line); };
  // The comma expression counts the save and then returns true.
  seams.save_job_settings = [&](const JobSettings &) { return ++saves, true; };
  seams.save_rip_settings = [&](const RipSettings &) { return ++saves, true; };
  ShellState state;
  ProjectState project;
  test::FakeUiPort ui;
  MainCommands commands(state, project, ui, dialogs, seams);
  // The same failure text is expected in the log warning and in the error box.
  const std::string failed =
      "stage=CreateSciterWindowFailed details=SciterCreateWindow(top-level) failed: no display";

  const bool was_enabled = state.rip_settings.filename_copies.enabled;
  // The plain form flips enabled and presses OK, so one save and two log lines must follow.
  port.queue_form().toggle(kFcEnabled).click(kFcOk);
  commands.run_menu_command(MenuCommand::FilenameCopies);
  ASSERT_EQ(port.forms.size(), 1u);
  EXPECT_EQ(port.forms[0].owner, port.main_window());
  EXPECT_EQ(state.rip_settings.filename_copies.enabled, !was_enabled);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"[WARN] Filename copies Sciter dialog unavailable; " +
                                               failed + ". Falling back to the plain form.",
                                           "[INFO] Filename copies settings updated."}));
  EXPECT_TRUE(port.boxes.empty());

  log.clear();
  // Printer Settings has no plain form: one error box, with no change, save, log line, message or
  // status.
  const PrintHead head = state.job_settings.print_head;
  const std::size_t statuses = ui.statuses.size();
  commands.run_menu_command(MenuCommand::PrinterSettings);
  ASSERT_EQ(port.boxes.size(), 1u);
  EXPECT_EQ(port.boxes[0].text, "Printer Settings Sciter dialog failed to initialize. " + failed);
  EXPECT_EQ(port.boxes[0].caption, "Printer Settings");
  EXPECT_EQ(port.boxes[0].kind, MessageKind::Error);
  EXPECT_EQ(port.boxes[0].owner, port.main_window());
  // Still only the form opened for Filename Copies.
  EXPECT_EQ(port.forms.size(), 1u);
  EXPECT_EQ(state.job_settings.print_head, head);
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(ui.statuses.size(), statuses);
}

// page_probe opens a hidden page and checks that its model comes back as pushed. A page that never
// becomes ready times out after 50 ms, and a page answering another position reports a mismatch.
TEST(FilenameCopiesProbes, PageOnlyRoundTripAndTimeout) {
  FakeDialogPort port;
  auto page = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  page->script_answer = [](const std::string &) {
    return std::pair<bool, std::string>{
        true, R"({"enabled":true,"markers":["copies","batch"],"position":"number_before_marker"})"};
  };
  page->ready();
  DialogFilenameCopiesProbes probes(port);
  const PageProbeReport report = probes.page_probe();
  EXPECT_TRUE(report.ok) << report.details;
  EXPECT_EQ(report.model_json,
            R"({"enabled":true,"markers":["copies","batch"],"position":"number_before_marker"})");
  // The probe's page is requested hidden.
  EXPECT_TRUE(port.opened_pages.at(0).request.hidden);

  auto silent = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  silent->close_when_empty = false; // never ready
  // A 50 ms wait keeps the timeout case short.
  DialogFilenameCopiesProbes quick(port, {std::chrono::milliseconds(50)});
  const PageProbeReport timed_out = quick.page_probe();
  EXPECT_FALSE(timed_out.ok);
  EXPECT_EQ(timed_out.details, "timed out waiting for page model");

  auto moved = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  moved->script_answer = [](const std::string &) {
    return std::pair<bool, std::string>{
        true, R"({"enabled":true,"markers":["copies","batch"],"position":"marker_before_number"})"};
  };
  moved->ready();
  // Reuses the first probes object with its default wait.
  const PageProbeReport mismatch = probes.page_probe();
  // rfind with start 0 checks that details begin with the mismatch prefix.
  EXPECT_EQ(mismatch.details.rfind("roundtrip model mismatch: ", 0), 0U) << mismatch.details;
}

// dialog_probe drives the page by evaluating scripts; the fake turns each script that names one of
// three quoted ids and calls click() into a click on that id.
TEST(FilenameCopiesProbes, DialogProbeClicksThroughThePage) {
  FakeDialogPort port;
  auto page = port.queued_pages.emplace_back(std::make_shared<ScriptedPageChannel>());
  // Raw pointer for the same reason as in the printer test: the stored answer must not own its
  // channel.
  ScriptedPageChannel *channel = page.get();
  page->script_answer = [channel](const std::string &script) {
    for (const char *id : {"add_marker_btn", "position_before", "ok_btn"}) {
      if (script.find(std::string("'") + id + "'") != std::string::npos &&
          script.find("click()") != std::string::npos) {
        channel->click({id});
      }
    }
    return std::pair<bool, std::string>{true, "ok"};
  };
  page->answer("getModelJson", true,
               R"({"enabled":true,"position":"number_before_marker","markers":["copies","batch"]})");
  page->ready();
  page->close_when_empty = false; // a real page waits for the next click
  DialogFilenameCopiesProbes probes(port);
  FilenameCopiesSettings settings;
  settings.markers = {"copies"};
  const PageProbeReport report = probes.dialog_probe(settings, UiLanguage::English);
  ASSERT_TRUE(report.ok) << report.details;
  // Settings start with only "copies"; the accepted model must hold the two markers from
  // getModelJson.
  EXPECT_EQ(nlohmann::json::parse(report.model_json)["markers"],
            nlohmann::json({"copies", "batch"}));
}

} // namespace
} // namespace pelmo
