#pragma once

// What the shell asks of its window, so the logic runs and is tested without a display. The
// toolkit implementation lives in the platform layer.

#include <optional>
#include <string>
#include <vector>

#include "gui/shell/caption_menu.h"
#include "gui/shell/chrome_layout.h"

namespace pelmo {

enum class MessageKind { Information, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };

// True when `answer` names the box's second button (Cancel or No).
inline bool declines(MessageAnswer answer) {
  return answer == MessageAnswer::Cancel || answer == MessageAnswer::No;
}

// What a box of `buttons` answers when its button `choice` was pressed (1 the first; any other
// the second, or the box closed).
inline MessageAnswer message_answer(MessageButtons buttons, int choice) {
  switch (buttons) {
  case MessageButtons::Ok:
    return MessageAnswer::Ok;
  case MessageButtons::OkCancel:
    return choice == 1 ? MessageAnswer::Ok : MessageAnswer::Cancel;
  case MessageButtons::YesNo:
    break;
  }
  return choice == 1 ? MessageAnswer::Yes : MessageAnswer::No;
}

// One entry of a file chooser's type list, e.g. {"All Files", "*.*"}.
struct FileFilter {
  std::string description;
  std::string pattern;
};

class UiPort {
public:
  virtual ~UiPort() = default;
  virtual void set_status_text(const std::string &text) = 0;
  // Bytes as the program has them; the port shows them as plain text.
  virtual void append_log_line(const std::string &text) = 0;
  // Plain text, never markup; the answer of the button chosen (Cancel/No when dismissed).
  // `default_answer` is the button that Enter presses: Ok or Yes, or Cancel or No.
  virtual MessageAnswer show_message(const std::string &text, const std::string &caption,
                                     MessageKind kind, MessageButtons buttons = MessageButtons::Ok,
                                     MessageAnswer default_answer = MessageAnswer::Yes) = 0;
  virtual std::vector<std::string> choose_files(const std::string &title) = 0;
  // Save chooser that asks before overwriting; false when cancelled or the path is not UTF-8.
  virtual bool choose_save_file(const std::string & /*title*/,
                                const std::vector<FileFilter> & /*filters*/,
                                const std::string & /*default_extension*/,
                                const std::string & /*initial_name*/, std::string & /*path*/) {
    return false;
  }
  // Open chooser for one existing file; false when cancelled or the path is not UTF-8.
  virtual bool choose_open_file(const std::string & /*title*/,
                                const std::vector<FileFilter> & /*filters*/,
                                std::string & /*path*/) {
    return false;
  }
  // Asks the window to close; the close chain runs when the toolkit delivers the request.
  virtual void request_close() = 0;
  virtual void repaint() = 0;
  // Paints what is pending now (the close chain shows its status before it blocks).
  virtual void flush_paint() = 0;
  // Child windows follow the layout (log panel shown or hidden, positions).
  virtual void apply_layout() = 0;
  virtual void scroll_log_to_end() = 0;
  virtual void set_input_enabled(bool enabled) = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual void bring_to_front() = 0;
  virtual bool show_caption_popup(int index, const Rect &anchor, std::vector<MenuItem> items) = 0;
  virtual void close_caption_popup() = 0;
  virtual bool caption_popup_open() const = 0;
  // The pointer in client coordinates when the left button is down now.
  virtual std::optional<Point> pointer_with_left_button() const = 0;
  virtual void destroy_window() = 0;
};

} // namespace pelmo
