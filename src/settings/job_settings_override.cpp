/*
 * Builds sparse per-job overrides and lays them over base job settings. make_job_settings_override
 * compares edited settings with a base and records only the fields that differ: floats within a
 * small tolerance, the print mode and channel map after resolving them for the edited head, and
 * some choke fields in their folded or clamped form. apply_job_settings_override copies the base,
 * resolves its print mode and map, and applies each set field. It then normalises the result: the
 * legacy InkBudget mode, the choke values and the white percentages. The no-override path runs
 * most of the same normalisation, so the two paths give comparable settings.
 */
#include "settings/job_settings_override.h"

#include <algorithm>
#include <cmath>

namespace pelmo {

namespace {

// Two floats closer than this count as equal, so noise such as an edited 8.500001 against a base
// of 8.5 records no override.
constexpr float kTolerance = 0.00001F;

// std::max would keep a NaN; the bound replaces it.
float override_at_least(float value, float bound) { return value >= bound ? value : bound; }

// Folds every algorithm other than adaptive into production, so only these two values ever leave
// the merge.
WhiteChokeAlgorithm override_choke_algorithm(WhiteChokeAlgorithm value) {
  return value == WhiteChokeAlgorithm::adaptive ? WhiteChokeAlgorithm::adaptive
                                                : WhiteChokeAlgorithm::production;
}

// NaN on either side counts as a difference, so it gets recorded and the merge replaces it. For
// example, a NaN sheet width becomes 0.01 through override_at_least.
bool differs(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) {
    return true;
  }
  // The subtraction is done in double so the difference itself is not rounded to float. For
  // example, 1.0 against 1.00002 differs by 2e-5, which exceeds the tolerance.
  return std::fabs(static_cast<double>(a) - static_cast<double>(b)) > kTolerance;
}

// Generic form for enums, bools and integers; it needs only operator== on T.
template <typename T> void set_if_differs(std::optional<T> &field, const T &base, const T &edited) {
  if (!(base == edited)) {
    field = edited;
  }
}

// This non-template float overload wins over the template for float fields, so floats are compared
// with the tolerance rather than exactly.
void set_if_differs(std::optional<float> &field, float base, float edited) {
  if (differs(base, edited)) {
    field = edited;
  }
}

} // namespace

// icc_mode counts whenever it is not none, even with no icc stored. An override whose only content
// is icc_mode off still counts as set.
bool JobSettingsOverride::any_set() const {
  return board_and_head || print_mode || icc_mode != IccOverrideMode::none || output_channel_map ||
         nesting_gap_in || sheet_width_in || max_length_in || sheet_margin_left_in ||
         sheet_margin_right_in || sheet_margin_top_in || sheet_margin_bottom_in ||
         sheet_placement_mode || white_generation_mode || white_choke_enabled ||
         white_choke_amount_px_at_300dpi || white_choke_algorithm ||
         white_choke_adaptive_min_width_dots || white_choke_adaptive_protect_light_enabled ||
         white_choke_adaptive_lightness_threshold || color_resampling_mode ||
         color_resampling_linear_light || white_resampling_mode || white_ink_limit_enabled ||
         total_ink_budget_pct || max_white_pct || min_white_pct;
}

// Starts from the base with its mode and map resolved for the base head, so fields the override
// leaves alone still come out fitted to that head.
JobSettings apply_job_settings_override(const JobSettings &base,
                                        const std::optional<JobSettingsOverride> &override_value) {
  JobSettings e = base;
  e.print_mode = resolve_print_mode(e.print_head, e.print_mode);
  e.output_channel_map = resolve_output_channel_map(e.print_head, e.output_channel_map);

  // Without an override only the normalisation runs: a legacy InkBudget mode becomes
  // SourceCoverage with the ink limit on, and the choke values are folded or clamped.
  if (!override_value) {
    e.white_choke_amount_px_at_300dpi = clamp_choke_amount(e.white_choke_amount_px_at_300dpi);
    e.white_choke_algorithm = override_choke_algorithm(e.white_choke_algorithm);
    // Checked before the mode is overwritten below; otherwise the InkBudget word would be lost
    // without turning the limit on.
    if (e.white_generation_mode == WhiteGenerationMode::InkBudget) {
      e.white_ink_limit_enabled = true;
    }
    e.white_generation_mode = WhiteGenerationMode::SourceCoverage;
    e.white_choke_adaptive_min_width_dots =
        clamp_min_width_dots(e.white_choke_adaptive_min_width_dots);
    e.white_choke_adaptive_lightness_threshold =
        clamp_lightness_threshold(e.white_choke_adaptive_lightness_threshold);
    return e;
  }

  const JobSettingsOverride &o = *override_value;
  // Board and head are applied before the mode and map overrides, so those resolve against the new
  // head.
  if (o.board_and_head) {
    e.device_board = o.board_and_head->first;
    e.print_head = o.board_and_head->second;
    // The base's mode and map, fitted to the new head.
    e.print_mode = resolve_print_mode(e.print_head, base.print_mode);
    e.output_channel_map = resolve_output_channel_map(e.print_head, base.output_channel_map);
  }
  // A print mode with a zero dpi or zero passes is ignored, keeping the mode chosen above.
  if (o.print_mode && o.print_mode->x_dpi != 0 && o.print_mode->y_dpi != 0 &&
      o.print_mode->passes != 0) {
    e.print_mode = resolve_print_mode(e.print_head, *o.print_mode);
  }
  if (o.output_channel_map) {
    e.output_channel_map = resolve_output_channel_map(e.print_head, *o.output_channel_map);
  }

  // off keeps the base ICC settings but disables them. custom with no stored settings behaves like
  // none and leaves the base ICC in place.
  if (o.icc_mode == IccOverrideMode::off) {
    e.icc = base.icc;
    e.icc.enabled = false;
  } else if (o.icc_mode == IccOverrideMode::custom && o.icc) {
    e.icc = *o.icc;
  }

  // Lengths and percentages only get a floor, which also turns NaN into the bound. Sheet width and
  // maximum length need at least 0.01, while the gap and margins may be 0.
  if (o.nesting_gap_in) {
    e.nesting_gap_in = override_at_least(*o.nesting_gap_in, 0.0F);
  }
  if (o.sheet_width_in) {
    e.sheet_width_in = override_at_least(*o.sheet_width_in, 0.01F);
  }
  if (o.max_length_in) {
    e.max_length_in = override_at_least(*o.max_length_in, 0.01F);
  }
  if (o.sheet_margin_left_in) {
    e.sheet_margin_left_in = override_at_least(*o.sheet_margin_left_in, 0.0F);
  }
  if (o.sheet_margin_right_in) {
    e.sheet_margin_right_in = override_at_least(*o.sheet_margin_right_in, 0.0F);
  }
  if (o.sheet_margin_top_in) {
    e.sheet_margin_top_in = override_at_least(*o.sheet_margin_top_in, 0.0F);
  }
  if (o.sheet_margin_bottom_in) {
    e.sheet_margin_bottom_in = override_at_least(*o.sheet_margin_bottom_in, 0.0F);
  }
  if (o.sheet_placement_mode) {
    e.sheet_placement_mode = *o.sheet_placement_mode;
  }

  // The override's generation mode is never stored. InkBudget only turns the limit on, and only
  // when the override has no ink limit of its own; an explicit limit is applied further down and
  // wins.
  if (o.white_generation_mode) {
    if (*o.white_generation_mode == WhiteGenerationMode::InkBudget && !o.white_ink_limit_enabled) {
      e.white_ink_limit_enabled = true;
    }
    e.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  }

  if (o.white_choke_enabled) {
    e.white_choke_enabled = *o.white_choke_enabled;
  }
  if (o.white_choke_amount_px_at_300dpi) {
    e.white_choke_amount_px_at_300dpi = clamp_choke_amount(*o.white_choke_amount_px_at_300dpi);
  }
  if (o.white_choke_algorithm) {
    e.white_choke_algorithm = override_choke_algorithm(*o.white_choke_algorithm);
  }
  if (o.white_choke_adaptive_min_width_dots) {
    e.white_choke_adaptive_min_width_dots =
        clamp_min_width_dots(*o.white_choke_adaptive_min_width_dots);
  }
  if (o.white_choke_adaptive_protect_light_enabled) {
    e.white_choke_adaptive_protect_light_enabled = *o.white_choke_adaptive_protect_light_enabled;
  }
  if (o.white_choke_adaptive_lightness_threshold) {
    e.white_choke_adaptive_lightness_threshold =
        clamp_lightness_threshold(*o.white_choke_adaptive_lightness_threshold);
  }
  if (o.color_resampling_mode) {
    e.color_resampling_mode = *o.color_resampling_mode;
  }
  if (o.color_resampling_linear_light) {
    e.color_resampling_linear_light = *o.color_resampling_linear_light;
  }
  if (o.white_resampling_mode) {
    e.white_resampling_mode = *o.white_resampling_mode;
  }
  if (o.white_ink_limit_enabled) {
    e.white_ink_limit_enabled = *o.white_ink_limit_enabled;
  }
  if (o.total_ink_budget_pct) {
    e.total_ink_budget_pct = override_at_least(*o.total_ink_budget_pct, 0.0F);
  }
  if (o.max_white_pct) {
    e.max_white_pct = override_at_least(*o.max_white_pct, 0.0F);
  }
  if (o.min_white_pct) {
    e.min_white_pct = override_at_least(*o.min_white_pct, 0.0F);
  }

  // Keeps min at or below max after all overrides, covering a base that broke this too. For
  // example, min 30 with max 20 gives min 20.
  if (e.min_white_pct > e.max_white_pct) {
    e.min_white_pct = e.max_white_pct;
  }
  // The final normalisation covers every field, whether overridden or not, so an out-of-range base
  // value comes out clamped just as in the no-override path.
  e.white_generation_mode = WhiteGenerationMode::SourceCoverage;
  e.white_choke_amount_px_at_300dpi = clamp_choke_amount(e.white_choke_amount_px_at_300dpi);
  e.white_choke_algorithm = override_choke_algorithm(e.white_choke_algorithm);
  e.white_choke_adaptive_min_width_dots =
      clamp_min_width_dots(e.white_choke_adaptive_min_width_dots);
  e.white_choke_adaptive_lightness_threshold =
      clamp_lightness_threshold(e.white_choke_adaptive_lightness_threshold);
  return e;
}

// An unchanged field stays absent from the result, so a later change to the base still reaches
// that field through the merge.
JobSettingsOverride make_job_settings_override(const JobSettings &base, const JobSettings &edited) {
  JobSettingsOverride o;
  if (edited.device_board != base.device_board || edited.print_head != base.print_head) {
    o.board_and_head = std::make_pair(edited.device_board, edited.print_head);
  }
  // The references are what the merge derives from the base for the edited head, so applying
  // the override to the base reproduces the edited mode and map.
  const PrintMode reference_mode = resolve_print_mode(edited.print_head, base.print_mode);
  const OutputChannelMap reference_map =
      resolve_output_channel_map(edited.print_head, base.output_channel_map);
  const PrintMode edited_mode = resolve_print_mode(edited.print_head, edited.print_mode);
  const OutputChannelMap edited_map =
      resolve_output_channel_map(edited.print_head, edited.output_channel_map);
  // Modes are compared only by id after resolving, so two modes that resolve alike record nothing.
  // The edited mode is stored unresolved, and apply resolves it again.
  if (edited_mode.id != reference_mode.id) {
    o.print_mode = edited.print_mode;
  }
  // Unlike the mode, the map is stored already resolved for the edited head.
  if (edited_map != reference_map) {
    o.output_channel_map = edited_map;
  }

  set_if_differs(o.nesting_gap_in, base.nesting_gap_in, edited.nesting_gap_in);
  set_if_differs(o.sheet_width_in, base.sheet_width_in, edited.sheet_width_in);
  set_if_differs(o.max_length_in, base.max_length_in, edited.max_length_in);
  set_if_differs(o.sheet_margin_left_in, base.sheet_margin_left_in, edited.sheet_margin_left_in);
  set_if_differs(o.sheet_margin_right_in, base.sheet_margin_right_in, edited.sheet_margin_right_in);
  set_if_differs(o.sheet_margin_top_in, base.sheet_margin_top_in, edited.sheet_margin_top_in);
  set_if_differs(o.sheet_margin_bottom_in, base.sheet_margin_bottom_in,
                 edited.sheet_margin_bottom_in);
  set_if_differs(o.sheet_placement_mode, base.sheet_placement_mode, edited.sheet_placement_mode);

  // The generation mode itself is never recorded; InkBudget turns into ink limit on. The
  // effective-limit comparison below can set that same field again.
  if (edited.white_generation_mode == WhiteGenerationMode::InkBudget &&
      !base.white_ink_limit_enabled) {
    o.white_ink_limit_enabled = true;
  }

  set_if_differs(o.white_choke_enabled, base.white_choke_enabled, edited.white_choke_enabled);
  set_if_differs(o.white_choke_amount_px_at_300dpi, base.white_choke_amount_px_at_300dpi,
                 edited.white_choke_amount_px_at_300dpi);
  // The algorithm, minimum width and threshold are compared in the folded or clamped form that
  // apply produces. Two out-of-range widths that clamp to the same value therefore record nothing.
  set_if_differs(o.white_choke_algorithm, override_choke_algorithm(base.white_choke_algorithm),
                 override_choke_algorithm(edited.white_choke_algorithm));
  set_if_differs(o.white_choke_adaptive_min_width_dots,
                 clamp_min_width_dots(base.white_choke_adaptive_min_width_dots),
                 clamp_min_width_dots(edited.white_choke_adaptive_min_width_dots));
  set_if_differs(o.white_choke_adaptive_protect_light_enabled,
                 base.white_choke_adaptive_protect_light_enabled,
                 edited.white_choke_adaptive_protect_light_enabled);
  set_if_differs(o.white_choke_adaptive_lightness_threshold,
                 clamp_lightness_threshold(base.white_choke_adaptive_lightness_threshold),
                 clamp_lightness_threshold(edited.white_choke_adaptive_lightness_threshold));
  set_if_differs(o.color_resampling_mode, base.color_resampling_mode, edited.color_resampling_mode);
  set_if_differs(o.color_resampling_linear_light, base.color_resampling_linear_light,
                 edited.color_resampling_linear_light);
  set_if_differs(o.white_resampling_mode, base.white_resampling_mode, edited.white_resampling_mode);
  // The legacy InkBudget word means the limit is on; comparing that effective value keeps the
  // merge of the override equal to the edited settings when the base already has the limit on.
  const bool edited_limit = edited.white_ink_limit_enabled ||
                            edited.white_generation_mode == WhiteGenerationMode::InkBudget;
  if (base.white_ink_limit_enabled != edited_limit) {
    o.white_ink_limit_enabled = edited_limit;
  }
  set_if_differs(o.total_ink_budget_pct, base.total_ink_budget_pct, edited.total_ink_budget_pct);
  set_if_differs(o.max_white_pct, base.max_white_pct, edited.max_white_pct);
  set_if_differs(o.min_white_pct, base.min_white_pct, edited.min_white_pct);

  const IccSettings &bi = base.icc;
  const IccSettings &si = edited.icc;
  // Disabling ICC on an enabled base records only off. Any other difference, including turning ICC
  // on, stores the full edited ICC settings as custom.
  if (!si.enabled && bi.enabled) {
    o.icc_mode = IccOverrideMode::off;
  } else if (!(si == bi)) {
    o.icc_mode = IccOverrideMode::custom;
    o.icc = si;
  }
  return o;
}

} // namespace pelmo
