/*
 * Implements the dialog port for tests with no display. run_form builds a FakeForm from the
 * layout, marks the owner insensitive, calls the handler's init, plays the next queued FormScript
 * until the form ends, and sends Cancel if it has not; the form's final state and code go into
 * forms. Page windows take ScriptedPageChannels from a queue, or fresh ones, and count show and
 * close on them. Message boxes and choosers pop queued answers and record each request. Owners are
 * tokens: the main window is 1 and later windows are numbered from 100.
 */
#pragma once

// A dialog port without a display: page windows are ScriptedPageChannels queued by the test,
// forms play a script of operator steps (click, type, select, toggle by id) against the
// layout's controls, and boxes and choosers answer from queues. Everything asked is recorded:
// page requests and owners, layouts and owners, boxes, choosers, the clipboard.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/shell/dialog_port.h"
#include "support/scripted_page_channel.h"

namespace pelmo::test {

// Declared ahead so that FakeForm can hold a reference to the port that creates it.
class FakeDialogPort;

// A running form: the layout's controls with their state, driven by script steps.
class FakeForm final : public FormView {
public:
  // One control's live state, seeded from its layout entry and changed by operator steps and by
  // the handler's FormView calls.
  struct Control {
    FormControl layout;
    std::string text;
    bool checked = false;
    std::vector<std::string> items;
    int selection = -1;
    bool enabled = true;
    bool visible = true;
    int redraws = 0;
  };

  FakeForm(FakeDialogPort &port, const FormLayout &layout, FormHandler &handler, DialogOwner owner,
           DialogOwner self)
      : caption(layout.caption), port_(port), handler_(handler), owner_(owner), self_(self) {
    for (const FormControl &control : layout.controls) {
      // Controls with a negative id are left out, so no step or call can reach them.
      if (control.id < 0) {
        continue;
      }
      Control &c = controls[control.id];
      c.layout = control;
      // Text and items are copies; layout keeps the values the form started with.
      c.text = control.text;
      c.items = control.items;
      c.enabled = control.enabled;
      c.visible = control.visible;
    }
  }

  // ---- operator steps (ignored, and counted, on a missing, hidden or disabled control) ----
  void click(int id) {
    // A Check control flips, and a Radio control clears every Radio in its group and is then set;
    // any live control, of whatever kind, then sends a Command event.
    Control *c = live(id);
    if (c == nullptr) {
      return;
    }
    if (c->layout.kind == FormControlKind::Check) {
      c->checked = !c->checked;
    } else if (c->layout.kind == FormControlKind::Radio) {
      for (auto &[other_id, other] : controls) {
        if (other.layout.kind == FormControlKind::Radio && other.layout.group == c->layout.group) {
          other.checked = false;
        }
      }
      c->checked = true;
    }
    send({FormEvent::Kind::Command, id});
  }
  // Same as click, so a Check control flips.
  void toggle(int id) { click(id); }
  void type(int id, const std::string &text) {
    Control *c = live(id);
    // Read-only fields also refuse typed text.
    if (c == nullptr || c->layout.read_only) {
      ++ignored;
      return;
    }
    c->text = text;
    send({FormEvent::Kind::TextEdited, id});
  }
  void select(int id, int index) {
    Control *c = live(id);
    // Index -1 clears the selection; anything below it or past the last item is refused.
    if (c == nullptr || index < -1 || index >= static_cast<int>(c->items.size())) {
      ++ignored;
      return;
    }
    c->selection = index;
    send({FormEvent::Kind::Selection, id});
  }
  // Double clicks, mouse moves and leaves change no control state and only reach the handler.
  void double_click(int id) {
    if (live(id) != nullptr) {
      send({FormEvent::Kind::DoubleClick, id});
    }
  }
  void mouse_move(int id, int x, int y) {
    if (live(id) != nullptr) {
      FormEvent event{FormEvent::Kind::MouseMove, id};
      event.x = x;
      event.y = y;
      send(event);
    }
  }
  void mouse_leave(int id) {
    if (live(id) != nullptr) {
      send({FormEvent::Kind::MouseLeave, id});
    }
  }
  // Fires a started timer; false when it is not running.
  bool fire_timer(int timer) {
    // Only timers that were started and not stopped can fire.
    if (timers.count(timer) == 0) {
      return false;
    }
    FormEvent event{FormEvent::Kind::Timer};
    event.timer = timer;
    send(event);
    return true;
  }
  // Escape or the close box.
  void cancel() { send({FormEvent::Kind::Cancel}); }
  // Passes straight to the handler's paint with the test's canvas and size.
  void paint(int id, platform::Canvas &canvas, int width, int height) {
    handler_.paint(*this, id, canvas, width, height);
  }

  // ---- FormView ----
  std::string text(int id) const override { return find(id) ? find(id)->text : std::string(); }
  void set_text(int id, const std::string &value) override {
    if (Control *c = find(id)) {
      c->text = value;
    }
  }
  bool checked(int id) const override { return find(id) && find(id)->checked; }
  void set_checked(int id, bool on) override {
    if (Control *c = find(id)) {
      c->checked = on;
    }
  }
  // New items drop the selection, since the old index may not fit them.
  void set_items(int id, const std::vector<std::string> &items) override {
    if (Control *c = find(id)) {
      c->items = items;
      c->selection = -1;
    }
  }
  int selection(int id) const override { return find(id) ? find(id)->selection : -1; }
  void set_selection(int id, int index) override {
    if (Control *c = find(id)) {
      // Out-of-range indexes leave nothing selected: with 3 items, both 3 and -2 give -1.
      c->selection = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
    }
  }
  bool enabled(int id) const override { return find(id) && find(id)->enabled; }
  void set_enabled(int id, bool on) override {
    if (Control *c = find(id)) {
      c->enabled = on;
    }
  }
  bool visible(int id) const override { return find(id) && find(id)->visible; }
  void set_visible(int id, bool on) override {
    if (Control *c = find(id)) {
      c->visible = on;
    }
  }
  void set_caption(const std::string &value) override { caption = value; }
  void focus(int id) override {
    if (find(id) != nullptr) {
      focused = id;
    }
  }
  void redraw(int id) override {
    if (Control *c = find(id)) {
      ++c->redraws;
    }
  }
  void start_timer(int timer, std::chrono::milliseconds period) override { timers[timer] = period; }
  void stop_timer(int timer) override { timers.erase(timer); }
  // Only the first end counts; a later call keeps the earlier code.
  void end(int code) override {
    if (!end_code) {
      end_code = code;
    }
  }
  // Returns the form itself as an owner, for dialogs the handler opens over it; parent gives the
  // window below it.
  DialogOwner owner() const override { return self_; }
  DialogPort &port() override;

  // The window the form sits on.
  DialogOwner parent() const { return owner_; }
  // Once the form has ended, send drops every further event.
  bool ended() const { return end_code.has_value(); }

  std::map<int, Control> controls;
  std::string caption;
  int focused = -1;
  std::map<int, std::chrono::milliseconds> timers;
  std::optional<int> end_code;
  int ignored = 0;                      // operator steps on missing, hidden or disabled controls
  mutable std::vector<int> unknown_ids; // ids the logic asked for that the layout lacks

private:
  // Misses are recorded even from const getters, hence the mutable list; hits come back writable
  // through const_cast.
  Control *find(int id) const {
    const auto it = controls.find(id);
    if (it == controls.end()) {
      unknown_ids.push_back(id);
      return nullptr;
    }
    return const_cast<Control *>(&it->second);
  }
  // Counts the step as ignored when the control is missing, disabled or hidden.
  Control *live(int id) {
    Control *c = find(id);
    if (c == nullptr || !c->enabled || !c->visible) {
      ++ignored;
      return nullptr;
    }
    return c;
  }
  void send(const FormEvent &event) {
    // After the end, steps can still change control state but no longer reach the handler.
    if (!ended()) {
      handler_.on_event(*this, event);
    }
  }

  FakeDialogPort &port_;
  FormHandler &handler_;
  DialogOwner owner_;
  DialogOwner self_;
};

// Operator steps for the next form, played in order after init; when they run out the form
// gets a Cancel, and a form that still has not ended returns -1.
class FormScript {
public:
  using Step = std::function<void(FakeForm &)>;
  // Each helper appends a step and returns the script, so calls chain, as in queue_form().type(3,
  // "x").click(1).
  FormScript &click(int id) {
    return then([id](FakeForm &f) { f.click(id); });
  }
  FormScript &toggle(int id) {
    return then([id](FakeForm &f) { f.toggle(id); });
  }
  FormScript &type(int id, std::string text) {
    return then([id, text](FakeForm &f) { f.type(id, text); });
  }
  FormScript &select(int id, int index) {
    return then([id, index](FakeForm &f) { f.select(id, index); });
  }
  FormScript &double_click(int id) {
    return then([id](FakeForm &f) { f.double_click(id); });
  }
  FormScript &timer(int timer) {
    return then([timer](FakeForm &f) { f.fire_timer(timer); });
  }
  FormScript &cancel() {
    return then([](FakeForm &f) { f.cancel(); });
  }
  // Any step: look at the form, or drive it in ways the helpers above do not.
  FormScript &then(Step step) {
    steps.push_back(std::move(step));
    return *this;
  }
  std::vector<Step> steps;
};

class FakeDialogPort final : public DialogPort {
public:
  // Tokens handed out later start at 100, so they never equal this one.
  static constexpr std::uintptr_t kMainWindow = 1;

  // ---- screen and shutdown ----
  DialogScreen screen_answer;
  // Returned by shutting_down.
  bool shutdown = false;
  PageHost *pages_from = nullptr; // the archive pages load from; none: by address

  // ---- page windows ----
  struct OpenedPage {
    PageWindowRequest request;
    DialogOwner owner;  // the window it sits on
    DialogOwner window; // the page as an owner
    std::shared_ptr<ScriptedPageChannel> page;
  };
  // Each open_page takes the front entry.
  std::deque<std::shared_ptr<ScriptedPageChannel>> queued_pages;
  std::vector<OpenedPage> opened_pages;
  std::string page_creation_error; // non-empty: open_page fails with it

  // The next page window; a page opened with none queued closes at once.
  ScriptedPageChannel &queue_page() {
    // The test scripts the returned channel before the code opens it; the pointer is shared, so
    // the window and opened_pages see the same channel.
    queued_pages.push_back(std::make_shared<ScriptedPageChannel>());
    return *queued_pages.back();
  }

  // ---- forms ----
  struct RanForm {
    FormLayout layout;
    DialogOwner owner;
    std::shared_ptr<FakeForm> form; // its state when it ended
    // Stays -1 when creation fails or the form never ends.
    int code = -1;
  };
  std::deque<FormScript> queued_forms;
  // One entry for each run_form call, failed ones included.
  std::vector<RanForm> forms;
  bool form_creation_fails = false;
  FormScript &queue_form() {
    queued_forms.emplace_back();
    return queued_forms.back();
  }

  // ---- boxes, choosers, clipboard, folders ----
  struct Box {
    DialogOwner owner;
    std::string text, caption;
    MessageKind kind;
    MessageButtons buttons;
    MessageAnswer default_answer; // the button Enter presses
  };
  std::vector<Box> boxes;
  std::deque<MessageAnswer> box_answers; // none queued: Ok
  struct Chooser {
    enum class Kind { Open, Save, Folder };
    Kind kind;
    DialogOwner owner;
    std::string title;
    std::vector<FileFilter> filters;
    std::string initial; // folder, or the save chooser's name
    std::string default_extension;
  };
  std::vector<Chooser> choosers;
  std::deque<std::optional<std::string>> chooser_answers; // none queued, or nullopt: cancelled
  std::string clipboard;
  std::vector<std::string> opened_folders;
  bool open_folder_result = true;

  // Owners made insensitive by a shown dialog and not yet given back.
  std::multiset<std::uintptr_t> insensitive;
  // The multiset counts each open dialog over an owner, so nested dialogs on the same owner keep
  // it insensitive until the last one is gone.
  bool sensitive(const DialogOwner &owner) const { return insensitive.count(owner.token()) == 0; }

  // ---- DialogPort ----
  DialogOwner main_window() const override { return DialogOwner(kMainWindow); }
  DialogScreen screen(const DialogOwner &) const override { return screen_answer; }
  bool shutting_down() const override { return shutdown; }
  PageHost *page_host() override { return pages_from; }

  // With page_creation_error set, no queued page is taken and nothing is recorded.
  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request, const DialogOwner &owner,
                                        std::string *error) override {
    if (!page_creation_error.empty()) {
      if (error != nullptr) {
        *error = page_creation_error;
      }
      return nullptr;
    }
    std::shared_ptr<ScriptedPageChannel> page;
    if (queued_pages.empty()) {
      page = std::make_shared<ScriptedPageChannel>();
    } else {
      page = queued_pages.front();
      queued_pages.pop_front();
    }
    // Each window gets a new token, so pages and forms never share an owner.
    const DialogOwner self(next_token_++);
    opened_pages.push_back({request, owner, self, page});
    return std::make_unique<Window>(*this, page, owner, self);
  }

  int run_form(const FormLayout &layout, FormHandler &handler, const DialogOwner &owner) override {
    // Recorded before the failure check, so failed creations appear in forms too; a failed run
    // leaves the queued script in place.
    forms.push_back({layout, owner, nullptr, -1});
    const std::size_t index = forms.size() - 1;
    if (form_creation_fails) {
      return -1;
    }
    FormScript script;
    if (!queued_forms.empty()) {
      script = std::move(queued_forms.front());
      queued_forms.pop_front();
    }
    auto form =
        std::make_shared<FakeForm>(*this, layout, handler, owner, DialogOwner(next_token_++));
    // The owner stays insensitive from init until the script is done.
    insensitive.insert(owner.token());
    handler.init(*form);
    // Steps stop as soon as one ends the form, and the rest are dropped.
    for (const FormScript::Step &step : script.steps) {
      if (form->ended()) {
        break;
      }
      step(*form);
    }
    if (!form->ended()) {
      // A handler that does not end on Cancel leaves the code at -1.
      form->cancel();
    }
    // Erasing through find removes one count, keeping any other dialog's hold on the same owner.
    insensitive.erase(insensitive.find(owner.token()));
    forms[index].form = form;
    forms[index].code = form->end_code.value_or(-1);
    return forms[index].code;
  }

  MessageAnswer message_box(const DialogOwner &owner, const std::string &text,
                            const std::string &caption, MessageKind kind, MessageButtons buttons,
                            MessageAnswer default_answer) override {
    boxes.push_back({owner, text, caption, kind, buttons, default_answer});
    // With nothing queued, every box answers Ok.
    if (box_answers.empty()) {
      return MessageAnswer::Ok;
    }
    const MessageAnswer answer = box_answers.front();
    box_answers.pop_front();
    return answer;
  }
  bool choose_open_file(const DialogOwner &owner, const std::string &title,
                        const std::vector<FileFilter> &filters, const std::string &initial_folder,
                        std::string &path) override {
    choosers.push_back({Chooser::Kind::Open, owner, title, filters, initial_folder, {}});
    return answer_chooser(path);
  }
  bool choose_save_file(const DialogOwner &owner, const std::string &title,
                        const std::vector<FileFilter> &filters,
                        const std::string &default_extension, const std::string &initial_name,
                        std::string &path) override {
    // The save chooser records its initial name where the others record the folder.
    choosers.push_back(
        {Chooser::Kind::Save, owner, title, filters, initial_name, default_extension});
    return answer_chooser(path);
  }
  bool choose_folder(const DialogOwner &owner, const std::string &title,
                     const std::string &initial_folder, std::string &path) override {
    choosers.push_back({Chooser::Kind::Folder, owner, title, {}, initial_folder, {}});
    return answer_chooser(path);
  }
  void set_clipboard_text(const std::string &text) override { clipboard = text; }
  // Recorded whether or not it succeeds; the error text is set only on failure.
  bool open_folder(const std::string &path, std::string *error) override {
    opened_folders.push_back(path);
    if (!open_folder_result && error != nullptr) {
      *error = "cannot open " + path;
    }
    return open_folder_result;
  }

private:
  // A page window over a queued channel: show and close are recorded on the channel and in the
  // owner's sensitivity.
  class Window final : public PageWindow {
  public:
    Window(FakeDialogPort &port, std::shared_ptr<ScriptedPageChannel> page, DialogOwner owner,
           DialogOwner self)
        : port_(port), page_(std::move(page)), owner_(owner), self_(self) {}
    // Closing in the destructor gives back the owner's sensitivity when a window is dropped
    // without being closed.
    ~Window() override { close(); }
    bool usable() const override { return page_->usable(); }
    bool load_uri(const std::string &uri, std::string *error) override {
      return page_->load_uri(uri, error);
    }
    bool call_function(const std::string &name, const std::vector<std::string> &arguments,
                       std::string &result) override {
      return page_->call_function(name, arguments, result);
    }
    bool evaluate_script(const std::string &script, std::string *result) override {
      return page_->evaluate_script(script, result);
    }
    bool click_element(const std::string &id) override { return page_->click_element(id); }
    std::optional<PageEvent> next_event(std::chrono::milliseconds timeout) override {
      return page_->next_event(timeout);
    }
    // Only the first show counts and makes the owner insensitive.
    void show() override {
      if (!shown_) {
        shown_ = true;
        ++page_->shown;
        port_.insensitive.insert(owner_.token());
      }
    }
    // Needs the page's draws flag as well as being shown and not closed.
    bool on_screen() const override { return shown_ && !closed_ && page_->draws; }
    void close() override {
      if (closed_) {
        return;
      }
      closed_ = true;
      ++page_->closed;
      // A window closed without being shown held no sensitivity to give back.
      if (shown_) {
        port_.insensitive.erase(port_.insensitive.find(owner_.token()));
      }
    }
    DialogOwner as_owner() const override { return self_; }

  private:
    FakeDialogPort &port_;
    std::shared_ptr<ScriptedPageChannel> page_;
    DialogOwner owner_;
    DialogOwner self_;
    bool shown_ = false;
    bool closed_ = false;
  };

  bool answer_chooser(std::string &path) {
    // An empty queue or a queued nullopt counts as cancelled and leaves path as it was.
    if (chooser_answers.empty()) {
      return false;
    }
    const std::optional<std::string> answer = chooser_answers.front();
    chooser_answers.pop_front();
    if (!answer) {
      return false;
    }
    path = *answer;
    return true;
  }

  std::uintptr_t next_token_ = 100;
};

// Defined here, once FakeDialogPort is complete, since binding it to a DialogPort reference needs
// the full type.
inline DialogPort &FakeForm::port() { return port_; }

} // namespace pelmo::test
