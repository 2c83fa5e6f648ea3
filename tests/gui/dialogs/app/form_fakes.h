/*
 * Supplies ScriptPort, a DialogPort whose run_form builds a ScriptForm in memory, lets the handler
 * initialise it, plays the next queued script on it and returns the code the form ended with.
 * ScriptForm keeps each control's state in a map filled from the layout and turns script actions
 * into FormEvents for the handler; after end is called, further events are dropped. The port
 * answers boxes and choosers from queues, records everything shown, and refuses every page, so
 * only form dialogs can run on it.
 */
#pragma once

// A dialog port whose forms run scripts instead of windows, recording boxes, choosers, the
// clipboard and the folders opened.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/dialog_port.h"

namespace pelmo::test {

// Declared ahead because ScriptForm holds a ScriptPort reference and its port() is defined after
// ScriptPort is complete.
class ScriptPort;

class ScriptForm final : public FormView {
public:
  struct Control {
    std::string text;
    bool checked = false;
    std::vector<std::string> items;
    int selection = -1;
    bool enabled = true;
    bool visible = true;
  };

  // Controls with a negative id get no entry, so any accessor on them throws from at(); checked
  // and selection are not copied from the layout and start false and -1.
  ScriptForm(const FormLayout &layout, FormHandler &handler, ScriptPort &port, DialogOwner owner)
      : layout_(layout), handler_(handler), port_(port), owner_(owner) {
    for (const FormControl &control : layout.controls) {
      if (control.id >= 0) {
        Control &c = controls[control.id];
        c.text = control.text;
        c.items = control.items;
        c.enabled = control.enabled;
        c.visible = control.visible;
      }
    }
  }

  std::map<int, Control> controls;
  std::set<int> timers;
  std::optional<int> ended;

  const FormLayout &layout() const { return layout_; }
  void click(int id) { send({FormEvent::Kind::Command, id}); }
  // The check is flipped before the command is sent, so the handler reads the new state.
  void toggle(int id) {
    controls.at(id).checked = !controls.at(id).checked;
    click(id);
  }
  // The text is stored before the event, so the handler reads what was typed.
  void type(int id, const std::string &text) {
    controls.at(id).text = text;
    send({FormEvent::Kind::TextEdited, id});
  }
  void select(int id, int index) {
    controls.at(id).selection = index;
    send({FormEvent::Kind::Selection, id});
  }
  void cancel() { send({FormEvent::Kind::Cancel, -1}); }
  void tick(int timer) {
    FormEvent event{FormEvent::Kind::Timer, -1};
    event.timer = timer;
    send(event);
  }
  // Once the form has ended, script steps after the close reach no handler.
  void send(const FormEvent &event) {
    if (!ended) {
      handler_.on_event(*this, event);
    }
  }

  // at() throws std::out_of_range for an id the layout did not define, so a wrong id stops the
  // test.
  std::string text(int id) const override { return controls.at(id).text; }
  void set_text(int id, const std::string &text) override { controls.at(id).text = text; }
  bool checked(int id) const override { return controls.at(id).checked; }
  void set_checked(int id, bool on) override { controls.at(id).checked = on; }
  void set_items(int id, const std::vector<std::string> &items) override {
    controls.at(id).items = items;
  }
  int selection(int id) const override { return controls.at(id).selection; }
  void set_selection(int id, int index) override { controls.at(id).selection = index; }
  bool enabled(int id) const override { return controls.at(id).enabled; }
  void set_enabled(int id, bool on) override { controls.at(id).enabled = on; }
  bool visible(int id) const override { return controls.at(id).visible; }
  void set_visible(int id, bool on) override { controls.at(id).visible = on; }
  void set_caption(const std::string &) override {}
  void focus(int) override {}
  void redraw(int) override {}
  // Timers are only tracked in a set; they fire just when a script calls tick.
  void start_timer(int timer, std::chrono::milliseconds) override { timers.insert(timer); }
  void stop_timer(int timer) override { timers.erase(timer); }
  // The first end code wins; later calls keep it.
  void end(int code) override {
    if (!ended) {
      ended = code;
    }
  }
  DialogOwner owner() const override { return owner_; }
  DialogPort &port() override;

private:
  // Refers to the layout passed to run_form, so a form must not outlive that call.
  const FormLayout &layout_;
  FormHandler &handler_;
  ScriptPort &port_;
  DialogOwner owner_;
};

class ScriptPort final : public DialogPort {
public:
  struct Box {
    std::string text, caption;
    MessageKind kind;
    MessageButtons buttons;
    DialogOwner owner;
  };
  struct Save {
    std::vector<FileFilter> filters;
    std::string initial_name;
  };

  // One script per form, in the order the forms open; a form whose script does not end it
  // ends with -2.
  std::deque<std::function<void(ScriptForm &)>> scripts;
  std::vector<FormLayout> layouts;
  std::vector<DialogOwner> form_owners;
  std::vector<Box> boxes;
  std::deque<MessageAnswer> answers; // for YesNo boxes; none left: No
  std::deque<std::optional<std::string>> chosen_folders, chosen_saves; // none: cancelled
  std::vector<std::string> folder_titles;
  std::vector<Save> saves;
  std::vector<std::string> clipboard;
  std::vector<std::string> opened;
  DialogScreen shown_screen;
  bool closing = false;
  // Each form gets the next handle, the first being 100, so a form opened from another form
  // records that form's handle as owner.
  std::uintptr_t next_owner = 100;

  DialogOwner main_window() const override { return DialogOwner(1); }
  DialogScreen screen(const DialogOwner &) const override { return shown_screen; }
  bool shutting_down() const override { return closing; }
  // Always fails with an error text, so a caller that needs a page must handle the refusal.
  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &, const DialogOwner &,
                                        std::string *error) override {
    if (error != nullptr) {
      *error = "no pages here";
    }
    return nullptr;
  }
  int run_form(const FormLayout &layout, FormHandler &handler,
               const DialogOwner &owner) override {
    layouts.push_back(layout);
    form_owners.push_back(owner);
    // The form lives only for this call; a handler that opens another form gets a nested run_form
    // with its own form and script.
    ScriptForm form(layout, handler, *this, DialogOwner(next_owner++));
    handler.init(form);
    if (!scripts.empty()) {
      auto script = std::move(scripts.front());
      scripts.pop_front();
      script(form);
    }
    // A form whose script did not end it returns -2.
    return form.ended.value_or(-2);
  }
  MessageAnswer message_box(const DialogOwner &owner, const std::string &text,
                            const std::string &caption, MessageKind kind,
                            MessageButtons buttons) override {
    boxes.push_back({text, caption, kind, buttons, owner});
    // Ok-only boxes answer Ok without taking from the answers queue.
    if (buttons == MessageButtons::Ok) {
      return MessageAnswer::Ok;
    }
    if (answers.empty()) {
      return MessageAnswer::No;
    }
    const MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool choose_open_file(const DialogOwner &, const std::string &, const std::vector<FileFilter> &,
                        const std::string &, std::string &) override {
    return false;
  }
  bool choose_save_file(const DialogOwner &, const std::string &,
                        const std::vector<FileFilter> &filters, const std::string &,
                        const std::string &initial_name, std::string &path) override {
    saves.push_back({filters, initial_name});
    return take(chosen_saves, path);
  }
  bool choose_folder(const DialogOwner &, const std::string &title, const std::string &,
                     std::string &path) override {
    folder_titles.push_back(title);
    return take(chosen_folders, path);
  }
  void set_clipboard_text(const std::string &text) override { clipboard.push_back(text); }
  bool open_folder(const std::string &path, std::string *) override {
    opened.push_back(path);
    return true;
  }

private:
  // An empty queue or a nullopt entry means cancelled; a nullopt entry is consumed, so the next
  // call sees the following answer.
  static bool take(std::deque<std::optional<std::string>> &queue, std::string &path) {
    if (queue.empty() || !queue.front()) {
      if (!queue.empty()) {
        queue.pop_front();
      }
      return false;
    }
    path = *queue.front();
    queue.pop_front();
    return true;
  }
};

// Defined here because binding a ScriptPort to a DialogPort reference needs ScriptPort to be
// complete.
inline DialogPort &ScriptForm::port() { return port_; }

} // namespace pelmo::test
