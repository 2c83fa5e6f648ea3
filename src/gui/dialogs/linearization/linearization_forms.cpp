/*
 * Builds the plain Linearization Settings and Draft RXF Linearization forms, and the graph zoom
 * each one opens, then runs them. The layout functions only describe controls; each handler class
 * reacts to FormView events. Mouse moves over either graph, and each tick of a shared 40 ms timer,
 * refresh the hover state and the status or hint line. Commands go to import, reset, zoom, browse
 * or apply. Every form starts kHoverTimer in init and stops it through end_form. A zoom runs
 * nested through the port, and its lambdas capture settings, cache or state by reference for the
 * length of that run.
 */
#include "gui/dialogs/linearization/linearization_forms.h"

#include <cmath>
#include <functional>
#include <string>

#include "color/tone_curve.h"
#include "gui/dialogs/linearization/form_number.h"
#include "gui/dialogs/linearization/linearization_pages.h"

namespace pelmo {

namespace {

using K = FormControlKind;
namespace lin = linearization_form;
namespace draft = draft_linearization_form;

// One timer id serves every form here. A form starts it in init and end_form stops it, so the
// status line keeps following the hover even when no mouse events arrive.
constexpr int kHoverTimer = 1;
constexpr auto kHoverPeriod = std::chrono::milliseconds(40);

constexpr const char *kZoomHintText = "Move mouse over graph to inspect values.";
constexpr const char *kDraftZoomHintText = "Move mouse over graph to inspect point values.";

// Graph canvases get a border; other controls keep form_control's defaults.
FormControl canvas(int id, int x, int y, int w, int h) {
  FormControl c = form_control(id, K::Canvas, x, y, w, h);
  c.border = true;
  return c;
}

FormControl default_button(int id, int x, int y, int w, int h, std::string text) {
  FormControl c = form_control(id, K::Button, x, y, w, h, std::move(text));
  c.default_button = true;
  return c;
}

// Hover from a mouse event; true when the graph must be drawn again.
bool track_hover(GraphHover &hover, const FormEvent &event, int width) {
  // Leaving a graph needs a redraw only if a hover was showing on it.
  if (event.kind == FormEvent::Kind::MouseLeave) {
    const bool was = hover.active;
    hover.active = false;
    return was;
  }
  const float x = graph_x_to_percent(width, event.x);
  // A move of 0.2 percent or less from the stored x reports no change, although x is still
  // updated. The first move after a leave always reports a change.
  const bool changed = !hover.active || std::fabs(x - hover.x) > 0.2F;
  hover.active = true;
  hover.x = x;
  return changed;
}

// Only these two event kinds feed track_hover; clicks and double-clicks are left to the caller.
bool is_mouse(const FormEvent &event) {
  return event.kind == FormEvent::Kind::MouseMove || event.kind == FormEvent::Kind::MouseLeave;
}

// Ends a form, its hover poll with it.
void end_form(FormView &view, int code) {
  view.stop_timer(kHoverTimer);
  view.end(code);
}

// Writes only when the text differs, so timer ticks don't reset the label every 40 ms. `last` must
// always hold what was last written, or a needed update can be skipped.
void set_text_if_changed(FormView &view, int id, const std::string &text, std::string &last) {
  if (text != last) {
    last = text;
    view.set_text(id, text);
  }
}

// ---- The graph zooms ----

// Control ids of a zoom form, and what differs between the settings' zoom and the draft's.
struct ZoomIds {
  int graph;
  int hint;
  int close;
};

// The settings zoom and the draft zoom differ only in these ids and the arguments their callers
// pass in.
constexpr ZoomIds kSettingsZoom{lin::kZoomGraph, lin::kZoomHint, lin::kZoomClose};
constexpr ZoomIds kDraftZoom{draft::kZoomGraph, draft::kZoomHint, draft::kZoomClose};

// A zoom with one graph: the caller's Draw paints it with the current hover, and Readout turns the
// hovered percent into the hint line. hint_ is kept as a raw pointer, so it must outlive the form;
// both callers pass string constants.
class GraphZoomForm final : public FormHandler {
public:
  using Draw = std::function<void(platform::Canvas &, int, int, const GraphHover &)>;
  using Readout = std::function<std::string(float)>;

  GraphZoomForm(ZoomIds ids, std::string caption, const char *hint, int end_code, Draw draw,
                Readout readout)
      : ids_(ids), caption_(std::move(caption)), hint_(hint), end_code_(end_code),
        draw_(std::move(draw)), readout_(std::move(readout)) {}

  void init(FormView &view) override {
    view.set_caption(caption_);
    // last_ is seeded with the text written just below, so the first update with no hover doesn't
    // write it again.
    last_ = hint_;
    view.set_text(ids_.hint, hint_);
    view.start_timer(kHoverTimer, kHoverPeriod);
  }

  void on_event(FormView &view, const FormEvent &event) override {
    // Escape and Close both end with the caller's end code.
    if (event.kind == FormEvent::Kind::Cancel ||
        (event.kind == FormEvent::Kind::Command && event.id == ids_.close)) {
      end_form(view, end_code_);
      return;
    }
    if (is_mouse(event) && event.id == ids_.graph) {
      // width_ is 0 until the first paint. graph_x_to_percent then maps any x to 0 percent.
      if (track_hover(hover_, event, width_)) {
        view.redraw(ids_.graph);
      }
      // Runs after every graph mouse event, even without a redraw, so the hint follows small
      // moves.
      update(view);
    } else if (event.kind == FormEvent::Kind::Timer) {
      update(view);
    }
  }

  void paint(FormView &, int id, platform::Canvas &canvas, int width, int height) override {
    if (id == ids_.graph) {
      // The width is kept for later mouse events, which map x to a percent through it.
      width_ = width;
      draw_(canvas, width, height, hover_);
    }
  }

private:
  void update(FormView &view) {
    set_text_if_changed(view, ids_.hint, hover_.active ? readout_(hover_.x) : std::string(hint_),
                        last_);
  }

  ZoomIds ids_;
  std::string caption_;
  const char *hint_;
  int end_code_;
  Draw draw_;
  Readout readout_;
  GraphHover hover_;
  int width_ = 0;
  std::string last_;
};

} // namespace

int GraphPairHover::index(int id) const {
  // Returns 0 or 1 for the two graph ids and -1 for anything else, so callers can use the result
  // as an index into hover_ and width_.
  if (id == ids_[0]) {
    return 0;
  }
  return id == ids_[1] ? 1 : -1;
}

bool GraphPairHover::track(FormView &view, const FormEvent &event) {
  const int g = index(event.id);
  // Mouse events over other controls, and non-mouse events, return false so the caller handles
  // them.
  if (!is_mouse(event) || g < 0) {
    return false;
  }
  if (track_hover(hover_[g], event, width_[g])) {
    view.redraw(event.id);
  }
  // Returns true for any mouse event over a graph, even one below the redraw threshold, so the
  // caller still refreshes the status.
  return true;
}

// ---- Layouts ----

FormLayout linearization_settings_form_layout() {
  FormLayout f;
  f.caption = "Linearization Settings";
  f.width = 680;
  f.height = 352;
  auto &c = f.controls;
  // Static labels use id -1 because the handler never addresses them.
  c.push_back(form_control(-1, K::Label, 12, 10, 256, 10, "RXF under current limit/gamma"));
  c.push_back(form_control(lin::kZoomImported, K::Button, 274, 8, 58, 14, "Zoom..."));
  c.push_back(canvas(lin::kImportedGraph, 12, 24, 320, 148));
  c.push_back(form_control(-1, K::Label, 348, 10, 256, 10, "After final curves"));
  c.push_back(form_control(lin::kZoomFinal, K::Button, 610, 8, 58, 14, "Zoom..."));
  c.push_back(canvas(lin::kFinalGraph, 348, 24, 320, 148));
  FormControl status =
      form_control(lin::kStatusLine, K::Label, 12, 176, 656, 12,
                   "Hover over a graph to inspect values. Double-click or use Zoom... "
                   "White is manual.");
  status.sunken = true;
  c.push_back(status);
  c.push_back(form_control(-1, K::Group, 10, 194, 658, 112, "Channel Controls"));
  c.push_back(form_control(-1, K::Label, 20, 210, 50, 12, "Channel"));
  c.push_back(form_control(-1, K::Label, 95, 210, 50, 12, "Limit %"));
  c.push_back(form_control(-1, K::Label, 170, 210, 50, 12, "Gamma"));
  c.push_back(form_control(-1, K::Label, 245, 210, 230, 12, "LUT Status"));
  static const char *kNames[] = {"Cyan (C)", "Magenta (M)", "Yellow (Y)", "Black (K)", "White (W)"};
  // Five rows in C, M, Y, K, W order, 14 units apart. Labels sit 2 units lower than the edits
  // beside them: row 0 is label y 226 and edit y 224.
  for (int i = 0; i < 5; ++i) {
    c.push_back(
        form_control(lin::kChannelLabel + i, K::Label, 20, 226 + 14 * i, 60, 12, kNames[i]));
    c.push_back(form_control(lin::kLimitEdit + i, K::Edit, 95, 224 + 14 * i, 60, 14));
    c.push_back(form_control(lin::kGammaEdit + i, K::Edit, 170, 224 + 14 * i, 60, 14));
    // Ends short of the buttons at the right.
    c.push_back(form_control(lin::kChannelStatus + i, K::Label, 245, 226 + 14 * i, 270, 12));
  }
  c.push_back(
      form_control(lin::kImportButton, K::Button, 520, 224, 140, 16, "Import RXF (.rxf)..."));
  c.push_back(form_control(lin::kResetButton, K::Button, 520, 242, 140, 16, "Reset Linearization"));
  c.push_back(default_button(lin::kOkButton, 520, 322, 60, 16, "OK"));
  c.push_back(form_control(lin::kCancelButton, K::Button, 600, 322, 60, 16, "Cancel"));
  return f;
}

FormLayout linearization_zoom_form_layout() {
  FormLayout f;
  f.caption = "Linearization Graph Zoom";
  f.width = 720;
  f.height = 496;
  f.controls = {canvas(lin::kZoomGraph, 8, 8, 704, 448),
                form_control(lin::kZoomHint, K::Label, 8, 462, 636, 14, kZoomHintText),
                default_button(lin::kZoomClose, 652, 460, 60, 16, "Close")};
  return f;
}

FormLayout draft_linearization_form_layout() {
  FormLayout f;
  f.caption = "Draft RXF Linearization";
  f.width = 462;
  f.height = 292;
  auto &c = f.controls;
  c.push_back(form_control(-1, K::Label, 6, 9, 36, 12, "RXF File:"));
  // Read-only because the path is set only by browse after a file is chosen.
  FormControl path = form_control(draft::kPath, K::Edit, 44, 7, 342, 14);
  path.read_only = true;
  c.push_back(path);
  c.push_back(form_control(draft::kBrowse, K::Button, 390, 6, 66, 16, "Browse..."));
  c.push_back(
      form_control(-1, K::Label, 6, 27, 184, 10, "RXF File Response (hover: point values)"));
  c.push_back(form_control(-1, K::Label, 240, 27, 170, 10,
                           "After Draft Limit/Gamma (hover: point values)"));
  c.push_back(form_control(draft::kZoomMeasured, K::Button, 191, 25, 43, 11, "Zoom"));
  c.push_back(form_control(draft::kZoomPredicted, K::Button, 413, 25, 43, 11, "Zoom"));
  c.push_back(canvas(draft::kMeasuredGraph, 6, 37, 228, 130));
  c.push_back(canvas(draft::kPredictedGraph, 238, 37, 218, 130));
  c.push_back(form_control(-1, K::Label, 6, 173, 40, 10, "Show:"));
  c.push_back(form_control(-1, K::Label, 6, 187, 46, 12, "Limit %:"));
  c.push_back(form_control(-1, K::Label, 6, 207, 46, 12, "Gamma:"));
  for (int i = 0; i < 5; ++i) {
    // Five columns 52 units apart: C at x 52, W at x 260.
    const int x = 52 + 52 * i;
    c.push_back(form_control(draft::kShow + i, K::Check, x, 172, 28, 10,
                             kLinearizationChannelNames[static_cast<std::size_t>(i)]));
    c.push_back(form_control(draft::kLimitEdit + i, K::Edit, x, 185, 46, 14));
    c.push_back(form_control(draft::kGammaEdit + i, K::Edit, x, 205, 46, 14));
  }
  // Multiline because the status may hold load messages longer than one line.
  FormControl status = form_control(draft::kStatus, K::Label, 6, 228, 450, 20);
  status.multiline = true;
  c.push_back(status);
  c.push_back(default_button(draft::kApply, 330, 270, 60, 16, "Apply"));
  c.push_back(form_control(draft::kCancel, K::Button, 396, 270, 60, 16, "Cancel"));
  return f;
}

FormLayout draft_zoom_form_layout() {
  FormLayout f;
  f.caption = "Draft Linearization Graph";
  f.width = 720;
  f.height = 500;
  f.controls = {canvas(draft::kZoomGraph, 8, 8, 704, 448),
                form_control(draft::kZoomHint, K::Label, 8, 460, 636, 14, kDraftZoomHintText),
                default_button(draft::kZoomClose, 652, 460, 60, 14, "Close")};
  return f;
}

// ---- Linearization Settings form ----

RipSettings LinearizationSettingsForm::edited_settings(const FormView &view) const {
  // Works on a copy, so typed values reach settings_ only through OK, import or reset.
  // read_channel_edits parses the texts into the copy.
  RipSettings copy = settings_;
  std::array<std::string, kRipChannelCount> limits, gammas;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    limits[i] = view.text(lin::kLimitEdit + static_cast<int>(i));
    gammas[i] = view.text(lin::kGammaEdit + static_cast<int>(i));
  }
  read_channel_edits(limits, gammas, copy);
  return copy;
}

void LinearizationSettingsForm::write_edits(FormView &view) {
  // on_event ignores TextEdited while this flag is set, so writing the ten edits doesn't refresh
  // the graphs once per field.
  updating_ = true;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    const ChannelCurve &curve = settings_.channels[i];
    view.set_text(lin::kLimitEdit + static_cast<int>(i),
                  format_fixed(curve.limit / 255.0F * 100.0F, 1));
    view.set_text(lin::kGammaEdit + static_cast<int>(i), format_fixed(curve.gamma, 2));
  }
  updating_ = false;
}

void LinearizationSettingsForm::show_channel_states(FormView &view) {
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    const int n = static_cast<int>(i);
    const ChannelCurve &curve = settings_.channels[i];
    view.set_text(lin::kChannelStatus + n, linearization_channel_status(i, curve));
    // A channel with a custom LUT keeps its edits disabled, since limit and gamma don't drive it.
    view.set_enabled(lin::kLimitEdit + n, !has_custom_lut(curve));
    view.set_enabled(lin::kGammaEdit + n, !has_custom_lut(curve));
  }
}

// Order matters: edits and channel states are written first. The cache, hover and cached status
// are then cleared, so refresh draws empty graphs and writes the status line afresh.
void LinearizationSettingsForm::init(FormView &view) {
  write_edits(view);
  show_channel_states(view);
  cache_.clear();
  graphs_.reset();
  last_status_.clear();
  view.start_timer(kHoverTimer, kHoverPeriod);
  refresh(view);
}

void LinearizationSettingsForm::update_status(FormView &view) {
  std::string text;
  // If both hovers are somehow active, the imported graph wins.
  if (graphs_[0].active || graphs_[1].active) {
    const bool imported = graphs_[0].active;
    text = build_hover_readout(imported ? LinearizationGraphKind::imported
                                        : LinearizationGraphKind::final,
                               edited_settings(view), cache_, graphs_[imported ? 0 : 1].x);
  } else {
    text = escape_invalid_utf8(linearization_status_text(cache_));
  }
  set_text_if_changed(view, lin::kStatusLine, text, last_status_);
}

void LinearizationSettingsForm::refresh(FormView &view) {
  view.redraw(lin::kImportedGraph);
  view.redraw(lin::kFinalGraph);
  update_status(view);
}

void LinearizationSettingsForm::open_zoom(FormView &view, LinearizationGraphKind kind) {
  // The zoom works on a snapshot of the typed settings. The lambdas capture it and the cache by
  // reference; both outlive the run_form call, which returns only when the zoom ends.
  const RipSettings settings = edited_settings(view);
  const RxfImportCache &cache = cache_;
  GraphZoomForm zoom(
      kSettingsZoom,
      kind == LinearizationGraphKind::imported ? "Linearization: Imported Graph (Zoom)"
                                               : "Linearization: Final Graph (Zoom)",
      kZoomHintText, linearization_dialog_end_code(1),
      [&](platform::Canvas &canvas, int width, int height, const GraphHover &hover) {
        draw_linearization_graph(canvas, width, height, kind, settings, cache, hover);
      },
      [&](float x) { return build_hover_readout(kind, settings, cache, x); });
  view.port().run_form(linearization_zoom_form_layout(), zoom, view.owner());
}

void LinearizationSettingsForm::import_rxf(FormView &view) {
  std::string path;
  bool not_utf8 = false;
  // A false result means no file was chosen; nothing changes.
  if (!choose_rxf_file(view.port(), view.owner(), path, not_utf8)) {
    return;
  }
  // Typed edits are committed first, so the import starts from them and unsaved typing is not
  // lost.
  settings_ = edited_settings(view);
  // A non-UTF-8 path skips the import and goes straight to the error box.
  std::string error = not_utf8 ? kRxfPathNotUtf8 : "";
  if (error.empty() && import_rxf_linearization(path, settings_, cache_, &error)) {
    // Edits are not rewritten here. show_channel_states may disable channels the import gave a
    // custom LUT.
    show_channel_states(view);
    refresh(view);
    return;
  }
  view.port().message_box(view.owner(), error, "RXF Import Error", MessageKind::Error);
}

void LinearizationSettingsForm::reset(FormView &view) {
  // Only a Yes answer resets; No or closing the box leaves everything as it was.
  if (view.port().message_box(view.owner(), kResetQuestion, kResetCaption, MessageKind::Warning,
                              MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  reset_linearization_channels(settings_);
  // settings_ changed, so the edits are rewritten under updating_ before states and graphs
  // refresh.
  write_edits(view);
  show_channel_states(view);
  refresh(view);
}

void LinearizationSettingsForm::on_event(FormView &view, const FormEvent &event) {
  // Timer ticks and graph mouse events only update the status. track has already redrawn a graph
  // if needed.
  if (event.kind == FormEvent::Kind::Timer || graphs_.track(view, event)) {
    update_status(view);
    return;
  }
  switch (event.kind) {
  case FormEvent::Kind::Cancel:
    end_form(view, linearization_dialog_end_code(0));
    return;
  case FormEvent::Kind::DoubleClick:
    // A double-click on either graph opens the zoom for that graph; elsewhere it is ignored.
    if (graphs_.index(event.id) >= 0) {
      open_zoom(view, event.id == lin::kImportedGraph ? LinearizationGraphKind::imported
                                                      : LinearizationGraphKind::final);
    }
    return;
  case FormEvent::Kind::TextEdited:
    // Only the five limit and five gamma edits redraw the graphs, and only for typing, not for
    // write_edits.
    if (!updating_ && ((event.id >= lin::kLimitEdit && event.id < lin::kLimitEdit + 5) ||
                       (event.id >= lin::kGammaEdit && event.id < lin::kGammaEdit + 5))) {
      refresh(view);
    }
    return;
  case FormEvent::Kind::Command:
    break;
  default:
    return;
  }
  switch (event.id) {
  case lin::kOkButton:
    settings_ = edited_settings(view);
    // Only end code 1 makes run_linearization_settings_form return true. Cancel and Escape use
    // linearization_dialog_end_code(0).
    end_form(view, 1);
    return;
  case lin::kCancelButton:
    end_form(view, linearization_dialog_end_code(0));
    return;
  case lin::kZoomImported:
  case lin::kZoomFinal:
    open_zoom(view, event.id == lin::kZoomImported ? LinearizationGraphKind::imported
                                                   : LinearizationGraphKind::final);
    return;
  case lin::kImportButton:
    import_rxf(view);
    return;
  case lin::kResetButton:
    reset(view);
    return;
  default:
    return;
  }
}

void LinearizationSettingsForm::paint(FormView &view, int id, platform::Canvas &canvas, int width,
                                      int height) {
  const int g = graphs_.index(id);
  if (g < 0) {
    return;
  }
  // The width is recorded before drawing, so later mouse events map through the size just painted.
  graphs_.painted(g, width);
  // The graph reflects the edits as currently typed, read again on every paint.
  draw_linearization_graph(canvas, width, height,
                           g == 0 ? LinearizationGraphKind::imported
                                  : LinearizationGraphKind::final,
                           edited_settings(view), cache_, graphs_[g]);
}

bool run_linearization_settings_form(DialogPort &port, const DialogOwner &owner,
                                     RipSettings &settings) {
  // The import cache lives only for this run of the form and is discarded afterward.
  RxfImportCache cache;
  LinearizationSettingsForm form(settings, cache);
  return port.run_form(linearization_settings_form_layout(), form, owner) == 1;
}

// ---- Draft form ----

DraftLinearizationForm::DraftLinearizationForm(RipSettings &settings) : settings_(settings) {
  // The draft state starts from the current channel curves; settings_ is written back only on
  // Apply.
  init_draft_state_from_curves(state_, settings_.channels);
}

void DraftLinearizationForm::fill_edits(FormView &view) {
  // Like updating_ in the settings form, this makes on_event ignore TextEdited while edits are
  // filled.
  filling_ = true;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    view.set_text(draft::kLimitEdit + static_cast<int>(i),
                  format_fixed(state_.channels[i].limit_percent, 1));
    view.set_text(draft::kGammaEdit + static_cast<int>(i),
                  format_fixed(state_.channels[i].gamma, 2));
  }
  // last_status_ is kept equal to the status label, so update_status compares against what is
  // actually shown.
  last_status_ = escape_invalid_utf8(state_.status);
  view.set_text(draft::kStatus, last_status_);
  filling_ = false;
}

void DraftLinearizationForm::read_edits(const FormView &view) {
  std::array<std::string, kRipChannelCount> limits, gammas;
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    limits[i] = view.text(draft::kLimitEdit + static_cast<int>(i));
    gammas[i] = view.text(draft::kGammaEdit + static_cast<int>(i));
  }
  read_draft_edit_texts(state_, limits, gammas);
}

// The status is filled by fill_edits; hovers take over from the first timer tick.
void DraftLinearizationForm::init(FormView &view) {
  fill_edits(view);
  view.set_text(draft::kPath, escape_invalid_utf8(state_.rxf_path));
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    view.set_checked(draft::kShow + static_cast<int>(i), state_.visible[i]);
  }
  view.start_timer(kHoverTimer, kHoverPeriod);
}

void DraftLinearizationForm::update_status(FormView &view) {
  std::string text;
  // The measured graph's hover wins when both are active.
  if (graphs_[0].active) {
    text = draft_hover_status_text(state_, DraftGraphKind::measured, graphs_[0].x);
  } else if (graphs_[1].active) {
    text = draft_hover_status_text(state_, DraftGraphKind::predicted, graphs_[1].x);
  } else {
    text = escape_invalid_utf8(state_.status);
  }
  set_text_if_changed(view, draft::kStatus, text, last_status_);
}

void DraftLinearizationForm::browse(FormView &view) {
  std::string path;
  bool not_utf8 = false;
  if (!choose_rxf_file(view.port(), view.owner(), path, not_utf8)) {
    return;
  }
  // A non-UTF-8 path is refused before any state changes.
  if (not_utf8) {
    view.port().message_box(view.owner(), kRxfPathNotUtf8, "RXF", MessageKind::Error);
    return;
  }
  state_.rxf_path = path;
  view.set_text(draft::kPath, path);
  load_draft_rxf(state_);
  // After a load with recommendations, the edits show the recommended values; fill_edits also
  // writes the status. Otherwise only the status changes.
  if (state_.recommendations_ready) {
    fill_edits(view);
  } else {
    last_status_ = escape_invalid_utf8(state_.status);
    view.set_text(draft::kStatus, last_status_);
  }
  view.redraw(draft::kMeasuredGraph);
  view.redraw(draft::kPredictedGraph);
}

void DraftLinearizationForm::on_event(FormView &view, const FormEvent &event) {
  if (event.kind == FormEvent::Kind::Timer || graphs_.track(view, event)) {
    update_status(view);
    return;
  }
  switch (event.kind) {
  case FormEvent::Kind::Cancel:
    end_form(view, linearization_dialog_end_code(2));
    return;
  case FormEvent::Kind::TextEdited:
    // Limit ids 710–714 and gamma ids 715–719 are adjacent, so this range of ten covers both.
    // Typing before an RXF is loaded is not read.
    if (!filling_ && state_.recommendations_ready && event.id >= draft::kLimitEdit &&
        event.id < draft::kLimitEdit + 10) {
      read_edits(view);
      view.redraw(draft::kMeasuredGraph);
      view.redraw(draft::kPredictedGraph);
    }
    return;
  case FormEvent::Kind::Command:
    break;
  default:
    return;
  }
  // The Show checkboxes are ids 723–727, one per channel in C, M, Y, K, W order.
  if (event.id >= draft::kShow && event.id < draft::kShow + 5) {
    state_.visible[static_cast<std::size_t>(event.id - draft::kShow)] = view.checked(event.id);
    view.redraw(draft::kMeasuredGraph);
    view.redraw(draft::kPredictedGraph);
    return;
  }
  switch (event.id) {
  case draft::kBrowse:
    browse(view);
    return;
  case draft::kZoomMeasured:
  case draft::kZoomPredicted: {
    const DraftGraphKind kind =
        event.id == draft::kZoomMeasured ? DraftGraphKind::measured : DraftGraphKind::predicted;
    // The zoom reads live state_ through this reference; it can't change while the nested form
    // runs.
    const DraftLinearizationState &state = state_;
    GraphZoomForm zoom(
        kDraftZoom,
        kind == DraftGraphKind::measured ? "Draft Linearization - RXF File Response"
                                         : "Draft Linearization - After Draft Limit/Gamma",
        kDraftZoomHintText, linearization_dialog_end_code(3),
        [&](platform::Canvas &canvas, int width, int height, const GraphHover &hover) {
          draw_draft_graph(canvas, width, height, kind, state, hover);
        },
        [&](float x) { return draft_hover_status_text(state, kind, x); });
    view.port().run_form(draft_zoom_form_layout(), zoom, view.owner());
    return;
  }
  case draft::kApply:
    // Apply without loaded recommendations warns and keeps the form open.
    if (!state_.recommendations_ready) {
      view.port().message_box(view.owner(), kDraftApplyBeforeLoad, "Draft Linearization",
                              MessageKind::Warning);
      return;
    }
    // The edits are read one last time, then written into the channel curves before ending with 1.
    read_edits(view);
    apply_draft_state_to_curves(state_, settings_.channels);
    end_form(view, 1);
    return;
  case draft::kCancel:
    // The Cancel button ends with 2, while Escape ends with linearization_dialog_end_code(2). Only
    // 1 counts as accepted.
    end_form(view, 2);
    return;
  default:
    return;
  }
}

void DraftLinearizationForm::paint(FormView &, int id, platform::Canvas &canvas, int width,
                                   int height) {
  const int g = graphs_.index(id);
  if (g < 0) {
    return;
  }
  // The width is recorded before drawing, as in the settings form.
  graphs_.painted(g, width);
  draw_draft_graph(canvas, width, height,
                   g == 0 ? DraftGraphKind::measured : DraftGraphKind::predicted, state_,
                   graphs_[g]);
}

bool run_draft_linearization_form(DialogPort &port, const DialogOwner &owner,
                                  RipSettings &settings) {
  DraftLinearizationForm form(settings);
  return port.run_form(draft_linearization_form_layout(), form, owner) == 1;
}

} // namespace pelmo
