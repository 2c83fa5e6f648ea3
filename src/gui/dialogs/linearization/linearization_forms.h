#pragma once

// The plain forms the linearization dialogs fall back to when their page cannot be shown:
// Linearization Settings (with its graph zoom) and Draft RXF Linearization (with its own).

#include "gui/dialogs/linearization/draft_linearization.h"
#include "gui/dialogs/linearization/linearization_renderers.h"
#include "gui/dialogs/linearization/linearization_settings_model.h"
#include "gui/shell/dialog_port.h"

namespace pelmo {

FormLayout linearization_settings_form_layout();
FormLayout linearization_zoom_form_layout();
FormLayout draft_linearization_form_layout();
FormLayout draft_zoom_form_layout();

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
  GraphHover hover_[2];
  int canvas_width_[2] = {0, 0};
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
  GraphHover hover_[2];
  int canvas_width_[2] = {0, 0};
  std::string last_status_;
};

// true when accepted (OK or Apply).
bool run_linearization_settings_form(DialogPort &port, const DialogOwner &owner,
                                     RipSettings &settings);
bool run_draft_linearization_form(DialogPort &port, const DialogOwner &owner,
                                  RipSettings &settings);

} // namespace pelmo
