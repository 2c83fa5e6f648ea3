#pragma once

// A dialog port, a page window and a form handler that hand every call to another one. Window
// tests derive from them to watch or drive the few calls they care about over the real toolkit
// port.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/shell/dialog_port.h"
#include "support/wait.h"

namespace pelmo::test {

class ForwardingDialogPort : public DialogPort {
public:
  explicit ForwardingDialogPort(DialogPort &target) : target_(target) {}

  DialogOwner main_window() const override { return target_.main_window(); }
  DialogScreen screen(const DialogOwner &owner) const override { return target_.screen(owner); }
  bool shutting_down() const override { return target_.shutting_down(); }
  PageHost *page_host() override { return target_.page_host(); }
  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request, const DialogOwner &owner,
                                        std::string *error) override {
    return target_.open_page(request, owner, error);
  }
  int run_form(const FormLayout &layout, FormHandler &handler, const DialogOwner &owner) override {
    return target_.run_form(layout, handler, owner);
  }
  MessageAnswer message_box(const DialogOwner &owner, const std::string &text,
                            const std::string &caption, MessageKind kind, MessageButtons buttons,
                            MessageAnswer default_answer) override {
    return target_.message_box(owner, text, caption, kind, buttons, default_answer);
  }
  bool choose_open_file(const DialogOwner &owner, const std::string &title,
                        const std::vector<FileFilter> &filters, const std::string &initial_folder,
                        std::string &path) override {
    return target_.choose_open_file(owner, title, filters, initial_folder, path);
  }
  bool choose_open_files(const DialogOwner &owner, const std::string &title,
                         const std::vector<FileFilter> &filters,
                         std::vector<std::string> &paths) override {
    return target_.choose_open_files(owner, title, filters, paths);
  }
  bool choose_save_file(const DialogOwner &owner, const std::string &title,
                        const std::vector<FileFilter> &filters,
                        const std::string &default_extension, const std::string &initial_name,
                        std::string &path) override {
    return target_.choose_save_file(owner, title, filters, default_extension, initial_name, path);
  }
  bool choose_folder(const DialogOwner &owner, const std::string &title,
                     const std::string &initial_folder, std::string &path) override {
    return target_.choose_folder(owner, title, initial_folder, path);
  }
  void set_clipboard_text(const std::string &text) override { target_.set_clipboard_text(text); }
  bool open_folder(const std::string &path, std::string *error) override {
    return target_.open_folder(path, error);
  }

private:
  DialogPort &target_;
};

class ForwardingPageWindow : public PageWindow {
public:
  explicit ForwardingPageWindow(std::unique_ptr<PageWindow> inner) : inner_(std::move(inner)) {}

  bool usable() const override { return inner_->usable(); }
  bool load_uri(const std::string &uri, std::string *error) override {
    return inner_->load_uri(uri, error);
  }
  bool call_function(const std::string &name, const std::vector<std::string> &arguments,
                     std::string &result) override {
    return inner_->call_function(name, arguments, result);
  }
  bool evaluate_script(const std::string &script, std::string *result) override {
    return inner_->evaluate_script(script, result);
  }
  bool click_element(const std::string &id) override { return inner_->click_element(id); }
  std::optional<PageEvent> next_event(std::chrono::milliseconds timeout) override {
    return inner_->next_event(timeout);
  }
  void show() override { inner_->show(); }
  bool on_screen() const override { return inner_->on_screen(); }
  void close() override { inner_->close(); }
  DialogOwner as_owner() const override { return inner_->as_owner(); }

protected:
  PageWindow &inner() const { return *inner_; }

private:
  std::unique_ptr<PageWindow> inner_;
};

// A form's handler with the test's hand on it: `tick` runs on a timer of the form's own, inside
// the form's loop, until it returns true; everything else goes to the form's handler. A tick
// may turn the loop itself (waits, clicks): the timer is not heard again until it returns.
class TickedForm final : public FormHandler {
public:
  static constexpr int kTickTimer = 0x7E57;
  TickedForm(FormHandler &inner, std::function<bool(FormView &view)> tick,
             std::chrono::milliseconds every = kAskEvery)
      : inner_(inner), tick_(std::move(tick)), every_(every) {}
  void init(FormView &view) override {
    inner_.init(view);
    view.start_timer(kTickTimer, every_);
  }
  void on_event(FormView &view, const FormEvent &event) override {
    if (event.kind != FormEvent::Kind::Timer || event.timer != kTickTimer) {
      inner_.on_event(view, event);
      return;
    }
    if (ticking_ || done_) {
      return;
    }
    ticking_ = true;
    done_ = tick_(view);
    ticking_ = false;
    if (done_) {
      view.stop_timer(kTickTimer);
    }
  }
  void paint(FormView &view, int id, platform::Canvas &canvas, int width, int height) override {
    inner_.paint(view, id, canvas, width, height);
  }

private:
  FormHandler &inner_;
  std::function<bool(FormView &view)> tick_;
  std::chrono::milliseconds every_;
  bool ticking_ = false;
  bool done_ = false;
};

} // namespace pelmo::test
