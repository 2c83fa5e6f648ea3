/*
 * Builds the About and What's New dialogs two ways: JSON models for the page versions, and fixed
 * fallback form layouts in dialog units that a CloseOnlyForm ends with their Close id. For What's
 * New the fallback first estimates the body's height from its text, then fit_whats_new_to_text
 * resizes the notes label and moves the button and the form's bottom with it, capped by the work
 * area of the screen the port reports.
 */
#include "gui/dialogs/app/about_dialog.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "gui/dialogs/app/app_dialog_profiles.h"

namespace pelmo {

namespace {

// The fallback forms' control ids; find() looks controls up by them and run_whats_new_fallback
// compares the form's result with kNotesClose.
constexpr int kAboutTitle = 1141, kAboutVersion = 1142, kAboutBuild = 1143,
              kAboutChannel = 1144, kAboutVendor = 1145, kAboutClose = 1146;
constexpr int kNotes = 1132, kNotesClose = 1133;

// Ends with `close_id` on any command of its one button, Escape or the close box.
class CloseOnlyForm final : public FormHandler {
public:
  explicit CloseOnlyForm(int close_id) : close_id_(close_id) {}
  void init(FormView &) override {}
  void on_event(FormView &view, const FormEvent &event) override {
    if (event.kind == FormEvent::Kind::Cancel ||
        (event.kind == FormEvent::Kind::Command && event.id == close_id_)) {
      view.end(close_id_);
    }
  }

private:
  int close_id_;
};

// Linear search: the first control with `id`, or nullptr when none has it.
FormControl *find(FormLayout &layout, int id) {
  for (FormControl &control : layout.controls) {
    if (control.id == id) {
      return &control;
    }
  }
  return nullptr;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each code point counts
// once: "é", two bytes, counts as 1.
std::size_t utf8_length(const std::string &text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

} // namespace

nlohmann::json about_page_model(const AboutDialogContent &content) {
  return {{"caption", content.caption},
          {"title", content.title},
          {"versionLine", content.version_line},
          {"buildIdLine", content.build_id_line},
          {"channelLanguageLine", content.channel_language_line},
          {"vendorLine", content.vendor_line},
          {"closeText", content.close_text}};
}

nlohmann::json whats_new_page_model(const WhatsNewContent &content) {
  // An empty title falls back to the caption.
  return {{"windowCaption", content.caption},
          {"title", content.title.empty() ? content.caption : content.title},
          {"body", content.body},
          {"closeText", content.close_text}};
}

FormLayout about_fallback_layout(const AboutDialogContent &content) {
  FormLayout layout;
  layout.caption = content.caption;
  layout.width = 360;
  layout.height = 152;
  add_form_control(layout, kAboutTitle, FormControlKind::Label, 12, 10, 336, 14, content.title);
  add_form_control(layout, kAboutVersion, FormControlKind::Label, 12, 30, 336, 12,
                   content.version_line);
  add_form_control(layout, kAboutBuild, FormControlKind::Label, 12, 44, 336, 12,
                   content.build_id_line);
  add_form_control(layout, kAboutChannel, FormControlKind::Label, 12, 58, 336, 12,
                   content.channel_language_line);
  add_form_control(layout, kAboutVendor, FormControlKind::Label, 12, 76, 336, 34,
                   content.vendor_line);
  add_form_control(layout, kAboutClose, FormControlKind::Button, 286, 124, 62, 16,
                   content.close_text)
      .default_button = true;
  return layout;
}

FormLayout whats_new_fallback_layout(const WhatsNewContent &content) {
  FormLayout layout;
  layout.caption = content.caption;
  layout.width = 520;
  layout.height = 206;
  add_form_control(layout, kNotes, FormControlKind::Label, 10, 10, 500, 154, content.body);
  add_form_control(layout, kNotesClose, FormControlKind::Button, 450, 180, 60, 16,
                   content.close_text)
      .default_button = true;
  return layout;
}

int whats_new_text_height(const std::string &body, int width) {
  // Four dialog units per character; the floor of 1 keeps a width under 4 from dividing by zero.
  const std::size_t per_line = static_cast<std::size_t>(std::max(1, width / 4));
  int lines = 0;
  std::size_t start = 0;
  const std::string text = body.empty() ? std::string(" ") : body;
  // The loop runs while start <= size, so a trailing newline adds an empty line: with width 500
  // (125 per row), "a\n" gives two lines, 16 units.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // Ceiling division with at least one row per line, so an empty line takes a row and 130 code
    // points at 125 per row take 2.
    lines += static_cast<int>(std::max<std::size_t>(1, (utf8_length(line) + per_line - 1) / per_line));
    start = end + 1;
  }
  return std::max(1, lines * 8);
}

void fit_whats_new_to_text(FormLayout &layout, int text_height,
                           const std::optional<WhatsNewMonitor> &monitor) {
  FormControl *notes = find(layout, kNotes);
  FormControl *button = find(layout, kNotesClose);
  if (notes == nullptr || button == nullptr || notes->width <= 0) {
    return;
  }
  // From the template: gap = 180 - (10 + 154) = 16, margin = 206 - (180 + 16) = 10, top = 10.
  const int gap = button->y - (notes->y + notes->height);
  const int margin = layout.height - (button->y + button->height);
  const int top = notes->y;
  const int lo = 66;
  int hi = 210;
  if (monitor && monitor->px_per_dlu > 0) {
    const auto dlu = [&](int px) {
      return static_cast<int>(static_cast<double>(px) / monitor->px_per_dlu);
    };
    const int avail = std::max(dlu(monitor->work_height_px) - 28, dlu(220));
    // The notes' limit is the available height less the top, gap, button and margin: work height
    // 1000 px at 2 px per unit gives 500; avail = max(472, 110) = 472; hi = 472 - 10 - 16 - 10 -
    // 16 = 420, never below 66.
    hi = std::max(lo, std::max(avail, dlu(120)) - margin - gap - top - button->height);
  }
  const int want = std::max(1, text_height) + 6;
  const int height = want < lo ? lo : std::min(want, hi);
  // Since the form's height is top + notes + gap + button + margin, this equals the new notes
  // height less the old: with the template, text 16 units tall gives want 22, clamped to 66, so
  // change = 66 - 154 = -88 and the form shrinks to 118 with the button at y 92.
  const int change = (height - layout.height) + margin + gap + top + button->height;
  if (change == 0) {
    return;
  }
  notes->height = height;
  button->y += change;
  layout.height += change;
}

// A dpi of zero or less counts as 96, giving 9 * 96 / 72 * 1.164 = 13.968 px.
double form_line_height_px(int dpi) {
  // 9-point DejaVu Sans: ascent plus descent is 1.164 of the size.
  return 9.0 * static_cast<double>(dpi > 0 ? dpi : 96) / 72.0 * 1.164;
}

void run_about_fallback(DialogPort &port, const DialogOwner &owner,
                        const AboutDialogContent &content) {
  CloseOnlyForm handler(kAboutClose);
  port.run_form(about_fallback_layout(content), handler, owner);
}

bool run_whats_new_fallback(DialogPort &port, const DialogOwner &owner,
                            const WhatsNewContent &content) {
  FormLayout layout = whats_new_fallback_layout(content);
  const DialogScreen screen = port.screen(owner);
  // The notes label is the first control whats_new_fallback_layout adds, so front() gives its
  // width.
  const int width = layout.controls.front().width;
  fit_whats_new_to_text(layout, whats_new_text_height(content.body, width),
                        WhatsNewMonitor{screen.work_area.bottom - screen.work_area.top,
                                        form_line_height_px(screen.dpi) / 8.0});
  CloseOnlyForm handler(kNotesClose);
  // CloseOnlyForm also ends Escape and the close box with kNotesClose, so false comes only from
  // another result of run_form.
  return port.run_form(layout, handler, owner) == kNotesClose;
}

} // namespace pelmo
