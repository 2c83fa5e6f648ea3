/*
 * Declares the RIP settings record with its five ink-channel curves, the functions that load,
 * check and save it as JSON, and the builder of the engine's lookup tables.
 */
#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "settings/filename_copies.h"
#include "settings/rip_performance.h"

namespace pelmo {

// One ink channel's linearization. A lut of exactly 256 entries replaces limit and gamma.
struct ChannelCurve {
  float limit = 255.0F;
  float gamma = 1.0F;
  // Empty means the curve is computed from limit and gamma; a table of any length other than 256
  // is ignored when building tables and dropped on save.
  std::vector<float> lut;

  friend bool operator==(const ChannelCurve &, const ChannelCurve &) = default;
};

inline constexpr std::size_t kRipChannelCount = 5; // C, M, Y, K, W

struct RipSettings {
  // Default curves in C, M, Y, K, W order; only W runs at full scale 255 with gamma 1, a straight
  // line.
  std::array<ChannelCurve, kRipChannelCount> channels{
      ChannelCurve{220.0F, 1.2F, {}}, ChannelCurve{220.0F, 1.2F, {}},
      ChannelCurve{190.0F, 1.4F, {}}, ChannelCurve{150.0F, 1.5F, {}},
      ChannelCurve{255.0F, 1.0F, {}}};
  std::string last_tiff_path;
  std::string print_mode_id = "720x1800_6pass";
  float nesting_gap_in = 0.5F;
  float sheet_width_in = 23.0F;
  float max_length_in = 120.0F;
  std::string width_policy = "content_bounds";
  bool custom_output_folder_enabled = false;
  std::string custom_output_folder_path;
  std::string ui_language = "en";
  std::string display_units = "in";
  std::string last_seen_release_notes_key;
  RipPerformanceSettings rip_performance;
  FilenameCopiesSettings filename_copies;

  friend bool operator==(const RipSettings &, const RipSettings &) = default;
};

// Both loaders return the full defaults when the file is missing or any field fails.
RipSettings load_rip_settings();
RipSettings load_rip_settings_file(const std::string &path);
// Leaves out unchanged when it returns false.
bool rip_settings_from_json(const nlohmann::json &doc, RipSettings &out, std::string *error);
bool save_rip_settings(const RipSettings &settings);
bool save_rip_settings_file(const RipSettings &settings, const std::string &path);

bool channel_curve_from_json(const nlohmann::json &value, ChannelCurve &curve, std::string *error,
                             const std::string &path);
bool channel_lut_from_json(const nlohmann::json &value, std::vector<float> &lut, std::string *error,
                           const std::string &path);

using ChannelLut = std::array<float, 256>;
// Six tables: C, M, Y, K, W and a copy of W for the device's second white slot.
std::array<ChannelLut, 6> build_channel_luts(const RipSettings &settings);

} // namespace pelmo
