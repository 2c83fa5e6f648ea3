#include "gui/dialogs/linearization/linearization_forms.h"

#include <cmath>

#include "color/tone_curve.h"
#include "gui/dialogs/linearization/form_number.h"
#include "gui/dialogs/linearization/linearization_pages.h"

namespace pelmo {

namespace {

using K = FormControlKind;

constexpr int kHoverTimer = 1;
constexpr auto kHoverPeriod = std::chrono::milliseconds(40);

// Settings form ids.
constexpr int kImportedGraph = 336;
constexpr int kFinalGraph = 337;
constexpr int kStatusLine = 338;
constexpr int kZoomImported = 343;
constexpr int kZoomFinal = 344;
constexpr int kImportButton = 401;
constexpr int kResetButton = 402;
constexpr int kOkButton = 403;
constexpr int kCancelButton = 404;
constexpr int kLimitEdit = 311;
constexpr int kGammaEdit = 321;
constexpr int kChannelStatus = 331;

// Draft form ids.
constexpr int kDraftPath = 701;
constexpr int kDraftBrowse = 702;
constexpr int kMeasuredGraph = 703;
constexpr int kPredictedGraph = 704;
constexpr int kDraftLimitEdit = 710;
constexpr int kDraftGammaEdit = 715;
constexpr int kDraftStatus = 720;
constexpr int kDraftApply = 721;
constexpr int kDraftCancel = 722;
constexpr int kDraftShow = 723;
constexpr int kDraftZoomMeasured = 728;
constexpr int kDraftZoomPredicted = 729;

constexpr const char *kZoomHint = "Move mouse over graph to inspect values.";
constexpr const char *kDraftZoomHint = "Move mouse over graph to inspect point values.";

FormControl make(int id, K kind, std::string text, int x, int y, int w, int h) {
  FormControl c;
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  return c;
}

FormControl canvas(int id, int x, int y, int w, int h) {
  FormControl c = make(id, K::Canvas, "", x, y, w, h);
  c.border = true;
  return c;
}

FormControl default_button(int id, std::string text, int x, int y, int w, int h) {
  FormControl c = make(id, K::Button, std::move(text), x, y, w, h);
  c.default_button = true;
  return c;
}

// Hover from a mouse event; true when the graph must be drawn again.
bool track_hover(GraphHover &hover, const FormEvent &event, int width) {
  if (event.kind == FormEvent::Kind::MouseLeave) {
    const bool was = hover.active;
    hover.active = false;
    return was;
  }
  const float x = graph_x_to_percent(width, event.x);
  const bool changed = !hover.active || std::fabs(x - hover.x) > 0.2F;
  hover.active = true;
  hover.x = x;
  return changed;
}

bool is_mouse(const FormEvent &event) {
  return event.kind == FormEvent::Kind::MouseMove || event.kind == FormEvent::Kind::MouseLeave;
}

void set_text_if_changed(FormView &view, int id, const std::string &text, std::string &last) {
  if (text != last) {
    last = text;
    view.set_text(id, text);
  }
}

// ---- The settings zoom ----

class LinearizationZoomForm final : public FormHandler {
public:
  LinearizationZoomForm(LinearizationGraphKind kind, RipSettings settings,
                        const RxfImportCache &cache)
      : kind_(kind), settings_(std::move(settings)), cache_(cache) {}

  void init(FormView &view) override {
    view.set_caption(kind_ == LinearizationGraphKind::imported
                         ? "Linearization: Imported Graph (Zoom)"
                         : "Linearization: Final Graph (Zoom)");
    last_ = kZoomHint;
    view.set_text(341, kZoomHint);
    view.start_timer(kHoverTimer, kHoverPeriod);
  }

  void on_event(FormView &view, const FormEvent &event) override {
    if (event.kind == FormEvent::Kind::Cancel ||
        (event.kind == FormEvent::Kind::Command && event.id == 342)) {
      view.stop_timer(kHoverTimer);
      view.end(linearization_dialog_end_code(1));
      return;
    }
    if (is_mouse(event) && event.id == 340) {
      if (track_hover(hover_, event, width_)) {
        view.redraw(340);
      }
      update(view);
    } else if (event.kind == FormEvent::Kind::Timer) {
      update(view);
    }
  }

  void paint(FormView &, int id, platform::Canvas &canvas, int width, int height) override {
    if (id == 340) {
      width_ = width;
      draw_linearization_graph(canvas, width, height, kind_, settings_, cache_, hover_);
    }
  }

private:
  void update(FormView &view) {
    set_text_if_changed(view, 341,
                        hover_.active ? build_hover_readout(kind_, settings_, cache_, hover_.x)
                                      : std::string(kZoomHint),
                        last_);
  }

  LinearizationGraphKind kind_;
  RipSettings settings_;
  const RxfImportCache &cache_;
  GraphHover hover_;
  int width_ = 0;
  std::string last_;
};

// ---- The draft zoom ----

class DraftZoomForm final : public FormHandler {
public:
  DraftZoomForm(DraftGraphKind kind, const DraftLinearizationState &state)
      : kind_(kind), state_(state) {}

  void init(FormView &view) override {
    view.set_caption(kind_ == DraftGraphKind::measured
                         ? "Draft Linearization - RXF File Response"
                         : "Draft Linearization - After Draft Limit/Gamma");
    last_ = kDraftZoomHint;
    view.set_text(732, kDraftZoomHint);
    view.start_timer(kHoverTimer, kHoverPeriod);
  }

  void on_event(FormView &view, const FormEvent &event) override {
    if (event.kind == FormEvent::Kind::Cancel ||
        (event.kind == FormEvent::Kind::Command && event.id == 733)) {
      view.stop_timer(kHoverTimer);
      view.end(linearization_dialog_end_code(3));
      return;
    }
    if (is_mouse(event) && event.id == 731) {
      if (track_hover(hover_, event, width_)) {
        view.redraw(731);
      }
      update(view);
    } else if (event.kind == FormEvent::Kind::Timer) {
      update(view);
    }
  }

  void paint(FormView &, int id, platform::Canvas &canvas, int width, int height) override {
    if (id == 731) {
      width_ = width;
      draw_draft_graph(canvas, width, height, kind_, state_, hover_);
    }
  }

private:
  void update(FormView &view) {
    set_text_if_changed(view, 732,
                        hover_.active ? draft_hover_status_text(state_, kind_, hover_.x)
                                      : std::string(kDraftZoomHint),
                        last_);
  }

  DraftGraphKind kind_;
  const DraftLinearizationState &state_;
  GraphHover hover_;
  int width_ = 0;
  std::string last_;
};

} // namespace

// ---- Layouts ----

FormLayout linearization_settings_form_layout() {
  FormLayout f;
  f.caption = "Linearization Settings";
  f.width = 680;
  f.height = 352;
  auto &c = f.controls;
  c.push_back(make(-1, K::Label, "RXF under current limit/gamma", 12, 10, 256, 10));
  c.push_back(make(kZoomImported, K::Button, "Zoom...", 274, 8, 58, 14));
  c.push_back(canvas(kImportedGraph, 12, 24, 320, 148));
  c.push_back(make(-1, K::Label, "After final curves", 348, 10, 256, 10));
  c.push_back(make(kZoomFinal, K::Button, "Zoom...", 610, 8, 58, 14));
  c.push_back(canvas(kFinalGraph, 348, 24, 320, 148));
  FormControl status = make(kStatusLine, K::Label,
                            "Hover over a graph to inspect values. Double-click or use Zoom... "
                            "White is manual.",
                            12, 176, 656, 12);
  status.sunken = true;
  c.push_back(status);
  c.push_back(make(-1, K::Group, "Channel Controls", 10, 194, 658, 112));
  c.push_back(make(-1, K::Label, "Channel", 20, 210, 50, 12));
  c.push_back(make(-1, K::Label, "Limit %", 95, 210, 50, 12));
  c.push_back(make(-1, K::Label, "Gamma", 170, 210, 50, 12));
  c.push_back(make(-1, K::Label, "LUT Status", 245, 210, 230, 12));
  static const char *kNames[] = {"Cyan (C)", "Magenta (M)", "Yellow (Y)", "Black (K)",
                                 "White (W)"};
  for (int i = 0; i < 5; ++i) {
    c.push_back(make(301 + i, K::Label, kNames[i], 20, 226 + 14 * i, 60, 12));
    c.push_back(make(kLimitEdit + i, K::Edit, "", 95, 224 + 14 * i, 60, 14));
    c.push_back(make(kGammaEdit + i, K::Edit, "", 170, 224 + 14 * i, 60, 14));
    // Ends short of the buttons at the right.
    c.push_back(make(kChannelStatus + i, K::Label, "", 245, 226 + 14 * i, 270, 12));
  }
  c.push_back(make(kImportButton, K::Button, "Import RXF (.rxf)...", 520, 224, 140, 16));
  c.push_back(make(kResetButton, K::Button, "Reset Linearization", 520, 242, 140, 16));
  c.push_back(default_button(kOkButton, "OK", 520, 322, 60, 16));
  c.push_back(make(kCancelButton, K::Button, "Cancel", 600, 322, 60, 16));
  return f;
}

FormLayout linearization_zoom_form_layout() {
  FormLayout f;
  f.caption = "Linearization Graph Zoom";
  f.width = 720;
  f.height = 496;
  f.controls = {canvas(340, 8, 8, 704, 448), make(341, K::Label, kZoomHint, 8, 462, 636, 14),
                default_button(342, "Close", 652, 460, 60, 16)};
  return f;
}

FormLayout draft_linearization_form_layout() {
  FormLayout f;
  f.caption = "Draft RXF Linearization";
  f.width = 462;
  f.height = 292;
  auto &c = f.controls;
  c.push_back(make(-1, K::Label, "RXF File:", 6, 9, 36, 12));
  FormControl path = make(kDraftPath, K::Edit, "", 44, 7, 342, 14);
  path.read_only = true;
  c.push_back(path);
  c.push_back(make(kDraftBrowse, K::Button, "Browse...", 390, 6, 66, 16));
  c.push_back(make(-1, K::Label, "RXF File Response (hover: point values)", 6, 27, 184, 10));
  c.push_back(make(-1, K::Label, "After Draft Limit/Gamma (hover: point values)", 240, 27, 170, 10));
  c.push_back(make(kDraftZoomMeasured, K::Button, "Zoom", 191, 25, 43, 11));
  c.push_back(make(kDraftZoomPredicted, K::Button, "Zoom", 413, 25, 43, 11));
  c.push_back(canvas(kMeasuredGraph, 6, 37, 228, 130));
  c.push_back(canvas(kPredictedGraph, 238, 37, 218, 130));
  c.push_back(make(-1, K::Label, "Show:", 6, 173, 40, 10));
  c.push_back(make(-1, K::Label, "Limit %:", 6, 187, 46, 12));
  c.push_back(make(-1, K::Label, "Gamma:", 6, 207, 46, 12));
  for (int i = 0; i < 5; ++i) {
    const int x = 52 + 52 * i;
    c.push_back(make(kDraftShow + i, K::Check, kLinearizationChannelNames[static_cast<std::size_t>(i)],
                     x, 172, 28, 10));
    c.push_back(make(kDraftLimitEdit + i, K::Edit, "", x, 185, 46, 14));
    c.push_back(make(kDraftGammaEdit + i, K::Edit, "", x, 205, 46, 14));
  }
  FormControl status = make(kDraftStatus, K::Label, "", 6, 228, 450, 20);
  status.multiline = true;
  c.push_back(status);
  c.push_back(default_button(kDraftApply, "Apply", 330, 270, 60, 16));
  c.push_back(make(kDraftCancel, K::Button, "Cancel", 396, 270, 60, 16));
  return f;
}

FormLayout draft_zoom_form_layout() {
  FormLayout f;
  f.caption = "Draft Linearization Graph";
  f.width = 720;
  f.height = 500;
  f.controls = {canvas(731, 8, 8, 704, 448), make(732, K::Label, kDraftZoomHint, 8, 460, 636, 14),
                default_button(733, "Close", 652, 460, 60, 14)};
  return f;
}

// ---- Linearization Settings form ----

RipSettings LinearizationSettingsForm::edited_settings(const FormView &view) const {
  RipSettings copy = settings_;
  std::array<std::string, kRipChannelCount> limits, gammas;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    limits[i] = view.text(kLimitEdit + static_cast<int>(i));
    gammas[i] = view.text(kGammaEdit + static_cast<int>(i));
  }
  read_channel_edits(limits, gammas, copy);
  return copy;
}

void LinearizationSettingsForm::write_edits(FormView &view) {
  updating_ = true;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    const ChannelCurve &curve = settings_.channels[i];
    view.set_text(kLimitEdit + static_cast<int>(i), format_fixed(curve.limit / 255.0F * 100.0F, 1));
    view.set_text(kGammaEdit + static_cast<int>(i), format_fixed(curve.gamma, 2));
  }
  updating_ = false;
}

void LinearizationSettingsForm::show_channel_states(FormView &view) {
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    const int n = static_cast<int>(i);
    const ChannelCurve &curve = settings_.channels[i];
    view.set_text(kChannelStatus + n, linearization_channel_status(i, curve));
    view.set_enabled(kLimitEdit + n, !has_custom_lut(curve));
    view.set_enabled(kGammaEdit + n, !has_custom_lut(curve));
  }
}

void LinearizationSettingsForm::init(FormView &view) {
  write_edits(view);
  show_channel_states(view);
  cache_.clear();
  hover_[0] = hover_[1] = GraphHover{};
  last_status_.clear();
  view.start_timer(kHoverTimer, kHoverPeriod);
  refresh(view);
}

void LinearizationSettingsForm::update_status(FormView &view) {
  std::string text;
  if (hover_[0].active || hover_[1].active) {
    const bool imported = hover_[0].active;
    text = build_hover_readout(imported ? LinearizationGraphKind::imported
                                        : LinearizationGraphKind::final,
                               edited_settings(view), cache_, hover_[imported ? 0 : 1].x);
  } else {
    text = escape_invalid_utf8(linearization_status_text(cache_));
  }
  set_text_if_changed(view, kStatusLine, text, last_status_);
}

void LinearizationSettingsForm::refresh(FormView &view) {
  view.redraw(kImportedGraph);
  view.redraw(kFinalGraph);
  update_status(view);
}

void LinearizationSettingsForm::open_zoom(FormView &view, LinearizationGraphKind kind) {
  LinearizationZoomForm zoom(kind, edited_settings(view), cache_);
  view.port().run_form(linearization_zoom_form_layout(), zoom, view.owner());
}

void LinearizationSettingsForm::import_rxf(FormView &view) {
  std::string path;
  bool not_utf8 = false;
  if (!choose_rxf_file(view.port(), view.owner(), path, not_utf8)) {
    return;
  }
  settings_ = edited_settings(view);
  std::string error = not_utf8 ? kRxfPathNotUtf8 : "";
  if (error.empty() && import_rxf_linearization(path, settings_, cache_, &error)) {
    show_channel_states(view);
    refresh(view);
    return;
  }
  view.port().message_box(view.owner(), error, "RXF Import Error", MessageKind::Error);
}

void LinearizationSettingsForm::reset(FormView &view) {
  if (view.port().message_box(view.owner(), kResetQuestion, kResetCaption, MessageKind::Warning,
                              MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  reset_linearization_channels(settings_);
  write_edits(view);
  show_channel_states(view);
  refresh(view);
}

void LinearizationSettingsForm::on_event(FormView &view, const FormEvent &event) {
  switch (event.kind) {
  case FormEvent::Kind::Cancel:
    view.stop_timer(kHoverTimer);
    view.end(linearization_dialog_end_code(0));
    return;
  case FormEvent::Kind::Timer:
    update_status(view);
    return;
  case FormEvent::Kind::MouseMove:
  case FormEvent::Kind::MouseLeave:
    if (event.id == kImportedGraph || event.id == kFinalGraph) {
      const int g = event.id == kImportedGraph ? 0 : 1;
      if (track_hover(hover_[g], event, canvas_width_[g])) {
        view.redraw(event.id);
      }
      update_status(view);
    }
    return;
  case FormEvent::Kind::DoubleClick:
    if (event.id == kImportedGraph || event.id == kFinalGraph) {
      open_zoom(view, event.id == kImportedGraph ? LinearizationGraphKind::imported
                                                 : LinearizationGraphKind::final);
    }
    return;
  case FormEvent::Kind::TextEdited:
    if (!updating_ && ((event.id >= kLimitEdit && event.id < kLimitEdit + 5) ||
                       (event.id >= kGammaEdit && event.id < kGammaEdit + 5))) {
      refresh(view);
    }
    return;
  case FormEvent::Kind::Command:
    break;
  default:
    return;
  }
  switch (event.id) {
  case kOkButton:
    settings_ = edited_settings(view);
    view.stop_timer(kHoverTimer);
    view.end(1);
    return;
  case kCancelButton:
    view.stop_timer(kHoverTimer);
    view.end(linearization_dialog_end_code(0));
    return;
  case kZoomImported:
  case kZoomFinal:
    open_zoom(view, event.id == kZoomImported ? LinearizationGraphKind::imported
                                              : LinearizationGraphKind::final);
    return;
  case kImportButton:
    import_rxf(view);
    return;
  case kResetButton:
    reset(view);
    return;
  default:
    return;
  }
}

void LinearizationSettingsForm::paint(FormView &view, int id, platform::Canvas &canvas, int width,
                                      int height) {
  if (id != kImportedGraph && id != kFinalGraph) {
    return;
  }
  const int g = id == kImportedGraph ? 0 : 1;
  canvas_width_[g] = width;
  draw_linearization_graph(canvas, width, height,
                           g == 0 ? LinearizationGraphKind::imported : LinearizationGraphKind::final,
                           edited_settings(view), cache_, hover_[g]);
}

bool run_linearization_settings_form(DialogPort &port, const DialogOwner &owner,
                                     RipSettings &settings) {
  RxfImportCache cache;
  LinearizationSettingsForm form(settings, cache);
  return port.run_form(linearization_settings_form_layout(), form, owner) == 1;
}

// ---- Draft form ----

DraftLinearizationForm::DraftLinearizationForm(RipSettings &settings) : settings_(settings) {
  init_draft_state_from_curves(state_, settings_.channels);
}

void DraftLinearizationForm::fill_edits(FormView &view) {
  filling_ = true;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    view.set_text(kDraftLimitEdit + static_cast<int>(i),
                  format_fixed(state_.channels[i].limit_percent, 1));
    view.set_text(kDraftGammaEdit + static_cast<int>(i), format_fixed(state_.channels[i].gamma, 2));
  }
  last_status_ = escape_invalid_utf8(state_.status);
  view.set_text(kDraftStatus, last_status_);
  filling_ = false;
}

void DraftLinearizationForm::read_edits(const FormView &view) {
  std::array<std::string, kRipChannelCount> limits, gammas;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    limits[i] = view.text(kDraftLimitEdit + static_cast<int>(i));
    gammas[i] = view.text(kDraftGammaEdit + static_cast<int>(i));
  }
  read_draft_edit_texts(state_, limits, gammas);
}

void DraftLinearizationForm::init(FormView &view) {
  fill_edits(view);
  view.set_text(kDraftPath, escape_invalid_utf8(state_.rxf_path));
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    view.set_checked(kDraftShow + static_cast<int>(i), state_.visible[i]);
  }
  view.start_timer(kHoverTimer, kHoverPeriod);
}

void DraftLinearizationForm::update_status(FormView &view) {
  std::string text;
  if (hover_[0].active) {
    text = draft_hover_status_text(state_, DraftGraphKind::measured, hover_[0].x);
  } else if (hover_[1].active) {
    text = draft_hover_status_text(state_, DraftGraphKind::predicted, hover_[1].x);
  } else {
    text = escape_invalid_utf8(state_.status);
  }
  set_text_if_changed(view, kDraftStatus, text, last_status_);
}

void DraftLinearizationForm::browse(FormView &view) {
  std::string path;
  bool not_utf8 = false;
  if (!choose_rxf_file(view.port(), view.owner(), path, not_utf8)) {
    return;
  }
  if (not_utf8) {
    view.port().message_box(view.owner(), kRxfPathNotUtf8, "RXF", MessageKind::Error);
    return;
  }
  state_.rxf_path = path;
  view.set_text(kDraftPath, path);
  load_draft_rxf(state_);
  if (state_.recommendations_ready) {
    fill_edits(view);
  } else {
    last_status_ = escape_invalid_utf8(state_.status);
    view.set_text(kDraftStatus, last_status_);
  }
  view.redraw(kMeasuredGraph);
  view.redraw(kPredictedGraph);
}

void DraftLinearizationForm::on_event(FormView &view, const FormEvent &event) {
  switch (event.kind) {
  case FormEvent::Kind::Cancel:
    view.stop_timer(kHoverTimer);
    view.end(linearization_dialog_end_code(2));
    return;
  case FormEvent::Kind::Timer:
    update_status(view);
    return;
  case FormEvent::Kind::MouseMove:
  case FormEvent::Kind::MouseLeave:
    if (event.id == kMeasuredGraph || event.id == kPredictedGraph) {
      const int g = event.id == kMeasuredGraph ? 0 : 1;
      if (track_hover(hover_[g], event, canvas_width_[g])) {
        view.redraw(event.id);
      }
      update_status(view);
    }
    return;
  case FormEvent::Kind::TextEdited:
    if (!filling_ && state_.recommendations_ready && event.id >= kDraftLimitEdit &&
        event.id < kDraftLimitEdit + 10) {
      read_edits(view);
      view.redraw(kMeasuredGraph);
      view.redraw(kPredictedGraph);
    }
    return;
  case FormEvent::Kind::Command:
    break;
  default:
    return;
  }
  if (event.id >= kDraftShow && event.id < kDraftShow + 5) {
    state_.visible[static_cast<std::size_t>(event.id - kDraftShow)] = view.checked(event.id);
    view.redraw(kMeasuredGraph);
    view.redraw(kPredictedGraph);
    return;
  }
  switch (event.id) {
  case kDraftBrowse:
    browse(view);
    return;
  case kDraftZoomMeasured:
  case kDraftZoomPredicted: {
    DraftZoomForm zoom(event.id == kDraftZoomMeasured ? DraftGraphKind::measured
                                                      : DraftGraphKind::predicted,
                       state_);
    view.port().run_form(draft_zoom_form_layout(), zoom, view.owner());
    return;
  }
  case kDraftApply:
    if (!state_.recommendations_ready) {
      view.port().message_box(view.owner(), kDraftApplyBeforeLoad, "Draft Linearization",
                              MessageKind::Warning);
      return;
    }
    read_edits(view);
    apply_draft_state_to_curves(state_, settings_.channels);
    view.stop_timer(kHoverTimer);
    view.end(1);
    return;
  case kDraftCancel:
    view.stop_timer(kHoverTimer);
    view.end(2);
    return;
  default:
    return;
  }
}

void DraftLinearizationForm::paint(FormView &, int id, platform::Canvas &canvas, int width,
                                   int height) {
  if (id != kMeasuredGraph && id != kPredictedGraph) {
    return;
  }
  const int g = id == kMeasuredGraph ? 0 : 1;
  canvas_width_[g] = width;
  draw_draft_graph(canvas, width, height,
                   g == 0 ? DraftGraphKind::measured : DraftGraphKind::predicted, state_,
                   hover_[g]);
}

bool run_draft_linearization_form(DialogPort &port, const DialogOwner &owner,
                                  RipSettings &settings) {
  DraftLinearizationForm form(settings);
  return port.run_form(draft_linearization_form_layout(), form, owner) == 1;
}

} // namespace pelmo
