/*
 * Runs the linearization wizard, first as a page window and, when the page cannot run, as a chain
 * of step dialogs. WizardActions holds the operations both share: file selection, test prints, the
 * analysis dialogs, committing the final curves and cancelling. All of them work on one
 * LinearizationWizardSession and reach the application through WizardHost. The application's rip
 * settings change only when commit applies the session; every other ending restores the snapshot
 * taken at begin.
 */
#include "gui/dialogs/linearization/wizard_window.h"

#include <nlohmann/json.hpp>

#include "gui/dialogs/linearization/linearization_pages.h"

namespace pelmo {

namespace {

using Stage = LinearizationWizardStage;

// Built once on first call, for the chooser in select_files.
const std::vector<FileFilter> &image_filters() {
  static const std::vector<FileFilter> filters{
      {"Images (*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.bmp)", "*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.bmp"},
      {"All Files (*.*)", "*.*"}};
  return filters;
}

bool is_print_stage(Stage s) { return s == Stage::draft_print || s == Stage::final_print; }

} // namespace

// Either side may be absent; the text goes to the state record and to the UI independently.
void WizardHost::set_status(const std::string &text) const {
  if (state != nullptr) {
    state->status_text = text;
  }
  if (ui != nullptr) {
    ui->set_status_text(text);
  }
}

// Drops the line when there is no UI or once the state reports shutdown.
void WizardHost::post_log(const std::string &text) const {
  if (ui == nullptr || (state != nullptr && state->shutting_down.load())) {
    return;
  }
  ui->append_log_line(text);
}

// ---- Shared actions ----

bool WizardActions::select_files(const DialogOwner &owner) {
  // Any stage other than draft_print gets the final title.
  const char *title = session_.stage == Stage::draft_print ? "Select files for Draft Print"
                                                           : "Select files for Final Print";
  std::vector<std::string> paths;
  // A cancelled chooser or an empty selection leaves the lists untouched and returns false, so
  // callers skip the refresh.
  if (!host_.port->choose_open_files(owner, title, image_filters(), paths) || paths.empty()) {
    return false;
  }
  // Only the print stages store the chosen paths.
  if (session_.stage == Stage::draft_print) {
    session_.draft_inputs = std::move(paths);
  } else if (session_.stage == Stage::final_print) {
    session_.final_inputs = std::move(paths);
  }
  return true;
}

std::optional<std::string> WizardActions::print() {
  // Any stage but draft_print prints with the final inputs, settings and suffix.
  const bool draft = session_.stage == Stage::draft_print;
  const std::vector<std::string> &inputs = draft ? session_.draft_inputs : session_.final_inputs;
  // Without this check an empty list would pass through run_wizard_print as a success with no
  // outputs.
  if (inputs.empty()) {
    return std::string(kWizardNoFiles);
  }
  const RipSettings rip = draft ? session_.draft_rip_settings : session_.final_rip_settings;
  std::vector<std::string> outputs;
  std::string error;
  // Rips under the application's current job settings; run_wizard_print turns ICC off in the copy
  // it passes on.
  if (!run_wizard_print(inputs, rip, host_.state->job_settings,
                        draft ? kWizardDraftSuffix : kWizardFinalSuffix, host_.prints, outputs,
                        error)) {
    // On failure the step's previous outputs are kept and the message is returned for display.
    return error;
  }
  (draft ? session_.draft_outputs : session_.final_outputs) = std::move(outputs);
  // Only a full success replaces the step's output list and is reported.
  const char *what = draft ? "draft print complete." : "final print complete.";
  host_.set_status(std::string("Linearization wizard: ") + what);
  host_.post_log(std::string("[INFO] Linearization wizard: ") + what);
  return std::nullopt;
}

bool WizardActions::analyze(const DialogOwner &owner, bool draft) {
  // A draft analysis always starts again from the neutral curves.
  RipSettings copy = draft ? session_.draft_rip_settings : session_.final_rip_settings;
  // The host's dialog hooks take precedence; without them the built-in draft or settings dialog
  // runs.
  const auto &dialog = draft ? host_.draft_dialog : host_.settings_dialog;
  const bool saved = dialog  ? dialog(*host_.port, owner, copy)
                     : draft ? show_draft_linearization_dialog(*host_.port, owner, copy)
                             : show_linearization_settings_dialog(*host_.port, owner, copy);
  // A cancelled dialog leaves the session unchanged.
  if (!saved) {
    return false;
  }
  // Both analyses store into final_rip_settings, so the draft result becomes the basis of the
  // final print and of the final analysis.
  session_.final_rip_settings = std::move(copy);
  (draft ? session_.draft_analyzed : session_.final_analyzed) = true;
  const char *what = draft ? "draft analyze saved." : "final analyze saved.";
  host_.set_status(std::string("Linearization wizard: ") + what);
  host_.post_log(std::string("[INFO] Linearization wizard: ") + what);
  return true;
}

WizardActions::Commit WizardActions::commit(const DialogOwner &owner) {
  // The gates come in order: can_apply, then the user's Yes, then the write; the application's rip
  // settings change only past the second.
  if (!session_.can_apply()) {
    return Commit::incomplete;
  }
  if (host_.port->message_box(owner, kWizardApplyQuestion, kWizardCaption, MessageKind::Information,
                              MessageButtons::YesNo) != MessageAnswer::Yes) {
    return Commit::declined;
  }
  RipSettings &rip = host_.state->rip_settings;
  session_.apply(rip);
  // Runs on the applied settings, with the application's job settings, before they are saved.
  sync_rip_settings_from_job_settings(rip, host_.state->job_settings);
  // The curves stay in effect either way; a failed save is reported, not hidden.
  const bool saved = host_.save ? host_.save(rip) : save_rip_settings(rip);
  return saved ? Commit::applied : Commit::applied_unsaved;
}

// Incomplete and declined commits report nothing; log_applied controls only the info log line,
// while an unsaved apply always logs its warning.
void WizardActions::report_commit(Commit commit, const DialogOwner &owner, bool log_applied) const {
  if (commit == Commit::applied) {
    host_.set_status(kWizardAppliedStatus);
    if (log_applied) {
      host_.post_log(kWizardAppliedLog);
    }
    host_.port->message_box(owner, kWizardAppliedBox, kWizardCaption, MessageKind::Information);
  } else if (commit == Commit::applied_unsaved) {
    host_.set_status(kWizardSaveFailedStatus);
    host_.post_log(kWizardSaveFailedLog);
    host_.port->message_box(owner, kWizardSaveFailedBox, kWizardCaption, MessageKind::Warning);
  }
}

// Puts the snapshot from begin back into the application's rip and job settings.
void WizardActions::cancel() {
  session_.restore(host_.state->rip_settings, host_.state->job_settings);
  host_.set_status(kWizardCancelledStatus);
}

// ---- Page window ----

LinearizationWizardPage::LinearizationWizardPage(const WizardHost &host)
    : host_(host), session_(LinearizationWizardSession::begin(host.state->rip_settings,
                                                              host.state->job_settings)),
      actions_(host_, session_) {}

// The page model is rebuilt from the session on every push.
nlohmann::json LinearizationWizardPage::model() const {
  return wizard_model_json(session_, error_text_);
}

PageDialogHandlers LinearizationWizardPage::handlers() { return model_and_click_handlers(*this); }

// A failed push records PushModelFailed on the run and returns false.
bool LinearizationWizardPage::push(PageDialogRun &run) {
  std::string error;
  if (run.push(model(), &error)) {
    return true;
  }
  run.fail(PageDialogStage::PushModelFailed, error);
  return false;
}

// Returns false only for ids it does not know; a handled click that changes nothing returns true
// without pushing a new model.
bool LinearizationWizardPage::click(PageDialogRun &run, const std::string &id) {
  if (id == "back_btn" || id == "next_btn") {
    const auto moved = id == "back_btn" ? wizard_stage_after_back(session_.stage)
                                        : wizard_stage_after_next(session_.stage);
    // Back on step 1 and Next on step 4 are ignored.
    if (!moved) {
      return true;
    }
    // Moving clears any error shown for the previous step.
    session_.stage = *moved;
    error_text_.clear();
    return push(run);
  }
  if (id == "wizard_select_files_btn") {
    if (!actions_.select_files(run.owner())) {
      return true;
    }
    error_text_.clear();
    return push(run);
  }
  if (id == "wizard_print_btn") {
    const auto error = actions_.print();
    // The print's message becomes the error text and a success clears it; the model is pushed
    // either way, so new outputs show.
    error_text_ = error.value_or("");
    return push(run);
  }
  if (id == "wizard_open_draft_btn" || id == "wizard_open_final_btn") {
    const bool draft = id == "wizard_open_draft_btn";
    if (!actions_.analyze(run.owner(), draft)) {
      return true;
    }
    error_text_.clear();
    return push(run);
  }
  // An incomplete wizard shows its reason in the page, and a declined question leaves the page as
  // it is. An apply, saved or not, is reported and closes the run with true.
  if (id == "wizard_apply_system_btn") {
    const auto commit = actions_.commit(run.owner());
    if (commit == WizardActions::Commit::incomplete) {
      error_text_ = kWizardIncomplete;
      return push(run);
    }
    if (commit == WizardActions::Commit::declined) {
      return true;
    }
    actions_.report_commit(commit, run.owner(), true);
    run.close(true);
    return true;
  }
  return false;
}

// ---- Step forms ----

namespace {

// A label control, optionally sunken for the status and values boxes.
FormControl label(int id, int x, int y, int w, int h, const char *text, bool sunken = false) {
  FormControl c = form_control(id, FormControlKind::Label, x, y, w, h, text);
  c.sunken = sunken;
  return c;
}

// A button control; is_default marks the dialog's default button.
FormControl button(int id, int x, int y, int w, int h, const char *text, bool is_default = false) {
  FormControl c = form_control(id, FormControlKind::Button, x, y, w, h, text);
  c.default_button = is_default;
  return c;
}

} // namespace

// Lays out a step dialog. Both print steps share one layout, and the default branch builds the
// analyze layout for every other stage. Only draft_analyze takes the draft texts there.
FormLayout wizard_step_layout(LinearizationWizardStage stage) {
  FormLayout f;
  f.width = 760;
  using K = FormControlKind;
  switch (stage) {
  case Stage::draft_print:
  case Stage::final_print: {
    const bool draft = stage == Stage::draft_print;
    f.caption = draft ? "Linearization Wizard - Step 1/4" : "Linearization Wizard - Step 3/4";
    f.height = 304;
    f.controls = {
        label(kWizardStepTitle, 16, 10, 728, 12,
              draft ? "Step 1/4: Draft Print" : "Step 3/4: Final Print"),
        label(-1, 16, 24, 728, 16,
              draft ? "Select source files for draft print. Printing is optional before "
                      "moving to Step 2."
                    : "Select final print files. Printing is optional before moving to Step 4."),
        button(kWizardSelectFiles, 16, 44, 112, 18, "Select files..."),
        button(kWizardPrint, 134, 44, 98, 18, draft ? "Print draft" : "Print final"),
        form_control(kWizardFileList, K::List, 16, 68, 728, 152),
        label(kWizardStepStatus, 16, 226, 728, 22, "", true),
        button(kWizardStepCancel, 16, 258, 86, 22, "Cancel"),
    };
    // Step 1 has no Back button, matching the form handler ignoring Back there.
    if (!draft) {
      f.controls.push_back(button(kWizardStepBack, 564, 258, 86, 22, "Step 2"));
    }
    f.controls.push_back(
        button(kWizardStepNext, 658, 258, 86, 22, draft ? "Step 2" : "Step 4", true));
    break;
  }
  default: {
    const bool draft = stage == Stage::draft_analyze;
    f.caption = draft ? "Linearization Wizard - Step 2/4" : "Linearization Wizard - Step 4/4";
    f.height = 326;
    f.controls = {
        label(kWizardStepTitle, 16, 10, 728, 12,
              draft ? "Step 2/4: Draft Analyze" : "Step 4/4: Final Analyze"),
        label(-1, 16, 24, 728, 16,
              draft ? "Analyze draft curves and keep values in this wizard session."
                    : "Analyze final curves and apply results to system only when you are "
                      "ready."),
        button(kWizardOpenAnalyze, 16, 44, 152, 18,
               draft ? "Open Draft Analyze..." : "Open Final Analyze..."),
    };
    if (!draft) {
      // Apply exists only on step 4; refresh sets whether it is enabled.
      f.controls.push_back(button(kWizardApplyToSystem, 176, 44, 120, 18, "Apply to system"));
    }
    // Multiline, so the channel summary shows one channel per line.
    FormControl values = label(kWizardValues, 16, 68, 728, 56, "", true);
    values.multiline = true;
    f.controls.push_back(values);
    f.controls.push_back(
        label(-1, 16, 128, 130, 10, draft ? "Draft print files:" : "Final print files:"));
    f.controls.push_back(form_control(kWizardFileList, K::List, 16, 142, 728, 106));
    f.controls.push_back(label(kWizardStepStatus, 16, 250, 728, 22, "", true));
    f.controls.push_back(button(kWizardStepCancel, 16, 282, 86, 22, "Cancel"));
    if (draft) {
      f.controls.push_back(button(kWizardStepBack, 564, 282, 86, 22, "Step 1"));
      f.controls.push_back(button(kWizardStepNext, 658, 282, 86, 22, "Step 3", true));
    } else {
      // Step 4 has no Next button, so Back takes the place Next holds elsewhere.
      f.controls.push_back(button(kWizardStepBack, 658, 282, 86, 22, "Step 3"));
    }
    break;
  }
  }
  return f;
}

namespace {

// Handles one step dialog over the shared actions and session: it ends the dialog with a code for
// the step loop and keeps the outcome of an apply.
class WizardStepForm final : public FormHandler {
public:
  WizardStepForm(WizardActions &actions, LinearizationWizardSession &session)
      : actions_(actions), session_(session) {}

  WizardActions::Commit commit() const { return commit_; }

  void init(FormView &view) override { refresh(view); }

  void on_event(FormView &view, const FormEvent &event) override {
    // Closing the dialog by a cancel event is treated like the Cancel button.
    if (event.kind == FormEvent::Kind::Cancel) {
      view.end(kWizardStepCancel);
      return;
    }
    if (event.kind != FormEvent::Kind::Command) {
      return;
    }
    const Stage s = session_.stage;
    switch (event.id) {
    case kWizardStepCancel:
      view.end(event.id);
      return;
    case kWizardStepBack:
      // Back and Next end the dialog only in stages that have them, so the end code always maps to
      // a real move.
      if (s != Stage::draft_print) {
        view.end(event.id);
      }
      return;
    case kWizardStepNext:
      if (s != Stage::final_analyze) {
        view.end(event.id);
      }
      return;
    case kWizardSelectFiles:
      if (is_print_stage(s) && actions_.select_files(view.owner())) {
        refresh(view);
      }
      return;
    case kWizardPrint:
      if (is_print_stage(s)) {
        print(view);
      }
      return;
    case kWizardOpenAnalyze:
      if (!is_print_stage(s) && actions_.analyze(view.owner(), s == Stage::draft_analyze)) {
        refresh(view);
      }
      return;
    case kWizardApplyToSystem:
      if (s == Stage::final_analyze) {
        apply(view);
      }
      return;
    default:
      return;
    }
  }

private:
  void print(FormView &view) {
    // Taken before printing, so an empty selection shows as information and any rip failure as an
    // error.
    const bool no_files =
        (session_.stage == Stage::draft_print ? session_.draft_inputs : session_.final_inputs)
            .empty();
    if (const auto error = actions_.print()) {
      view.port().message_box(view.owner(), *error, kWizardCaption,
                              no_files ? MessageKind::Information : MessageKind::Error);
      return;
    }
    refresh(view);
  }

  void apply(FormView &view) {
    const auto commit = actions_.commit(view.owner());
    if (commit == WizardActions::Commit::incomplete) {
      view.port().message_box(view.owner(), kWizardIncomplete, kWizardCaption,
                              MessageKind::Warning);
      return;
    }
    if (commit == WizardActions::Commit::declined) {
      return;
    }
    // The outcome is kept for the step loop; by now session.apply has set the stage to applied, so
    // the loop skips wizard_step_transition for this code.
    commit_ = commit;
    view.end(kWizardStepApplied);
  }

  void refresh(FormView &view) {
    const Stage s = session_.stage;
    // Print steps list the chosen inputs, analyze steps the printed outputs.
    const std::vector<std::string> &files = s == Stage::draft_print     ? session_.draft_inputs
                                            : s == Stage::draft_analyze ? session_.draft_outputs
                                            : s == Stage::final_print   ? session_.final_inputs
                                                                        : session_.final_outputs;
    view.set_items(kWizardFileList, files);
    view.set_text(kWizardStepStatus, wizard_status_text(session_));
    if (!is_print_stage(s)) {
      view.set_text(kWizardValues, wizard_values_text(session_));
    }
    if (s == Stage::final_analyze) {
      view.set_enabled(kWizardApplyToSystem, session_.can_apply());
    }
  }

  WizardActions &actions_;
  LinearizationWizardSession &session_;
  WizardActions::Commit commit_ = WizardActions::Commit::declined;
};

} // namespace

// Runs step dialogs until the session reaches applied or restored, and returns true only for an
// applied result.
bool run_linearization_wizard_steps(const WizardHost &host) {
  auto session =
      LinearizationWizardSession::begin(host.state->rip_settings, host.state->job_settings);
  WizardActions actions(host, session);
  const DialogOwner owner = host.port->main_window();
  auto commit = WizardActions::Commit::declined;
  for (;;) {
    if (session.stage == Stage::applied) {
      // Reports with log_applied false; whether the apply was saved comes from the last form.
      actions.report_commit(commit, owner, false);
      return true;
    }
    if (session.stage == Stage::restored) {
      actions.cancel();
      return false;
    }
    // A fresh form per dialog, so each starts with a declined commit.
    WizardStepForm form(actions, session);
    const Stage shown = session.stage;
    // shown keeps the stage the dialog was built for, which the transition needs even though
    // actions inside the dialog may change the session.
    const int code = host.port->run_form(wizard_step_layout(shown), form, owner);
    commit = form.commit();
    // A committed apply already moved the session to its final stage.
    if (session.stage == Stage::applied) {
      continue;
    }
    session.stage = wizard_step_transition(shown, code);
  }
}

// Runs the page with the step dialogs as fallback; stepped records whether the fallback ran.
PageDialogResult run_linearization_wizard(const WizardHost &host) {
  LinearizationWizardPage page(host);
  bool stepped = false;
  const PageDialogResult ended =
      run_page_or_fallback(*host.port, host.port->main_window(), linearization_wizard_profile(),
                           page.handlers(), [&](const PageDialogFailure &) {
                             stepped = true;
                             return run_linearization_wizard_steps(host);
                           });
  // The step run has already applied or restored the settings itself, so the page's session must
  // not restore over it.
  if (stepped) {
    return ended;
  }
  if (!page.applied()) {
    // Every way of closing the window but a committed apply cancels the wizard.
    RipSettings &rip = host.state->rip_settings;
    JobSettings &job = host.state->job_settings;
    // Restores from a copy of the page's session, using the snapshot taken when the page was
    // built.
    LinearizationWizardSession session = page.session();
    session.restore(rip, job);
    host.set_status(kWizardCancelledStatus);
    return PageDialogResult::Cancelled;
  }
  return PageDialogResult::Accepted;
}

} // namespace pelmo
