#pragma once

// The dialog port on the toolkit: page windows on WebKit, plain forms of native controls laid
// out in dialog units of the dialog font, message boxes, choosers, the clipboard and the file
// manager, each over the window that asks.

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "gui/shell/dialog_port.h"
#include "gui/shell/form_geometry.h"
#include "gui/window/web_page_channel.h"
#include "platform/gtk/form_window.h"
#include "platform/gtk/native_dialogs.h"

namespace pelmo {

// The toolkit's icon for a message box of `kind`.
platform::MessageIcon message_icon(MessageKind kind);

struct WindowDialogHooks {
  // The main window's toolkit window (null before it exists and after it is gone).
  std::function<void *()> main_window;
  // The program has begun to close.
  std::function<bool()> shutting_down;
  // A page or form began (true) or ended (false) running over its owner.
  std::function<void(bool running)> running;
  int dpi = 96;
};

class WindowDialogPort;

// A dialog's page window: undecorated, moved by the page's caption, modal over its owner. The
// page itself is reached through the one page channel of the program.
class WebDialogPage final : public WebChannelWindow {
public:
  WebDialogPage(WindowDialogPort &port, const PageWindowRequest &request, void *owner);
  ~WebDialogPage() override;
  void show() override;
  bool on_screen() const override;
  void close() override;
  DialogOwner as_owner() const override;

private:
  WindowDialogPort &port_;
  void *owner_;
  void *window_;
  bool hidden_;
  bool holds_owner_ = false;
  bool closed_ = false;
};

class WindowDialogPort final : public DialogPort {
public:
  explicit WindowDialogPort(WindowDialogHooks hooks);
  ~WindowDialogPort() override;

  DialogOwner main_window() const override;
  DialogScreen screen(const DialogOwner &owner) const override;
  bool shutting_down() const override;
  PageHost *page_host() override { return page_host_; }
  // The program's page archive: page dialogs are loaded through it, with its checks and texts.
  // None: by their "this://app/" address alone.
  void set_page_host(PageHost *host) { page_host_ = host; }
  std::unique_ptr<PageWindow> open_page(const PageWindowRequest &request, const DialogOwner &owner,
                                        std::string *error) override;
  int run_form(const FormLayout &layout, FormHandler &handler, const DialogOwner &owner) override;
  MessageAnswer message_box(const DialogOwner &owner, const std::string &text,
                            const std::string &caption, MessageKind kind, MessageButtons buttons,
                            MessageAnswer default_answer) override;
  bool choose_open_file(const DialogOwner &owner, const std::string &title,
                        const std::vector<FileFilter> &filters, const std::string &initial_folder,
                        std::string &path) override;
  bool choose_open_files(const DialogOwner &owner, const std::string &title,
                         const std::vector<FileFilter> &filters,
                         std::vector<std::string> &paths) override;
  bool choose_save_file(const DialogOwner &owner, const std::string &title,
                        const std::vector<FileFilter> &filters,
                        const std::string &default_extension, const std::string &initial_name,
                        std::string &path) override;
  bool choose_folder(const DialogOwner &owner, const std::string &title,
                     const std::string &initial_folder, std::string &path) override;
  void set_clipboard_text(const std::string &text) override;
  bool open_folder(const std::string &path, std::string *error) override;

  // The dialog units of the forms' font at this port's DPI.
  DialogBaseUnits form_units() const { return units_; }
  // The form running on top, for the window tests; null when none runs.
  platform::FormWindow *top_form() const;

  // Windows that may own dialogs while they run (pages and forms).
  void add_owner(void *window);
  void remove_owner(void *window);
  void set_running(bool on);

private:
  // The toolkit window behind an owner; null for an empty owner or one that is gone.
  void *resolve(const DialogOwner &owner) const;

  WindowDialogHooks hooks_;
  DialogBaseUnits units_;
  std::set<std::uintptr_t> owners_;
  std::vector<platform::FormWindow *> forms_;
  PageHost *page_host_ = nullptr;
};

} // namespace pelmo
