#pragma once

// The linearization wizard as the program runs it (menu command 214): the page window first,
// the four step forms when the page cannot be shown or stops taking its model. Both front ends
// share the actions below; they differ in how they report.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/dialogs/linearization/wizard_prints.h"
#include "gui/dialogs/linearization/wizard_session.h"
#include "gui/shell/shell_state.h"
#include "gui/shell/ui_port.h"

namespace pelmo {

// What the wizard needs of the program.
struct WizardHost {
  DialogPort *port = nullptr;
  ShellState *state = nullptr; // the application records, the status line, the shutdown flag
  UiPort *ui = nullptr;        // the main window's status line and log panel
  std::function<bool(const RipSettings &)> save; // settings.json
  WizardPrintSeams prints = default_wizard_print_seams();
  // The analysis dialogs; the real ones unless a test replaces them.
  std::function<bool(DialogPort &, const DialogOwner &, RipSettings &)> draft_dialog;
  std::function<bool(DialogPort &, const DialogOwner &, RipSettings &)> settings_dialog;

  void set_status(const std::string &text) const;
  void post_log(const std::string &text) const;
};

// The actions of one wizard run on its session.
class WizardActions {
public:
  WizardActions(const WizardHost &host, LinearizationWizardSession &session)
      : host_(host), session_(session) {}

  // Files chosen over `owner` replace the list of a print stage; false when none were chosen.
  bool select_files(const DialogOwner &owner);
  // The print of the present stage; an error text when nothing was printed.
  std::optional<std::string> print();
  // The draft or the final analysis dialog; true when it was saved.
  bool analyze(const DialogOwner &owner, bool draft);

  enum class Commit { incomplete, declined, applied, applied_unsaved };
  // Confirms, applies the result to the application's settings and saves them.
  Commit commit(const DialogOwner &owner);
  // Status line, log line and box of a committed result.
  void report_commit(Commit commit, const DialogOwner &owner, bool log_applied) const;
  // Puts the snapshot back.
  void cancel();

private:
  const WizardHost &host_;
  LinearizationWizardSession &session_;
};

// The page window's run.
class LinearizationWizardPage {
public:
  explicit LinearizationWizardPage(const WizardHost &host);
  nlohmann::json model() const;
  bool click(PageDialogRun &run, const std::string &id);
  PageDialogHandlers handlers();
  const LinearizationWizardSession &session() const { return session_; }
  bool applied() const { return session_.applied; }

private:
  // Every push sends the whole session; a refused one hands the wizard to the step forms.
  bool push(PageDialogRun &run);

  const WizardHost &host_;
  LinearizationWizardSession session_;
  WizardActions actions_;
  std::string error_text_;
};

// The step forms, one per stage 0 to 3.
FormLayout wizard_step_layout(LinearizationWizardStage stage);

// True when the operator applied the result.
bool run_linearization_wizard_steps(const WizardHost &host);
// The page, else the step forms: Accepted when the operator applied the result.
PageDialogResult run_linearization_wizard(const WizardHost &host);

} // namespace pelmo
