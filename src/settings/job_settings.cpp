/*
 * Names, parses and clamps the job options declared in job_settings.h, and forwards the
 * head-dependent queries to their PrintHead overloads using the settings' own print_head. Each
 * *_word parser keeps a static table of accepted spellings, and match_word compares those
 * spellings with the text after normalize_settings_token. Each *_token parser wraps a word parser
 * with parse_or_default, so unknown text is logged and replaced by a default. The *_mode entry
 * points then fix the log key and that default. The token writers each emit one spelling per value
 * and send any unlisted value to their default branch.
 */
#include "settings/job_settings.h"

#include <algorithm>
#include <cmath>

namespace pelmo {

namespace {

// One accepted spelling and the enum value it selects. The tables below are static constexpr
// arrays of these.
template <typename T> struct Word {
  std::string_view word;
  T value;
};

// Normalises the text once and scans the table linearly, and the first equal entry wins. A table
// word can only match if it equals what normalize_settings_token produces. With no match, out is
// left as it was and the result is false.
template <typename T, std::size_t N>
bool match_word(std::string_view text, const Word<T> (&words)[N], T &out) {
  const std::string normalized = normalize_settings_token(text);
  for (const Word<T> &entry : words) {
    if (entry.word == normalized) {
      out = entry.value;
      return true;
    }
  }
  return false;
}

// The word's value, or the default after the unknown-token line.
template <typename T>
T parse_or_default(std::string_view text, std::string_view key, T default_value,
                   bool (*parse_word)(std::string_view, T &), std::string (*token)(T)) {
  T value = default_value;
  // The parser receives value already set to the default. On failure, the log line gets the key,
  // the raw text and the default's token, for example key "resampling_mode", text "cubic" and
  // token "smooth".
  if (!parse_word(text, value)) {
    log_unknown_job_settings_token(key, text, token(default_value));
    return default_value;
  }
  return value;
}

} // namespace

// Each of these overloads only passes settings.print_head to the overload that takes a PrintHead.
const std::vector<PrintMode> &print_mode_catalog_for_head(const JobSettings &settings) {
  return print_mode_catalog_for_head(settings.print_head);
}

const PrintMode &default_print_mode_for_head(const JobSettings &settings) {
  return default_print_mode_for_head(settings.print_head);
}

PrintMode default_print_mode_copy(const JobSettings &settings) {
  return default_print_mode_copy(settings.print_head);
}

// Resolves the settings' own stored print_mode against its head. The next overload resolves a mode
// supplied by the caller instead.
PrintMode resolve_print_mode(const JobSettings &settings) {
  return resolve_print_mode(settings.print_head, settings.print_mode);
}

PrintMode resolve_print_mode(const JobSettings &settings, const PrintMode &requested) {
  return resolve_print_mode(settings.print_head, requested);
}

OutputChannelMap default_output_channel_map(const JobSettings &settings) {
  return default_output_channel_map(settings.print_head);
}

OutputChannelMap resolve_output_channel_map(const JobSettings &settings,
                                            const OutputChannelMap &requested) {
  return resolve_output_channel_map(settings.print_head, requested);
}

std::uint32_t device_channel_count(const JobSettings &settings) {
  return device_channel_count(settings.print_head);
}

std::string device_file_extension(const JobSettings &settings) {
  return device_file_extension(settings.print_head);
}

// AlignCenter and any value outside the enum both take the default branch and write "AlignCenter".
std::string sheet_placement_token(SheetPlacementMode value) {
  switch (value) {
  case SheetPlacementMode::AlignLeft:
    return "AlignLeft";
  case SheetPlacementMode::AlignRight:
    return "AlignRight";
  default:
    return "AlignCenter";
  }
}

// Accepts both "center" and "centre" spellings, each with or without the "align" prefix.
bool parse_sheet_placement_word(std::string_view text, SheetPlacementMode &out) {
  using M = SheetPlacementMode;
  static constexpr Word<M> kWords[] = {
      {"left", M::AlignLeft},     {"alignleft", M::AlignLeft},     {"center", M::AlignCenter},
      {"centre", M::AlignCenter}, {"aligncenter", M::AlignCenter}, {"aligncentre", M::AlignCenter},
      {"right", M::AlignRight},   {"alignright", M::AlignRight},
  };
  return match_word(text, kWords, out);
}

SheetPlacementMode parse_sheet_placement_token(std::string_view text, std::string_view key,
                                               SheetPlacementMode default_value) {
  return parse_or_default(text, key, default_value, parse_sheet_placement_word,
                          sheet_placement_token);
}

// Unknown text such as "top" is logged under the key "sheet_placement_mode" and yields
// AlignCenter.
SheetPlacementMode parse_sheet_placement_mode(std::string_view text) {
  return parse_sheet_placement_token(text, "sheet_placement_mode", SheetPlacementMode::AlignCenter);
}

// Only hard writes "hard"; smooth and any other value write "smooth".
std::string resampling_token(ResamplingMode value) {
  return value == ResamplingMode::hard ? "hard" : "smooth";
}

// Eleven spellings: six select hard and five select smooth.
bool parse_resampling_word(std::string_view text, ResamplingMode &out) {
  using R = ResamplingMode;
  static constexpr Word<R> kWords[] = {
      {"hard", R::hard},
      {"nearest", R::hard},
      {"nearestneighbor", R::hard},
      {"nearestneighbour", R::hard},
      {"edge", R::hard},
      {"hardedge", R::hard},
      {"smooth", R::smooth},
      {"bilinear", R::smooth},
      {"area", R::smooth},
      {"box", R::smooth},
      {"soft", R::smooth},
  };
  return match_word(text, kWords, out);
}

ResamplingMode parse_resampling_token(std::string_view text, std::string_view key,
                                      ResamplingMode default_value) {
  return parse_or_default(text, key, default_value, parse_resampling_word, resampling_token);
}

// Unlike the sheet placement parser, the fallback for unknown text comes from the caller.
ResamplingMode parse_resampling_mode(std::string_view text, ResamplingMode default_value) {
  return parse_resampling_token(text, "resampling_mode", default_value);
}

// production and any value not listed write "production".
std::string white_choke_algorithm_token(WhiteChokeAlgorithm value) {
  switch (value) {
  case WhiteChokeAlgorithm::baseline:
    return "baseline";
  case WhiteChokeAlgorithm::legacy_same_grid_distance_mask:
    return "legacy_same_grid_distance_mask";
  case WhiteChokeAlgorithm::adaptive:
    return "adaptive";
  default:
    return "production";
  }
}

// Most aliases collapse to production, including the device-domain and rip-domain "experimental"
// spellings. The bare word "experimental" selects the legacy distance mask instead, and baseline
// is reached only by "baseline".
bool parse_white_choke_algorithm_word(std::string_view text, WhiteChokeAlgorithm &out) {
  using A = WhiteChokeAlgorithm;
  static constexpr Word<A> kWords[] = {
      {"adaptive", A::adaptive},
      {"adaptivewhite", A::adaptive},
      {"adaptivechoke", A::adaptive},
      {"adaptivewhitechoke", A::adaptive},
      {"production", A::production},
      {"prod", A::production},
      {"default", A::production},
      {"device", A::production},
      {"devicedomain", A::production},
      {"devicedomainchoke", A::production},
      {"deviceexperimental", A::production},
      {"devicedomainexperimental", A::production},
      {"ripdomain", A::production},
      {"ripdomainexperimental", A::production},
      {"distancemask", A::legacy_same_grid_distance_mask},
      {"distmask", A::legacy_same_grid_distance_mask},
      {"samegrid", A::legacy_same_grid_distance_mask},
      {"experimental", A::legacy_same_grid_distance_mask},
      {"distancemaskexperimental", A::legacy_same_grid_distance_mask},
      {"experimentaldistancemask", A::legacy_same_grid_distance_mask},
      {"samegriddistancemask", A::legacy_same_grid_distance_mask},
      {"distancemasksamegrid", A::legacy_same_grid_distance_mask},
      {"distancemaskexperimentalsamegrid", A::legacy_same_grid_distance_mask},
      {"baseline", A::baseline},
  };
  return match_word(text, kWords, out);
}

WhiteChokeAlgorithm parse_white_choke_algorithm_token(std::string_view text, std::string_view key,
                                                      WhiteChokeAlgorithm default_value) {
  return parse_or_default(text, key, default_value, parse_white_choke_algorithm_word,
                          white_choke_algorithm_token);
}

// The fallback here is baseline, while the job file reader passes production for the same key.
WhiteChokeAlgorithm parse_white_choke_algorithm(std::string_view text) {
  return parse_white_choke_algorithm_token(text, "white_choke_algorithm",
                                           WhiteChokeAlgorithm::baseline);
}

WhiteChokeAlgorithm production_white_choke_algorithm() { return WhiteChokeAlgorithm::production; }

// No normalisation is applied, unlike the token parsers. On a miss, such as "sourcecoverage", out
// keeps its prior value.
bool parse_legacy_white_generation_mode(std::string_view text, WhiteGenerationMode &out) {
  if (text == "SourceCoverage") {
    out = WhiteGenerationMode::SourceCoverage;
  } else if (text == "SolidUnderbase") {
    out = WhiteGenerationMode::SolidUnderbase;
  } else if (text == "InkBudget") {
    out = WhiteGenerationMode::InkBudget;
  } else {
    return false;
  }
  return true;
}

// Non-finite input is caught first because std::clamp would pass NaN straight through. NaN or
// infinity becomes 85, which is the JobSettings default; for example, 120 clamps to 100.
float clamp_lightness_threshold(float value) {
  if (!std::isfinite(value)) {
    return 85.0F;
  }
  return std::clamp(value, 0.0F, 100.0F);
}

// For example, 0 becomes 1 and 40 becomes 16.
std::int32_t clamp_min_width_dots(std::int32_t value) { return std::clamp(value, 1, 16); }

// Keeps the amount within 0..2.5: for example, 3 becomes 2.5 and -1 becomes 0. NaN fails both
// comparisons and is returned as it is.
float clamp_choke_amount(float value) {
  if (value > 2.5F) {
    return 2.5F;
  }
  if (value < 0.0F) {
    return 0.0F;
  }
  return value;
}

std::int32_t clamp_choke_level(std::int32_t level) { return std::clamp(level, 0, 5); }

// A disabled choke, or an amount that is not above zero (which includes 0 and NaN), gives level 0.
// Otherwise the level is the amount doubled and capped at 5. For example, 1.5 gives 3, 0.2 gives
// 0, and 100 gives 5.
std::int32_t choke_level_from_amount(float amount, bool enabled) {
  if (!enabled || !(amount > 0.0F)) {
    return 0;
  }
  // Clamped before the conversion so a huge amount cannot overflow the integer.
  const double doubled = std::min(static_cast<double>(amount) * 2.0, 5.0);
  // std::round rounds halves away from zero, so an amount of 0.25 doubles to 0.5 and becomes level
  // 1.
  return clamp_choke_level(static_cast<std::int32_t>(std::round(doubled)));
}

// The level is clamped and then halved: 3 gives 1.5 and 7 gives 2.5. Amounts on half steps from 0
// to 2.5 survive a round trip through choke_level_from_amount, but 1.2 comes back as 1.0.
float choke_amount_from_level(std::int32_t level) {
  return static_cast<float>(clamp_choke_level(level)) * 0.5F;
}

} // namespace pelmo
