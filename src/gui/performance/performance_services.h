#pragma once

// Command 216 of the main window: the shell's services with the RIP Performance dialog shown
// through the program's dialog port.

#include "gui/performance/autotune.h"
#include "gui/shell/dialog_port.h"
#include "gui/shell/shell_services.h"
#include "gui/shell/shell_state.h"

namespace pelmo {

class PerformanceDialogServices final : public ShellServicesRelay {
public:
  PerformanceDialogServices(ShellServices &next, DialogPort &port, const ShellState &state,
                            AutotuneSeams seams = {})
      : ShellServicesRelay(next), port_(port), state_(state), seams_(std::move(seams)) {}

  // The dialog edits `working`, opened with the default job settings and the UI language.
  int show_performance_dialog(RipPerformanceSettings &working) override;

private:
  DialogPort &port_;
  const ShellState &state_;
  AutotuneSeams seams_;
};

} // namespace pelmo
