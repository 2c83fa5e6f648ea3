/*
 * Drives run_page_dialog, run_page_or_fallback and the placement and model-text helpers against a
 * FakeDialogPort whose pages are ScriptedPageChannel objects, checking each kind of host dialog
 * from one shared table of profiles. host_rows builds the five profiles, packed_pages packs their
 * pages into the archive that the fixture's PageHost serves, and the fixture points the port at
 * that host with a 1920x1040 work area at 96 DPI. Each test first queues a page, with its queued
 * events (ready, clicks, close requests) and its answers to named calls, and only then calls
 * run_page_dialog, which opens that queued page and consumes its events. The checks then read back
 * what the page recorded: calls by name, loads, shows, closes, and whether the owner window is
 * sensitive again.
 */
#include "gui/dialogs/host/page_dialog_host.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "gui/shell/main_commands.h" // both define nothing twice
#include "gui/shell/page_archive.h"
#include "support/fake_dialog_port.h"
#include "support/log_capture.h"

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::ScriptedPageChannel;

// Joins the typeof results of the six bridge functions with '|', so the page answers six words;
// the settings row's bridge_probe_expected requires all six to be "function", and each scripted
// page here answers exactly that.
const char *const kSixFunctions =
    "(typeof setModelJson) + '|' + (typeof getModelJson) + '|' + (typeof setFieldValue) + '|' + "
    "(typeof showError) + '|' + (typeof getPrinterSettingsJson) + '|' + "
    "(typeof applyPrinterSettingsJson)";

// One row per kind of host.
struct HostRow {
  // Label used only in SCOPED_TRACE so a failing row can be named.
  const char *name;
  PageDialogProfile profile;
};

// Returns fresh copies on each call, so a test may change its own PageDialogProfile without
// affecting later rows; row indexes 0 to 4 (plain, settings, linearization, application,
// performance) are used by position in the tests below.
std::vector<HostRow> host_rows() {
  std::vector<HostRow> rows;
  {
    PageDialogProfile p; // the plain pattern: output folder
    p.tag = "OutputDialog";
    p.page = "output_settings.html";
    p.caption = "Output";
    // The frame numbers in the placement test use this size pair and these minimums.
    p.width = 560, p.height = 360, p.min_width = 500, p.min_height = 260;
    // With this set, the minimum size grows with the DPI like the requested size; see the 192-DPI
    // pair in the placement test.
    p.min_scales_with_dpi = true;
    rows.push_back({"plain", p});
  }
  {
    PageDialogProfile p; // the settings dialogs: a long id walk, a probe, their own read texts
    p.tag = "JobSettingsDialog";
    p.page = "job_settings_default.html";
    p.caption = "Job Settings";
    p.width = 1080, p.height = 820, p.min_width = 420, p.min_height = 320;
    // The host hears a click only when the id sits fewer than id_walk elements above the clicked
    // one: with 12, an id at index 11 of the chain is heard and one at index 12 is not.
    p.id_walk = 12;
    p.error_function = "showError";
    // These two texts follow "error:" and the function name when a read cannot be made or comes
    // back empty; the plain row instead writes "() call failed" and "() returned empty".
    p.read_call_failed = "() invocation failed";
    p.read_empty = "() returned empty result";
    // On a failed read this row tries again by evaluating "name()" as a script; the read test
    // answers that script the same way the call was answered.
    p.read_retries_by_eval = true;
    p.bridge_probe_script = kSixFunctions;
    p.bridge_probe_expected = "function|function|function|function|function|function";
    // When a push is refused, this script is run and its answer is appended to the failure details
    // as "; bridge probe: <answer>".
    p.push_failure_probe = "(typeof setModelJson)";
    rows.push_back({"settings", p});
  }
  {
    PageDialogProfile p; // linearization: no stages in the log, its own error function
    p.tag = "LinearizationSettingsDialog";
    p.page = "linearization_main.html";
    p.caption = "Linearization Settings";
    p.width = 1140, p.height = 860, p.min_width = 820, p.min_height = 560;
    p.id_walk = 10;
    p.error_function = "setErrorText";
    // Replaces the default "setModelJson returned error status: " text seen in the fall-back test.
    p.push_refused_prefix = "setModelJson returned error: ";
    // With no fall-back line, a fall-back writes no log entry; the fall-back test runs every case
    // both ways.
    p.fallback_line.reset();
    rows.push_back({"linearization", p});
  }
  {
    PageDialogProfile p; // the application dialogs: hot folder settings
    p.tag = "HotFolderDialog";
    p.page = "hotfolder_settings.html";
    p.caption = "Hot Folder";
    p.width = 680, p.height = 600, p.min_width = 620, p.min_height = 400;
    // Invalid UTF-8 in the pushed model is replaced instead of written as backslash-x text; see
    // the model-text test.
    p.replace_invalid_utf8 = true;
    rows.push_back({"application", p});
  }
  {
    PageDialogProfile p; // performance: busy while the autotune runs, no fall-back line
    p.tag = "RipPerformanceDialog";
    p.page = "performance_settings.html";
    p.caption = "RIP Performance";
    p.width = 780, p.height = 760, p.min_width = 620, p.min_height = 540;
    p.min_scales_with_dpi = true;
    p.fallback_line.reset();
    // Sent to the page's setStatus once for each close attempt refused while the run is busy.
    p.close_refused_text = "Autotune is running. Please wait for the current case to finish.";
    rows.push_back({"performance", p});
  }
  return rows;
}

// Packs a member for the page of every profile, so the named pages load; a page name outside this
// set fails at the load stage in the fall-back test.
std::string packed_pages() {
  std::vector<PageArchiveInput> members;
  for (const HostRow &row : host_rows()) {
    members.push_back({row.profile.page, "<html>bridge test</html>", true});
  }
  std::string block;
  EXPECT_TRUE(pack_page_archive(members, block));
  return block;
}

// A chain whose only id sits `depth` elements above the clicked one.
std::vector<std::string> chain_with(const std::string &id, std::size_t depth) {
  // depth empty ids, then the id, so the id ends up at index depth of the chain.
  std::vector<std::string> chain(depth, "");
  chain.push_back(id);
  return chain;
}

// block_ is declared before host_, so the archive is built before host_ is constructed from it;
// reordering these members would hand the host an empty string.
class PageDialogHostTest : public ::testing::Test {
protected:
  PageDialogHostTest() {
    // The port opens its pages from the fixture's host, which is why each page URL must name a
    // packed member.
    port_.pages_from = &host_;
    // The work area and DPI every window is placed against, unless a test replaces them.
    port_.screen_answer = {{0, 0, 1920, 1040}, 96};
  }
  std::string block_ = packed_pages();
  PageHost host_{block_};
  FakeDialogPort port_;
  // Shared across the runs of a test; each run that takes it writes the stage it ended at.
  PageDialogFailure failure_;
};

// For every row, the queued events below walk one full run, and the checks after run_page_dialog
// tally what each event caused.
TEST_F(PageDialogHostTest, EveryHostPushesReadsWalksIdsAndAccepts) {
  for (const HostRow &row : host_rows()) {
    SCOPED_TRACE(row.name);
    const PageDialogProfile &p = row.profile;
    ScriptedPageChannel &page = port_.queue_page();
    page.script_answer = [](const std::string &) {
      return std::pair{true, std::string("function|function|function|function|function|function")};
    };
    int model_reads = 0;
    // The first accept read answers an error text, which the host shows and keeps the window open;
    // every later read returns the model that accept then sees.
    page.answers["getModelJson"] = [&](const auto &) {
      return ++model_reads == 1 ? std::pair{true, std::string("error:missing element x")}
                                : std::pair{true, std::string(R"({"name":"kept"})")};
    };
    page.answer("getImportModelJson", true, R"({"imported":true})");
    page.answer("getPrinterSettingsJson", true, R"({"headIndex":1})");
    page.ready();
    // Only the first ready pushes the model, so setModelJson is called with "first" just once.
    page.ready(); // a second ready pushes nothing
    page.click(chain_with("import_btn", p.id_walk - 1));
    page.click(chain_with("too_deep_btn", p.id_walk)); // beyond the walk: nobody hears it
    // Only from_source_btn is a heard id here; with import_btn it makes the two clicks the handler
    // records.
    page.click({""}, {"", "from_source_btn"});
    // The failed read sends its error text to the row's error function, the first of the two texts
    // checked below.
    page.click({"", "ok_btn"}); // the read fails: shown, the window stays
    // accept answers "Select a folder." the first time, which is also shown through the error
    // function; the next OK is accepted.
    page.click({"ok_btn"});     // the dialog refuses the values once
    page.click({"ok_btn"});

    std::vector<std::string> clicked;
    std::vector<nlohmann::json> reads;
    int accepts = 0;
    bool owner_insensitive = false;
    PageDialogHandlers h;
    h.model = [] { return nlohmann::json{{"name", "first"}}; };
    h.click = [&](PageDialogRun &run, const std::string &id) {
      clicked.push_back(id);
      // Recorded while a click is handled, to prove the owner is disabled during the dialog and,
      // at the check below, enabled again once it ends.
      owner_insensitive = !port_.sensitive(port_.main_window());
      for (const char *function : {"getImportModelJson", "getPrinterSettingsJson"}) {
        nlohmann::json form;
        std::string error;
        EXPECT_TRUE(run.read(function, form, &error)) << error;
        reads.push_back(form);
      }
      // Each of the two heard clicks pushes again, giving the second and third setModelJson calls
      // expected below.
      EXPECT_TRUE(run.push({{"name", "later"}}));
      return true;
    };
    h.accept = [&](PageDialogRun &, const nlohmann::json &form) -> std::optional<std::string> {
      EXPECT_EQ(form["name"], "kept");
      if (++accepts == 1) {
        return std::string("Select a folder.");
      }
      return std::nullopt;
    };
    EXPECT_EQ(run_page_dialog(port_, port_.main_window(), p, h, &failure_),
              PageDialogResult::Accepted);
    EXPECT_EQ(failure_.stage, PageDialogStage::None);
    EXPECT_EQ(page.loaded, std::vector<std::string>{"this://app/" + p.page});
    EXPECT_EQ(page.calls_named("setModelJson"),
              (std::vector<std::string>{R"({"name":"first"})", R"({"name":"later"})",
                                        R"({"name":"later"})"}));
    EXPECT_EQ(clicked, (std::vector<std::string>{"import_btn", "from_source_btn"}));
    // Two heard clicks, each reading two functions, give four reads.
    ASSERT_EQ(reads.size(), 4U);
    EXPECT_EQ(reads[0]["imported"], true);
    EXPECT_EQ(reads[1]["headIndex"], 1);
    EXPECT_EQ(page.calls_named(p.error_function),
              (std::vector<std::string>{"error:missing element x", "Select a folder."}));
    EXPECT_TRUE(owner_insensitive);
    EXPECT_TRUE(port_.sensitive(port_.main_window()));
    EXPECT_EQ(page.shown, 1);
    EXPECT_EQ(page.closed, 1);
    EXPECT_EQ(port_.opened_pages.back().request.caption, p.caption);
    EXPECT_EQ(port_.opened_pages.back().owner, port_.main_window());
    // Only a row with a probe script evaluates anything here: the reads all succeed, so no retry
    // by script happens.
    EXPECT_EQ(page.evaluated.empty(), p.bridge_probe_script.empty());
  }
}

// Each answer to a read, whether not made, empty, error text, non-object, bad JSON, or an object,
// is tried on the plain and the settings rows.
TEST_F(PageDialogHostTest, ReadFunctionsSayWhatWentWrong) {
  struct Case {
    bool made;
    std::string answer;
    // Only a prefix is compared, because the parse error goes on with the parser's own message.
    std::string plain_error;    // "error:" + function + ...
    std::string settings_error; // the settings dialogs' texts (after a retry by script)
    bool ok;
  };
  const Case cases[] = {
      {false, "", "error:getImportModelJson() call failed",
       "error:getImportModelJson() invocation failed", false},
      {true, "", "error:getImportModelJson() returned empty",
       "error:getImportModelJson() returned empty result", false},
      {true, "error:missing element folder_path", "error:missing element folder_path",
       "error:missing element folder_path", false},
      {true, "[1,2]", "", "", false},
      {true, "{\"a\":", "error:json parse failed: ", "error:json parse failed: ", false},
      {true, "{}", "", "", true},
  };
  const std::vector<HostRow> rows = host_rows();
  // Only the plain and settings rows are checked, since they are the two with differing read
  // texts.
  for (const HostRow *row : {&rows[0], &rows[1]}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(row->name) + " " + c.answer);
      ScriptedPageChannel &page = port_.queue_page();
      page.script_answer = [&](const std::string &script) {
        if (script == "getImportModelJson()") {
          return std::pair{c.made, c.answer}; // the retry gets what the call got
        }
        return std::pair{true, std::string("function|function|function|function|function|"
                                           "function")};
      };
      page.answer("getImportModelJson", c.made, c.answer);
      page.ready();
      page.click({"import_btn"});
      bool ok = false;
      // Starts as a non-empty text, so the empty expectations prove read clears it rather than
      // leaving it alone.
      std::string error = "unchanged";
      PageDialogHandlers h;
      h.click = [&](PageDialogRun &run, const std::string &) {
        nlohmann::json form;
        ok = run.read("getImportModelJson", form, &error);
        return true;
      };
      run_page_dialog(port_, port_.main_window(), row->profile, h);
      EXPECT_EQ(ok, c.ok);
      const std::string &expected = row == &rows[0] ? c.plain_error : c.settings_error;
      // The prefix check covers the parse failure, and the emptiness check proves that success and
      // the array case leave no text behind.
      EXPECT_EQ(error.substr(0, expected.size()), expected);
      EXPECT_EQ(error.empty(), expected.empty());
    }
  }
}

// Uses the application row; every way of closing must end Cancelled without running accept, close
// the page once, and re-enable the owner.
TEST_F(PageDialogHostTest, CancelIdsEscapeCloseAndShutdownEndCancelled) {
  const std::vector<HostRow> rows = host_rows();
  struct Case {
    const char *name;
    std::function<void(ScriptedPageChannel &, FakeDialogPort &)> script;
  };
  const Case cases[] = {
      {"cancel_btn",
       [](auto &page, auto &) {
         page.click({"", "cancel_btn"});
       }},
      {"window_close_btn", [](auto &page, auto &) { page.click({"window_close_btn"}); }},
      {"escape or close", [](auto &page, auto &) { page.close_request(); }},
      {"shutdown",
       [](auto &page, auto &port) {
         // Keeps the page open after its events run out, so only the shutdown flag set in
         // when_empty can end the run.
         page.close_when_empty = false;
         page.when_empty = [&port] { port.shutdown = true; };
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    port_.shutdown = false;
    ScriptedPageChannel &page = port_.queue_page();
    page.ready();
    c.script(page, port_);
    int accepts = 0;
    PageDialogHandlers h;
    h.accept = [&](PageDialogRun &, const nlohmann::json &) -> std::optional<std::string> {
      ++accepts;
      return std::nullopt;
    };
    EXPECT_EQ(run_page_dialog(port_, port_.main_window(), rows[3].profile, h, &failure_),
              PageDialogResult::Cancelled);
    EXPECT_EQ(accepts, 0);
    EXPECT_EQ(page.closed, 1);
    EXPECT_TRUE(port_.sensitive(port_.main_window()));
  }
  // Clears the shutdown left set by the last case before the next run.
  port_.shutdown = false;
  // A dialog without an accept path: OK is the dialog's own button; its own cancel id ends it.
  PageDialogProfile about = rows[3].profile;
  // With no accept id, ok_btn is passed to the click handler like any other id.
  about.accept_id.clear();
  // Replaces the cancel ids, so cancel_btn now reaches the handler and close_btn ends the run.
  about.cancel_ids = {"window_close_btn", "close_btn"};
  ScriptedPageChannel &page = port_.queue_page();
  page.ready();
  page.click({"ok_btn"});
  page.click({"cancel_btn"});
  page.click({"close_btn"});
  std::vector<std::string> clicked;
  PageDialogHandlers h;
  h.click = [&](PageDialogRun &, const std::string &id) {
    clicked.push_back(id);
    return true;
  };
  EXPECT_EQ(run_page_dialog(port_, port_.main_window(), about, h), PageDialogResult::Cancelled);
  EXPECT_EQ(clicked, (std::vector<std::string>{"ok_btn", "cancel_btn"}));
  // All three clicks were consumed, so the run ended at close_btn and not before it.
  EXPECT_TRUE(page.events.empty());
}

// The form callback runs only when the page fails to open and no shutdown is under way; its bool
// then becomes Accepted or Cancelled, and during a shutdown the result stays FallBack.
TEST_F(PageDialogHostTest, ThePlainFormRunsOnlyWhenThePageFellBackAndNoCloseWasAsked) {
  const PageDialogProfile profile = host_rows()[0].profile;
  struct Case {
    const char *name;
    bool page_fails, closing, form_accepts;
    PageDialogResult result;
    bool form_ran;
  };
  const Case cases[] = {
      {"page accepted", false, false, false, PageDialogResult::Accepted, false},
      {"page cancelled", false, false, false, PageDialogResult::Cancelled, false},
      {"form accepted", true, false, true, PageDialogResult::Accepted, true},
      {"form cancelled", true, false, false, PageDialogResult::Cancelled, true},
      {"closing", true, true, true, PageDialogResult::FallBack, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    port_.shutdown = c.closing;
    port_.page_creation_error = c.page_fails ? "no display" : "";
    ScriptedPageChannel &page = port_.queue_page();
    page.answer("getModelJson", true, "{}");
    page.ready();
    // The click is consumed only when a page opens; in the failing cases it is never reached.
    page.click({c.result == PageDialogResult::Accepted ? "ok_btn" : "cancel_btn"});
    PageDialogHandlers h;
    h.accept = [](PageDialogRun &, const nlohmann::json &) -> std::optional<std::string> {
      return std::nullopt;
    };
    bool form_ran = false;
    PageDialogStage stage = PageDialogStage::None;
    EXPECT_EQ(run_page_or_fallback(port_, port_.main_window(), profile, h,
                                   [&](const PageDialogFailure &failure) {
                                     form_ran = true;
                                     stage = failure.stage;
                                     return c.form_accepts;
                                   }),
              c.result);
    EXPECT_EQ(form_ran, c.form_ran);
    if (c.form_ran) {
      EXPECT_EQ(stage, PageDialogStage::CreatePageWindowFailed);
    }
    // Drops the page that a failed window creation never took, so the next case opens its own
    // page.
    port_.queued_pages.clear();
  }
}

// While busy, cancel, window close, a close request and OK are each refused with the status text,
// yet other ids still reach the click handler.
TEST_F(PageDialogHostTest, ABusyRunRefusesEveryWayOfClosingUntilItIsDone) {
  const PageDialogProfile p = host_rows()[4].profile;
  ScriptedPageChannel &page = port_.queue_page();
  page.ready();
  page.click({"run_autotune_btn"});
  std::vector<std::string> clicked;
  PageDialogHandlers h;
  h.accept = [](PageDialogRun &, const nlohmann::json &) -> std::optional<std::string> {
    ADD_FAILURE() << "accepted while busy";
    return std::nullopt;
  };
  h.click = [&](PageDialogRun &run, const std::string &id) {
    clicked.push_back(id);
    if (id != "run_autotune_btn") {
      return true;
    }
    // Everything queued from here on is handled inside run.pump below, while the run is still
    // busy.
    run.set_busy(true);
    // What the operator does while the autotune runs.
    page.click({"cancel_btn"});
    page.click({"window_close_btn"});
    page.close_request();
    page.click({"ok_btn"});
    page.click({"browse_btn"}); // still the dialog's
    // Keeps the page open once its events are consumed, so the pump returns after its 50 ms
    // instead of closing the page.
    page.close_when_empty = false;
    run.pump(std::chrono::milliseconds(50));
    // Four refusals have been sent by now, matching the four setStatus calls checked after the
    // run.
    EXPECT_TRUE(run.busy());
    run.set_busy(false);
    // Once the run is no longer busy, this cancel ends the run.
    page.click({"cancel_btn"});
    return true;
  };
  EXPECT_EQ(run_page_dialog(port_, port_.main_window(), p, h, &failure_),
            PageDialogResult::Cancelled);
  EXPECT_EQ(page.calls_named("setStatus"), std::vector<std::string>(4, p.close_refused_text));
  EXPECT_EQ(clicked, (std::vector<std::string>{"run_autotune_btn", "browse_btn"}));

  // Shutdown ends a busy run too.
  ScriptedPageChannel &second = port_.queue_page();
  second.ready();
  second.click({"run_autotune_btn"});
  h.click = [&](PageDialogRun &run, const std::string &) {
    run.set_busy(true);
    second.close_when_empty = false;
    // A shutdown during a busy pump still ends the run, as Cancelled.
    port_.shutdown = true;
    run.pump(std::chrono::milliseconds(50));
    return true;
  };
  EXPECT_EQ(run_page_dialog(port_, port_.main_window(), p, h), PageDialogResult::Cancelled);
}

// Each case forces the plain row to fall back at one stage and checks the stage, its name, the
// exact details, and the single log line when the profile has one.
TEST_F(PageDialogHostTest, FallsBackAtEachStageWithTheLineItsHostWrites) {
  struct Case {
    const char *name;
    std::function<void(ScriptedPageChannel &, FakeDialogPort &, PageDialogProfile &)> setup;
    PageDialogStage stage;
    std::string details;
    bool shown;
  };
  const Case cases[] = {
      {"no window", [](auto &, auto &port, auto &) { port.page_creation_error = "no display"; },
       PageDialogStage::CreatePageWindowFailed, "SciterCreateWindow(top-level) failed: no display",
       false},
      {"no view", [](auto &page, auto &, auto &) { page.view_created = false; },
       PageDialogStage::CreatePageWindowFailed, "Top-level Sciter window handle is null.", false},
      {"unknown page", [](auto &, auto &, auto &p) { p.page = "edit_size"; },
       PageDialogStage::PageLoadFailed, "Embedded HTML asset is not registered: edit_size", false},
      {"page not packed", [](auto &, auto &, auto &p) { p.page = "edit_size.html"; },
       PageDialogStage::PageLoadFailed,
       "Embedded HTML asset is missing from the packaged Sciter archive: edit_size.html", false},
      {"load refused", [](auto &page, auto &, auto &) { page.load_result = false; },
       PageDialogStage::PageLoadFailed,
       "SciterLoadFile returned false for embedded asset output_settings.html; "
       "base_url=this://app/output_settings.html",
       false},
      {"probe answers otherwise",
       [](auto &page, auto &, auto &p) {
         p.bridge_probe_script = "(typeof setModelJson)";
         p.bridge_probe_expected = "function";
         page.script_answer = [](const std::string &) {
           return std::pair{true, std::string("undefined")};
         };
       },
       PageDialogStage::BridgeApiUnavailable, "Bridge functions missing or invalid: undefined",
       false},
      {"probe cannot run",
       [](auto &page, auto &, auto &p) {
         p.bridge_probe_script = "(typeof setModelJson)";
         p.bridge_probe_expected = "function";
         page.script_answer = [](const std::string &) { return std::pair{false, std::string()}; };
       },
       PageDialogStage::BridgeApiUnavailable, "Bridge functions missing or invalid: eval-failed",
       false},
      {"push not made", [](auto &page, auto &, auto &) { page.answer("setModelJson", false, ""); },
       PageDialogStage::PushModelFailed, "SciterCall(setModelJson) failed", false},
      {"push refused",
       [](auto &page, auto &, auto &) {
         page.answer("setModelJson", true, "error:missing element title");
       },
       PageDialogStage::PushModelFailed,
       "setModelJson returned error status: error:missing element title", false},
      {"push refused, probed",
       [](auto &page, auto &, auto &p) {
         p.push_failure_probe = "(typeof setModelJson)";
         page.answer("setModelJson", true, "error:x");
         page.script_answer = [](const std::string &) {
           return std::pair{true, std::string("function")};
         };
       },
       PageDialogStage::PushModelFailed,
       "setModelJson returned error status: error:x; bridge probe: function", false},
      {"page crashed", [](auto &page, auto &, auto &) { page.fail("web process terminated"); },
       PageDialogStage::PageLoadFailed, "web process terminated", true},
      {"never ready",
       [](auto &page, auto &, auto &p) {
         // Removes the queued ready, and keeps the page open, so only the 30 ms show timeout can
         // end the run.
         page.events.clear();
         page.close_when_empty = false;
         p.show_timeout = std::chrono::milliseconds(30);
       },
       PageDialogStage::PageLoadFailed, "page did not become ready in time", false},
      {"the dialog gives up", [](auto &page, auto &, auto &) { page.click({"fail_btn"}); },
       PageDialogStage::PushModelFailed, "SciterCall(setModelJson) failed after page load.", true},
  };
  // Debug level lets any extra log entry show up, so the exact entry counts below prove that a
  // fall-back writes nothing beyond its one line.
  Logger::instance().set_min_level(LogLevel::Debug);
  for (const bool with_line : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_line ? " with line" : " without line"));
      port_.page_creation_error.clear();
      port_.queued_pages.clear();
      PageDialogProfile p = host_rows()[0].profile;
      if (!with_line) {
        p.fallback_line.reset();
      }
      ScriptedPageChannel &page = port_.queue_page();
      page.ready();
      c.setup(page, port_, p);
      PageDialogHandlers h;
      h.click = [](PageDialogRun &run, const std::string &) {
        // Lets a handler end the run itself; the "the dialog gives up" case checks that the stage
        // and details it passes are the ones reported.
        run.fail(PageDialogStage::PushModelFailed,
                 "SciterCall(setModelJson) failed after page load.");
        return true;
      };
      test::LogCapture log;
      EXPECT_EQ(run_page_dialog(port_, port_.main_window(), p, h, &failure_),
                PageDialogResult::FallBack);
      EXPECT_EQ(failure_.stage, c.stage);
      // The stage name comes from the number table checked at the end, so it may differ from the
      // enumerator's spelling.
      EXPECT_EQ(failure_.stage_name, page_dialog_stage_name(static_cast<int>(c.stage)));
      EXPECT_EQ(failure_.details, c.details);
      EXPECT_EQ(log.count_containing("[OutputDialog] Sciter fallback stage=" + failure_.stage_name +
                                     " details=" + c.details),
                with_line ? 1U : 0U);
      EXPECT_EQ(log.entries().size(), with_line ? 1U : 0U);
      // When window creation fails there is no page to close or show.
      if (port_.page_creation_error.empty()) {
        EXPECT_EQ(page.closed, 1);
        EXPECT_EQ(page.shown, c.shown ? 1 : 0);
      }
      EXPECT_TRUE(port_.sensitive(port_.main_window()));
    }
  }
  port_.page_creation_error.clear();
  Logger::instance().set_min_level(LogLevel::Info);
  // The numbers and names the logs have always carried.
  const std::pair<int, const char *> names[] = {{0, "None"},
                                                {3, "CreateSciterWindowFailed"},
                                                {7, "SciterLoadHtmlFailed"},
                                                {8, "BridgeApiUnavailable"},
                                                {9, "PushModelFailed"},
                                                {10, "Unknown"},
                                                {-1, "Unknown"}};
  // Numbers outside the table, above or below it, are all named "Unknown".
  for (const auto &[number, name] : names) {
    EXPECT_EQ(page_dialog_stage_name(number), name) << number;
  }
}

// Every host gives its page one time from the opening to be seen drawn: loading, the model and
// the first drawing all count, and a page that is not seen by then falls back, never shown empty.
TEST_F(PageDialogHostTest, EveryHostGivesItsPageOneTimeFromTheOpeningToBeSeenDrawn) {
  using Clock = std::chrono::steady_clock;
  // Long enough that a loaded machine still reaches the late ready before the deadline.
  constexpr std::chrono::milliseconds kTimeout{1000};
  struct Case {
    const char *name;
    // The late ready comes at 600 ms, so the deadline counted from the opening leaves 400 ms; if
    // it restarted at ready, it would fall at 1600 ms, after the close at 1500 ms, and the run
    // would end Cancelled.
    std::optional<std::chrono::milliseconds> ready_at; // none: never
    const char *details;
    int shown;
  };
  const Case cases[] = {
      {"never ready", std::nullopt, "page did not become ready in time", 0},
      // Ready late, and its window never shows a drawn page: the time left is what it had.
      {"ready late, never drawn", kTimeout * 3 / 5, "the page drew nothing", 1},
  };
  for (const HostRow &row : host_rows()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(row.name) + ", " + c.name);
      PageDialogProfile p = row.profile;
      p.show_timeout = kTimeout;
      // Without a probe these pages need no script answers, so every row reaches the ready and
      // drawing stages.
      p.bridge_probe_script.clear();
      ScriptedPageChannel &page = port_.queue_page();
      page.draws = false;
      page.close_when_empty = false;
      const Clock::time_point opened = Clock::now();
      bool ready = false;
      // Half the time again after the deadline, the operator closes what is left.
      std::function<void()> step = [&] {
        const auto elapsed = Clock::now() - opened;
        if (!ready && c.ready_at && elapsed >= *c.ready_at) {
          ready = true;
          page.ready();
        }
        if (elapsed >= kTimeout * 3 / 2) {
          page.close_request();
          return;
        }
        page.when_empty = step;
      };
      page.when_empty = step;
      // A FallBack result, rather than Cancelled from the close request, proves the deadline
      // struck before 1500 ms.
      EXPECT_EQ(run_page_dialog(port_, port_.main_window(), p, {}, &failure_),
                PageDialogResult::FallBack);
      EXPECT_EQ(failure_.stage, PageDialogStage::PageLoadFailed);
      EXPECT_EQ(failure_.details, c.details);
      // The late-ready page was shown once but never drew anything; the never-ready page is never
      // shown.
      EXPECT_EQ(page.shown, c.shown);
      EXPECT_EQ(page.closed, 1);
      EXPECT_TRUE(port_.sensitive(port_.main_window()));
    }
  }
}

TEST_F(PageDialogHostTest, InvalidUtf8InTheModelIsEscapedOrReplacedNeverThrown) {
  const nlohmann::json model = {{"name", "caf\xC3\xA9 \xFF"},
                                {"list", nlohmann::json::array({"ok", "\xE2\x82"})},
                                {"bad\xC0key", 1}};
  // Invalid bytes, in keys as well as values, become backslash-x text, whose backslash the JSON
  // output escapes again; keys come out in sorted order.
  EXPECT_EQ(page_model_text(model),
            "{\"bad\\\\xC0key\":1,\"list\":[\"ok\",\"\\\\xE2\\\\x82\"],\"name\":\"caf\xC3\xA9 "
            "\\\\xFF\"}");
  // The second argument replaces invalid bytes instead of escaping them.
  EXPECT_EQ(page_model_text({{"n", "a\xFF"}}, true), "{\"n\":\"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(page_model_text({{"n", "\xED\xA0\x80"}}), "{\"n\":\"\\\\xED\\\\xA0\\\\x80\"}");
  EXPECT_EQ(page_model_text({{"n", "\xF4\x8F\xBF\xBF"}}), "{\"n\":\"\xF4\x8F\xBF\xBF\"}");

  const std::vector<HostRow> rows = host_rows();
  // The plain row escapes and the application row replaces, chosen by replace_invalid_utf8.
  for (const HostRow *row : {&rows[0], &rows[3]}) {
    ScriptedPageChannel &page = port_.queue_page();
    page.ready();
    PageDialogHandlers h;
    h.model = [] { return nlohmann::json{{"folder", "D:\\out\xFF"}}; };
    // With no click queued, each run ends Cancelled once its events run out, after the single push
    // that is checked.
    EXPECT_EQ(run_page_dialog(port_, port_.main_window(), row->profile, h),
              PageDialogResult::Cancelled);
    ASSERT_EQ(page.calls_named("setModelJson").size(), 1U);
    const nlohmann::json pushed = nlohmann::json::parse(page.calls_named("setModelJson")[0]);
    EXPECT_EQ(pushed["folder"],
              row->profile.replace_invalid_utf8 ? "D:\\out\xEF\xBF\xBD" : "D:\\out\\xFF");
  }
}

TEST(PageDialogPlacement, SizedForTheDpiInsideTheWorkArea) {
  struct Case {
    int width, height, min_width, min_height;
    bool min_scales;
    int dpi;
    Rect work;
    Rect frame;
  };
  const Case cases[] = {
      // Fits: centred.
      {780, 760, 620, 540, true, 96, {0, 0, 1920, 1040}, {570, 140, 1350, 900}},
      {780, 760, 620, 540, true, 144, {0, 0, 3840, 2100}, {1335, 480, 2505, 1620}},
      // Too big: the work area less a 12-pixel margin on each side.
      {680, 600, 620, 400, false, 96, {0, 0, 700, 500}, {12, 12, 688, 488}},
      {1080, 820, 420, 320, false, 96, {100, 50, 1124, 750}, {112, 62, 1112, 738}},
      {780, 760, 620, 540, true, 96, {0, 0, 700, 600}, {12, 12, 688, 588}},
      // Smaller than the minimum: the minimum, one margin in, past the work area.
      {780, 760, 620, 540, true, 96, {0, 0, 600, 500}, {12, 12, 632, 552}},
      {1080, 820, 420, 320, false, 96, {0, 0, 400, 300}, {12, 12, 432, 332}},
      // The floor scales with the DPI or stays in plain pixels.
      {900, 700, 600, 500, true, 192, {0, 0, 800, 600}, {24, 24, 1224, 1024}},
      {900, 700, 600, 500, false, 192, {0, 0, 800, 600}, {24, 24, 776, 576}},
  };
  for (const Case &c : cases) {
    const Rect r = place_page_dialog(c.width, c.height, c.min_width, c.min_height, c.dpi, c.work,
                                     c.min_scales);
    EXPECT_EQ(r.left, c.frame.left);
    EXPECT_EQ(r.top, c.frame.top);
    EXPECT_EQ(r.right, c.frame.right);
    EXPECT_EQ(r.bottom, c.frame.bottom);
  }
}

TEST_F(PageDialogHostTest, TheWindowIsPlacedOnTheOwnersScreen) {
  // A 700x500 work area makes the application row's 680 width shrink to 12..688, as in the
  // placement table.
  port_.screen_answer = {{0, 0, 700, 500}, 96};
  PageDialogProfile p = host_rows()[3].profile;
  p.hidden = true;
  ScriptedPageChannel &page = port_.queue_page();
  page.ready();
  run_page_dialog(port_, DialogOwner(7), p, {});
  const FakeDialogPort::OpenedPage &opened = port_.opened_pages.back();
  EXPECT_EQ(opened.request.frame.left, 12);
  EXPECT_EQ(opened.request.frame.right, 688);
  EXPECT_TRUE(opened.request.hidden);
  // The caller's owner, not the main window, is handed to the opened page.
  EXPECT_EQ(opened.owner, DialogOwner(7));
  EXPECT_EQ(page.shown, 0); // a hidden probe window is never shown
}

} // namespace
} // namespace pelmo
