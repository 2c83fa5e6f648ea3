/*
 * Drives the two linearization dialogs through a FakeDialogPort whose queued ScriptedPageChannel
 * replays a page's ready signal, clicks and answers in the order they were scripted. Each test
 * queues the page first, scripts it, and only then calls show. The test then reads the outcome
 * from several places: the returned flag, the RipSettings passed in, the models pushed through
 * setModelJson, the texts sent to setErrorText, and the boxes, choosers and fallback forms the
 * port recorded. Cases that need several runs build a fresh port per run because each show
 * consumes the queued page.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/dialogs/linearization/linearization_forms.h"
#include "gui/dialogs/linearization/linearization_pages.h"
#include "support/fake_dialog_port.h"
#include "support/log_capture.h"
#include "support/rxf_generator.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

namespace lin = linearization_form;
namespace draft = draft_linearization_form;

using test::FakeDialogPort;
using test::ScriptedPageChannel;

// The channels a page answers, every row valid unless changed.
nlohmann::json page_form(std::size_t row = 0, std::string limit = "100.0",
                         std::string gamma = "1.00") {
  // Builds one row per channel, each a valid 100 % limit and 1.00 gamma, so a form with the
  // default arguments passes every check.
  nlohmann::json channels = nlohmann::json::array();
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    channels.push_back({{"limitText", "100.0"}, {"gammaText", "1.00"}, {"visible", true}});
  }
  // Only the chosen row is overridden, so any refusal the tests expect comes from that row alone.
  channels[row]["limitText"] = limit;
  channels[row]["gammaText"] = gamma;
  return {{"channels", channels}};
}

nlohmann::json last_model(const ScriptedPageChannel &page) {
  const auto pushes = page.calls_named("setModelJson");
  // With no push recorded the result is a null JSON value, not a parse of empty text.
  return pushes.empty() ? nlohmann::json() : nlohmann::json::parse(pushes.back());
}

// Each test gets its own port, temp folder and default settings; show opens the settings dialog
// owned by the port's main window.
struct SettingsPageTest : ::testing::Test {
  FakeDialogPort port;
  test::TempFolder folder;
  RipSettings settings;

  bool show() { return show_linearization_settings_dialog(port, port.main_window(), settings); }
};

// Apply triggers a getModelJson read whose row 1 carries "50" and "2.2"; the owner must be
// sensitive again after the dialog ends.
TEST_F(SettingsPageTest, AcceptStoresTypedValuesAndGivesTheOwnerBack) {
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"apply_btn"});
  page.answer("getModelJson", true, page_form(1, "50", "2.2").dump());
  EXPECT_TRUE(show());
  // A limit typed as a percentage is stored on the 0..255 scale: 50 / 100 * 255 = 127.5.
  EXPECT_FLOAT_EQ(settings.channels[1].limit, 127.5F);
  EXPECT_FLOAT_EQ(settings.channels[1].gamma, 2.2F);
  EXPECT_TRUE(port.sensitive(port.main_window()));
  ASSERT_EQ(port.opened_pages.size(), 1U);
  EXPECT_EQ(port.opened_pages[0].request.caption, "Linearization Settings");
  EXPECT_EQ(last_model(page)["labels"]["windowCaption"], "Linearization Settings");
}

// An empty id stands for the page's own close request rather than a button; each way returns
// false, re-enables the owner and opens no fallback form.
TEST_F(SettingsPageTest, EveryCloseWayCancels) {
  for (const char *id : {"cancel_btn", "window_close_btn", ""}) {
    FakeDialogPort fresh;
    ScriptedPageChannel &page = fresh.queue_page();
    page.ready();
    if (std::string(id).empty()) {
      page.close_request();
    } else {
      page.click({id});
    }
    RipSettings copy;
    EXPECT_FALSE(show_linearization_settings_dialog(fresh, fresh.main_window(), copy)) << id;
    EXPECT_TRUE(fresh.sensitive(fresh.main_window()));
    EXPECT_TRUE(fresh.forms.empty());
  }
}

// Cancel clicked after Apply does not undo the accepted result.
TEST_F(SettingsPageTest, CloseAfterAcceptStaysAccepted) {
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"apply_btn"});
  page.click({"cancel_btn"});
  page.answer("getModelJson", true, page_form().dump());
  EXPECT_TRUE(show());
}

// Each case answers the read that Apply starts; a refused or failed read shows exactly one error
// and leaves the copy at its defaults.
TEST_F(SettingsPageTest, RefusedAndFailedReadsKeepTheWindowOpen) {
  struct Case {
    bool made;
    std::string answer;
    std::string shown;
  };
  const Case cases[] = {
      {true, page_form(0, "150").dump(), "C limit must be in range 0..100."},
      {true, page_form(2, "nan").dump(), "Y limit must be in range 0..100."},
      {true, "error:M gamma must be in range 0.1..5.0.", "error:M gamma must be in range 0.1..5.0."},
      {true, "[]", "Failed to read linearization form values."},
      {true, "{broken", "error:json parse failed: "},
      {true, R"({"channels":[{},{},{}]})", "Linearization form returned invalid channel values."},
  };
  for (const Case &c : cases) {
    FakeDialogPort fresh;
    ScriptedPageChannel &page = fresh.queue_page();
    page.ready();
    page.click({"apply_btn"});
    page.answer("getModelJson", c.made, c.answer);
    RipSettings copy;
    EXPECT_FALSE(show_linearization_settings_dialog(fresh, fresh.main_window(), copy));
    const auto shown = page.calls_named("setErrorText");
    ASSERT_EQ(shown.size(), 1U) << c.answer;
    // The check is that the shown text starts with the expected text, since the JSON parse error
    // carries a parser-specific tail.
    EXPECT_EQ(shown[0].rfind(c.shown, 0), 0U) << shown[0];
    EXPECT_EQ(copy, RipSettings{});
  }
}

// Import reads the page through getImportModelJson before the chooser runs, and no Apply follows,
// so show returns false while the import still changes the settings.
TEST_F(SettingsPageTest, ImportOfCAndKThenReset) {
  const std::string path = test::write_rxf_file(folder.path().string(), "ck.rxf",
                                                test::rxf_text(test::RxfShape::c_and_k));
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"import_btn"});
  page.answer("getImportModelJson", true, page_form(1, "40", "9").dump());
  port.chooser_answers.push_back(path);
  EXPECT_FALSE(show());
  // The typed M limit went in before the import; its bad gamma stayed.
  EXPECT_FLOAT_EQ(settings.channels[1].limit, 102.0F);
  // Gamma "9" is outside 0.1..5.0, so M keeps its default gamma of 1.2 while the valid 40 % limit
  // becomes 102.
  EXPECT_FLOAT_EQ(settings.channels[1].gamma, 1.2F);
  EXPECT_EQ(settings.channels[0].lut.size(), 256U);
  EXPECT_TRUE(settings.channels[2].lut.empty());
  ASSERT_EQ(port.choosers.size(), 1U);
  EXPECT_EQ(port.choosers[0].title, "Open i1Profiler RXF File");
  EXPECT_EQ(port.choosers[0].filters[0].pattern, "*.rxf;*.xrf");
  EXPECT_EQ(port.choosers[0].owner, port.opened_pages[0].window);
  const nlohmann::json model = last_model(page);
  EXPECT_EQ(model["channels"][0]["statusText"], "CMYK recommendation from RXF (LUT)");
  EXPECT_EQ(model["channels"][1]["statusText"], "Manual (limit + gamma)");
  EXPECT_EQ(model["importedLoaded"], true);
  EXPECT_EQ(model["status"].get<std::string>().rfind("RXF: ck.rxf | CMYK channels loaded: 2", 0), 0U);

  // Reset answered Yes: neutral rows, the graphs keep the import.
  FakeDialogPort again;
  // Reset is clicked twice; the message box answers No, then Yes, so only the second click resets.
  ScriptedPageChannel &second = again.queue_page();
  second.ready();
  second.click({"import_btn"});
  second.click({"reset_btn"});
  second.click({"reset_btn"});
  again.chooser_answers.push_back(path);
  again.box_answers = {MessageAnswer::No, MessageAnswer::Yes};
  RipSettings copy;
  EXPECT_FALSE(show_linearization_settings_dialog(again, again.main_window(), copy));
  ASSERT_EQ(again.boxes.size(), 2U);
  EXPECT_EQ(again.boxes[0].caption, "Reset Linearization");
  EXPECT_EQ(second.calls_named("setModelJson").size(), 3U); // first, import, one reset
  const nlohmann::json reset = last_model(second);
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    EXPECT_EQ(reset["channels"][i]["limitText"], "100.0");
    EXPECT_EQ(reset["channels"][i]["gammaText"], "1.00");
    EXPECT_EQ(reset["channels"][i]["hasLut"], false);
  }
  // Reset clears each row's limit, gamma and LUT but keeps the import cache, so the graphs still
  // have imported data.
  EXPECT_EQ(reset["importedLoaded"], true);
}

// Each case is a path the chooser returns: bytes that are not UTF-8, a malformed file, and an
// empty file.
TEST_F(SettingsPageTest, ImportProblemsAreShownOnThePage) {
  struct Case {
    std::optional<std::string> path;
    std::string shown;
  };
  const Case cases[] = {
      {std::string("/tmp/\xFF\xFE.rxf"), "Cannot convert selected RXF path to UTF-8."},
      {test::write_rxf_file(folder.path().string(), "bad.rxf", test::malformed_rxf_text()),
       "Cannot open/parse RXF"},
      {test::write_rxf_file(folder.path().string(), "empty.rxf", ""), "Empty RXF XML"},
  };
  for (const Case &c : cases) {
    FakeDialogPort fresh;
    ScriptedPageChannel &page = fresh.queue_page();
    page.ready();
    page.click({"import_btn"});
    fresh.chooser_answers.push_back(c.path);
    RipSettings copy;
    EXPECT_FALSE(show_linearization_settings_dialog(fresh, fresh.main_window(), copy));
    const auto shown = page.calls_named("setErrorText");
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].rfind(c.shown, 0), 0U) << shown[0];
    // Only the initial model was pushed, so a failed import never refreshes the page.
    EXPECT_EQ(page.calls_named("setModelJson").size(), 1U);
  }
}

TEST_F(SettingsPageTest, RefusedRefreshIsShownAndTheWindowStays) {
  const std::string path = test::write_rxf_file(folder.path().string(), "ck.rxf",
                                                test::rxf_text(test::RxfShape::c_and_k));
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"import_btn"});
  page.click({"apply_btn"});
  int pushes = 0;
  // The first push, the initial model, succeeds; any later push, such as the refresh after the
  // import, answers with an error.
  page.answers["setModelJson"] = [&pushes](const ScriptedPageChannel::Call &) {
    return std::pair<bool, std::string>{true, ++pushes == 1 ? "ok" : "error:no room"};
  };
  page.answer("getModelJson", true, page_form().dump());
  port.chooser_answers.push_back(path);
  // A failed refresh is shown on the page but does not stop the later Apply from being accepted.
  EXPECT_TRUE(show());
  const auto shown = page.calls_named("setErrorText");
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0], "setModelJson returned error: error:no room");
}

// The frame follows the reported DPI and work area. On a 1366x728 area at 144 dpi it is 1330x692,
// 36 less than the area in each direction. On an 800x500 area it stays 820x560 at both DPIs.
TEST_F(SettingsPageTest, PlacementForTheDpiAndTheWorkArea) {
  struct Case {
    Rect work;
    int dpi;
    int width, height;
  };
  const Case cases[] = {
      {{0, 0, 3840, 2160}, 144, 1710, 1290},
      {{0, 0, 1366, 728}, 144, 1330, 692},
      {{0, 0, 800, 500}, 96, 820, 560},
      {{0, 0, 800, 500}, 192, 820, 560},
  };
  for (const Case &c : cases) {
    FakeDialogPort fresh;
    fresh.screen_answer = {c.work, c.dpi};
    fresh.queue_page().ready();
    RipSettings copy;
    show_linearization_settings_dialog(fresh, fresh.main_window(), copy);
    ASSERT_EQ(fresh.opened_pages.size(), 1U);
    const Rect &frame = fresh.opened_pages[0].request.frame;
    EXPECT_EQ(rect_width(frame), c.width) << c.dpi;
    EXPECT_EQ(rect_height(frame), c.height) << c.dpi;
    // The on-screen bounds are checked only when the frame fits the area's width; the 820-wide
    // frames on the 800-wide area skip the check.
    if (c.width < rect_width(c.work)) {
      EXPECT_GE(frame.left, c.work.left);
      EXPECT_LE(frame.right, c.work.right); // every button on screen
      EXPECT_LE(frame.bottom, c.work.bottom);
    }
  }
}

// Three ways the page can fail: creation fails, loading fails, or the first model push answers
// with an error. Each falls back to the scripted form.
TEST_F(SettingsPageTest, FallsBackToTheFormWhenThePageCannotBeShown) {
  for (int way = 0; way < 3; ++way) {
    FakeDialogPort fresh;
    if (way == 0) {
      fresh.page_creation_error = "no page engine";
    } else {
      ScriptedPageChannel &page = fresh.queue_page();
      page.ready();
      if (way == 1) {
        page.load_result = false;
      } else {
        page.answer("setModelJson", true, "error:selector probe failed");
      }
    }
    // The fallback form clamps instead of refusing: 150 % becomes 255 and gamma 0.05 becomes 0.1,
    // so OK still accepts.
    fresh.queue_form().type(lin::kLimitEdit, "150").type(lin::kGammaEdit, "0.05").click(lin::kOkButton);
    RipSettings copy;
    EXPECT_TRUE(show_linearization_settings_dialog(fresh, fresh.main_window(), copy)) << way;
    ASSERT_EQ(fresh.forms.size(), 1U);
    EXPECT_EQ(fresh.forms[0].layout.caption, "Linearization Settings");
    EXPECT_FLOAT_EQ(copy.channels[0].limit, 255.0F);
    EXPECT_FLOAT_EQ(copy.channels[0].gamma, 0.1F);
    EXPECT_TRUE(fresh.sensitive(fresh.main_window()));
  }
}

// ---- Draft ----

struct DraftPageTest : ::testing::Test {
  // The same per-test setup as the settings fixture; show opens the draft dialog instead.
  FakeDialogPort port;
  test::TempFolder folder;
  RipSettings settings;

  bool show() { return show_draft_linearization_dialog(port, port.main_window(), settings); }
};

// Until an RXF file is loaded, Apply is refused with one error and the settings stay at their
// defaults.
TEST_F(DraftPageTest, ApplyIsRefusedBeforeALoad) {
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"apply_btn"});
  page.answer("getModelJson", true, page_form().dump());
  EXPECT_FALSE(show());
  EXPECT_EQ(page.calls_named("setErrorText"),
            std::vector<std::string>{"Load an RXF file first to compute CMYK recommendations."});
  EXPECT_EQ(settings, RipSettings{});
}

// Browse loads the file before Apply reads the form, in which every row has 85 and 1.5 and row 3
// is hidden.
TEST_F(DraftPageTest, LoadRecommendsThenApplyWritesAllFiveChannels) {
  const std::string path = test::write_rxf_file(folder.path().string(), "draft.rxf",
                                                test::rxf_text(test::RxfShape::cmyk));
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"browse_btn"});
  page.click({"apply_btn"});
  nlohmann::json form = page_form();
  for (auto &c : form["channels"]) {
    c["limitText"] = "85";
    c["gammaText"] = "1.5";
  }
  form["channels"][3]["visible"] = false;
  page.answer("getModelJson", true, form.dump());
  port.chooser_answers.push_back(path);
  // A LUT placed on channel 2 before the dialog must be gone after Apply; the draft Apply leaves
  // every channel with only limit and gamma.
  settings.channels[2].lut.assign(256, 1.0F);
  EXPECT_TRUE(show());
  // Index 1 is the model pushed after the load; index 0 is the initial one.
  const nlohmann::json loaded = nlohmann::json::parse(page.calls_named("setModelJson").at(1));
  EXPECT_EQ(loaded["loaded"], true);
  EXPECT_EQ(loaded["status"],
            "Loaded draft.rxf. CMYK recommendations from RXF computed for 4 channel(s). White is "
            "manual.");
  EXPECT_EQ(loaded["channels"][3]["visible"], false); // the edit survived the reload
  for (const ChannelCurve &c : settings.channels) {
    // 85 % of 255 is 216.75, written to all five channels, including the hidden row.
    EXPECT_FLOAT_EQ(c.limit, 216.75F);
    EXPECT_FLOAT_EQ(c.gamma, 1.5F);
    EXPECT_TRUE(c.lut.empty());
  }
}

// Unlike the settings form's strict read, the draft page refuses a limit with trailing letters,
// here "90abc" on row 2.
TEST_F(DraftPageTest, StrictFormErrorsAreShown) {
  const std::string path = test::write_rxf_file(folder.path().string(), "draft.rxf",
                                                test::rxf_text(test::RxfShape::c_and_k));
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"browse_btn"});
  page.click({"apply_btn"});
  page.answer("getModelJson", true, page_form(2, "90abc").dump());
  port.chooser_answers.push_back(path);
  EXPECT_FALSE(show());
  EXPECT_EQ(page.calls_named("setErrorText"),
            std::vector<std::string>{"Y limit must be in range 0..100."});
}

TEST_F(DraftPageTest, FallsBackToTheFormOnAMissingPage) {
  port.page_creation_error = "missing";
  const std::string path = test::write_rxf_file(folder.path().string(), "draft.rxf",
                                                test::rxf_text(test::RxfShape::cmyk));
  port.chooser_answers.push_back(path);
  // The clicks are replayed in order: Apply before Browse shows the "load first" box, and the
  // second Apply accepts after the load.
  port.queue_form().click(draft::kApply).click(draft::kBrowse).type(draft::kLimitEdit, "90abc").type(draft::kGammaEdit, "letters").click(draft::kApply);
  EXPECT_TRUE(show());
  ASSERT_EQ(port.forms.size(), 1U);
  EXPECT_EQ(port.forms[0].layout.caption, "Draft RXF Linearization");
  ASSERT_EQ(port.boxes.size(), 1U); // the first Apply, before a load
  EXPECT_EQ(port.boxes[0].text, "Load an RXF file first to compute CMYK recommendations.");
  // The fallback takes the leading number of "90abc", so 90 % gives 229.5; the gamma "letters"
  // leaves a real number, not NaN.
  EXPECT_FLOAT_EQ(settings.channels[0].limit, 90.0F / 100.0F * 255.0F);
  EXPECT_FALSE(std::isnan(settings.channels[0].gamma));
}

} // namespace
} // namespace pelmo

namespace pelmo {
namespace {

// Without a ready signal no model is ever pushed, yet Apply still reads the form: 40 % gives 102,
// while Cancel leaves the default 220.
TEST(LinearizationPageHost, PageThatNeverReportsReadyKeepsItsDefaults) {
  for (const bool accept : {true, false}) {
    FakeDialogPort port;
    ScriptedPageChannel &page = port.queue_page();
    page.click({accept ? "apply_btn" : "cancel_btn"});
    page.answer("getModelJson", true, page_form(0, "40").dump());
    RipSettings settings;
    EXPECT_EQ(show_linearization_settings_dialog(port, port.main_window(), settings), accept);
    EXPECT_TRUE(page.calls_named("setModelJson").empty());
    EXPECT_TRUE(port.forms.empty());
    EXPECT_FLOAT_EQ(settings.channels[0].limit, accept ? 102.0F : 220.0F);
  }
}

// With no page engine and no scripted form, the draft dialog opens one fallback form, returns
// false and logs nothing.
TEST(LinearizationPageHost, FallBackWritesNoLogLine) {
  test::LogCapture log;
  FakeDialogPort port;
  port.page_creation_error = "no page engine";
  RipSettings settings;
  EXPECT_FALSE(show_draft_linearization_dialog(port, port.main_window(), settings));
  EXPECT_EQ(port.forms.size(), 1U);
  EXPECT_TRUE(log.entries().empty());
}

} // namespace
} // namespace pelmo
