/*
 * Declares the job option enums, the JobSettings value with its defaults, and the helpers that
 * name, parse, clamp and convert those options. Every enum fixes its numeric values explicitly.
 * The defaulted operator== on JobSettings compares its members in declaration order, nested print
 * mode, ICC settings and channel map included.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/icc_settings.h"
#include "settings/print_modes.h"

namespace pelmo {

// Only one board exists. The file reader sets Hoson whenever a device_board string is present, and
// the writer always writes "Hoson".
enum class DeviceBoard : std::uint32_t { Hoson = 0 };
enum class SheetPlacementMode : std::uint32_t { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };
// The file reader normalises every loaded value except adaptive to production, so baseline and the
// legacy distance mask do not survive a load.
enum class WhiteChokeAlgorithm : std::uint32_t {
  baseline = 0,
  legacy_same_grid_distance_mask = 1,
  production = 2,
  adaptive = 3,
};
enum class ResamplingMode : std::uint32_t { smooth = 0, hard = 1 };
// After a load this is always SourceCoverage. The other two values arise only from legacy words,
// which the reader migrates.
enum class WhiteGenerationMode : std::uint32_t {
  SourceCoverage = 0,
  SolidUnderbase = 1,
  InkBudget = 2,
};

// How a job is printed. Lengths in inches. Complete only after normalisation
// (apply_job_settings_override or the file reader), which resolves the mode and the map.
struct JobSettings {
  DeviceBoard device_board = DeviceBoard::Hoson;
  PrintHead print_head = PrintHead::i3200;
  // Starts with an empty id. The writer stores the head's default_print_mode_id for as long as the
  // id stays empty.
  PrintMode print_mode{"", "", 720, 1800, 6, 2};
  IccSettings icc;
  OutputChannelMap output_channel_map;
  float nesting_gap_in = 0.5F;
  // The width and the max length must lie in kPrintWidthRange and kPrintLengthRange: a read keeps
  // the previous value for anything outside, and a save is refused.
  float sheet_width_in = 23.0F;
  float max_length_in = 120.0F;
  float sheet_margin_left_in = 0.0F;
  float sheet_margin_right_in = 0.0F;
  float sheet_margin_top_in = 0.0F;
  float sheet_margin_bottom_in = 0.0F;
  SheetPlacementMode sheet_placement_mode = SheetPlacementMode::AlignCenter;
  WhiteGenerationMode white_generation_mode = WhiteGenerationMode::SourceCoverage;
  bool white_choke_enabled = true;
  // The file reader clamps this to 0..2.5. The default of 1.5 corresponds to dialog level 3.
  float white_choke_amount_px_at_300dpi = 1.5F;
  // The struct default is adaptive, but parse_white_choke_algorithm falls back to baseline and the
  // file reader falls back to production.
  WhiteChokeAlgorithm white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  std::int32_t white_choke_adaptive_min_width_dots = 3;
  bool white_choke_adaptive_protect_light_enabled = true;
  float white_choke_adaptive_lightness_threshold = 85.0F;
  ResamplingMode color_resampling_mode = ResamplingMode::smooth;
  bool color_resampling_linear_light = true;
  // The struct default is smooth, yet an unrecognised white_resampling_mode word in a file falls
  // back to hard.
  ResamplingMode white_resampling_mode = ResamplingMode::smooth;
  bool white_ink_limit_enabled = false;
  // A load lowers min_white_pct to max_white_pct when it is larger: for example, min 50 with max
  // 40 becomes 40.
  float total_ink_budget_pct = 300.0F;
  float max_white_pct = 400.0F;
  float min_white_pct = 10.0F;

  friend bool operator==(const JobSettings &, const JobSettings &) = default;
};

// Head-dependent operations taking the settings' own head.
const std::vector<PrintMode> &print_mode_catalog_for_head(const JobSettings &settings);
const PrintMode &default_print_mode_for_head(const JobSettings &settings);
PrintMode default_print_mode_copy(const JobSettings &settings);
PrintMode resolve_print_mode(const JobSettings &settings);
PrintMode resolve_print_mode(const JobSettings &settings, const PrintMode &requested);
OutputChannelMap default_output_channel_map(const JobSettings &settings);
OutputChannelMap resolve_output_channel_map(const JobSettings &settings,
                                            const OutputChannelMap &requested);
std::uint32_t device_channel_count(const JobSettings &settings);
std::string device_file_extension(const JobSettings &settings);

// Tokens. Parsers taking a key and a default log the unknown-token line and yield the default.
std::string sheet_placement_token(SheetPlacementMode value);
bool parse_sheet_placement_word(std::string_view text, SheetPlacementMode &out);
SheetPlacementMode parse_sheet_placement_token(std::string_view text, std::string_view key,
                                               SheetPlacementMode default_value);
SheetPlacementMode parse_sheet_placement_mode(std::string_view text);

std::string resampling_token(ResamplingMode value);
bool parse_resampling_word(std::string_view text, ResamplingMode &out);
ResamplingMode parse_resampling_token(std::string_view text, std::string_view key,
                                      ResamplingMode default_value);
ResamplingMode parse_resampling_mode(std::string_view text, ResamplingMode default_value);

std::string white_choke_algorithm_token(WhiteChokeAlgorithm value);
bool parse_white_choke_algorithm_word(std::string_view text, WhiteChokeAlgorithm &out);
WhiteChokeAlgorithm parse_white_choke_algorithm_token(std::string_view text, std::string_view key,
                                                      WhiteChokeAlgorithm default_value);
// Unknown text falls back to baseline.
WhiteChokeAlgorithm parse_white_choke_algorithm(std::string_view text);
WhiteChokeAlgorithm production_white_choke_algorithm();

// Exact, case-sensitive: "SourceCoverage", "SolidUnderbase", "InkBudget".
bool parse_legacy_white_generation_mode(std::string_view text, WhiteGenerationMode &out);

// Clamps and the five-step choke level of the dialogs.
float clamp_lightness_threshold(float value);
std::int32_t clamp_min_width_dots(std::int32_t value);
float clamp_choke_amount(float value);
std::int32_t clamp_choke_level(std::int32_t level);
// Gives 0 when disabled, and otherwise rounds twice the amount into 0..5.
std::int32_t choke_level_from_amount(float amount, bool enabled);
float choke_amount_from_level(std::int32_t level);

} // namespace pelmo
