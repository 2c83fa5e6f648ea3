#pragma once

// The linearization family as the desktop program installs it: the settings and draft dialogs
// (commands 202 and 205) and the wizard (214) over the program's dialog port.

#include <functional>
#include <memory>
#include <string>

#include "gui/dialogs/linearization/wizard_window.h"
#include "gui/shell/program_dialogs.h"

namespace pelmo {

class ProgramLinearizationDialogs final : public LinearizationDialogs {
public:
  // `host.port`, `host.state` and `host.ui` must outlive the family.
  explicit ProgramLinearizationDialogs(WizardHost host) : host_(std::move(host)) {}

  PageDialogResult linearization(bool draft, RipSettings &copy) override;
  PageDialogResult wizard() override;

private:
  WizardHost host_;
};

// The family over the program's port, state and main window; `save` writes settings.json and
// `guard` gives the pre-RIP guard's refusal line (empty: printing may start).
std::unique_ptr<LinearizationDialogs>
make_linearization_dialogs(DialogPort &port, ShellState &state, UiPort &ui,
                           std::function<bool(const RipSettings &)> save,
                           std::function<std::string()> guard);

} // namespace pelmo
