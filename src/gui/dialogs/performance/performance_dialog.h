#pragma once

// The RIP Performance dialog on the page dialog runner: performance_settings.html over the
// owner, OK hands back the working copy, the autotune runs inside the dialog while every way of
// closing it is refused.

#include <utility>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/dialogs/performance/autotune.h"
#include "gui/dialogs/performance/performance_model.h"
#include "gui/shell/program_dialogs.h"
#include "gui/shell/shell_state.h"

namespace pelmo {

PageDialogProfile performance_dialog_profile(UiLanguage language);

// Accepted (`output` holds the settings), Cancelled, or FallBack when the page could not be
// shown or took no model.
PageDialogResult show_rip_performance_dialog(DialogPort &port, const DialogOwner &owner,
                                             const RipPerformanceDialogInput &input,
                                             RipPerformanceSettings &output,
                                             const AutotuneSeams &seams = {});

// Command 216: the dialog over the main window, opened on `working` with the default job
// settings and the UI language; `working` changes only when accepted.
PageDialogResult open_performance_dialog(DialogPort &port, const ShellState &state,
                                         RipPerformanceSettings &working,
                                         const AutotuneSeams &seams = {});

// The program's performance family: command 216 opens the page dialog through `port`.
class PagePerformanceDialogs final : public PerformanceDialogs {
public:
  PagePerformanceDialogs(DialogPort &port, const ShellState &state, AutotuneSeams seams = {})
      : port_(port), state_(state), seams_(std::move(seams)) {}
  PageDialogResult performance(RipPerformanceSettings &working) override {
    return open_performance_dialog(port_, state_, working, seams_);
  }

private:
  DialogPort &port_;
  const ShellState &state_;
  AutotuneSeams seams_;
};

} // namespace pelmo
