/*
 * Connects the program's dialog port to the linearization family. The factory packs port, shell
 * state, UI port, saver and optional guard into one WizardHost. The family object sends each
 * request to the draft or settings dialog, or to the wizard, over that host.
 */
#include "gui/dialogs/linearization/linearization_dialogs.h"

#include "gui/dialogs/linearization/linearization_pages.h"

namespace pelmo {

PageDialogResult ProgramLinearizationDialogs::linearization(bool draft, RipSettings &copy) {
  DialogPort &port = *host_.port;
  return accepted_or_cancelled(
      draft ? show_draft_linearization_dialog(port, port.main_window(), copy)
            : show_linearization_settings_dialog(port, port.main_window(), copy));
}

PageDialogResult ProgramLinearizationDialogs::wizard() { return run_linearization_wizard(host_); }

std::unique_ptr<LinearizationDialogs>
make_linearization_dialogs(DialogPort &port, ShellState &state, UiPort &ui,
                           std::function<bool(const RipSettings &)> save,
                           std::function<std::string()> guard) {
  WizardHost host;
  host.port = &port;
  host.state = &state;
  host.ui = &ui;
  host.save = std::move(save);
  // An empty guard is not moved in, so host.prints.guard keeps the value WizardHost was built
  // with.
  if (guard) {
    host.prints.guard = std::move(guard);
  }
  return std::make_unique<ProgramLinearizationDialogs>(std::move(host));
}

} // namespace pelmo
