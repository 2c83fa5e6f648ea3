#pragma once

// The toolkit's own dialogs over an owner window: message boxes, file and folder choosers, the
// clipboard, the desktop's file manager, and the owner's screen. An owner is the opaque toolkit
// window of a shell window, page or form (null: none).

#include <functional>
#include <string>
#include <vector>

#include "platform/canvas/canvas.h"

namespace pelmo::platform {

enum class MessageIcon { Information, Warning, Error };

// `buttons`: 0 OK, 1 OK and Cancel, 2 Yes and No. 1 when OK or Yes was chosen, else 0. The text
// is shown as it is, never as markup. `second_default`: Cancel or No takes the focus and Enter,
// else OK or Yes does. `should_end`, asked a few times a second, ends the box as if it were
// closed (0), so that a shutdown never waits on an unanswered box.
int run_message_box(void *owner, const std::string &text, const std::string &caption,
                    MessageIcon icon, int buttons, bool second_default = false,
                    const std::function<bool()> &should_end = {});

struct ChooserFilter {
  std::string name;
  std::string pattern; // "*.pelmocolor" or "*.png;*.jpg": matches in both letter cases
};

// One existing file; false when cancelled or when the chosen path is not UTF-8.
bool run_open_file_chooser(void *owner, const std::string &title,
                           const std::vector<ChooserFilter> &filters,
                           const std::string &initial_folder, std::string &path);
// Several existing files in the order the chooser gives them, each path as the file system
// spells it; false when cancelled or none was chosen.
bool run_open_files_chooser(void *owner, const std::string &title,
                            const std::vector<ChooserFilter> &filters,
                            std::vector<std::string> &paths);
// Asks before overwriting; adds `default_extension` to a name without one.
bool run_save_file_chooser(void *owner, const std::string &title,
                           const std::vector<ChooserFilter> &filters,
                           const std::string &default_extension, const std::string &initial_name,
                           std::string &path);
bool run_folder_chooser(void *owner, const std::string &title, const std::string &initial_folder,
                        std::string &path);

// What a shown file chooser captioned `title` displays, for tests that answer it with keys
// once it is ready for them: keys sent before the location entry or the file list exists are
// lost, and Return is only taken once the chooser has settled on what was typed (it tells so by
// a selection change). False when no such chooser is shown.
struct ChooserView {
  bool entry_focused = false; // the location entry has the focus
  std::string entry_text;
  // What the location entry held at the chooser's last selection change.
  std::string entry_text_settled;
  bool list_focused = false; // the file list has the focus
  int list_rows = 0;
  std::string folder;
  std::vector<std::string> selected;
};
bool view_file_chooser(const std::string &title, ChooserView &view);

// The text stays on the clipboard after the window that set it is gone.
void set_clipboard_text(const std::string &text);
std::string clipboard_text();

// Opens an existing directory in the desktop's file manager; false with the reason otherwise.
bool show_folder(void *owner, const std::string &path, std::string *error);

// Work area of the owner's monitor (that of the pointer without an owner).
CanvasRect owner_work_area(void *owner);

// Gives a toolkit window, before it is shown, a caption bar of its own: its title and a close
// box, drawn by the program in the theme, with or without a window manager. The bar follows
// the window's title. Returns the bar's height in pixels.
int add_caption_bar(void *window);

// Makes the owner (in)sensitive to input; a null owner is left alone.
void set_owner_sensitive(void *owner, bool sensitive);
bool window_sensitive(void *window);
// Brings the owner back to the front after a dialog.
void present_owner(void *owner);

} // namespace pelmo::platform
