/*
 * Runs one page dialog from window creation to its end. run_page_dialog places and opens the
 * window, loads the page and hands it to a Runner. The Runner's loop reads events in slices of at
 * most kPollSlice: Ready pushes the model once and then shows the window, clicks become a cancel,
 * an accept or the dialog's own handler, and a page failure or an unopened page past the timeout
 * ends the run as fall back. The first end wins. Every fall back passes through end_fallen_back,
 * and run_page_or_fallback then runs the plain form unless the program is closing.
 */
#include "gui/dialogs/host/page_dialog_host.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "gui/shell/page_host.h"

namespace pelmo {
namespace {

using Clock = std::chrono::steady_clock;
// How long the loop waits for an event before it looks at the shutdown flag again.
constexpr std::chrono::milliseconds kPollSlice{100};

// A null `out` means the caller does not want the text.
void put_text(std::string *out, std::string text) {
  if (out != nullptr) {
    *out = std::move(text);
  }
}

// Implements PageDialogRun over one window for one run. It refers to the port, profile, handlers
// and window, which its caller keeps alive until the loop returns. The first fail or close fixes
// the result and the failure; later ends are ignored.
class Runner final : public PageDialogRun {
public:
  Runner(DialogPort &port, const PageDialogProfile &profile, PageDialogHandlers &handlers,
         PageWindow &window)
      : port_(port), profile_(profile), handlers_(handlers), window_(window) {}

  bool push(const nlohmann::json &model, std::string *error) override {
    std::string answer;
    std::string message;
    // The whole model goes as a single text argument. An empty answer or "ok" counts as taken; any
    // other answer is the page's refusal text.
    if (!window_.call_function("setModelJson",
                               {page_model_text(model, profile_.replace_invalid_utf8)}, answer)) {
      message = "SciterCall(setModelJson) failed";
    } else if (!answer.empty() && answer != "ok") {
      message = profile_.push_refused_prefix + answer;
    } else {
      put_text(error, "");
      return true;
    }
    // With a probe script, the failure text also carries what the page's bridge reports, which
    // tells a missing function apart from a refused model.
    if (!profile_.push_failure_probe.empty()) {
      message += "; bridge probe: " + probe(profile_.push_failure_probe);
    }
    put_text(error, std::move(message));
    return false;
  }

  bool read(const std::string &function, nlohmann::json &form, std::string *error) override {
    std::string answer;
    bool made = window_.call_function(function, {}, answer);
    // With retries on, a failed call or an empty answer is tried once more by evaluating
    // "function()". read_page_answer then turns the final answer into the form or into the
    // profile's error text.
    if (profile_.read_retries_by_eval && (!made || answer.empty())) {
      answer.clear();
      made = window_.evaluate_script(function + "()", &answer);
    }
    return read_page_answer(function, made, answer, form, error, profile_.read_call_failed,
                            profile_.read_empty);
  }

  bool call(const std::string &function, const std::vector<std::string> &arguments,
            std::string *answer) override {
    std::string text;
    const bool made = window_.call_function(function, arguments, text);
    // The answer is handed out even when the call fails, so the caller sees whatever text came
    // back.
    put_text(answer, std::move(text));
    return made;
  }

  bool evaluate(const std::string &script, std::string *result) override {
    return window_.evaluate_script(script, result);
  }

  void show_error(const std::string &text) override { show_status(text, profile_.error_arguments); }

  void fail(PageDialogStage stage, const std::string &details) override {
    // Only the first end is kept: a fail after a close, or a second fail, changes nothing.
    if (ended_) {
      return;
    }
    ended_ = true;
    result_ = PageDialogResult::FallBack;
    failure_.stage = stage;
    failure_.stage_name = page_dialog_stage_name(static_cast<std::int32_t>(stage));
    failure_.details = details;
  }

  void close(bool accepted) override {
    if (ended_) {
      return;
    }
    ended_ = true;
    result_ = accepted ? PageDialogResult::Accepted : PageDialogResult::Cancelled;
  }

  // Unlike loop, pump returns at its timeout with the run still open and does not check the
  // opening deadline. A shutdown ends the run as cancelled. Events, clicks included, are
  // dispatched as in the loop, so the handler that calls pump can be re-entered; set_busy refuses
  // closing in the meantime.
  void pump(std::chrono::milliseconds timeout) override {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!ended_) {
      if (port_.shutting_down()) {
        close(false);
        return;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Checked after the shutdown test, so a zero timeout dispatches nothing.
      if (left.count() <= 0) {
        return;
      }
      // Each wait is capped at kPollSlice, so a shutdown is noticed within about 100 ms.
      if (const std::optional<PageEvent> event = window_.next_event(std::min(left, kPollSlice))) {
        dispatch(*event);
      }
    }
  }

  void set_busy(bool busy) override { busy_ = busy; }
  bool busy() const override { return busy_; }
  DialogOwner owner() const override { return window_.as_owner(); }
  DialogPort &port() override { return port_; }

  // Evaluates `script` for a probe: its answer, or "eval-failed".
  std::string probe(const std::string &script) {
    std::string answer;
    // An empty answer counts as a failed evaluation, so a script that returns nothing gives
    // "eval-failed".
    if (!window_.evaluate_script(script, &answer) || answer.empty()) {
      return "eval-failed";
    }
    return answer;
  }

  // The modal loop: until the run ends, the program shuts down or the page has not opened
  // within the profile's timeout of `opened_at`.
  void loop(Clock::time_point opened_at) {
    // opened_at is taken before the window is created, so creation and loading use up part of
    // show_timeout.
    const Clock::time_point deadline = opened_at + profile_.show_timeout;
    while (!ended_) {
      if (port_.shutting_down()) {
        close(false);
        break;
      }
      std::chrono::milliseconds wait = kPollSlice;
      // The deadline applies only until the page counts as open; after that the loop waits on
      // events for as long as the run lasts.
      if (!open()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          // ready_ tells a page that loaded but was never seen on screen apart from one that never
          // reported ready.
          fail(PageDialogStage::PageLoadFailed,
               ready_ ? "the page drew nothing" : "page did not become ready in time");
          break;
        }
        wait = std::min(wait, left);
      }
      if (const std::optional<PageEvent> event = window_.next_event(wait)) {
        dispatch(*event);
      }
    }
  }

  PageDialogResult result() const { return result_; }
  const PageDialogFailure &failure() const { return failure_; }

private:
  // The operator sees the page drawn with its model; a page never to be shown: it is ready.
  bool open() {
    // open_ latches: once the page has been seen, later checks keep it open. A hidden page counts
    // as open as soon as it is ready, because it is never shown.
    open_ = open_ || (profile_.hidden ? ready_ : window_.on_screen());
    return open_;
  }

  void dispatch(const PageEvent &event) {
    switch (event.kind) {
    case PageEvent::Kind::Ready:
      on_ready();
      return;
    case PageEvent::Kind::Closed:
      // Closing the window is a cancel request, so it too is refused while busy.
      request_cancel();
      return;
    case PageEvent::Kind::Failed:
      fail(PageDialogStage::PageLoadFailed,
           event.detail.empty() ? "the page stopped working" : event.detail);
      return;
    case PageEvent::Kind::Click:
      on_click(event);
      return;
    }
  }

  void on_ready() {
    ready_ = true;
    // A later Ready only marks the page ready again; the probe, push, show and pushed handler run
    // once.
    if (pushed_) {
      return; // the model is pushed once; the dialog pushes again itself
    }
    pushed_ = true;
    // The page loads asynchronously, so its functions are probed once it reports ready.
    if (!profile_.bridge_probe_script.empty()) {
      const std::string answer = probe(profile_.bridge_probe_script);
      if (answer != profile_.bridge_probe_expected) {
        fail(PageDialogStage::BridgeApiUnavailable, profile_.bridge_probe_failure + answer);
        return;
      }
    }
    // Without a model handler the page gets an empty JSON object.
    const nlohmann::json model = handlers_.model ? handlers_.model() : nlohmann::json::object();
    std::string error;
    if (!push(model, &error)) {
      fail(PageDialogStage::PushModelFailed,
           error.empty() ? "SciterCall(setModelJson) failed after page load." : error);
      return;
    }
    // Shown only now, so that its first frame holds the model, not the page's stand-in values.
    if (!profile_.hidden) {
      window_.show();
    }
    // The pushed handler runs after the window is shown. It is skipped when the probe or the push
    // failed.
    if (handlers_.pushed) {
      handlers_.pushed(*this);
    }
  }

  // Escape, the window's close and the cancel ids: refused while busy.
  void request_cancel() {
    if (busy_) {
      refuse();
      return;
    }
    close(false);
  }

  void refuse() {
    // With no close-refused text, the refusal is silent.
    if (!profile_.close_refused_text.empty()) {
      show_status(profile_.close_refused_text, profile_.close_refused_arguments);
    }
  }

  void show_status(const std::string &text, const std::vector<std::string> &more) {
    // The text comes first, then the profile's extra arguments. For example, a setStatus page with
    // error_arguments {"true"} gets setStatus(text, "true").
    std::vector<std::string> arguments{text};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::string ignored;
    // The call's answer and success are ignored: a status that cannot be shown leaves the run
    // unchanged.
    window_.call_function(profile_.error_function, arguments, ignored);
  }

  void on_click(const PageEvent &event) {
    // The id walk is tried over the click target's chain first, then over the event source's. A
    // click on nothing with an id is ignored.
    std::string id = find_element_id(event.id_chain, profile_.id_walk);
    if (id.empty()) {
      id = find_element_id(event.source_chain, profile_.id_walk);
    }
    if (id.empty()) {
      return;
    }
    // Cancel ids are checked before the accept id, so an id in both lists cancels.
    if (std::find(profile_.cancel_ids.begin(), profile_.cancel_ids.end(), id) !=
        profile_.cancel_ids.end()) {
      request_cancel();
      return;
    }
    if (!profile_.accept_id.empty() && id == profile_.accept_id) {
      accept();
      return;
    }
    // The click handler's bool answer is not used here.
    if (handlers_.click) {
      handlers_.click(*this, id);
    }
  }

  void accept() {
    // Accept while busy is refused like a close.
    if (busy_) {
      refuse();
      return;
    }
    // Without an accept handler the form is not read, and the run ends accepted.
    if (!handlers_.accept) {
      close(true);
      return;
    }
    nlohmann::json form;
    if (!read_form_or_show_error(*this, profile_.read_function, form, profile_.read_failed_text)) {
      return;
    }
    // An empty error text keeps the window open without showing anything.
    if (const std::optional<std::string> message = handlers_.accept(*this, form)) {
      if (!message->empty()) {
        show_error(*message);
      }
      return;
    }
    close(true);
  }

  DialogPort &port_;
  const PageDialogProfile &profile_;
  PageDialogHandlers &handlers_;
  PageWindow &window_;
  bool ended_ = false;
  bool ready_ = false;
  bool open_ = false;
  bool pushed_ = false;
  bool busy_ = false;
  PageDialogResult result_ = PageDialogResult::Cancelled;
  PageDialogFailure failure_;
};

PageDialogResult end_fallen_back(const PageDialogProfile &profile, PageDialogFailure found,
                                 PageDialogFailure *failure) {
  // Writes the fall-back line when the profile asks for it, then moves the failure into the
  // caller's slot when one is given.
  if (profile.fallback_line) {
    Logger::instance().log(*profile.fallback_line, "[", profile.tag,
                           "] Sciter fallback stage=", found.stage_name,
                           " details=", found.details);
  }
  if (failure != nullptr) {
    *failure = std::move(found);
  }
  return PageDialogResult::FallBack;
}

PageDialogFailure failure_at(PageDialogStage stage, std::string details) {
  PageDialogFailure failure;
  failure.stage = stage;
  failure.stage_name = page_dialog_stage_name(static_cast<std::int32_t>(stage));
  failure.details = std::move(details);
  return failure;
}

// Loads the page through the port's archive when it has one (its checks and texts), else by
// address alone.
bool load_page(DialogPort &port, PageWindow &window, const std::string &page, std::string &error) {
  // A port with a page host loads the page through it. Otherwise the page is loaded by
  // kAppUriPrefix + page; an empty page name fails without any load.
  if (PageHost *host = port.page_host()) {
    return load_embedded_page(*host, window, page, &error);
  }
  const std::string uri = std::string(kAppUriPrefix) + page;
  if (page.empty() || !window.load_uri(uri, &error)) {
    // An error text from the window takes precedence over the built one.
    if (error.empty()) {
      error = "SciterLoadFile returned false for embedded asset " + page + "; base_url=" + uri;
    }
    return false;
  }
  return true;
}

} // namespace

bool read_form_or_show_error(PageDialogRun &run, const std::string &function, nlohmann::json &form,
                             const std::string &failed_text) {
  std::string error;
  if (run.read(function, form, &error)) {
    return true;
  }
  run.show_error(error.empty() ? failed_text : error);
  return false;
}

PageDialogResult run_page_dialog(DialogPort &port, const DialogOwner &owner,
                                 const PageDialogProfile &profile, PageDialogHandlers handlers,
                                 PageDialogFailure *failure) {
  // The slot is reset first, so any result other than FallBack leaves it default-constructed.
  if (failure != nullptr) {
    *failure = {};
  }
  // Taken before the window is made, so the show timeout covers creation and loading too.
  const Clock::time_point opened_at = Clock::now();
  const DialogScreen screen = port.screen(owner);
  PageWindowRequest request;
  request.caption = profile.caption;
  // The design size is scaled for the owner's screen DPI and fitted to its work area, but not
  // below the minimum size.
  request.frame =
      place_page_dialog(profile.width, profile.height, profile.min_width, profile.min_height,
                        screen.dpi, screen.work_area, profile.min_scales_with_dpi);
  request.hidden = profile.hidden;
  std::string error;
  std::unique_ptr<PageWindow> window = port.open_page(request, owner, &error);
  if (window == nullptr) {
    // An empty error text from open_page shows as "0" in the details.
    return end_fallen_back(profile,
                           failure_at(PageDialogStage::CreatePageWindowFailed,
                                      "SciterCreateWindow(top-level) failed: " +
                                          (error.empty() ? std::string("0") : error)),
                           failure);
  }
  if (!window->usable()) {
    // Each early end closes the window it opened before returning.
    window->close();
    return end_fallen_back(profile,
                           failure_at(PageDialogStage::CreatePageWindowFailed,
                                      "Top-level Sciter window handle is null."),
                           failure);
  }
  error.clear();
  if (!load_page(port, *window, profile.page, error)) {
    window->close();
    return end_fallen_back(
        profile,
        failure_at(PageDialogStage::PageLoadFailed,
                   error.empty() ? "SciterLoadHtml returned false for embedded asset." : error),
        failure);
  }
  // The runner lives on this stack frame and refers to handlers and window only while the loop
  // runs.
  Runner runner(port, profile, handlers, *window);
  runner.loop(opened_at);
  window->close();
  // The window is already closed here; end_fallen_back gets a copy of the runner's failure and
  // writes the line.
  if (runner.result() == PageDialogResult::FallBack) {
    return end_fallen_back(profile, runner.failure(), failure);
  }
  return runner.result();
}

PageDialogResult run_page_or_fallback(DialogPort &port, const DialogOwner &owner,
                                      const PageDialogProfile &profile, PageDialogHandlers handlers,
                                      const PageFallback &fallback) {
  PageDialogFailure failure;
  const PageDialogResult page =
      run_page_dialog(port, owner, profile, std::move(handlers), &failure);
  if (page != PageDialogResult::FallBack) {
    return page;
  }
  // A close asked for while the page ran ends the dialog: no form opens behind it.
  if (port.shutting_down() || !fallback) {
    return PageDialogResult::FallBack;
  }
  // A form that was not accepted counts as cancelled, whatever the reason.
  return fallback(failure) ? PageDialogResult::Accepted : PageDialogResult::Cancelled;
}

} // namespace pelmo
