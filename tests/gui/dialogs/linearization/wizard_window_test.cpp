/*
 * Drives run_linearization_wizard end to end through a fake dialog port. The port serves either a
 * scripted page or, when the page cannot be created or a push is refused, a sequence of step
 * forms. WizardTest wires a WizardHost to a recording UI, a rip seam that writes marker files and
 * two stub analysis dialogs that each change one channel value. The tests check the JSON models
 * pushed to the page, the message boxes and the applied and saved settings. They also check that
 * every way of closing leaves the app's settings as they were.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "gui/dialogs/linearization/wizard_window.h"
#include "support/fake_dialog_port.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"

namespace pelmo {
namespace {

using test::FakeDialogPort;
using test::ScriptedPageChannel;
using Stage = LinearizationWizardStage;

// A UiPort that records status texts and log lines. show_message always answers Ok, and every
// other call does nothing.
struct RecordingUi final : UiPort {
  std::vector<std::string> statuses, log;
  void set_status_text(const std::string &text) override { statuses.push_back(text); }
  void append_log_line(const std::string &text) override { log.push_back(text); }
  MessageAnswer show_message(const std::string &, const std::string &, MessageKind, MessageButtons,
                             MessageAnswer) override {
    return MessageAnswer::Ok;
  }
  std::vector<std::string> choose_files(const std::string &) override { return {}; }
  void request_close() override {}
  void repaint() override {}
  void flush_paint() override {}
  void apply_layout() override {}
  void scroll_log_to_end() override {}
  void set_input_enabled(bool) override {}
  void minimize() override {}
  void toggle_maximize() override {}
  bool is_maximized() const override { return false; }
  void bring_to_front() override {}
  bool show_caption_popup(int, const Rect &, std::vector<MenuItem>) override { return false; }
  void close_caption_popup() override {}
  bool caption_popup_open() const override { return false; }
  std::optional<Point> pointer_with_left_button() const override { return std::nullopt; }
  void destroy_window() override {}
};

struct WizardTest : ::testing::Test {
  test::ScopedSettingsHome home;
  test::TempFolder folder;
  FakeDialogPort port;
  ShellState state;
  RecordingUi ui;
  // host keeps raw pointers to port, state and ui. They are fixture members, so they outlive each
  // run.
  WizardHost host;
  // The source paths passed to the rip seam, in call order.
  std::vector<std::string> ripped;
  // How many times each analysis dialog was opened.
  int draft_dialogs = 0, settings_dialogs = 0;
  // The return value of both stub analysis dialogs.
  bool analyses_accept = true;

  void SetUp() override {
    host.port = &port;
    host.state = &state;
    host.ui = &ui;
    // An empty guard text lets every print through in these tests.
    host.prints.guard = [] { return std::string(); };
    host.prints.rip = [this](const std::string &input, const std::string &output,
                             const RipSettings &, const IccSettings &, const JobSettings &) {
      ripped.push_back(input);
      std::ofstream(output) << "device";
    };
    // The draft analysis must receive settings built from the neutral curves (limit 255). It
    // writes limit 200 into channel 0, which must later show up in the applied settings.
    host.draft_dialog = [this](DialogPort &, const DialogOwner &, RipSettings &s) {
      ++draft_dialogs;
      EXPECT_EQ(s.channels[0].limit, 255.0F); // always from the neutral curves
      s.channels[0].limit = 200.0F;
      return analyses_accept;
    };
    // The final analysis sets channel 1's gamma to 2, the second value the applied result must
    // carry.
    host.settings_dialog = [this](DialogPort &, const DialogOwner &, RipSettings &s) {
      ++settings_dialogs;
      s.channels[1].gamma = 2.0F;
      return analyses_accept;
    };
    // A LUT on the app's settings. Since the applied result has an empty LUT, apply replaces the
    // curves rather than merging into them.
    state.rip_settings.channels[0].lut.assign(256, 0.5F);
  }

  // Parses the push-th setModelJson call. at throws if fewer pushes were made.
  nlohmann::json model_of(const ScriptedPageChannel &page, std::size_t push) {
    return nlohmann::json::parse(page.calls_named("setModelJson").at(push));
  }
};

TEST_F(WizardTest, PageWalksEveryStageAndApplies) {
  const RipSettings before = state.rip_settings;
  ScriptedPageChannel &page = port.queue_page();
  // The page becomes ready first, then the queued clicks are delivered in order.
  page.ready();
  page.click({"wizard_select_files_btn"});
  page.click({"wizard_print_btn"});
  page.click({"next_btn"});
  page.click({"wizard_open_draft_btn"});
  page.click({"next_btn"});
  page.click({"back_btn"});
  page.click({"next_btn"});
  page.click({"next_btn"});
  // This apply fails because the final analysis is missing, and model 9 carries the error text for
  // it.
  page.click({"wizard_apply_system_btn"}); // not yet: final analysis missing
  page.click({"wizard_open_final_btn"});
  // Next on the last step changes nothing.
  page.click({"next_btn"});                // nothing in the last step
  page.click({"wizard_apply_system_btn"});
  // The chooser's single answer is consumed by the select-files click.
  port.chooser_answers.push_back(folder.write_file("a.png", "x"));
  // Yes answers the "Apply final wizard result" confirmation box.
  port.box_answers = {MessageAnswer::Yes};
  run_linearization_wizard(host);

  // One chosen file gives exactly one rip.
  EXPECT_EQ(ripped.size(), 1U);
  EXPECT_EQ(draft_dialogs, 1);
  EXPECT_EQ(settings_dialogs, 1);
  const auto pushes = page.calls_named("setModelJson");
  ASSERT_EQ(pushes.size(), 11U);
  EXPECT_EQ(model_of(page, 0)["stepHeading"], "Step 1/4: Draft Print");
  EXPECT_EQ(model_of(page, 2)["statusText"],
            "Draft print settings: limits 100%, gamma 1.0, ICC disabled.\r\nDraft outputs: 1 "
            "file(s).");
  EXPECT_EQ(model_of(page, 9)["errorText"],
            "Wizard result is incomplete. Run draft analyze and final analyze first.");
  EXPECT_EQ(model_of(page, 10)["applySystemEnabled"], true);
  EXPECT_EQ(model_of(page, 10)["errorText"], "");
  // Applied: the final result, synced with the job settings, saved.
  EXPECT_FLOAT_EQ(state.rip_settings.channels[0].limit, 200.0F);
  EXPECT_FLOAT_EQ(state.rip_settings.channels[1].gamma, 2.0F);
  EXPECT_TRUE(state.rip_settings.channels[0].lut.empty());
  EXPECT_NE(state.rip_settings, before);
  // Reading the settings back from the scoped home shows that the applied result was saved.
  EXPECT_EQ(load_rip_settings().channels[0].limit, 200.0F);
  EXPECT_EQ(state.status_text, "Linearization wizard: final result applied to system.");
  EXPECT_EQ(ui.log.back(), "[INFO] Linearization wizard: final result applied to system.");
  // Two boxes: the confirmation, then the information box saying the wizard completed.
  ASSERT_EQ(port.boxes.size(), 2U);
  EXPECT_EQ(port.boxes[0].text.rfind("Apply final wizard result", 0), 0U);
  EXPECT_EQ(port.boxes[1].text, "Linearization wizard completed and applied.");
  EXPECT_EQ(port.boxes[1].kind, MessageKind::Information);
  // The page front end never opened a step form, and the main window is enabled again afterwards.
  EXPECT_TRUE(port.forms.empty());
  EXPECT_TRUE(port.sensitive(port.main_window()));
}

// A folder in the place of settings.json makes the save fail.
TEST_F(WizardTest, FailedSaveKeepsTheCurvesAndSaysSo) {
  std::filesystem::create_directories(std::filesystem::path(home.settings_dir()) / "settings.json");
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  // Reaches the last step and applies without printing anything.
  for (const char *id : {"next_btn", "wizard_open_draft_btn", "next_btn", "next_btn",
                         "wizard_open_final_btn", "wizard_apply_system_btn"}) {
    page.click({id});
  }
  port.box_answers = {MessageAnswer::Yes};
  run_linearization_wizard(host);
  // The curves are applied in memory even though the save failed. The status, the log and the
  // second box all report the failure.
  EXPECT_FLOAT_EQ(state.rip_settings.channels[0].limit, 200.0F);
  EXPECT_EQ(state.status_text,
            "Linearization wizard: final result applied, but settings could not be saved.");
  EXPECT_EQ(ui.log.back(), "[WARN] Linearization wizard: settings could not be saved.");
  ASSERT_EQ(port.boxes.size(), 2U);
  EXPECT_EQ(port.boxes[1].kind, MessageKind::Warning);
  EXPECT_NE(port.boxes[1].text.find("could not be saved"), std::string::npos);
}

// The cancel button, the window's close button and a close request each end the wizard with the
// settings restored.
TEST_F(WizardTest, CloseWaysRestoreTheSettings) {
  for (int way = 0; way < 3; ++way) {
    // A fresh port for each way keeps the pages and forms of one loop apart from the next.
    // host.port is pointed at it.
    FakeDialogPort fresh;
    host.port = &fresh;
    ScriptedPageChannel &page = fresh.queue_page();
    page.ready();
    page.click({"next_btn"});
    page.click({"wizard_open_draft_btn"});
    if (way == 0) {
      page.click({"cancel_btn"});
    } else if (way == 1) {
      page.click({"window_close_btn"});
    } else {
      page.close_request();
    }
    // The snapshot is taken after earlier loops, and the run must leave the settings equal to it.
    const RipSettings before = state.rip_settings;
    run_linearization_wizard(host);
    EXPECT_EQ(state.rip_settings, before);
    EXPECT_EQ(state.status_text, "Linearization wizard cancelled.");
    EXPECT_TRUE(fresh.forms.empty());
  }
}

TEST_F(WizardTest, RefusedPushAfterNextOpensTheStepWizard) {
  ScriptedPageChannel &page = port.queue_page();
  page.ready();
  page.click({"next_btn"});
  int pushes = 0;
  // The first push is accepted. Every later one is answered with an error, which sends the wizard
  // to the step form.
  page.answers["setModelJson"] = [&pushes](const ScriptedPageChannel::Call &) {
    return std::pair<bool, std::string>{true, ++pushes == 1 ? "ok" : "error:page gone"};
  };
  // The fallback form is answered with Cancel, which restores the settings.
  port.queue_form().click(kWizardStepCancel);
  run_linearization_wizard(host);
  ASSERT_EQ(port.forms.size(), 1U);
  // The step form opens on step 1 even though Next was clicked before the refused push.
  EXPECT_EQ(port.forms[0].layout.caption, "Linearization Wizard - Step 1/4");
  EXPECT_EQ(state.status_text, "Linearization wizard cancelled.");
}

TEST_F(WizardTest, StepWizardWalksBackAndForthAndApplies) {
  // With no page available, the wizard uses the step forms from the start.
  port.page_creation_error = "no page engine";
  const std::string a = folder.write_file("a.png", "x");
  port.chooser_answers.push_back(a);
  // The first Print has no files yet and raises the "Select one or more files first." box. Then
  // files are chosen, printed, and Next is taken.
  port.queue_form().click(kWizardPrint).click(kWizardSelectFiles).click(kWizardPrint).click(kWizardStepNext);      // step 1
  // Opening the analysis on step 2 runs the draft dialog, then Back returns to step 1.
  port.queue_form().click(kWizardOpenAnalyze).click(kWizardStepBack);                               // step 2 -> 1
  port.queue_form().click(kWizardStepNext);                                           // step 1 -> 2
  // After going back and forward again, step 2 still reports the draft values as saved.
  port.queue_form().then([](test::FakeForm &f) {                           // step 2 kept
    EXPECT_NE(f.text(kWizardStepStatus).find("Draft-derived values are saved"), std::string::npos);
    f.click(kWizardStepNext);
  });
  port.queue_form().click(kWizardStepNext);                                           // step 3 -> 4
  port.queue_form().then([](test::FakeForm &f) {
    // Apply stays disabled in this form until the final analysis is opened in it, and is enabled
    // right after.
    EXPECT_FALSE(f.enabled(kWizardApplyToSystem));
    f.click(kWizardOpenAnalyze);
    EXPECT_TRUE(f.enabled(kWizardApplyToSystem));
    f.click(kWizardApplyToSystem);
  });
  // Ok answers the no-files box and Yes answers the apply confirmation.
  port.box_answers = {MessageAnswer::Ok, MessageAnswer::Yes};
  run_linearization_wizard(host);
  // Six forms, one per step visit.
  ASSERT_EQ(port.forms.size(), 6U);
  EXPECT_EQ(port.forms[1].layout.caption, "Linearization Wizard - Step 2/4");
  EXPECT_EQ(port.forms[5].code, 1);
  EXPECT_EQ(ripped, std::vector<std::string>{a});
  // The first print had no files.
  EXPECT_EQ(port.boxes[0].text, "Select one or more files first.");
  EXPECT_EQ(port.boxes.back().text, "Linearization wizard completed and applied.");
  // The completion box is owned by the main window, not by the step form.
  EXPECT_EQ(port.boxes.back().owner, port.main_window());
  EXPECT_EQ(state.status_text, "Linearization wizard: final result applied to system.");
  EXPECT_FLOAT_EQ(state.rip_settings.channels[0].limit, 200.0F);
  // The step front end posts no log line for the apply.
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(),
                       "[INFO] Linearization wizard: final result applied to system."),
            0);
}

// When neither the page nor a step form can be shown, the wizard cancels and the settings stay as
// they were.
TEST_F(WizardTest, StepFormThatCannotBeShownCancels) {
  port.page_creation_error = "no page engine";
  port.form_creation_fails = true;
  const RipSettings before = state.rip_settings;
  run_linearization_wizard(host);
  EXPECT_EQ(state.rip_settings, before);
  EXPECT_EQ(state.status_text, "Linearization wizard cancelled.");
}

} // namespace
} // namespace pelmo
