/*
 * Implements the dialog port on the toolkit. Page dialogs are WebKit windows that, unless hidden,
 * disable their owner while open, then re-enable and raise it when they close. A form is built
 * from a layout scaled from dialog units to pixels and blocks in the window's run loop until it
 * ends, while a RunningForm relays the platform callbacks to the logic's handler. Each page and
 * form window is registered in an owner set while it lives, so resolve turns a DialogOwner token
 * back into a window only while that window exists. The running hook is raised around modal runs
 * so the shell can hold back a close.
 */
#include "gui/window/window_dialog_port.h"

#include <algorithm>

#include "platform/gtk/native_dialogs.h"

namespace pelmo {
namespace {

// This is also RunningForm's starting code, so a form whose loop ends without any call to end
// reports it.
constexpr int kCancelCode = 2; // a form still running when the program closes ends with it
// The pages' background (--page in page.css): a page dialog's window shows it until its page
// has drawn.
constexpr const char *kPageBackground = "#1c1e22";

// Windows travel as integer tokens inside DialogOwner. A token is only compared, or converted back
// to a pointer by resolve after its registration is checked.
std::uintptr_t token_of(void *window) { return reinterpret_cast<std::uintptr_t>(window); }

// Maps each control kind one to one; the trailing return only covers a value outside the
// enumeration.
platform::FormWidgetKind widget_kind(FormControlKind kind) {
  switch (kind) {
  case FormControlKind::Label:
    return platform::FormWidgetKind::Label;
  case FormControlKind::Group:
    return platform::FormWidgetKind::Group;
  case FormControlKind::Button:
    return platform::FormWidgetKind::Button;
  case FormControlKind::Check:
    return platform::FormWidgetKind::Check;
  case FormControlKind::Radio:
    return platform::FormWidgetKind::Radio;
  case FormControlKind::DropDown:
    return platform::FormWidgetKind::DropDown;
  case FormControlKind::Edit:
    return platform::FormWidgetKind::Edit;
  case FormControlKind::List:
    return platform::FormWidgetKind::List;
  case FormControlKind::Canvas:
    return platform::FormWidgetKind::Canvas;
  }
  return platform::FormWidgetKind::Label;
}

// Anything other than Centre or Right, Left included, maps to Left.
platform::FormWidgetAlign widget_align(FormTextAlign align) {
  return align == FormTextAlign::Centre  ? platform::FormWidgetAlign::Centre
         : align == FormTextAlign::Right ? platform::FormWidgetAlign::Right
                                         : platform::FormWidgetAlign::Left;
}

std::vector<platform::ChooserFilter> chooser_filters(const std::vector<FileFilter> &filters) {
  std::vector<platform::ChooserFilter> out;
  for (const FileFilter &filter : filters) {
    out.push_back({filter.description, filter.pattern});
  }
  return out;
}

// The logic's view of a running form: forwards to the platform window, reports operator
// events to the handler until the form ends.
class RunningForm final : public FormView {
public:
  // The window is attached only after it is created, so no FormView call may come before attach.
  // run_form attaches before it calls handler.init.
  RunningForm(WindowDialogPort &port, FormHandler &handler) : port_(port), handler_(handler) {}

  void attach(platform::FormWindow &window) { window_ = &window; }
  // Events that arrive after end are dropped, so the handler hears nothing from a form it has
  // already ended.
  void deliver(const FormEvent &event) {
    if (!ended_) {
      handler_.on_event(*this, event);
    }
  }
  // Painting is not gated on ended_, so a paint request after end still reaches the handler.
  void paint(int id, platform::Canvas &canvas, int width, int height) {
    handler_.paint(*this, id, canvas, width, height);
  }
  bool ended() const { return ended_; }
  int code() const { return code_; }

  std::string text(int id) const override { return window_->text(id); }
  void set_text(int id, const std::string &text) override { window_->set_text(id, text); }
  bool checked(int id) const override { return window_->checked(id); }
  void set_checked(int id, bool on) override { window_->set_checked(id, on); }
  void set_items(int id, const std::vector<std::string> &items) override {
    window_->set_items(id, items);
  }
  int selection(int id) const override { return window_->selection(id); }
  void set_selection(int id, int index) override { window_->set_selection(id, index); }
  bool enabled(int id) const override { return window_->enabled(id); }
  void set_enabled(int id, bool on) override { window_->set_enabled(id, on); }
  bool visible(int id) const override { return window_->visible(id); }
  void set_visible(int id, bool on) override { window_->set_visible(id, on); }
  void set_caption(const std::string &text) override { window_->set_caption(text); }
  void focus(int id) override { window_->focus(id); }
  void redraw(int id) override { window_->redraw(id); }
  void start_timer(int timer, std::chrono::milliseconds period) override {
    window_->start_timer(timer, period);
  }
  void stop_timer(int timer) override { window_->stop_timer(timer); }
  // Only the first end counts. A later call, including run_form's own Cancel end at shutdown,
  // keeps the first code and does not end the window a second time.
  void end(int code) override {
    if (ended_) {
      return;
    }
    ended_ = true;
    code_ = code;
    window_->end();
  }
  // The token is the form's own toolkit window, which run_form registers as an owner, so dialogs
  // the handler opens over this form resolve to it.
  DialogOwner owner() const override { return DialogOwner(token_of(window_->window_handle())); }
  DialogPort &port() override { return port_; }

private:
  WindowDialogPort &port_;
  FormHandler &handler_;
  platform::FormWindow *window_ = nullptr;
  bool ended_ = false;
  int code_ = kCancelCode;
};

} // namespace

// ---- Page windows ---------------------------------------------------------------------------

namespace {

// Inverted or empty frames are clamped to at least one pixel each way. For example, left 50 and
// right 20 gives width 1.
platform::WebDialogOptions page_options(const PageWindowRequest &request, void *owner) {
  platform::WebDialogOptions options;
  options.owner = owner;
  options.title = request.caption;
  options.x = request.frame.left;
  options.y = request.frame.top;
  options.width = std::max(1, request.frame.right - request.frame.left);
  options.height = std::max(1, request.frame.bottom - request.frame.top);
  options.hidden = request.hidden;
  options.background = kPageBackground;
  return options;
}

} // namespace

// The page registers its own window as an owner at once, so dialogs opened over the page resolve
// to it for as long as it stays open.
WebDialogPage::WebDialogPage(WindowDialogPort &port, const PageWindowRequest &request, void *owner)
    : WebChannelWindow(page_options(request, owner)), port_(port), owner_(owner),
      window_(channel_.view().window_handle()), hidden_(request.hidden) {
  port_.add_owner(window_);
  // The owner takes no input from the moment the page is opened, while it loads and is shown
  // once it holds its model; a hidden page (the self-test probes) never takes its input.
  if (!hidden_ && channel_.usable()) {
    // holds_owner_ records that this page disabled the owner and raised running, so close undoes
    // exactly that. Hidden or unusable pages undo nothing.
    holds_owner_ = true;
    port_.set_running(true);
    platform::set_owner_sensitive(owner_, false);
  }
}

// Destroying a page that was never closed closes it, so the owner is re-enabled even when the
// caller forgets to call close.
WebDialogPage::~WebDialogPage() { close(); }

void WebDialogPage::show() {
  // Hidden pages never appear, and show on a closed or failed page does nothing.
  if (closed_ || hidden_ || !channel_.usable()) {
    return;
  }
  channel_.view().show();
}

bool WebDialogPage::on_screen() const { return !closed_ && channel_.view().shown(); }

// closed_ makes this run once. The owner is re-enabled, raised and running lowered a single time,
// matching the single raise in the constructor.
void WebDialogPage::close() {
  if (closed_) {
    return;
  }
  closed_ = true;
  // Unregistering first makes resolve return null for this page's token before its window goes
  // away.
  port_.remove_owner(window_);
  channel_.view().close();
  if (holds_owner_) {
    platform::set_owner_sensitive(owner_, true);
    platform::present_owner(owner_);
    port_.set_running(false);
  }
}

// A closed page yields an empty owner, so a dialog asked for over it gets no parent rather than a
// stale window.
DialogOwner WebDialogPage::as_owner() const {
  return closed_ ? DialogOwner() : DialogOwner(token_of(window_));
}

// ---- The port -----------------------------------------------------------------------------

WindowDialogPort::WindowDialogPort(WindowDialogHooks hooks) : hooks_(std::move(hooks)) {
  // The forms' dialog units come from the dialog font's average character width and line height at
  // the hooks' DPI. Every form size and control rectangle in run_form is scaled through units_.
  const platform::DialogFontMetrics metrics = platform::dialog_font_metrics(hooks_.dpi);
  units_ = dialog_base_units(metrics.average_char_width, metrics.line_height);
}

WindowDialogPort::~WindowDialogPort() = default;

// The main window is fetched through the hook on every call because it may not exist yet or may
// already be gone. Any other token resolves only while it is registered in owners_.
void *WindowDialogPort::resolve(const DialogOwner &owner) const {
  if (owner.empty()) {
    return nullptr;
  }
  void *main = hooks_.main_window ? hooks_.main_window() : nullptr;
  if (main != nullptr && owner.token() == token_of(main)) {
    return main;
  }
  // A page or form that has closed meanwhile owns nothing.
  return owners_.count(owner.token()) != 0 ? reinterpret_cast<void *>(owner.token()) : nullptr;
}

DialogOwner WindowDialogPort::main_window() const {
  void *main = hooks_.main_window ? hooks_.main_window() : nullptr;
  return main != nullptr ? DialogOwner(token_of(main)) : DialogOwner();
}

DialogScreen WindowDialogPort::screen(const DialogOwner &owner) const {
  DialogScreen screen;
  screen.work_area = platform::owner_work_area(resolve(owner));
  // A non-positive DPI in the hooks is reported as 96.
  screen.dpi = hooks_.dpi > 0 ? hooks_.dpi : 96;
  return screen;
}

// Without a shutting_down hook the port never reports shutdown.
bool WindowDialogPort::shutting_down() const {
  return hooks_.shutting_down && hooks_.shutting_down();
}

void WindowDialogPort::add_owner(void *window) {
  // A null handle is never registered, so it can never resolve. remove_owner needs no such check,
  // since erasing an absent token does nothing.
  if (window != nullptr) {
    owners_.insert(token_of(window));
  }
}

void WindowDialogPort::remove_owner(void *window) { owners_.erase(token_of(window)); }

void WindowDialogPort::set_running(bool on) {
  if (hooks_.running) {
    hooks_.running(on);
  }
}

std::unique_ptr<PageWindow> WindowDialogPort::open_page(const PageWindowRequest &request,
                                                        const DialogOwner &owner,
                                                        std::string *error) {
  // The page is built before usable is checked. A failed page is destroyed on return, and its
  // destructor's close removes the owner registration it made.
  auto page = std::make_unique<WebDialogPage>(*this, request, resolve(owner));
  if (!page->usable()) {
    if (error != nullptr) {
      *error = "the page window could not be created";
    }
    return nullptr;
  }
  return page;
}

// Nested forms push onto forms_ in the order they start, so the last entry is the innermost one
// still running.
platform::FormWindow *WindowDialogPort::top_form() const {
  return forms_.empty() ? nullptr : forms_.back();
}

int WindowDialogPort::run_form(const FormLayout &layout, FormHandler &handler,
                               const DialogOwner &owner) {
  // Each control becomes a widget with its rectangle converted from dialog units to pixels. Kind
  // and alignment are mapped; the other fields copy across as they are.
  std::vector<platform::FormWidget> widgets;
  widgets.reserve(layout.controls.size());
  for (const FormControl &control : layout.controls) {
    platform::FormWidget widget;
    widget.id = control.id;
    widget.kind = widget_kind(control.kind);
    widget.rect =
        dialog_units_to_pixels(units_, control.x, control.y, control.width, control.height);
    widget.text = control.text;
    widget.items = control.items;
    widget.align = widget_align(control.align);
    widget.default_button = control.default_button;
    widget.read_only = control.read_only;
    widget.multiline = control.multiline;
    widget.sunken = control.sunken;
    widget.border = control.border;
    widget.visible = control.visible;
    widget.enabled = control.enabled;
    widget.group = control.group;
    widgets.push_back(std::move(widget));
  }
  // The callbacks capture view by reference. window is declared after view, so it is destroyed
  // first, and no callback can reach view after this call returns.
  RunningForm view(*this, handler);
  // This helper serves events that carry only a kind and a control id. Timer, mouse-move and paint
  // callbacks build their own payloads.
  const auto event = [&view](FormEvent::Kind kind, int id) {
    FormEvent e;
    e.kind = kind;
    e.id = id;
    view.deliver(e);
  };
  platform::FormWindowCallbacks callbacks;
  callbacks.command = [event](int id) { event(FormEvent::Kind::Command, id); };
  callbacks.selection = [event](int id) { event(FormEvent::Kind::Selection, id); };
  callbacks.text_edited = [event](int id) { event(FormEvent::Kind::TextEdited, id); };
  callbacks.double_click = [event](int id) { event(FormEvent::Kind::DoubleClick, id); };
  callbacks.timer = [&view](int timer) {
    FormEvent e;
    e.kind = FormEvent::Kind::Timer;
    e.timer = timer;
    view.deliver(e);
  };
  callbacks.mouse_move = [&view](int id, int x, int y) {
    FormEvent e;
    e.kind = FormEvent::Kind::MouseMove;
    e.id = id;
    e.x = x;
    e.y = y;
    view.deliver(e);
  };
  callbacks.mouse_leave = [event](int id) { event(FormEvent::Kind::MouseLeave, id); };
  // Cancel carries id -1 because it belongs to no control.
  callbacks.cancel = [event] { event(FormEvent::Kind::Cancel, -1); };
  callbacks.paint = [&view](int id, platform::Canvas &canvas, int width, int height) {
    view.paint(id, canvas, width, height);
  };
  void *owner_window = resolve(owner);
  const int width = dialog_units_to_pixels_x(units_, layout.width);
  const int height = dialog_units_to_pixels_y(units_, layout.height);
  platform::FormWindow window(owner_window, layout.caption, width, height, hooks_.dpi,
                              platform::owner_work_area(owner_window), widgets,
                              std::move(callbacks));
  // A window that cannot be built returns -1 before anything is registered and before the handler
  // is initialised.
  if (!window.valid()) {
    return -1;
  }
  view.attach(window);
  add_owner(window.window_handle());
  forms_.push_back(&window);
  // init may already end the form. In that case no loop runs and the code the handler chose is
  // returned.
  handler.init(view);
  // A form that starts while the program is already closing is ended with kCancelCode without
  // running. In that case the handler gets no Cancel event, only the end.
  if (!view.ended() && !shutting_down()) {
    set_running(true);
    // At shutdown the handler hears Cancel once; a form that stays is ended for it.
    window.run([&] {
      if (!shutting_down()) {
        return false;
      }
      event(FormEvent::Kind::Cancel, -1);
      // If the handler already ended the form on Cancel, this end is ignored and the handler's
      // code is kept.
      view.end(kCancelCode);
      return true;
    });
    // running is raised and lowered only when the loop actually runs, so the two calls always
    // pair.
    set_running(false);
  } else if (!view.ended()) {
    view.end(kCancelCode);
  }
  // Removal by value keeps forms_ correct even if forms finish out of order. Unregistering the
  // handle means tokens handed out by the form stop resolving once it returns.
  forms_.erase(std::remove(forms_.begin(), forms_.end(), &window), forms_.end());
  remove_owner(window.window_handle());
  return view.code();
}

// Errors and warnings get their own icons; every other kind shows the information icon.
platform::MessageIcon message_icon(MessageKind kind) {
  return kind == MessageKind::Error     ? platform::MessageIcon::Error
         : kind == MessageKind::Warning ? platform::MessageIcon::Warning
                                        : platform::MessageIcon::Information;
}

MessageAnswer WindowDialogPort::message_box(const DialogOwner &owner, const std::string &text,
                                            const std::string &caption, MessageKind kind,
                                            MessageButtons buttons, MessageAnswer default_answer) {
  // A running box holds a close back like any dialog, and ends (Cancel, No) when one comes.
  set_running(true);
  // The shutting_down closure lets the box end itself once the program begins closing.
  // message_answer then turns the platform's choice into an answer for this button set.
  const int choice = platform::run_message_box(resolve(owner), text, caption, message_icon(kind),
                                               static_cast<int>(buttons), declines(default_answer),
                                               [this] { return shutting_down(); });
  set_running(false);
  return message_answer(buttons, choice);
}

bool WindowDialogPort::choose_open_file(const DialogOwner &owner, const std::string &title,
                                        const std::vector<FileFilter> &filters,
                                        const std::string &initial_folder, std::string &path) {
  // Choosers raise no running hook, unlike forms and message boxes. They sit over the resolved
  // owner, or over no window when the owner is empty or gone.
  return platform::run_open_file_chooser(resolve(owner), title, chooser_filters(filters),
                                         initial_folder, path);
}

bool WindowDialogPort::choose_open_files(const DialogOwner &owner, const std::string &title,
                                         const std::vector<FileFilter> &filters,
                                         std::vector<std::string> &paths) {
  return platform::run_open_files_chooser(resolve(owner), title, chooser_filters(filters), paths);
}

bool WindowDialogPort::choose_save_file(const DialogOwner &owner, const std::string &title,
                                        const std::vector<FileFilter> &filters,
                                        const std::string &default_extension,
                                        const std::string &initial_name, std::string &path) {
  return platform::run_save_file_chooser(resolve(owner), title, chooser_filters(filters),
                                         default_extension, initial_name, path);
}

bool WindowDialogPort::choose_folder(const DialogOwner &owner, const std::string &title,
                                     const std::string &initial_folder, std::string &path) {
  return platform::run_folder_chooser(resolve(owner), title, initial_folder, path);
}

void WindowDialogPort::set_clipboard_text(const std::string &text) {
  platform::set_clipboard_text(text);
}

bool WindowDialogPort::open_folder(const std::string &path, std::string *error) {
  // The folder is shown with no parent window, whoever asked.
  return platform::show_folder(nullptr, path, error);
}

} // namespace pelmo
