#pragma once

// The plain forms the linearization dialogs fall back to when their page cannot be shown:
// Linearization Settings (with its graph zoom) and Draft RXF Linearization (with its own).

#include "gui/dialogs/linearization/draft_linearization.h"
#include "gui/dialogs/linearization/linearization_renderers.h"
#include "gui/dialogs/linearization/linearization_settings_model.h"
#include "gui/shell/dialog_port.h"

namespace pelmo {

// Control ids of the Linearization Settings form and its zoom. Per-channel ids run C, M, Y, K, W
// from the first.
namespace linearization_form {
inline constexpr int kChannelLabel = 301;
inline constexpr int kLimitEdit = 311;
inline constexpr int kGammaEdit = 321;
inline constexpr int kChannelStatus = 331;
inline constexpr int kImportedGraph = 336;
inline constexpr int kFinalGraph = 337;
inline constexpr int kStatusLine = 338;
inline constexpr int kZoomGraph = 340;
inline constexpr int kZoomHint = 341;
inline constexpr int kZoomClose = 342;
inline constexpr int kZoomImported = 343;
inline constexpr int kZoomFinal = 344;
inline constexpr int kImportButton = 401;
inline constexpr int kResetButton = 402;
inline constexpr int kOkButton = 403;
inline constexpr int kCancelButton = 404;
} // namespace linearization_form

// Control ids of the Draft RXF Linearization form and its zoom.
namespace draft_linearization_form {
inline constexpr int kPath = 701;
inline constexpr int kBrowse = 702;
inline constexpr int kMeasuredGraph = 703;
inline constexpr int kPredictedGraph = 704;
inline constexpr int kLimitEdit = 710;
inline constexpr int kGammaEdit = 715;
inline constexpr int kStatus = 720;
inline constexpr int kApply = 721;
inline constexpr int kCancel = 722;
inline constexpr int kShow = 723;
inline constexpr int kZoomMeasured = 728;
inline constexpr int kZoomPredicted = 729;
inline constexpr int kZoomGraph = 731;
inline constexpr int kZoomHint = 732;
inline constexpr int kZoomClose = 733;
} // namespace draft_linearization_form

FormLayout linearization_settings_form_layout();
FormLayout linearization_zoom_form_layout();
FormLayout draft_linearization_form_layout();
FormLayout draft_zoom_form_layout();

// The mouse over a form's two graphs: where it hovers in each and how wide each was drawn.
class GraphPairHover {
public:
  GraphPairHover(int first_id, int second_id) : ids_{first_id, second_id} {}
  // 0 or 1 for the graph `id` names, -1 for any other control.
  int index(int id) const;
  const GraphHover &operator[](int g) const { return hover_[g]; }
  void reset() { hover_[0] = hover_[1] = GraphHover{}; }
  // Follows a mouse event over either graph and redraws it where the hover moved; true when the
  // event was one (the status line then follows).
  bool track(FormView &view, const FormEvent &event);
  // Remembers the width graph `g` was drawn at (the hover maps through it).
  void painted(int g, int width) { width_[g] = width; }

private:
  int ids_[2];
  GraphHover hover_[2];
  int width_[2] = {0, 0};
};

// The Linearization Settings form over `settings` (edited in place); `cache` is the show's.
class LinearizationSettingsForm final : public FormHandler {
public:
  LinearizationSettingsForm(RipSettings &settings, RxfImportCache &cache)
      : settings_(settings), cache_(cache) {}
  void init(FormView &view) override;
  void on_event(FormView &view, const FormEvent &event) override;
  void paint(FormView &view, int id, platform::Canvas &canvas, int width, int height) override;

  // The settings with the edits as typed read in (what the graphs show).
  RipSettings edited_settings(const FormView &view) const;

private:
  void write_edits(FormView &view);
  void show_channel_states(FormView &view);
  void refresh(FormView &view);
  void update_status(FormView &view);
  void import_rxf(FormView &view);
  void reset(FormView &view);
  void open_zoom(FormView &view, LinearizationGraphKind kind);

  RipSettings &settings_;
  RxfImportCache &cache_;
  bool updating_ = false;
  GraphPairHover graphs_{linearization_form::kImportedGraph, linearization_form::kFinalGraph};
  std::string last_status_;
};

class DraftLinearizationForm final : public FormHandler {
public:
  explicit DraftLinearizationForm(RipSettings &settings);
  void init(FormView &view) override;
  void on_event(FormView &view, const FormEvent &event) override;
  void paint(FormView &view, int id, platform::Canvas &canvas, int width, int height) override;
  const DraftLinearizationState &state() const { return state_; }

private:
  void fill_edits(FormView &view);
  void read_edits(const FormView &view);
  void update_status(FormView &view);
  void browse(FormView &view);

  RipSettings &settings_;
  DraftLinearizationState state_;
  bool filling_ = false;
  GraphPairHover graphs_{draft_linearization_form::kMeasuredGraph,
                         draft_linearization_form::kPredictedGraph};
  std::string last_status_;
};

// true when accepted (OK or Apply).
bool run_linearization_settings_form(DialogPort &port, const DialogOwner &owner,
                                     RipSettings &settings);
bool run_draft_linearization_form(DialogPort &port, const DialogOwner &owner,
                                  RipSettings &settings);

} // namespace pelmo
