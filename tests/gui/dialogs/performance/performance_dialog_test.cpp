/*
 * Drives the RIP Performance page dialog against a fake dialog port whose scripted page channel
 * replays ready signals, clicks, close requests and canned answers to the dialog's page calls.
 * Each test queues a page with page(), scripts it, then calls show(). After that it checks the
 * result, the recorded page calls and what was written to output. The fixture points the autotune
 * at a fake benchmark folder and at temporary art and tmp folders, and the port answers with a
 * 1920x1040 work area at 96 dpi. Language files are reset on teardown, so a test that installs
 * Russian texts leaves none behind for the next one.
 */
#include "gui/dialogs/performance/performance_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/fake_dialog_port.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PerformanceDialogTest : public ::testing::Test {
protected:
  // The art folder serves as the custom workload folder for the autotune inputs, and the tmp
  // folder is where runs are written.
  PerformanceDialogTest() {
    fs::create_directories(folder.file("art"));
    fs::create_directories(folder.file("tmp"));
    input.language = UiLanguage::English;
    input.performance.autotune_inputs = {"custom", folder.file("art"), "smoke", 1};
    seams.program_folder = PELMO_FAKE_BENCH_DIR;
    seams.temp_folder = folder.file("tmp");
    // The window placement checked in the first test comes from this answer: a 780x760 frame
    // centred in 1920x1040 starts at (1920-780)/2 = 570 and (1040-760)/2 = 140.
    port.screen_answer = {{0, 0, 1920, 1040}, 96};
  }
  // Clears the cached language files, which a test may have loaded from its own folder, before the
  // next test starts.
  ~PerformanceDialogTest() override { reset_ui_language_files_for_testing(); }

  // With close_when_empty false, the page is not ended just because its scripted events are used
  // up, so a later answer handler can still drive it.
  test::ScriptedPageChannel &page() {
    test::ScriptedPageChannel &page = port.queue_page();
    page.close_when_empty = false;
    return page;
  }
  PageDialogResult show() {
    return show_rip_performance_dialog(port, port.main_window(), input, output, seams);
  }

  // The form the page gives back: the model it was given, with `changes`.
  static void answer_form(test::ScriptedPageChannel &page, json changes) {
    // Runs each time the dialog asks for the form. It reads the last model pushed with
    // setModelJson, drops its labels and applies changes as a JSON merge patch. Fields not named
    // in changes therefore come back as the dialog sent them. page is captured by reference and
    // must outlive the dialog run.
    page.answers["getModelJson"] = [&page, changes](const test::ScriptedPageChannel::Call &) {
      json form = json::parse(page.calls_named("setModelJson").back());
      form.erase("labels");
      form.merge_patch(changes);
      return std::pair{true, form.dump()};
    };
  }
  // Status texts only, in call order; status_calls keeps the error flag as well.
  static std::vector<std::string> statuses(const test::ScriptedPageChannel &page) {
    return page.calls_named("setStatus");
  }
  // Each status with its error flag, as the page's setStatus(text, isError) gets them.
  static std::vector<std::vector<std::string>> status_calls(const test::ScriptedPageChannel &page) {
    std::vector<std::vector<std::string>> out;
    for (const test::ScriptedPageChannel::Call &call : page.calls) {
      if (call.name == "setStatus") {
        out.push_back(call.arguments);
      }
    }
    return out;
  }

  // Temporary folder holding art and tmp, removed with the fixture.
  test::TempFolder folder;
  // Fake port that records the pages it opens and any forms or boxes shown.
  test::FakeDialogPort port;
  RipPerformanceDialogInput input;
  // What show() writes back when the dialog is accepted.
  RipPerformanceSettings output;
  AutotuneSeams seams;
};

// The form comes back with qty 0 and an unknown workload, yet output holds qty 1 and
// synthetic_mix, so the form is normalised before it is handed back; mode and row threads pass
// through as given.
TEST_F(PerformanceDialogTest, OkHandsBackTheFormAndTheWindowIsPlacedForTheScreen) {
  test::ScriptedPageChannel &p = page();
  p.ready();
  p.click({"", "ok_btn"});
  answer_form(p, {{"mode", "manual"}, {"rowThreads", 6}, {"qty", 0}, {"workload", "strange"}});
  EXPECT_EQ(show(), PageDialogResult::Accepted);
  ASSERT_EQ(port.opened_pages.size(), 1U);
  const PageWindowRequest &request = port.opened_pages[0].request;
  EXPECT_EQ(request.caption, "RIP Performance");
  EXPECT_EQ(request.frame.left, 570);
  EXPECT_EQ(request.frame.top, 140);
  // At 96 dpi the frame keeps the profile's 780x760 size, with no scaling.
  EXPECT_EQ(request.frame.right - request.frame.left, 780);
  EXPECT_EQ(request.frame.bottom - request.frame.top, 760);
  EXPECT_EQ(p.loaded, (std::vector<std::string>{"this://app/performance_settings.html"}));
  const json pushed = json::parse(p.calls_named("setModelJson").at(0));
  EXPECT_EQ(pushed["labels"]["okText"], "OK");
  EXPECT_EQ(pushed["folderPath"], folder.file("art"));
  EXPECT_EQ(output.mode, RipPerformanceMode::manual);
  EXPECT_EQ(output.row_threads, 6U);
  EXPECT_EQ(output.autotune_inputs.qty, 1U);
  EXPECT_EQ(output.autotune_inputs.workload, "synthetic_mix");
  // No form of the port's own was shown; the page alone carried the dialog.
  EXPECT_TRUE(port.forms.empty());
}

// Three ways of failing, a model push answered with an error, a page that does not load, and a
// port that cannot create the window, each return FallBack. None of them shows a form or box, and
// output is left as it was (row_threads stays 77).
TEST_F(PerformanceDialogTest, APageThatFailsGivesZeroWithoutAFallback) {
  {
    test::ScriptedPageChannel &p = page();
    p.ready();
    // The call itself succeeds but its answer begins with error:, which the dialog takes as a page
    // failure.
    p.answer("setModelJson", true, "error:missing element qty_input");
    output.row_threads = 77;
    EXPECT_EQ(show(), PageDialogResult::FallBack);
    EXPECT_EQ(output.row_threads, 77U);
  }
  {
    test::ScriptedPageChannel &p = page();
    p.load_result = false;
    EXPECT_EQ(show(), PageDialogResult::FallBack);
  }
  {
    port.page_creation_error = "no display";
    EXPECT_EQ(show(), PageDialogResult::FallBack);
    // Cleared so that later page() calls open pages normally.
    port.page_creation_error.clear();
  }
  EXPECT_TRUE(port.forms.empty());
  EXPECT_TRUE(port.boxes.empty());
}

// A fresh page is queued for each way out; each ends Cancelled and leaves output untouched.
TEST_F(PerformanceDialogTest, EveryCloseWithoutARunCancels) {
  for (const std::string way : {"cancel_btn", "window_close_btn", "escape"}) {
    test::ScriptedPageChannel &p = page();
    p.ready();
    if (way == "escape") {
      p.close_request();
    } else {
      p.click({way});
    }
    output.row_threads = 5;
    EXPECT_EQ(show(), PageDialogResult::Cancelled) << way;
    EXPECT_EQ(output.row_threads, 5U) << way;
  }
}

// The fake benchmark, scripted through the environment, reports 4.25 s for its one case. While the
// run is on, the setStatus handler tries OK, a close request, the close cross and Cancel, and each
// is refused. The second model push carries the run's result, and the OK clicked then accepts.
TEST_F(PerformanceDialogTest, EveryCloseIsRefusedWhileTheAutotuneRuns) {
  test::ScopedEnv bench("PELMO_FAKE_BENCH", "0:bench_elapsed_s=4.25\\n");
  test::ScriptedPageChannel &p = page();
  p.ready();
  p.click({"", "run_autotune_btn"});
  const std::string refused = "Autotune is running. Please wait for the current case to finish.";
  // Push 1 is the initial model; push 2 is the one sent after the run.
  int model_pushes = 0;
  // Once the run has started the operator tries every way out; once its result is pushed, OK.
  p.answers["setStatus"] = [&p](const test::ScriptedPageChannel::Call &call) {
    if (call.arguments.at(0) == "Autotune is running. Progress is shown in the log.") {
      p.click({"ok_btn"});
      p.close_request();
      p.click({"window_close_btn"});
      p.click({"", "cancel_btn"});
    }
    return std::pair{true, std::string("ok")};
  };
  p.answers["setModelJson"] = [&p, &model_pushes](const test::ScriptedPageChannel::Call &) {
    if (++model_pushes == 2) {
      p.click({"ok_btn"});
    }
    return std::pair{true, std::string("ok")};
  };
  answer_form(p, json::object());
  output.row_threads = 5;
  // Accepting after the run replaces the 5 in output with the applied Auto result, which holds 0
  // row threads.
  EXPECT_EQ(show(), PageDialogResult::Accepted);
  EXPECT_EQ(model_pushes, 2);
  // Refused while the run was on, before its first case.
  const std::vector<std::string> expected = {"Autotune is running. Progress is shown in the log.",
                                             refused,
                                             refused,
                                             refused,
                                             refused,
                                             "Running case auto (1/1)"};
  EXPECT_EQ(statuses(p), expected);
  for (const std::vector<std::string> &call : status_calls(p)) {
    // Every status, refusals included, is sent with the error flag false.
    EXPECT_EQ(call, (std::vector<std::string>{call.at(0), "false"}));
  }
  EXPECT_EQ(p.calls_named("appendLog").back(),
            "Autotune done. Recommendation: keep Auto. Auto measured 4.25 s; manual settings did "
            "not clearly beat it.");
  // OK after the run hands back the applied result.
  EXPECT_EQ(output.mode, RipPerformanceMode::auto_);
  EXPECT_EQ(output.autotune.case_, "auto");
  EXPECT_EQ(output.row_threads, 0U);

  // After the run, Escape closes again.
  test::ScriptedPageChannel &q = page();
  q.ready();
  q.close_request();
  EXPECT_EQ(show(), PageDialogResult::Cancelled);
}

// An error answer to getModelJson is shown as an error status instead of closing the dialog. The
// queued Cancel then ends it, and output keeps 3.
TEST_F(PerformanceDialogTest, AnUnreadableFormKeepsTheDialogOpen) {
  test::ScriptedPageChannel &p = page();
  p.ready();
  p.click({"ok_btn"});
  p.click({"cancel_btn"});
  p.answer("getModelJson", true, "error:form broken");
  output.row_threads = 3;
  EXPECT_EQ(show(), PageDialogResult::Cancelled);
  EXPECT_EQ(status_calls(p).back(), (std::vector<std::string>{"error:form broken", "true"}));
  EXPECT_EQ(output.row_threads, 3U);
}

// The shell's family opens the page for the shell's language, owned by the main window.
// sheet_threads 2 survives the round trip through model and form because the patch changes only
// parallelSheets.
TEST_F(PerformanceDialogTest, TheProgramsFamilyOpensItWithTheDefaultJobAndTheLanguage) {
  // Russian is the program's language only with its texts installed.
  folder.write_file("lang/ru.json", R"({"CommonCancel": "Отмена"})");
  test::ScopedEnv lang_dir("PELMO_UI_LANG_DIR", folder.file("lang"));
  // Drops the loaded language files so that the ones in the new lang folder are read.
  reset_ui_language_files_for_testing();
  ShellState state;
  state.ui_language = UiLanguage::Russian;
  ProgramDialogs dialogs;
  dialogs.install(std::make_unique<PagePerformanceDialogs>(port, state, seams));
  test::ScriptedPageChannel &p = page();
  p.ready();
  p.click({"ok_btn"});
  answer_form(p, {{"parallelSheets", "enabled"}});
  RipPerformanceSettings working;
  working.sheet_threads = 2;
  EXPECT_EQ(dialogs.performance().performance(working), PageDialogResult::Accepted);
  EXPECT_EQ(port.opened_pages.back().request.caption, "Производительность RIP");
  EXPECT_EQ(port.opened_pages.back().owner, port.main_window());
  EXPECT_EQ(working.parallel_sheets, ParallelSwitch::enabled);
  EXPECT_EQ(working.sheet_threads, 2U);

  // A page that cannot be loaded falls back, so that the main window shows its warning.
  test::ScriptedPageChannel &broken = page();
  broken.load_result = false;
  EXPECT_EQ(dialogs.performance().performance(working), PageDialogResult::FallBack);
  // The failed load leaves working as the accepted run left it.
  EXPECT_EQ(working.parallel_sheets, ParallelSwitch::enabled);
}

} // namespace
} // namespace pelmo
