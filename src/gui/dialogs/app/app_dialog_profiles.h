#pragma once

// One runner row per application dialog, and the small readers their forms share.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/ui_text.h"
#include "gui/dialogs/host/form_json.h"
#include "gui/dialogs/host/page_dialog_host.h"
#include "gui/shell/dialog_port.h"

namespace pelmo {

enum class AppDialog { Output, Language, About, WhatsNew, Update, HotFolder };

// The dialog's row: page, tag, sizes (the minimum in plain pixels), caption and its buttons.
PageDialogProfile app_dialog_profile(AppDialog dialog, const std::string &caption);

// The folder chooser titled `title`; true with `path` when the operator chose one.
bool browse_folder(DialogPort &port, const DialogOwner &owner, UiStringId title,
                   UiLanguage language, std::string &path);
// A warning box over `owner`, captioned with the dialog's caption.
void warn_box(DialogPort &port, const DialogOwner &owner, const std::string &text,
              UiStringId caption, UiLanguage language);

// A decimal integer read the way a C conversion reads it: leading blanks, an optional sign and
// digits; the rest is ignored. Nothing to read, or a value outside 32 bits, gives `fallback`.
int parse_whole_number(const std::string &text, int fallback);

// Appends a control to a fallback form (dialog units).
FormControl &add_form_control(FormLayout &layout, int id, FormControlKind kind, int x, int y,
                              int width, int height, std::string text = {});
// OK (the default button, 60 wide) at (x, y) and Cancel 6 units to its right.
void add_ok_cancel(FormLayout &layout, int ok_id, int cancel_id, int x, int y, int cancel_width,
                   UiLanguage language);

} // namespace pelmo
