/*
 * Tests LinearizationWizardSession and the free functions that turn a session into page texts, a
 * JSON model and stage changes. begin keeps snapshots of the app's RIP and job settings and
 * derives neutral draft and final print settings. can_apply and apply gate and commit the result,
 * and restore undoes it. wizard_model_json, wizard_status_text and wizard_values_text render the
 * current stage. The transition functions map Next and Back, and the step dialog's result codes,
 * to the next stage.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/dialogs/linearization/wizard_session.h"

namespace pelmo {
namespace {

using Stage = LinearizationWizardStage;

// Every channel gets a flat 256-entry LUT and the sheet width becomes 17, so these settings differ
// from the defaults both in the curves and outside them.
RipSettings custom_settings() {
  RipSettings rip;
  for (ChannelCurve &c : rip.channels) {
    c.lut.assign(256, 0.25F);
  }
  rip.sheet_width_in = 17.0F;
  return rip;
}

TEST(WizardSession, BeginMakesNeutralPrintSettings) {
  const RipSettings rip = custom_settings();
  const auto session = LinearizationWizardSession::begin(rip, JobSettings{});
  EXPECT_EQ(session.stage, Stage::draft_print);
  EXPECT_EQ(session.initial_rip_settings, rip);
  for (const ChannelCurve &c : session.draft_rip_settings.channels) {
    // A neutral curve is limit 255, gamma 1 and no LUT, which the summary shows as "limit 100.0%,
    // gamma 1.000".
    EXPECT_EQ(c, (ChannelCurve{255.0F, 1.0F, {}}));
  }
  // Copying the draft settings and putting the custom channels back must give the original, so
  // begin changes only the channels.
  RipSettings others = session.draft_rip_settings;
  others.channels = rip.channels;
  EXPECT_EQ(others, rip);
  // The final print settings start out equal to the draft ones.
  EXPECT_EQ(session.final_rip_settings, session.draft_rip_settings);
  // One line per channel, in the order C, M, Y, K, W, joined with CRLF and with no trailing line
  // break.
  EXPECT_EQ(format_channel_summary(session.draft_rip_settings),
            "C: limit 100.0%, gamma 1.000\r\nM: limit 100.0%, gamma 1.000\r\n"
            "Y: limit 100.0%, gamma 1.000\r\nK: limit 100.0%, gamma 1.000\r\n"
            "W: limit 100.0%, gamma 1.000");
  // The default channel values, which custom_settings leaves as they are, show as 86.3% and gamma
  // 1.200. The non-empty LUT adds a LUT part after them.
  EXPECT_EQ(format_channel_summary(rip).substr(0, 34), "C: limit 86.3%, gamma 1.200, LUT a");
}

TEST(WizardSession, ApplyOnlyInTheLastStepWithBothAnalyses) {
  // Walks stages 0 to 5 with every combination of the two analysis flags. Apply succeeds only at
  // stage 3 (final_analyze) with both flags set.
  for (int s = 0; s <= 5; ++s) {
    for (int flags = 0; flags < 4; ++flags) {
      auto session = LinearizationWizardSession::begin(RipSettings{}, JobSettings{});
      session.stage = static_cast<Stage>(s);
      session.draft_analyzed = (flags & 1) != 0;
      session.final_analyzed = (flags & 2) != 0;
      const bool expected = s == 3 && flags == 3;
      EXPECT_EQ(session.can_apply(), expected) << s << " " << flags;
      RipSettings target = custom_settings();
      // A marker limit of 100 in the final settings reveals whether apply copied the final
      // settings into target.
      session.final_rip_settings.channels[0].limit = 100.0F;
      session.apply(target);
      EXPECT_EQ(target.channels[0].limit == 100.0F, expected);
      EXPECT_EQ(session.applied, expected);
      // A successful apply moves the session to applied. Any other case leaves the stage, the
      // applied flag and target untouched.
      EXPECT_EQ(session.stage, expected ? Stage::applied : static_cast<Stage>(s));
    }
  }
}

TEST(WizardSession, RestorePutsBothSnapshotsBack) {
  const RipSettings rip = custom_settings();
  JobSettings job;
  job.sheet_width_in = 13.0F;
  auto session = LinearizationWizardSession::begin(rip, job);
  session.stage = Stage::final_analyze;
  session.draft_analyzed = session.final_analyzed = true;
  RipSettings app_rip = rip;
  JobSettings app_job = job;
  session.apply(app_rip);
  // The app's job changes after apply, so restore must also bring back the job snapshot.
  app_job.sheet_width_in = 99.0F;
  session.restore(app_rip, app_job);
  // restore brings back both snapshots even after an apply, clears applied and moves the session
  // to restored.
  EXPECT_EQ(app_rip, rip);
  EXPECT_EQ(app_job.sheet_width_in, 13.0F);
  EXPECT_FALSE(session.applied);
  EXPECT_EQ(session.stage, Stage::restored);
}

TEST(WizardModel, EachStage) {
  auto session = LinearizationWizardSession::begin(RipSettings{}, JobSettings{});
  struct Expect {
    const char *heading, *files, *back, *next;
    bool back_visible, next_visible, print_visible, show_values;
  };
  // One row per stage 0 to 3. Step 1's Back text reads "Step 3" but the button is hidden, and step
  // 4's Next is hidden.
  const Expect expect[] = {
      {"Step 1/4: Draft Print", "No files selected yet.", "Step 3", "Step 2", false, true, true, false},
      {"Step 2/4: Draft Analyze", "No printed outputs yet.", "Step 1", "Step 3", true, true, false, true},
      {"Step 3/4: Final Print", "No files selected yet.", "Step 2", "Step 4", true, true, true, false},
      {"Step 4/4: Final Analyze", "No printed outputs yet.", "Step 3", "Step 4", true, false, false, true},
  };
  for (int s = 0; s < 4; ++s) {
    session.stage = static_cast<Stage>(s);
    const nlohmann::json m = wizard_model_json(session, "");
    const Expect &e = expect[s];
    EXPECT_EQ(m["currentStep"], s);
    EXPECT_EQ(m["stepHeading"], e.heading);
    EXPECT_EQ(m["filesText"], e.files);
    EXPECT_EQ(m["backText"], e.back);
    EXPECT_EQ(m["nextText"], e.next);
    EXPECT_EQ(m["backVisible"], e.back_visible);
    EXPECT_EQ(m["nextVisible"], e.next_visible);
    EXPECT_EQ(m["printVisible"], e.print_visible);
    EXPECT_EQ(m["showValues"], e.show_values);
    EXPECT_EQ(m["printText"], s == 0 ? "Print draft" : "Print final");
  }
  // With only the final analysis done, the apply button is shown but disabled, and the status says
  // why.
  session.stage = Stage::final_analyze;
  session.final_analyzed = true;
  const nlohmann::json m = wizard_model_json(session, "");
  EXPECT_EQ(m["applySystemVisible"], true);
  EXPECT_EQ(m["applySystemEnabled"], false);
  EXPECT_EQ(m["statusText"], "Apply is disabled until Draft Analyze and Final Analyze are both saved.");
}

TEST(WizardModel, TextsFollowTheSession) {
  auto session = LinearizationWizardSession::begin(RipSettings{}, JobSettings{});
  // The second path holds a byte that is not valid UTF-8. filesText shows it as escape text and
  // joins the paths with CRLF.
  session.draft_inputs = {"/a/one.png", "/a/\xFFtwo.png"};
  session.draft_outputs = {"/a/one_wiz_draft.prt"};
  EXPECT_EQ(wizard_model_json(session, "")["filesText"], "/a/one.png\r\n/a/\\xFFtwo.png");
  // In the draft-print stage the status counts draft_outputs, which is one file here.
  EXPECT_EQ(wizard_status_text(session),
            "Draft print settings: limits 100%, gamma 1.0, ICC disabled.\r\nDraft outputs: 1 file(s).");
  session.stage = Stage::draft_analyze;
  EXPECT_EQ(wizard_status_text(session), "Draft analyze not saved yet. You can still proceed to Step 3.");
  // A limit of 127.5 out of 255 shows as 50.0%, but only once draft_analyzed is set. Before that
  // the values text still shows the neutral 100.0%.
  session.final_rip_settings.channels[0].limit = 127.5F;
  EXPECT_NE(wizard_values_text(session).find("C: limit 100.0%"), std::string::npos);
  session.draft_analyzed = true;
  EXPECT_NE(wizard_values_text(session).find("C: limit 50.0%"), std::string::npos);
  session.stage = Stage::final_print;
  EXPECT_EQ(wizard_status_text(session), "Final print uses draft-derived limit/gamma, ICC disabled.");
  // Once applied, the status is empty and the heading falls back to the generic title.
  session.stage = Stage::applied;
  EXPECT_EQ(wizard_status_text(session), "");
  EXPECT_EQ(wizard_model_json(session, "")["stepHeading"], "Linearization Wizard");
}

TEST(WizardStages, PageAndStepDialogTransitions) {
  EXPECT_EQ(wizard_stage_after_next(Stage::draft_print), Stage::draft_analyze);
  // There is no Next past the last step and no Back before the first.
  EXPECT_EQ(wizard_stage_after_next(Stage::final_analyze), std::nullopt);
  EXPECT_EQ(wizard_stage_after_back(Stage::draft_print), std::nullopt);
  EXPECT_EQ(wizard_stage_after_back(Stage::final_analyze), Stage::final_print);
  struct Case {
    Stage stage;
    int code;
    Stage next;
  };
  // Back on the first step stays put. Cancel, 0 and -1 from the first step all restore.
  // kWizardStepApplied from the last step goes to applied, while Next there stays.
  const Case cases[] = {
      {Stage::draft_print, kWizardStepNext, Stage::draft_analyze}, {Stage::draft_print, kWizardStepBack, Stage::draft_print},
      {Stage::draft_print, kWizardStepCancel, Stage::restored},      {Stage::draft_print, 0, Stage::restored},
      {Stage::draft_print, -1, Stage::restored},        {Stage::draft_analyze, kWizardStepBack, Stage::draft_print},
      {Stage::draft_analyze, kWizardStepNext, Stage::final_print}, {Stage::final_print, kWizardStepBack, Stage::draft_analyze},
      {Stage::final_print, kWizardStepNext, Stage::final_analyze}, {Stage::final_analyze, kWizardStepBack, Stage::final_print},
      {Stage::final_analyze, kWizardStepApplied, Stage::applied},        {Stage::final_analyze, kWizardStepNext, Stage::final_analyze},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(wizard_step_transition(c.stage, c.code), c.next) << static_cast<int>(c.stage) << " " << c.code;
  }
}

} // namespace
} // namespace pelmo
