/*
 * Wires the RIP Performance page dialog to its state and to the autotune.
 * show_rip_performance_dialog starts the state from the input and gives run_page_dialog three
 * handlers. The model handler rebuilds the page JSON from the state, accept reads the form and
 * copies the working settings to the caller, and click handles the autotune and browse buttons.
 * PageAutotuneDialog adapts the running page to the AutotuneDialog interface by turning each
 * request into a named page call. The state lives on this function's stack and the handlers
 * capture it by reference, so they are valid only while run_page_dialog runs.
 */
#include "gui/dialogs/performance/performance_dialog.h"

#include <nlohmann/json.hpp>

#include "gui/dialogs/performance/autotune_dialog.h"

namespace pelmo {

namespace {

// The autotune's view of the running page.
class PageAutotuneDialog final : public AutotuneDialog {
public:
  // Both members are references; one instance is built per click and lives only for that
  // run_autotune call.
  PageAutotuneDialog(PageDialogRun &run, RipPerformanceDialogState &state)
      : run_(run), state_(state) {}

  RipPerformanceDialogState &state() override { return state_; }
  // When the read fails without a message, one is supplied, so a false return always comes with an
  // error.
  bool read_page_form(nlohmann::json &form, std::string &error) override {
    if (run_.read("getModelJson", form, &error)) {
      return true;
    }
    if (error.empty()) {
      error = "error:getModelJson() returned empty";
    }
    return false;
  }
  // Page calls take string arguments, so the flag travels as the text "true" or "false".
  void page_set_status(const std::string &text, bool error) override {
    run_.call("setStatus", {text, error ? "true" : "false"});
  }
  void page_append_log(const std::string &line) override { run_.call("appendLog", {line}); }
  void page_clear_log() override { run_.call("clearLog", {}); }
  // The whole model is rebuilt from the state, so status and log changes made there reach the
  // page.
  void push_model() override { run_.push(build_performance_page_model(state_)); }
  void pump() override { run_.pump(std::chrono::milliseconds(10)); }
  void set_busy(bool busy) override { run_.set_busy(busy); }
  bool close_requested() const override { return run_.port().shutting_down(); }

private:
  PageDialogRun &run_;
  RipPerformanceDialogState &state_;
};

} // namespace

PageDialogResult show_rip_performance_dialog(DialogPort &port, const DialogOwner &owner,
                                             const RipPerformanceDialogInput &input,
                                             RipPerformanceSettings &output,
                                             const AutotuneSeams &seams) {
  RipPerformanceDialogState state;
  start_performance_dialog(state, input);
  const UiLanguage language = input.language;

  PageDialogHandlers handlers;
  handlers.model = [&state] { return build_performance_page_model(state); };
  // Returns nullopt for every form; read_performance_form falls back field by field instead of
  // rejecting input.
  handlers.accept = [&state, &output](PageDialogRun &,
                                      const nlohmann::json &form) -> std::optional<std::string> {
    read_performance_form(state, form);
    output = state.working;
    return std::nullopt;
  };
  // true marks the click as handled; any other id returns false.
  handlers.click = [&state, &seams, language](PageDialogRun &run, const std::string &id) {
    if (id == "run_autotune_btn") {
      PageAutotuneDialog dialog(run, state);
      run_autotune(dialog, seams);
      return true;
    }
    if (id == "browse_btn") {
      std::string chosen;
      // Both the state and the page field are updated so they agree; a cancelled chooser changes
      // neither.
      if (run.port().choose_folder(run.owner(), benchmark_folder_chooser_title(language), "",
                                   chosen)) {
        state.folder_path = chosen;
        run.call("setFieldValue", {"folder_path", chosen});
      }
      return true;
    }
    return false;
  };
  return run_page_dialog(port, owner, performance_dialog_profile(language), std::move(handlers));
}

PageDialogResult open_performance_dialog(DialogPort &port, const ShellState &state,
                                         RipPerformanceSettings &working,
                                         const AutotuneSeams &seams) {
  // `working` is both the starting point and the output, so it is written only when accept runs.
  RipPerformanceDialogInput input;
  input.performance = working;
  input.job = state.job_settings;
  input.language = current_ui_language(state);
  return show_rip_performance_dialog(port, port.main_window(), input, working, seams);
}

} // namespace pelmo
