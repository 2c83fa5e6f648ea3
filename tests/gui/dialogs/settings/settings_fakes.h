/*
 * Doubles let dialog logic run without windows. TableRun answers page calls from its map and owns
 * a RecordingPort. FakeFormView builds control state from a FormLayout and points back to a
 * RecordingPort given by the caller, which must outlive it. Each double records what it was asked
 * and keeps only the first close or end; the operator helpers on FakeFormView change a control and
 * then send the handler the matching event.
 */
#pragma once

// Small doubles for the settings dialogs' logic: a page run answering page functions from a
// table, a port that records boxes and answers the chooser, and a form view holding control
// state by id.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/shell/job_settings_request.h"
#include "settings/job_settings_override.h"

namespace pelmo::test {

// Job settings at their defaults, in inches, not an override.
inline JobSettingsDialogRequest defaults_request() {
  JobSettingsDialogRequest request;
  request.base = apply_job_settings_override(JobSettings{}, std::nullopt);
  request.display_units = "in";
  return request;
}

// Opening a page always fails with nullptr and no error text; message boxes are recorded and
// answered Ok; the save and folder choosers always cancel.
struct RecordingPort final : DialogPort {
  struct Box {
    DialogOwner owner;
    std::string text, caption;
    MessageKind kind;
  };
  std::vector<Box> boxes;
  std::optional<std::string> chosen_file; // none: the chooser is cancelled
  // Each folder the open chooser started in, recorded even when the chooser is cancelled.
  std::vector<std::string> chooser_starts;
  // Runs any form shown on the port; without it, run_form returns -1 at once.
  std::function<int(const FormLayout &, FormHandler &, const DialogOwner &)> form_runner;

  DialogOwner main_window() const override { return DialogOwner(1); }
  DialogScreen screen(const DialogOwner &) const override { return {}; }
  bool shutting_down() const override { return false; }
  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &, const DialogOwner &,
                                        std::string *) override {
    return nullptr;
  }
  int run_form(const FormLayout &layout, FormHandler &handler, const DialogOwner &owner) override {
    return form_runner ? form_runner(layout, handler, owner) : -1;
  }
  MessageAnswer message_box(const DialogOwner &owner, const std::string &text,
                            const std::string &caption, MessageKind kind, MessageButtons,
                            MessageAnswer) override {
    boxes.push_back({owner, text, caption, kind});
    return MessageAnswer::Ok;
  }
  bool choose_open_file(const DialogOwner &, const std::string &, const std::vector<FileFilter> &,
                        const std::string &folder, std::string &path) override {
    chooser_starts.push_back(folder);
    // No chosen_file: the chooser reports cancel and leaves path untouched.
    if (!chosen_file) {
      return false;
    }
    path = *chosen_file;
    return true;
  }
  bool choose_save_file(const DialogOwner &, const std::string &, const std::vector<FileFilter> &,
                        const std::string &, const std::string &, std::string &) override {
    return false;
  }
  bool choose_folder(const DialogOwner &, const std::string &, const std::string &,
                     std::string &) override {
    return false;
  }
  void set_clipboard_text(const std::string &) override {}
  bool open_folder(const std::string &, std::string *) override { return false; }
};

struct TableRun final : PageDialogRun {
  struct Call {
    std::string function;
    std::vector<std::string> arguments;
  };
  // Answers by function: (call made, answer); unlisted functions answer "ok".
  std::map<std::string, std::pair<bool, std::string>> answers;
  // Both a missing value and one whose first member is false make evaluate fail without touching
  // result.
  std::optional<std::pair<bool, std::string>> evaluated; // none: evaluation fails
  std::vector<Call> calls;
  std::vector<std::string> errors;
  std::vector<std::string> scripts;
  // The accepted flag of the first close; empty until a close arrives.
  std::optional<bool> closed;
  // Owned by the run, so port() hands out this recording port.
  RecordingPort port_;

  // Pushing always succeeds and reading always fails.
  bool push(const nlohmann::json &, std::string *) override { return true; }
  bool read(const std::string &, nlohmann::json &, std::string *) override { return false; }
  bool call(const std::string &function, const std::vector<std::string> &arguments,
            std::string *answer) override {
    calls.push_back({function, arguments});
    const auto it = answers.find(function);
    // A function missing from answers gets (true, "ok").
    const std::pair<bool, std::string> reply =
        it == answers.end() ? std::pair<bool, std::string>{true, "ok"} : it->second;
    // The answer pointer may be null; the call's success is still returned.
    if (answer != nullptr) {
      *answer = reply.second;
    }
    return reply.first;
  }
  bool evaluate(const std::string &script, std::string *result) override {
    scripts.push_back(script);
    if (!evaluated || !evaluated->first) {
      return false;
    }
    *result = evaluated->second;
    return true;
  }
  void show_error(const std::string &text) override { errors.push_back(text); }
  void fail(PageDialogStage, const std::string &) override {}
  // Later closes are ignored, so a cancel followed by OK stays cancelled.
  void close(bool accepted) override {
    if (!closed) {
      closed = accepted;
    }
  }
  void pump(std::chrono::milliseconds) override {}
  void set_busy(bool) override {}
  bool busy() const override { return false; }
  DialogOwner owner() const override { return DialogOwner(77); }
  DialogPort &port() override { return port_; }

  // Copies of the matching calls, in the order made.
  std::vector<Call> calls_of(const std::string &function) const {
    std::vector<Call> out;
    for (const Call &c : calls) {
      if (c.function == function) {
        out.push_back(c);
      }
    }
    return out;
  }
};

struct FakeFormView final : FormView {
  struct State {
    std::string text;
    bool checked = false;
    std::vector<std::string> items;
    int selection = -1;
    bool enabled = true;
    bool visible = true;
  };
  // Keyed by control id; filled from the layout, so only ids in the layout exist.
  std::map<int, State> controls;
  std::string caption;
  std::optional<int> ended;
  RecordingPort *port_ = nullptr;

  // Copies text, items, enabled and visible for each control; checked starts false and selection
  // -1 whatever the layout says, and a repeated id overwrites the earlier one.
  explicit FakeFormView(const FormLayout &layout, RecordingPort &port) : port_(&port) {
    caption = layout.caption;
    for (const FormControl &c : layout.controls) {
      State &s = controls[c.id];
      s.text = c.text;
      s.items = c.items;
      s.enabled = c.enabled;
      s.visible = c.visible;
    }
  }
  // map::at, so an id not in the layout throws std::out_of_range instead of adding a control.
  State &at(int id) { return controls.at(id); }
  const State &at(int id) const { return controls.at(id); }
  std::string text(int id) const override { return at(id).text; }
  void set_text(int id, const std::string &text) override { at(id).text = text; }
  bool checked(int id) const override { return at(id).checked; }
  void set_checked(int id, bool on) override { at(id).checked = on; }
  void set_items(int id, const std::vector<std::string> &items) override {
    at(id).items = items;
    // New items clear the selection, as a new list has none.
    at(id).selection = -1;
  }
  int selection(int id) const override { return at(id).selection; }
  void set_selection(int id, int index) override { at(id).selection = index; }
  bool enabled(int id) const override { return at(id).enabled; }
  void set_enabled(int id, bool on) override { at(id).enabled = on; }
  bool visible(int id) const override { return at(id).visible; }
  void set_visible(int id, bool on) override { at(id).visible = on; }
  void set_caption(const std::string &text) override { caption = text; }
  void focus(int) override {}
  void redraw(int) override {}
  void start_timer(int, std::chrono::milliseconds) override {}
  void stop_timer(int) override {}
  // Only the first code is kept.
  void end(int code) override {
    if (!ended) {
      ended = code;
    }
  }
  DialogOwner owner() const override { return DialogOwner(99); }
  DialogPort &port() override { return *port_; }

  // The operator's acts.
  void click(FormHandler &handler, int id) { handler.on_event(*this, {FormEvent::Kind::Command, id}); }
  void toggle(FormHandler &handler, int id) {
    // The flip comes before the event, so the handler reads the new state.
    at(id).checked = !at(id).checked;
    click(handler, id);
  }
  void select(FormHandler &handler, int id, int index) {
    // Selection is set before the Selection event so the handler sees the chosen index.
    at(id).selection = index;
    handler.on_event(*this, {FormEvent::Kind::Selection, id});
  }
  void type(FormHandler &handler, int id, const std::string &text) {
    // The text is set before TextEdited, so the handler reads what was typed.
    at(id).text = text;
    handler.on_event(*this, {FormEvent::Kind::TextEdited, id});
  }
};

} // namespace pelmo::test
