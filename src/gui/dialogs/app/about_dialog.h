#pragma once

// The About and What's New dialogs: texts composed by the caller, shown with a Close button.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "gui/shell/dialog_port.h"

namespace pelmo {

struct AboutDialogContent {
  std::string caption, title, version_line, build_id_line, channel_language_line, vendor_line,
      close_text;
};

struct WhatsNewContent {
  std::string caption, title, body, close_text;
};

nlohmann::json about_page_model(const AboutDialogContent &content);
nlohmann::json whats_new_page_model(const WhatsNewContent &content);

FormLayout about_fallback_layout(const AboutDialogContent &content);
FormLayout whats_new_fallback_layout(const WhatsNewContent &content);

// The monitor the What's New fallback opens on, for the height limit.
struct WhatsNewMonitor {
  int work_height_px = 0;
  double px_per_dlu = 2.0; // vertical: an eighth of the form font's line height
};

// Height in dialog units of `body` wrapped into a static `width` dialog units wide (a blank
// line for an empty body): about four dialog units per character, eight per line.
int whats_new_text_height(const std::string &body, int width);

// Sizes the What's New fallback for a text `text_height` dialog units tall: the notes between
// 66 and 210 dialog units (or what the monitor's work area leaves), the button and the form's
// height following. A text that fits the template leaves the layout as it is.
void fit_whats_new_to_text(FormLayout &layout, int text_height,
                           const std::optional<WhatsNewMonitor> &monitor);

// The page, else its fallback. About: nothing returned. What's New: true when the notes were
// shown (the page closed, or the fallback ended with 1133).
void run_about_dialog(DialogPort &port, const DialogOwner &owner,
                      const AboutDialogContent &content);
bool run_whats_new_dialog(DialogPort &port, const DialogOwner &owner,
                          const WhatsNewContent &content);

void run_about_fallback(DialogPort &port, const DialogOwner &owner,
                        const AboutDialogContent &content);
bool run_whats_new_fallback(DialogPort &port, const DialogOwner &owner,
                            const WhatsNewContent &content);

// Line height of the forms' font at `dpi`, an eighth of which is a vertical dialog unit.
double form_line_height_px(int dpi);

} // namespace pelmo
