#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "settings/job_settings.h"

namespace pelmo {

enum class IccOverrideMode : std::uint32_t { none = 0, off = 1, custom = 2 };

// Sparse per-file or per-nest override: every field is set or absent.
struct JobSettingsOverride {
  std::optional<std::pair<DeviceBoard, PrintHead>> board_and_head;
  std::optional<PrintMode> print_mode;
  IccOverrideMode icc_mode = IccOverrideMode::none;
  std::optional<IccSettings> icc; // used when icc_mode is custom
  std::optional<OutputChannelMap> output_channel_map;
  std::optional<float> nesting_gap_in;
  std::optional<float> sheet_width_in;
  std::optional<float> max_length_in;
  std::optional<float> sheet_margin_left_in;
  std::optional<float> sheet_margin_right_in;
  std::optional<float> sheet_margin_top_in;
  std::optional<float> sheet_margin_bottom_in;
  std::optional<SheetPlacementMode> sheet_placement_mode;
  std::optional<WhiteGenerationMode> white_generation_mode;
  std::optional<bool> white_choke_enabled;
  std::optional<float> white_choke_amount_px_at_300dpi;
  std::optional<WhiteChokeAlgorithm> white_choke_algorithm;
  std::optional<std::int32_t> white_choke_adaptive_min_width_dots;
  std::optional<bool> white_choke_adaptive_protect_light_enabled;
  std::optional<float> white_choke_adaptive_lightness_threshold;
  std::optional<ResamplingMode> color_resampling_mode;
  std::optional<bool> color_resampling_linear_light;
  std::optional<ResamplingMode> white_resampling_mode;
  std::optional<bool> white_ink_limit_enabled;
  std::optional<float> total_ink_budget_pct;
  std::optional<float> max_white_pct;
  std::optional<float> min_white_pct;

  // True when any field is set or icc_mode is not none.
  bool any_set() const;

  friend bool operator==(const JobSettingsOverride &, const JobSettingsOverride &) = default;
};

// Effective settings: the base with the override laid over it, normalised. Without an override
// this is the normalisation the job settings writer applies.
JobSettings apply_job_settings_override(const JobSettings &base,
                                        const std::optional<JobSettingsOverride> &override_value);
// The override that records only what the edited settings change against the base.
JobSettingsOverride make_job_settings_override(const JobSettings &base, const JobSettings &edited);

} // namespace pelmo
