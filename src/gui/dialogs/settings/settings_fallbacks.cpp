/*
 * Plain forms used where the settings pages cannot run: job settings, the channel configuration
 * sub-form it opens, edit size, and filename copies. Each has a layout function that places the
 * controls at fixed positions, and a form class. Its init fills in the texts and values, its
 * on_event reacts to control events, and it ends the view with its OK or Cancel id. The job
 * settings form keeps a working JobSettings. After each change it shows the values again and
 * reapplies its enable rules. On OK it packs the controls into the page's JSON form, so one reader
 * checks both surfaces. Forms with invalid input stay open behind a warning box.
 */
#include "gui/dialogs/settings/settings_fallbacks.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "gui/dialogs/settings/edit_size_model.h"
#include "gui/dialogs/settings/filename_copies_model.h"
#include "gui/dialogs/settings/job_settings_fields.h"
#include "gui/dialogs/settings/job_settings_model.h"
#include "settings/job_settings_override.h"
#include "settings/print_modes.h"

namespace pelmo {

namespace {

using K = FormControlKind;

// ui_text may give an empty string; the English literal is used then.
std::string or_english(const std::string &text, const char *english) {
  return text.empty() ? std::string(english) : text;
}

} // namespace

// ---- Job settings -------------------------------------------------------------------------

FormLayout job_settings_fallback_layout() {
  FormLayout layout;
  // Placeholder only: init replaces it with the localized caption.
  layout.caption = "Job Settings";
  layout.width = 520;
  layout.height = 362;
  auto &c = layout.controls;
  // No text here, because init writes the header for the dialog's mode.
  c.push_back(form_control(kJsHeader, K::Label, 8, 8, 504, 10));
  c.push_back(
      form_control(kJsOverride, K::Check, 8, 22, 300, 12, "Enable override for this target"));
  // Board, head, resolution and the Configuration button in one row.
  c.push_back(form_control(kJsLabelBoard, K::Label, 8, 41, 34, 10, "Board:"));
  // Items, selection and the disabled state are all set by init.
  c.push_back(form_control(kJsBoard, K::DropDown, 44, 38, 80, 14));
  c.push_back(form_control(kJsLabelHead, K::Label, 132, 41, 30, 10, "Head:"));
  c.push_back(form_control(kJsHead, K::DropDown, 164, 38, 80, 14));
  c.push_back(form_control(kJsLabelResolution, K::Label, 252, 41, 48, 10, "Resolution:"));
  c.push_back(form_control(kJsMode, K::DropDown, 302, 38, 138, 14));
  c.push_back(form_control(kJsConfig, K::Button, 446, 37, 66, 16, "Configuration..."));
  // ICC: input RGB beside input CMYK, the output profile beside intent and compensation.
  c.push_back(form_control(kJsIcc, K::Check, 8, 60, 200, 12, "Enable ICC conversion"));
  c.push_back(form_control(kJsLabelRgb, K::Label, 8, 79, 70, 10, "Input RGB ICC:"));
  c.push_back(form_control(kJsRgbPath, K::Edit, 80, 76, 134, 14));
  // The path edits are read-only. Browse is the only way to change a path, and it updates working_
  // and the edit together.
  c.back().read_only = true;
  c.push_back(form_control(kJsRgbBrowse, K::Button, 216, 76, 42, 14, "Browse..."));
  c.push_back(form_control(kJsLabelCmyk, K::Label, 266, 79, 70, 10, "Input CMYK ICC:"));
  c.push_back(form_control(kJsCmykPath, K::Edit, 338, 76, 130, 14));
  c.back().read_only = true;
  c.push_back(form_control(kJsCmykBrowse, K::Button, 470, 76, 42, 14, "Browse..."));
  c.push_back(form_control(kJsLabelOut, K::Label, 8, 97, 70, 10, "Output profile:"));
  c.push_back(form_control(kJsOutPath, K::Edit, 80, 94, 134, 14));
  c.back().read_only = true;
  c.push_back(form_control(kJsOutBrowse, K::Button, 216, 94, 42, 14, "Browse..."));
  c.push_back(form_control(kJsLabelIntent, K::Label, 266, 97, 70, 10, "Rendering mode:"));
  c.push_back(form_control(kJsIntent, K::DropDown, 338, 94, 130, 14));
  c.push_back(form_control(kJsBpc, K::Check, 338, 112, 174, 12, "Black point compensation"));
  // Layout: gap; width and length; the margins and the placement in one row.
  c.push_back(form_control(kJsLayoutGroup, K::Group, 8, 128, 504, 76, "Layout"));
  c.push_back(form_control(kJsLabelGap, K::Label, 16, 143, 90, 10, "Nest gap (in):"));
  c.push_back(form_control(kJsGap, K::Edit, 110, 140, 60, 14));
  c.push_back(form_control(kJsLabelWidth, K::Label, 16, 163, 90, 10, "Sheet width (in):"));
  c.push_back(form_control(kJsWidth, K::Edit, 110, 160, 60, 14));
  c.push_back(form_control(kJsLabelLength, K::Label, 186, 163, 80, 10, "Max length (in):"));
  c.push_back(form_control(kJsLength, K::Edit, 268, 160, 60, 14));
  c.push_back(form_control(kJsLabelMargins, K::Label, 16, 183, 92, 10, "Margins L/R/T/B (in):"));
  c.push_back(form_control(kJsMarginLeft, K::Edit, 110, 180, 44, 14));
  c.push_back(form_control(kJsMarginRight, K::Edit, 158, 180, 44, 14));
  c.push_back(form_control(kJsMarginTop, K::Edit, 206, 180, 44, 14));
  c.push_back(form_control(kJsMarginBottom, K::Edit, 254, 180, 44, 14));
  c.push_back(form_control(kJsLabelPlacement, K::Label, 310, 183, 46, 10, "Placement:"));
  c.push_back(form_control(kJsPlacement, K::DropDown, 358, 180, 100, 14));
  // White underbase.
  c.push_back(form_control(kJsWhiteGroup, K::Group, 8, 210, 504, 122, "White Underbase"));
  c.push_back(form_control(kJsChoke, K::Check, 16, 225, 84, 12, "White choke"));
  c.push_back(form_control(kJsLabelChokeMode, K::Label, 104, 227, 56, 10, "Choke mode:"));
  c.push_back(form_control(kJsChokeMode, K::DropDown, 162, 224, 90, 14));
  c.push_back(form_control(kJsLabelChokeLevel, K::Label, 262, 227, 76, 10, "Choke level (0-5):"));
  c.push_back(form_control(kJsChokeLevel, K::Edit, 340, 224, 40, 14));
  c.push_back(form_control(kJsLabelMinWidth, K::Label, 16, 247, 76, 10, "Min width (dots):"));
  c.push_back(form_control(kJsMinWidth, K::Edit, 94, 244, 36, 14));
  c.push_back(form_control(kJsProtectLight, K::Check, 140, 245, 110, 12, "Exclude light colors"));
  c.push_back(form_control(kJsLabelThreshold, K::Label, 256, 247, 82, 10, "Lightness threshold:"));
  c.push_back(form_control(kJsThreshold, K::Edit, 340, 244, 40, 14));
  c.push_back(form_control(kJsLabelMinWidthHelp, K::Label, 388, 247, 120, 10,
                           "Protects narrow white details."));
  // Hidden from the start, and apply_enable_rules hides it again on every pass.
  c.back().visible = false;
  c.push_back(form_control(kJsInkLimit, K::Check, 16, 266, 150, 12, "Limit white by ink"));
  c.push_back(form_control(kJsLabelTotal, K::Label, 16, 287, 84, 10, "Total ink budget %:"));
  c.push_back(form_control(kJsTotal, K::Edit, 102, 284, 44, 14));
  c.push_back(form_control(kJsLabelMax, K::Label, 156, 287, 56, 10, "Max white %:"));
  c.push_back(form_control(kJsMaxWhite, K::Edit, 214, 284, 44, 14));
  c.push_back(form_control(kJsLabelMin, K::Label, 268, 287, 56, 10, "Min white %:"));
  c.push_back(form_control(kJsMinWhite, K::Edit, 326, 284, 44, 14));
  c.push_back(
      form_control(kJsLabelColorResampling, K::Label, 16, 309, 76, 10, "Color resampling:"));
  c.push_back(form_control(kJsColorResampling, K::DropDown, 94, 306, 70, 14));
  // Wide enough for the longest text the check is given at start ("Resample color in linear
  // light").
  c.push_back(form_control(kJsLinearLight, K::Check, 172, 307, 150, 12, "Linear-light RGB"));
  c.push_back(
      form_control(kJsLabelWhiteResampling, K::Label, 330, 309, 76, 10, "White resampling:"));
  c.push_back(form_control(kJsWhiteResampling, K::DropDown, 408, 306, 70, 14));
  c.push_back(form_control(kJsOk, K::Button, 386, 340, 60, 16, "OK"));
  c.back().default_button = true;
  c.push_back(form_control(kJsCancel, K::Button, 452, 340, 60, 16, "Cancel"));
  return layout;
}

// The units are fixed for the life of the form. Every length is shown in them and read back in
// them.
JobSettingsFallback::JobSettingsFallback(JobSettingsDialogRequest &request,
                                         JobSettingsDialogResult &result)
    : request_(request), result_(result), units_(job_settings_units(request)) {}

void JobSettingsFallback::init(FormView &view) {
  const UiLanguage l = request_.ui_language;
  view.set_caption(ui_text(UiStringId::JobSettingsDialogCaption, l));
  // In override mode the override check shows and the Configuration button hides; in defaults mode
  // it is the reverse.
  const bool overriding = job_settings_override_mode(request_);
  view.set_visible(kJsOverride, overriding);
  view.set_visible(kJsConfig, !overriding);
  // In override mode, editing starts enabled only when the item already has an override. In
  // defaults mode it is always enabled.
  override_enabled_ = overriding ? request_.item_override.has_value() : true;
  working_ = job_settings_working(request_);

  // One board is supported: shown, never chosen.
  view.set_items(kJsBoard, {ui_text(UiStringId::JobSettingsBoardHosonOnlySupported, l)});
  view.set_selection(kJsBoard, 0);
  view.set_enabled(kJsBoard, false);
  view.set_items(kJsHead, head_options(l));
  // Four intents, indices 0 to 3, matching the clamp in show_values.
  view.set_items(kJsIntent, {rendering_intent_name(0), rendering_intent_name(1),
                             rendering_intent_name(2), rendering_intent_name(3)});
  // Three items, indices 0 to 2, which show_values maps the stored placement onto.
  view.set_items(kJsPlacement, {"Align left", "Center", "Align right"});
  view.set_items(kJsChokeMode, {ui_text(UiStringId::JobSettingsWhiteChokeModeProduction, l),
                                ui_text(UiStringId::JobSettingsWhiteChokeModeAdaptive, l)});
  // Color and white share the same two items; index 1 is hard and anything else is smooth.
  const std::vector<std::string> resampling{ui_text(UiStringId::JobSettingsResamplingSmooth, l),
                                            ui_text(UiStringId::JobSettingsResamplingHard, l)};
  view.set_items(kJsColorResampling, resampling);
  view.set_items(kJsWhiteResampling, resampling);

  // The header names the target only for the two override modes.
  switch (request_.mode) {
  case JobSettingsDialogMode::Defaults:
    view.set_text(kJsHeader, ui_text(UiStringId::JobSettingsDefaultHeader, l));
    break;
  case JobSettingsDialogMode::FileOverride:
    view.set_text(kJsHeader, "Editing file override: " + request_.target_label);
    break;
  case JobSettingsDialogMode::NestOverride:
    view.set_text(kJsHeader, "Editing nest override: " + request_.target_label);
    break;
  }
  // The length labels get a unit suffix because their values are shown in units_.
  view.set_text(kJsLabelGap, unit_suffixed_label(UiStringId::JobSettingsLabelNestGap, units_, l));
  view.set_text(kJsLabelWidth,
                unit_suffixed_label(UiStringId::JobSettingsLabelSheetWidth, units_, l));
  view.set_text(kJsLabelLength,
                unit_suffixed_label(UiStringId::JobSettingsLabelMaxLength, units_, l));
  view.set_text(kJsLabelMargins,
                unit_suffixed_label(UiStringId::JobSettingsLabelMargins, units_, l));
  // Each control paired with its localized text and the English text used when that string is
  // empty.
  const struct {
    int id;
    UiStringId text;
    const char *english;
  } labels[] = {
      {kJsConfig, UiStringId::JobSettingsButtonConfiguration, "Configuration..."},
      {kJsLabelResolution, UiStringId::JobSettingsLabelResolution, "Resolution:"},
      {kJsLabelColorResampling, UiStringId::JobSettingsLabelColorResampling, "Color resampling:"},
      {kJsLinearLight, UiStringId::JobSettingsLabelColorResamplingLinearLight, "Linear-light RGB"},
      {kJsLabelWhiteResampling, UiStringId::JobSettingsLabelWhiteResampling, "White resampling:"},
      {kJsLabelChokeMode, UiStringId::JobSettingsLabelWhiteChokeMode, "Choke mode:"},
      {kJsLabelMinWidth, UiStringId::JobSettingsLabelWhiteChokeAdaptiveMinWidth,
       "Min width (dots):"},
      {kJsLabelMinWidthHelp, UiStringId::JobSettingsHelpWhiteChokeAdaptiveMinWidth,
       "Protects narrow white details."},
      {kJsProtectLight, UiStringId::JobSettingsLabelWhiteChokeAdaptiveProtectLight,
       "Exclude light colors"},
      {kJsLabelThreshold, UiStringId::JobSettingsLabelWhiteChokeAdaptiveLightnessThreshold,
       "Lightness threshold:"},
  };
  for (const auto &label : labels) {
    view.set_text(label.id, or_english(ui_text(label.text, l), label.english));
  }
  // In override mode the button is disabled as well as hidden, and on_event ignores it there too.
  view.set_enabled(kJsConfig, !overriding);
  // Normalized before the values are shown, so the fields show clamped white values.
  normalize_job_settings_white(working_);
  // Values come first, because the enable rules read working_ and the choke mode selection that
  // show_values sets.
  show_values(view);
  apply_enable_rules(view);
}

// Writes every control from working_, overwriting any text typed since. It runs at init, when
// override is switched on for an item with none, and when the head changes.
void JobSettingsFallback::show_values(FormView &view) {
  const JobSettings &s = working_;
  view.set_selection(kJsBoard, 0);
  view.set_selection(kJsHead, print_head_index(s.print_head));
  std::vector<std::string> modes;
  for (const PrintMode &mode : print_mode_catalog_for_head(s.print_head)) {
    modes.push_back(mode.label);
  }
  // The mode list is rebuilt on every call because the catalogue depends on the head.
  view.set_items(kJsMode, modes);
  // The selection uses the resolved mode's id, not the stored mode's id directly.
  view.set_selection(kJsMode, static_cast<int>(
                                  print_mode_index(s.print_head, resolve_print_mode(s).id)));
  view.set_checked(kJsIcc, s.icc.enabled);
  view.set_text(kJsRgbPath, s.icc.input_rgb_profile);
  view.set_text(kJsCmykPath, s.icc.input_cmyk_profile);
  view.set_text(kJsOutPath, s.icc.output_profile);
  // Clamped so an out-of-range intent still selects an item; for example, 7 shows item 3 and -2
  // shows item 0.
  view.set_selection(kJsIntent, std::clamp(s.icc.intent, 0, 3));
  view.set_checked(kJsBpc, s.icc.use_bpc);
  const auto length = [this](float inches) {
    // Stored lengths are inches. They are converted to units_ and shown with three decimals, so
    // 0.25 in inch units shows as "0.250".
    return fixed3(length_from_inches(static_cast<double>(inches), units_));
  };
  view.set_text(kJsGap, length(s.nesting_gap_in));
  view.set_text(kJsWidth, length(s.sheet_width_in));
  view.set_text(kJsLength, length(s.max_length_in));
  view.set_text(kJsMarginLeft, length(s.sheet_margin_left_in));
  view.set_text(kJsMarginRight, length(s.sheet_margin_right_in));
  view.set_text(kJsMarginTop, length(s.sheet_margin_top_in));
  view.set_text(kJsMarginBottom, length(s.sheet_margin_bottom_in));
  const auto placement = static_cast<int>(s.sheet_placement_mode);
  // Any stored value other than 0 or 2 shows the middle item; for example, 5 shows 1.
  view.set_selection(kJsPlacement, placement == 0 || placement == 2 ? placement : 1);
  view.set_selection(kJsColorResampling, s.color_resampling_mode == ResamplingMode::hard ? 1 : 0);
  view.set_checked(kJsLinearLight, s.color_resampling_linear_light);
  view.set_selection(kJsWhiteResampling, s.white_resampling_mode == ResamplingMode::hard ? 1 : 0);
  // The level comes from the amount and the enabled flag, and the check is ticked only for level 1
  // or more.
  const std::int32_t level =
      choke_level_from_amount(s.white_choke_amount_px_at_300dpi, s.white_choke_enabled);
  view.set_checked(kJsChoke, level >= 1);
  // The bool becomes index 0 or 1, so adaptive selects the second item.
  view.set_selection(kJsChokeMode, s.white_choke_algorithm == WhiteChokeAlgorithm::adaptive);
  view.set_text(kJsChokeLevel, std::to_string(level));
  // Min width and threshold are shown clamped, whatever the stored values are.
  view.set_text(kJsMinWidth, std::to_string(clamp_min_width_dots(
                                 s.white_choke_adaptive_min_width_dots)));
  view.set_checked(kJsProtectLight, s.white_choke_adaptive_protect_light_enabled);
  view.set_text(kJsThreshold,
                fixed3(clamp_lightness_threshold(s.white_choke_adaptive_lightness_threshold)));
  view.set_checked(kJsInkLimit, s.white_ink_limit_enabled);
  view.set_text(kJsTotal, fixed3(s.total_ink_budget_pct));
  view.set_text(kJsMaxWhite, fixed3(s.max_white_pct));
  view.set_text(kJsMinWhite, fixed3(s.min_white_pct));
  // The check box mirrors the level, so the working flag follows what is shown.
  working_.white_choke_enabled = level >= 1;
}

void JobSettingsFallback::apply_enable_rules(FormView &view) {
  // Defaults mode is always editable; override mode only while the override check is on.
  const bool editable = !job_settings_override_mode(request_) || override_enabled_;
  for (const int id :
       {kJsHead, kJsMode, kJsIcc, kJsGap, kJsWidth, kJsLength, kJsMarginLeft, kJsMarginRight,
        kJsMarginTop, kJsMarginBottom, kJsPlacement, kJsColorResampling, kJsLinearLight,
        kJsWhiteResampling, kJsChoke, kJsInkLimit}) {
    view.set_enabled(id, editable);
  }
  // The ICC sub-controls need both editing allowed and ICC enabled in working_.
  const bool icc = editable && working_.icc.enabled;
  for (const int id : {kJsRgbBrowse, kJsCmykBrowse, kJsOutBrowse, kJsIntent, kJsBpc}) {
    view.set_enabled(id, icc);
  }
  const bool choke = editable && working_.white_choke_enabled;
  // Read from the control. The adaptive fields' visibility follows the selection alone, so they
  // show even while disabled.
  const bool adaptive = view.selection(kJsChokeMode) == 1;
  view.set_enabled(kJsChokeMode, choke);
  view.set_enabled(kJsChokeLevel, choke);
  for (const int id : {kJsMinWidth, kJsProtectLight, kJsThreshold}) {
    view.set_enabled(id, choke && adaptive);
  }
  for (const int id : {kJsLabelMinWidth, kJsMinWidth, kJsProtectLight, kJsLabelThreshold,
                       kJsThreshold}) {
    view.set_visible(id, adaptive);
  }
  view.set_visible(kJsLabelMinWidthHelp, false);
  const bool limit = editable && working_.white_ink_limit_enabled;
  for (const int id : {kJsTotal, kJsMaxWhite, kJsMinWhite}) {
    view.set_enabled(id, limit);
  }
}

// The dialog works on a copy, so declining it leaves both the path and the edit untouched.
void JobSettingsFallback::browse(FormView &view, int edit, std::string &path) {
  std::string chosen = path;
  if (browse_icc_profile(view.port(), view.owner(), chosen)) {
    path = chosen;
    view.set_text(edit, path);
  }
}

void JobSettingsFallback::on_event(FormView &view, const FormEvent &event) {
  // Closing the window ends the form the same way as the Cancel button.
  if (event.kind == FormEvent::Kind::Cancel) {
    view.end(kJsCancel);
    return;
  }
  const bool command = event.kind == FormEvent::Kind::Command;
  const bool selection = event.kind == FormEvent::Kind::Selection;
  // The override check acts only in override mode.
  if (command && event.id == kJsOverride && job_settings_override_mode(request_)) {
    const bool was = override_enabled_;
    override_enabled_ = view.checked(kJsOverride);
    // Each off-to-on switch for an item without an override reloads the base settings into
    // working_ and the controls. This replaces values typed earlier.
    if (override_enabled_ && !was && !request_.item_override) {
      working_ = apply_job_settings_override(request_.base, std::nullopt);
      normalize_job_settings_white(working_);
      show_values(view);
    }
    apply_enable_rules(view);
  } else if (command && event.id == kJsIcc) {
    working_.icc.enabled = view.checked(kJsIcc);
    apply_enable_rules(view);
  } else if (selection && event.id == kJsHead) {
    // The previous mode is passed as the requested mode when the mode is resolved for the new
    // head. The channel map goes back to the new head's default.
    const PrintMode requested = working_.print_mode;
    working_.device_board = DeviceBoard::Hoson;
    working_.print_head = print_head_from_index(view.selection(kJsHead));
    working_.print_mode = resolve_print_mode(working_, requested);
    working_.output_channel_map = default_output_channel_map(working_);
    // show_values also resets typed length and white fields to working_, because edits live only
    // in the controls until OK.
    show_values(view);
    apply_enable_rules(view);
  } else if (command && event.id == kJsChoke) {
    working_.white_choke_enabled = view.checked(kJsChoke);
    apply_enable_rules(view);
  } else if (selection && event.id == kJsChokeMode) {
    // Index 1 is adaptive; any other selection takes the production algorithm.
    working_.white_choke_algorithm = view.selection(kJsChokeMode) == 1
                                         ? WhiteChokeAlgorithm::adaptive
                                         : production_white_choke_algorithm();
    apply_enable_rules(view);
  } else if (command && event.id == kJsInkLimit) {
    working_.white_ink_limit_enabled = view.checked(kJsInkLimit);
    apply_enable_rules(view);
  } else if (command && event.id == kJsRgbBrowse) {
    browse(view, kJsRgbPath, working_.icc.input_rgb_profile);
  } else if (command && event.id == kJsCmykBrowse) {
    browse(view, kJsCmykPath, working_.icc.input_cmyk_profile);
  } else if (command && event.id == kJsOutBrowse) {
    browse(view, kJsOutPath, working_.icc.output_profile);
  } else if (command && event.id == kJsConfig && !job_settings_override_mode(request_)) {
    // Only in defaults mode. On OK the sub-form writes the channel map straight into working_.
    open_channel_config_dialog(view.port(), view.owner(), request_.ui_language, working_);
  } else if (command && event.id == kJsOk) {
    // accept may keep the form open after a warning.
    accept(view);
  } else if (command && event.id == kJsCancel) {
    view.end(kJsCancel);
  }
}

void JobSettingsFallback::accept(FormView &view) {
  // With override mode and the override off, the result is the base with no override, and no
  // fields are read or checked.
  if (job_settings_override_mode(request_) && !override_enabled_) {
    request_.override_enabled = false;
    result_.settings = request_.base;
    result_.item_override.reset();
    view.end(kJsOk);
    return;
  }
  // The controls as the page's form, so both are read and checked by one reader.
  const int head = view.selection(kJsHead);
  // A missing selection (-1) falls back to the working intent.
  const int intent = view.selection(kJsIntent);
  nlohmann::json form = {
      {"headIndex", head},
      {"printModeIndex", view.selection(kJsMode)},
      {"iccEnabled", view.checked(kJsIcc)},
      {"iccRgbPath", view.text(kJsRgbPath)},
      {"iccCmykPath", view.text(kJsCmykPath)},
      {"iccOutPath", view.text(kJsOutPath)},
      {"intentIndex", intent < 0 ? working_.icc.intent : intent},
      {"bpc", view.checked(kJsBpc)},
      {"nestGap", view.text(kJsGap)},
      {"sheetWidth", view.text(kJsWidth)},
      {"maxLength", view.text(kJsLength)},
      {"marginLeft", view.text(kJsMarginLeft)},
      {"marginRight", view.text(kJsMarginRight)},
      {"marginTop", view.text(kJsMarginTop)},
      {"marginBottom", view.text(kJsMarginBottom)},
      {"placementIndex", view.selection(kJsPlacement)},
      {"colorResamplingIndex", view.selection(kJsColorResampling)},
      {"colorResamplingLinearLight", view.checked(kJsLinearLight)},
      {"whiteResamplingIndex", view.selection(kJsWhiteResampling)},
      {"whiteChokeEnabled", view.checked(kJsChoke)},
      {"whiteLimitEnabled", view.checked(kJsInkLimit)},
      {"whiteChokeModeIndex", view.selection(kJsChokeMode)},
      {"whiteChokeAdaptiveProtectLightEnabled", view.checked(kJsProtectLight)},
      {"whiteChokeAdaptiveMinWidthDots", view.text(kJsMinWidth)},
      {"whiteChokeAdaptiveLightnessThreshold", view.text(kJsThreshold)},
      {"whiteChokeLevel", view.text(kJsChokeLevel)},
      {"whiteTotal", view.text(kJsTotal)},
      {"whiteMax", view.text(kJsMaxWhite)},
      {"whiteMin", view.text(kJsMinWhite)},
      {"channelMap", channel_tokens(working_.output_channel_map)},
  };
  // A head of the working settings whose catalogue lacks the selection keeps its print mode.
  const int mode_count = static_cast<int>(
      print_mode_catalog_for_head(print_head_from_index(head)).size());
  // For example, with no mode selected (-1), the form gets the index of working_'s mode id in the
  // chosen head's catalogue.
  if (view.selection(kJsMode) < 0 || view.selection(kJsMode) >= mode_count) {
    form["printModeIndex"] = print_mode_index(print_head_from_index(head), working_.print_mode.id);
  }
  JobSettings edited;
  std::string error;
  // On a failed read the warning names the field, the form stays open, and working_ is unchanged.
  if (!read_job_settings_form(form, working_, units_, edited, error)) {
    view.port().message_box(view.owner(), error, "Job Settings", MessageKind::Warning);
    return;
  }
  // working_ takes the edited settings only after a successful read.
  working_ = edited;
  // finish_job_settings_result works on a copy of the request. Only its override_enabled is copied
  // back to request_, and any other change to the copy is dropped.
  JobSettingsDialogRequest request = request_;
  finish_job_settings_result(request, working_, result_);
  request_.override_enabled = request.override_enabled;
  view.end(kJsOk);
}

// ---- Channel sub-form ---------------------------------------------------------------------

FormLayout channel_config_layout() {
  FormLayout layout;
  // Placeholder: init sets the localized caption.
  layout.caption = "Channel Configuration";
  layout.width = 220;
  layout.height = 148;
  // An invisible label, hidden again in init.
  layout.controls.push_back(form_control(kChHidden, K::Label, 8, 4, 200, 8));
  layout.controls.back().visible = false;
  // Six rows. Row i has its label at id 856 + 2i and its drop-down at 857 + 2i; for example, i = 1
  // gives 858 and 859. init, refresh and on_event use the same pairing.
  for (int i = 0; i < 6; ++i) {
    const int y = 12 + i * 18;
    layout.controls.push_back(form_control(856 + 2 * i, K::Label, 12, y + 3, 60, 10,
                                           "Channel " + std::to_string(i + 1) + ":"));
    layout.controls.push_back(form_control(857 + 2 * i, K::DropDown, 76, y, 120, 14));
  }
  layout.controls.push_back(form_control(kChReset, K::Button, 8, 124, 84, 16, "Reset to default"));
  layout.controls.push_back(form_control(kChOk, K::Button, 100, 124, 54, 16, "OK"));
  layout.controls.back().default_button = true;
  layout.controls.push_back(form_control(kChCancel, K::Button, 158, 124, 54, 16, "Cancel"));
  return layout;
}

// current_ starts as the resolved map and defaults_ as the device default; Reset copies defaults_
// into current_.
ChannelConfigForm::ChannelConfigForm(UiLanguage language, const JobSettings &settings)
    : language_(language), settings_(settings),
      current_(resolve_output_channel_map(settings, settings.output_channel_map)),
      defaults_(default_output_channel_map(settings)) {}

void ChannelConfigForm::init(FormView &view) {
  view.set_caption(ui_text(UiStringId::JobSettingsChannelConfigTitle, language_));
  view.set_text(kChReset, ui_text(UiStringId::JobSettingsChannelConfigResetDefault, language_));
  view.set_text(kChOk, ui_text(UiStringId::CommonOk, language_));
  view.set_text(kChCancel, ui_text(UiStringId::CommonCancel, language_));
  view.set_visible(kChHidden, false);
  for (int i = 0; i < 6; ++i) {
    // Six items. The item index is the value cast to and from OutputChannel, and index 5 is the
    // off text.
    view.set_items(857 + 2 * i,
                   {"C", "M", "Y", "K", "W",
                    ui_text(UiStringId::JobSettingsChannelConfigOptionOff, language_)});
  }
  refresh(view);
}

void ChannelConfigForm::refresh(FormView &view) {
  // The row count is capped at 6. A device with 4 channels shows 4 rows and hides 2, and one with
  // 8 shows 6.
  const int rows = std::min<int>(static_cast<int>(device_channel_count(settings_)), 6);
  // Resolved on every refresh, so both the initial map and a reset map pass through resolve before
  // they are shown.
  const OutputChannelMap shown = resolve_output_channel_map(settings_, current_);
  for (int i = 0; i < 6; ++i) {
    view.set_visible(856 + 2 * i, i < rows);
    view.set_visible(857 + 2 * i, i < rows);
    view.set_text(856 + 2 * i, ui_text(UiStringId::JobSettingsChannelConfigChannelPrefix,
                                       language_) +
                                   " " + std::to_string(i + 1) + ":");
    // Positions past the map's end, and values outside 0 to 5, select item 5.
    const auto value = i < static_cast<int>(shown.size()) ? static_cast<int>(shown[i]) : 5;
    view.set_selection(857 + 2 * i, value >= 0 && value <= 5 ? value : 5);
  }
}

void ChannelConfigForm::on_event(FormView &view, const FormEvent &event) {
  if (event.kind == FormEvent::Kind::Cancel ||
      (event.kind == FormEvent::Kind::Command && event.id == kChCancel)) {
    view.end(kChCancel);
    return;
  }
  if (event.kind != FormEvent::Kind::Command) {
    return;
  }
  if (event.id == kChReset) {
    current_ = defaults_;
    refresh(view);
  } else if (event.id == kChOk) {
    // Only the shown rows are read, so chosen has one entry per visible row before it is resolved.
    const int rows = std::min<int>(static_cast<int>(device_channel_count(settings_)), 6);
    OutputChannelMap chosen;
    for (int i = 0; i < rows; ++i) {
      const int at = view.selection(857 + 2 * i);
      // A missing selection (-1) becomes OutputChannel::Off.
      chosen.push_back(at >= 0 && at <= 5 ? static_cast<OutputChannel>(at) : OutputChannel::Off);
    }
    current_ = resolve_output_channel_map(settings_, chosen);
    view.end(kChOk);
  }
}

bool open_channel_config_dialog(DialogPort &port, const DialogOwner &owner, UiLanguage language,
                                JobSettings &settings) {
  ChannelConfigForm form(language, settings);
  // Any end other than OK leaves settings untouched and gives false.
  if (port.run_form(channel_config_layout(), form, owner) != kChOk) {
    return false;
  }
  // Resolved again against the settings before it is written into them.
  settings.output_channel_map = resolve_output_channel_map(settings, form.current());
  return true;
}

// ---- Edit Size ----------------------------------------------------------------------------

FormLayout edit_size_fallback_layout() {
  FormLayout layout;
  // Placeholder: init sets the caption with the units token.
  layout.caption = "Nesting / Sheet Settings";
  layout.width = 220;
  layout.height = 120;
  auto &c = layout.controls;
  c.push_back(form_control(kEsWidthLabel, K::Label, 12, 16, 90, 12, "Sheet width (in):"));
  c.push_back(form_control(kEsWidth, K::Edit, 108, 14, 60, 14));
  c.push_back(form_control(kEsHeightLabel, K::Label, 12, 38, 90, 12, "Max length (in):"));
  c.push_back(form_control(kEsHeight, K::Edit, 108, 36, 60, 14));
  // The gap row is hidden by init, so only width and height are read.
  c.push_back(form_control(kEsGapLabel, K::Label, 12, 60, 90, 12, "Gap between items (in):"));
  c.push_back(form_control(kEsGap, K::Edit, 108, 58, 60, 14));
  c.push_back(form_control(kEsOk, K::Button, 80, 90, 60, 16, "OK"));
  c.back().default_button = true;
  c.push_back(form_control(kEsCancel, K::Button, 148, 90, 60, 16, "Cancel"));
  return layout;
}

EditSizeFallback::EditSizeFallback(const EditSizeRequest &request, EditSizeResult &result)
    : request_(request), result_(result) {}

void EditSizeFallback::init(FormView &view) {
  // Labels and values follow the request's units, and so does reading them back.
  const DisplayUnits units = edit_size_units(request_);
  const std::string token = display_units_token(units);
  view.set_caption(std::string(kEditSizeCaption) + " (" + token + ")");
  view.set_text(kEsWidthLabel, "Width (" + token + "):");
  view.set_text(kEsHeightLabel, "Height (" + token + "):");
  // The request's sizes are inches, shown formatted in the display units.
  view.set_text(kEsWidth, format_display_length(request_.width_in, units));
  view.set_text(kEsHeight, format_display_length(request_.height_in, units));
  view.set_visible(kEsGapLabel, false);
  view.set_visible(kEsGap, false);
}

void EditSizeFallback::on_event(FormView &view, const FormEvent &event) {
  if (event.kind == FormEvent::Kind::Cancel ||
      (event.kind == FormEvent::Kind::Command && event.id == kEsCancel)) {
    view.end(kEsCancel);
    return;
  }
  if (event.kind != FormEvent::Kind::Command || event.id != kEsOk) {
    return;
  }
  // Read into a copy, so result_ changes only when both texts pass. A bad height leaves the width
  // in result_ unchanged too.
  EditSizeResult result = result_;
  std::string error;
  if (read_edit_size_texts(view.text(kEsWidth), view.text(kEsHeight), edit_size_units(request_),
                           result, error)) {
    result_ = result;
    view.end(kEsOk);
    return;
  }
  // The form stays open after the warning.
  view.port().message_box(view.owner(), error, kEditSizeCaption, MessageKind::Warning);
}

// ---- Filename copies ----------------------------------------------------------------------

FormLayout filename_copies_fallback_layout(UiLanguage language) {
  // Texts are localized when the layout is built; init sets the caption and position items again.
  const auto t = [language](UiStringId id) { return ui_text(id, language); };
  FormLayout layout;
  layout.caption = t(UiStringId::FilenameCopiesDialogCaption);
  layout.width = 420;
  layout.height = 188;
  auto &c = layout.controls;
  c.push_back(
      form_control(kFcEnabled, K::Check, 10, 10, 180, 12, t(UiStringId::FilenameCopiesEnable)));
  c.push_back(form_control(kFcMarkersLabel, K::Label, 10, 32, 54, 10,
                           t(UiStringId::FilenameCopiesMarkersLabel)));
  c.push_back(form_control(kFcList, K::List, 70, 30, 340, 54));
  c.push_back(form_control(kFcNewLabel, K::Label, 10, 92, 54, 10,
                           t(UiStringId::FilenameCopiesNewMarkerLabel)));
  c.push_back(form_control(kFcNew, K::Edit, 70, 90, 150, 14));
  c.push_back(
      form_control(kFcAdd, K::Button, 226, 89, 86, 16, t(UiStringId::FilenameCopiesAddMarker)));
  c.push_back(form_control(kFcRemove, K::Button, 318, 89, 92, 16,
                           t(UiStringId::FilenameCopiesRemoveMarker)));
  c.push_back(form_control(kFcPositionLabel, K::Label, 10, 116, 74, 10,
                           t(UiStringId::FilenameCopiesPositionLabel)));
  c.push_back(form_control(kFcPosition, K::DropDown, 90, 114, 320, 14));
  c.back().items = {t(UiStringId::FilenameCopiesPositionAfterMarker),
                    t(UiStringId::FilenameCopiesPositionBeforeMarker)};
  c.push_back(form_control(kFcStatus, K::Label, 10, 138, 400, 20));
  // A sunken label used as the status line, written by init and by a failed OK.
  c.back().sunken = true;
  c.push_back(form_control(kFcOk, K::Button, 276, 164, 60, 16, t(UiStringId::CommonOk)));
  c.back().default_button = true;
  c.push_back(form_control(kFcCancel, K::Button, 342, 164, 68, 16, t(UiStringId::CommonCancel)));
  return layout;
}

FilenameCopiesFallback::FilenameCopiesFallback(const FilenameCopiesSettings &input,
                                               UiLanguage language, FilenameCopiesSettings &output)
    : input_(input), language_(language), output_(output) {}

void FilenameCopiesFallback::init(FormView &view) {
  view.set_caption(ui_text(UiStringId::FilenameCopiesDialogCaption, language_));
  view.set_items(kFcPosition, {ui_text(UiStringId::FilenameCopiesPositionAfterMarker, language_),
                               ui_text(UiStringId::FilenameCopiesPositionBeforeMarker, language_)});
  view.set_checked(kFcEnabled, input_.enabled);
  // Markers are normalized before they are listed, and the list is what Add and Remove edit.
  markers_ = normalize_filename_copies_markers(input_.markers);
  view.set_items(kFcList, markers_);
  // The first marker is selected, or none when the list is empty.
  view.set_selection(kFcList, markers_.empty() ? -1 : 0);
  // number_before_marker shows item 1; any other position shows item 0.
  view.set_selection(kFcPosition,
                     input_.position == FilenameCopiesPosition::number_before_marker ? 1 : 0);
  enable_controls(view);
  view.set_text(kFcStatus, ui_text(UiStringId::FilenameCopiesStatusHint, language_));
}

void FilenameCopiesFallback::enable_controls(FormView &view) {
  // Reads the check, not input_, so it follows the user's clicks.
  const bool on = view.checked(kFcEnabled);
  for (const int id : {kFcList, kFcNew, kFcAdd, kFcRemove, kFcPosition}) {
    view.set_enabled(id, on);
  }
}

void FilenameCopiesFallback::on_event(FormView &view, const FormEvent &event) {
  if (event.kind == FormEvent::Kind::Cancel) {
    view.end(kFcCancel);
    return;
  }
  if (event.kind != FormEvent::Kind::Command) {
    return;
  }
  switch (event.id) {
  case kFcEnabled:
    // Toggling only changes what is enabled; the value is taken on OK.
    enable_controls(view);
    break;
  case kFcAdd: {
    // The new text is normalized as a one-element list. An empty result ignores the Add. Otherwise
    // its first entry is appended and selected, and the edit is cleared.
    const std::vector<std::string> added = normalize_filename_copies_markers({view.text(kFcNew)});
    if (!added.empty()) {
      markers_.push_back(added.front());
      view.set_items(kFcList, markers_);
      view.set_selection(kFcList, static_cast<int>(markers_.size()) - 1);
      view.set_text(kFcNew, "");
    }
    break;
  }
  case kFcRemove: {
    const int at = view.selection(kFcList);
    // With no selection (-1) or an index out of range, Remove does nothing.
    if (at < 0 || at >= static_cast<int>(markers_.size())) {
      break;
    }
    markers_.erase(markers_.begin() + at);
    view.set_items(kFcList, markers_);
    if (!markers_.empty()) {
      // Keeps the same index, or moves to the new last item; removing item 2 of 3 selects item 1.
      view.set_selection(kFcList, std::min(at, static_cast<int>(markers_.size()) - 1));
    }
    break;
  }
  case kFcOk:
    accept(view);
    break;
  case kFcCancel:
    view.end(kFcCancel);
    break;
  default:
    break;
  }
}

void FilenameCopiesFallback::accept(FormView &view) {
  FilenameCopiesSettings chosen;
  chosen.enabled = view.checked(kFcEnabled);
  // The whole list is normalized again on OK, not just each added entry.
  chosen.markers = normalize_filename_copies_markers(markers_);
  // Item 1 means number_before_marker; any other selection means marker_before_number.
  chosen.position = view.selection(kFcPosition) == 1 ? FilenameCopiesPosition::number_before_marker
                                                     : FilenameCopiesPosition::marker_before_number;
  const std::string caption = ui_text(UiStringId::FilenameCopiesDialogCaption, language_);
  // A failed check writes the status line, shows a warning and keeps the form open with output_
  // untouched.
  switch (check_filename_copies(chosen)) {
  case FilenameCopiesCheck::MarkerTooLong:
    view.set_text(kFcStatus, kMarkerTooLongText);
    view.port().message_box(view.owner(), kMarkerTooLongText, caption, MessageKind::Warning);
    return;
  case FilenameCopiesCheck::NeedMarker:
    view.set_text(kFcStatus, ui_text(UiStringId::FilenameCopiesStatusNeedMarker, language_));
    view.port().message_box(view.owner(),
                            ui_text(UiStringId::FilenameCopiesWarningNeedMarker, language_),
                            caption, MessageKind::Warning);
    return;
  case FilenameCopiesCheck::Accepted:
    break;
  }
  // output_ is written only when the check accepts.
  output_ = chosen;
  view.end(kFcOk);
}

} // namespace pelmo
