#pragma once

// What a dialog asks of the window system: page windows, plain forms laid out in dialog units,
// message boxes, choosers and the clipboard, each owned by the window that asks. The toolkit
// implementation lives in the platform layer and its wiring in gui/window; tests use
// tests/support/fake_dialog_port.h.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/shell/chrome_layout.h"
#include "gui/shell/page_channel.h"
#include "gui/shell/ui_port.h"

namespace pelmo {

// The window a dialog sits on: the main window, a running page or a running form. Opaque to
// the logic; an empty owner means no window (the dialog is placed on the active screen).
class DialogOwner {
public:
  DialogOwner() = default;
  explicit DialogOwner(std::uintptr_t token) : token_(token) {}
  std::uintptr_t token() const { return token_; }
  bool empty() const { return token_ == 0; }
  friend bool operator==(const DialogOwner &, const DialogOwner &) = default;

private:
  std::uintptr_t token_ = 0;
};

// The screen a dialog opens on: the work area of the owner's monitor and its DPI.
struct DialogScreen {
  Rect work_area{0, 0, 1920, 1080};
  int dpi = 96;
};

struct PageWindowRequest {
  std::string caption;
  Rect frame; // screen pixels
  bool hidden = false; // self-test probes run the page in a window that is never mapped
};

// A page window: the channel to its page, plus what the host needs of the window itself.
class PageWindow : public PageChannel {
public:
  // Maps the window and makes the owner insensitive until close(). The operator sees it once
  // its page has drawn since, never empty.
  virtual void show() = 0;
  // The operator sees the window, with its page drawn.
  virtual bool on_screen() const = 0;
  // Destroys the window and gives the owner back (sensitive, in front). Idempotent.
  virtual void close() = 0;
  // This window as the owner of nested dialogs and choosers.
  virtual DialogOwner as_owner() const = 0;
};

// ---- Plain forms ------------------------------------------------------------------------

enum class FormControlKind {
  Label,    // static text
  Group,    // group box: a frame with a title
  Button,   // push button (the default button has `default_button`)
  Check,    // check box, toggles itself
  Radio,    // radio button, toggles itself within its `group` number
  DropDown, // drop-down list of `items`
  Edit,     // single-line edit (or multi-line with `multiline`)
  List,     // list box of `items`, one selection
  Canvas,   // owner-drawn area: painted by FormHandler::paint, reports the mouse
};

enum class FormTextAlign { Left, Centre, Right };

struct FormControl {
  int id = -1; // -1: a label or group the logic never addresses
  FormControlKind kind = FormControlKind::Label;
  int x = 0, y = 0, width = 0, height = 0; // dialog units
  std::string text;
  std::vector<std::string> items;
  FormTextAlign align = FormTextAlign::Left;
  bool default_button = false; // Enter presses it
  bool read_only = false;
  bool multiline = false;      // edits: several lines with a vertical scroll bar
  bool sunken = false;         // labels and canvases: a sunken border
  bool border = false;         // canvases: a plain border
  bool visible = true;
  bool enabled = true;
  int group = 0; // radio buttons of one group share a number
};

// The one way the plain forms declare a control: id, kind, place and size, then its text.
inline FormControl form_control(int id, FormControlKind kind, int x, int y, int width, int height,
                                std::string text = {}) {
  FormControl c;
  c.id = id;
  c.kind = kind;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.text = std::move(text);
  return c;
}

struct FormLayout {
  std::string caption;
  int width = 0, height = 0; // dialog units
  std::vector<FormControl> controls;
};

struct FormEvent {
  enum class Kind {
    Command,    // a button pressed, a check or radio toggled by the operator
    Selection,  // a drop-down or list selection changed by the operator
    TextEdited, // an edit's text changed by the operator
    DoubleClick, // a list entry or canvas double-clicked
    Timer,      // `timer` fired
    MouseMove,  // over a canvas: x, y in its pixels
    MouseLeave, // the pointer left a canvas
    Cancel,     // Escape or the close box: the handler decides (usually end with its cancel id)
  };
  Kind kind = Kind::Command;
  int id = -1;
  int timer = 0;
  int x = 0, y = 0;
};

class DialogPort;
class PageHost;

// What a form's logic may do to its window. Ids are the layout's control ids.
class FormView {
public:
  virtual ~FormView() = default;
  virtual std::string text(int id) const = 0;
  virtual void set_text(int id, const std::string &text) = 0;
  virtual bool checked(int id) const = 0;
  virtual void set_checked(int id, bool on) = 0;
  virtual void set_items(int id, const std::vector<std::string> &items) = 0;
  virtual int selection(int id) const = 0; // -1: none
  virtual void set_selection(int id, int index) = 0;
  virtual bool enabled(int id) const = 0;
  virtual void set_enabled(int id, bool on) = 0;
  virtual bool visible(int id) const = 0;
  virtual void set_visible(int id, bool on) = 0;
  virtual void set_caption(const std::string &text) = 0;
  virtual void focus(int id) = 0;
  // Asks a canvas to be painted again.
  virtual void redraw(int id) = 0;
  virtual void start_timer(int timer, std::chrono::milliseconds period) = 0;
  virtual void stop_timer(int timer) = 0;
  // Ends the form; run_form returns `code`. The first call wins.
  virtual void end(int code) = 0;
  // This form as the owner of nested forms, boxes and choosers, and the port to open them.
  virtual DialogOwner owner() const = 0;
  virtual DialogPort &port() = 0;
};

class FormHandler {
public:
  virtual ~FormHandler() = default;
  // After the controls exist and before the form is shown.
  virtual void init(FormView &view) = 0;
  virtual void on_event(FormView &view, const FormEvent &event) = 0;
  // Paints canvas `id`, `width` × `height` pixels.
  virtual void paint(FormView & /*view*/, int /*id*/, platform::Canvas & /*canvas*/,
                     int /*width*/, int /*height*/) {}
};

// ---- The port ---------------------------------------------------------------------------

class DialogPort {
public:
  virtual ~DialogPort() = default;

  // The owner every top-level command starts from.
  virtual DialogOwner main_window() const = 0;
  virtual DialogScreen screen(const DialogOwner &owner) const = 0;
  // True once the program has begun to close: running dialogs end cancelled.
  virtual bool shutting_down() const = 0;
  // The archive the pages are served from, for the loader's checks and texts; none: a page is
  // loaded by its "this://app/" address alone.
  virtual PageHost *page_host() { return nullptr; }

  // A page window over `owner`, not yet shown; null when it cannot be created (`error` says why).
  virtual std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request,
                                                const DialogOwner &owner, std::string *error) = 0;
  // Runs a modal form over `owner` until FormView::end; the end code, or -1 when the form
  // could not be created.
  virtual int run_form(const FormLayout &layout, FormHandler &handler,
                       const DialogOwner &owner) = 0;

  // Plain text, never markup; the answer of the button chosen (Cancel/No when dismissed).
  // `default_answer` is the button that Enter presses: Ok or Yes, or Cancel or No.
  virtual MessageAnswer message_box(const DialogOwner &owner, const std::string &text,
                                    const std::string &caption, MessageKind kind,
                                    MessageButtons buttons = MessageButtons::Ok,
                                    MessageAnswer default_answer = MessageAnswer::Yes) = 0;
  // Choosers: false when cancelled or when the chosen path is not UTF-8. Patterns match both
  // letter cases. The save chooser asks before overwriting.
  virtual bool choose_open_file(const DialogOwner &owner, const std::string &title,
                                const std::vector<FileFilter> &filters,
                                const std::string &initial_folder, std::string &path) = 0;
  // Several existing files, in the order chosen, each path as the file system spells it;
  // false when cancelled. Ports without a multiple chooser offer one file.
  virtual bool choose_open_files(const DialogOwner &owner, const std::string &title,
                                 const std::vector<FileFilter> &filters,
                                 std::vector<std::string> &paths) {
    std::string path;
    paths.clear();
    if (!choose_open_file(owner, title, filters, "", path) || path.empty()) {
      return false;
    }
    paths.push_back(std::move(path));
    return true;
  }
  virtual bool choose_save_file(const DialogOwner &owner, const std::string &title,
                                const std::vector<FileFilter> &filters,
                                const std::string &default_extension,
                                const std::string &initial_name, std::string &path) = 0;
  virtual bool choose_folder(const DialogOwner &owner, const std::string &title,
                             const std::string &initial_folder, std::string &path) = 0;
  // The clipboard keeps the text after the dialog is gone.
  virtual void set_clipboard_text(const std::string &text) = 0;
  // Opens an existing directory in the desktop's file manager (as a file:// URI).
  virtual bool open_folder(const std::string &path, std::string *error) = 0;
};

} // namespace pelmo
