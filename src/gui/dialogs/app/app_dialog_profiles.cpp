/*
 * Holds one fixed row per AppDialog (tag, page, default and minimum size, whether it has an OK
 * button, the page's error function) and expands it into a PageDialogProfile whose other fields
 * match for every dialog. Next to it sit the helpers the dialog runs and fallback forms share: a
 * folder chooser and a warning box over the dialog port, a decimal reader, and control appenders
 * that return the new control so the caller can set default_button on it.
 */
#include "gui/dialogs/app/app_dialog_profiles.h"

#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace pelmo {

namespace {

struct Row {
  const char *tag;
  const char *page;
  int width, height, min_width, min_height;
  bool accepts;
  const char *error_function;
};

// HotFolder breaks out of the switch, so its row is the one after it; a value outside the enum
// also gets the hot folder row.
Row row_of(AppDialog dialog) {
  switch (dialog) {
  case AppDialog::Output:
    return {"OutputDialog", "output_settings.html", 560, 360, 500, 260, true, "setStatus"};
  case AppDialog::Language:
    return {"LanguageDialog", "language_settings.html", 500, 340, 460, 240, true, "showError"};
  case AppDialog::About:
    return {"AboutDialog", "about_dialog.html", 560, 340, 500, 260, false, "setStatus"};
  case AppDialog::WhatsNew:
    return {"WhatsNewDialog", "whats_new_dialog.html", 620, 420, 500, 260, false, "setStatus"};
  case AppDialog::Update:
    return {"UpdateDialog", "update_settings.html", 620, 560, 540, 260, false, "setStatus"};
  case AppDialog::HotFolder:
    break;
  }
  return {"HotFolderDialog", "hotfolder_settings.html", 680, 600, 620, 400, true, "setStatus"};
}

} // namespace

PageDialogProfile app_dialog_profile(AppDialog dialog, const std::string &caption) {
  const Row row = row_of(dialog);
  PageDialogProfile profile;
  profile.tag = row.tag;
  profile.page = row.page;
  profile.caption = caption;
  profile.width = row.width;
  profile.height = row.height;
  profile.min_width = row.min_width;
  profile.min_height = row.min_height;
  profile.min_scales_with_dpi = false;
  profile.id_walk = 8;
  // Any of these ids cancels; only dialogs whose row accepts get "ok_btn", the others (About,
  // What's New, Update) get an empty accept id.
  profile.cancel_ids = {"window_close_btn", "cancel_btn", "close_btn"};
  profile.accept_id = row.accepts ? "ok_btn" : "";
  profile.read_function = "getModelJson";
  profile.error_function = row.error_function;
  profile.read_failed_text = "error:failed to read form values";
  profile.replace_invalid_utf8 = true;
  profile.fallback_line = LogLevel::Debug;
  return profile;
}

bool browse_folder(DialogPort &port, const DialogOwner &owner, UiStringId title,
                   UiLanguage language, std::string &path) {
  return port.choose_folder(owner, ui_text(title, language), "", path);
}

void warn_box(DialogPort &port, const DialogOwner &owner, const std::string &text,
              UiStringId caption, UiLanguage language) {
  port.message_box(owner, text, ui_text(caption, language), MessageKind::Warning);
}

// Examples: "  -42abc" gives -42; "abc", "" and "+" give fallback.
int parse_whole_number(const std::string &text, int fallback) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) {
    return fallback;
  }
  std::int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
    value = value * 10 + (text[at] - '0');
    // Stopping once past 2^32 keeps the int64 from overflowing however many digits follow; the
    // real 32-bit bounds come after the sign, so "2147483648" gives fallback while "-2147483648"
    // gives INT32_MIN.
    if (value > std::int64_t{1} << 32) {
      return fallback;
    }
  }
  if (negative) {
    value = -value;
  }
  if (value < INT32_MIN || value > INT32_MAX) {
    return fallback;
  }
  return static_cast<int>(value);
}

FormControl &add_form_control(FormLayout &layout, int id, FormControlKind kind, int x, int y,
                              int width, int height, std::string text) {
  layout.controls.push_back(form_control(id, kind, x, y, width, height, std::move(text)));
  return layout.controls.back();
}

void add_ok_cancel(FormLayout &layout, int ok_id, int cancel_id, int x, int y, int cancel_width,
                   UiLanguage language) {
  add_form_control(layout, ok_id, FormControlKind::Button, x, y, 60, 16,
                   ui_text(UiStringId::CommonOk, language))
      .default_button = true;
  // Cancel's x is 66 to the right: OK's 60 units plus a 6-unit gap.
  add_form_control(layout, cancel_id, FormControlKind::Button, x + 66, y, cancel_width, 16,
                   ui_text(UiStringId::CommonCancel, language));
}

} // namespace pelmo
