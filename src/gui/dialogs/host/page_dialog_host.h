#pragma once

// One runner for every page dialog: a profile row says what differs between dialogs (page,
// sizes, id walk, read and error functions, texts, probe, fall-back notice); the dialog's
// handlers give its model and its buttons. The runner owns the window, places it for the DPI,
// loads the page, pushes the model when the page is ready and only then shows the window,
// dispatches clicks, refuses closing while busy, and ends accepted, cancelled or fall back with
// the stage that failed. One timeout bounds the whole opening, loading and drawing included.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/logger.h"
#include "gui/shell/dialog_port.h"
#include "gui/shell/page_dialog.h"

namespace pelmo {

// How long every page dialog has from its opening until it is seen drawn (see show_timeout).
inline constexpr std::chrono::milliseconds kPageShowTimeout{60000};

struct PageDialogProfile {
  std::string tag;     // "JobSettingsDialog": the fall-back line says "[JobSettingsDialog] ..."
  std::string page;    // "job_settings_default.html"
  std::string caption; // the window title
  int width = 0, height = 0;         // design size at 96 DPI
  int min_width = 0, min_height = 0; // never shrunk below this to fit the work area
  bool min_scales_with_dpi = false;  // the floor is scaled by the DPI like the design size
  std::size_t id_walk = 8;           // elements looked at for a click's id: 8, 10 or 12

  std::vector<std::string> cancel_ids{"window_close_btn", "cancel_btn"};
  std::string accept_id = "ok_btn"; // empty: the page has no accept path

  std::string read_function = "getModelJson"; // the accept path's read
  std::string error_function = "setStatus";   // showError, setErrorText or setStatus
  // Shown through `error_function` when the read gives no text of its own.
  std::string read_failed_text = "error:failed to read form values";
  // A read that cannot be made gives "error:" + function + `read_call_failed`; an empty answer
  // "error:" + function + `read_empty`. With `read_retries_by_eval` either is first retried by
  // evaluating "function()".
  std::string read_call_failed = "() call failed";
  std::string read_empty = "() returned empty";
  bool read_retries_by_eval = false;

  // A refused push: `push_refused_prefix` + the page's answer, or "SciterCall(setModelJson)
  // failed"; with a `push_failure_probe` script, followed by "; bridge probe: " and its answer.
  std::string push_refused_prefix = "setModelJson returned error status: ";
  std::string push_failure_probe;
  // Invalid UTF-8 in the model goes to the page as U+FFFD instead of \xNN.
  bool replace_invalid_utf8 = false;

  // A script evaluated after the load; any answer other than `bridge_probe_expected` falls
  // back with stage BridgeApiUnavailable and `bridge_probe_failure` + the answer
  // ("eval-failed" when it cannot be evaluated). Empty script: no probe.
  std::string bridge_probe_script;
  std::string bridge_probe_expected;
  std::string bridge_probe_failure = "Bridge functions missing or invalid: ";

  // The host writes "[tag] Sciter fallback stage=<name> details=<details>" at this level when
  // a run falls back; none: the dialog writes its own notice.
  std::optional<LogLevel> fallback_line = LogLevel::Debug;

  // From the opening until the operator sees the page drawn with its model (a hidden page: until
  // it reports ready); a page that takes longer falls back (stage PageLoadFailed). Long enough
  // for a busy machine with few cores, where the page engine gets a small share.
  std::chrono::milliseconds show_timeout{kPageShowTimeout};
  bool hidden = false; // never shown (self-test probes): PageWindow::show is not called

  // Shown through `error_function` when a close is refused while the run is busy.
  std::string close_refused_text;
  // Passed after the text to `error_function`, for errors and for the close-refused text (a
  // page's setStatus(text, isError) takes "true" and "false"). Empty: the text alone.
  std::vector<std::string> error_arguments;
  std::vector<std::string> close_refused_arguments;
};

class PageDialogRun {
public:
  virtual ~PageDialogRun() = default;
  // setModelJson with the model (never throws: bad UTF-8 is escaped); false with the push
  // error text ("setModelJson returned error status: ..." or "SciterCall(setModelJson) failed").
  virtual bool push(const nlohmann::json &model, std::string *error = nullptr) = 0;
  // Calls a read function with no arguments and parses a JSON object; false with an error text
  // (empty when the answer was JSON but not an object).
  virtual bool read(const std::string &function, nlohmann::json &form, std::string *error) = 0;
  // Any other page function; false when the call could not be made.
  virtual bool call(const std::string &function, const std::vector<std::string> &arguments,
                    std::string *answer = nullptr) = 0;
  virtual bool evaluate(const std::string &script, std::string *result) = 0;
  // Shows `text` through the profile's error function.
  virtual void show_error(const std::string &text) = 0;
  // Ends the run with result fall back at `stage` (a refused push after the page was shown).
  virtual void fail(PageDialogStage stage, const std::string &details) = 0;
  // Ends the run; the first call wins.
  virtual void close(bool accepted) = 0;
  // Lets the window work for up to `timeout` while a long action runs on the UI thread.
  virtual void pump(std::chrono::milliseconds timeout) = 0;
  // While busy, accept, Escape, the cancel ids and the window's close are refused with the
  // profile's close-refused text.
  virtual void set_busy(bool busy) = 0;
  virtual bool busy() const = 0;
  // The running page as the owner of nested dialogs and choosers.
  virtual DialogOwner owner() const = 0;
  virtual DialogPort &port() = 0;
};

struct PageDialogHandlers {
  // The model pushed once, when the page first reports ready.
  std::function<nlohmann::json()> model;
  // The accept id was clicked and `form` read back: an error text keeps the window open and is
  // shown; none ends the run accepted. Empty: accepted without a read.
  std::function<std::optional<std::string>(PageDialogRun &, const nlohmann::json &form)> accept;
  // Any other id: true when handled.
  std::function<bool(PageDialogRun &, const std::string &id)> click;
  // Once, after the model was pushed.
  std::function<void(PageDialogRun &)> pushed;
};

// Reads the page's form through `function`; on failure shows the read's own text, or
// `failed_text` when it has none, and gives false.
bool read_form_or_show_error(PageDialogRun &run, const std::string &function, nlohmann::json &form,
                             const std::string &failed_text);

// The handlers of a page object that gives its model() and takes its clicks (click(run, id));
// the object must outlive the run.
template <typename Page> PageDialogHandlers model_and_click_handlers(Page &page) {
  PageDialogHandlers h;
  h.model = [&page] { return page.model(); };
  h.click = [&page](PageDialogRun &run, const std::string &id) { return page.click(run, id); };
  return h;
}

// Runs the dialog over `owner`. On fall back `failure` (when given) holds the stage and details
// and the fall-back line was written when the profile asks for it.
PageDialogResult run_page_dialog(DialogPort &port, const DialogOwner &owner,
                                 const PageDialogProfile &profile, PageDialogHandlers handlers,
                                 PageDialogFailure *failure = nullptr);

// The dialog's plain form, run when its page falls back; true when the form was accepted.
using PageFallback = std::function<bool(const PageDialogFailure &failure)>;

// Every page dialog with a plain form behind it: the page run, and on fall back the form,
// unless the program is closing. Accepted or Cancelled, from the page or from the form (a form
// not accepted counts as cancelled); FallBack only when the page fell back and no form ran.
PageDialogResult run_page_or_fallback(DialogPort &port, const DialogOwner &owner,
                                      const PageDialogProfile &profile, PageDialogHandlers handlers,
                                      const PageFallback &fallback);

} // namespace pelmo
