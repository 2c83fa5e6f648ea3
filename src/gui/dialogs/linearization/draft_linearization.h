#pragma once

// The draft linearization: a draft chart's RXF measurement turned into recommended ink limits
// and gammas for C, M, Y and K (white stays manual), the dialog's working copy of the five
// channels, its page model and form read, and the samples of its two graphs.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "settings/rip_settings.h"

namespace pelmo {

struct DraftLinearizationChannel {
  std::vector<float> ink_points;       // measured ink percent, ascending
  std::vector<float> lightness_points; // measured L*
  std::vector<float> fitted_ink_points;
  std::vector<float> fitted_lightness_points;
  float limit_percent = 85.0F;
  float gamma = 1.5F;
  bool has_rxf_data = false;

  // The curve in use: each fitted list when it is not empty, else the measured one.
  const std::vector<float> &ink_in_use() const;
  const std::vector<float> &lightness_in_use() const;
  bool curve_usable() const;
};

inline constexpr const char *kDraftStatusDefault =
    "Load RXF file. CMYK recommendations from RXF; White is manual.";

struct DraftLinearizationState {
  std::string rxf_path;
  std::array<DraftLinearizationChannel, kRipChannelCount> channels;
  std::array<bool, kRipChannelCount> visible{true, true, true, true, true};
  bool recommendations_ready = false;
  std::string status = kDraftStatusDefault;
};

enum class DraftGraphKind { measured = 0, predicted = 1 };

struct DraftGraphSample {
  float requested = 0.0F;
  float ink = 0.0F;
  float lightness = 0.0F;
  float tone = 0.0F;
};

void init_draft_state_from_curves(DraftLinearizationState &state,
                                  const std::array<ChannelCurve, kRipChannelCount> &curves);
void apply_draft_state_to_curves(const DraftLinearizationState &state,
                                 std::array<ChannelCurve, kRipChannelCount> &curves);

void load_draft_rxf(DraftLinearizationState &state);
bool read_draft_rxf_channels(const std::string &path, DraftLinearizationState &state);

float recommend_draft_ink_limit(const DraftLinearizationChannel &channel, std::size_t index);
// 1.5 unless the half-drop rule gives a gamma (clamped 0.6..3.5) for `limit`.
float recommend_draft_gamma(const DraftLinearizationChannel &channel, float limit);
float draft_lightness_at_ink(const DraftLinearizationChannel &channel, float ink);
float draft_ink_at_lightness(const DraftLinearizationChannel &channel, float lightness);
float draft_tone_under_limit(const DraftLinearizationChannel &channel, float lightness,
                             float limit);
DraftGraphSample draft_graph_sample(const DraftLinearizationChannel &channel, DraftGraphKind kind,
                                    float requested);

// The page model: labels, path, status, the error text and the five channels.
nlohmann::json draft_model_json(const DraftLinearizationState &state,
                                const std::string &error_text);
// The page's form into the state. Strict: the first bad value fails with its message; lenient:
// bad values keep the state's.
bool read_draft_form(const nlohmann::json &form, DraftLinearizationState &state, bool strict,
                     std::string *error);

// The plain form's edits: a leading number taken when 0 < limit <= 100 and 0 < gamma <= 5;
// anything else keeps the channel's value.
void read_draft_edit_texts(DraftLinearizationState &state,
                           const std::array<std::string, kRipChannelCount> &limit_texts,
                           const std::array<std::string, kRipChannelCount> &gamma_texts);

inline constexpr const char *kDraftApplyBeforeLoad =
    "Load an RXF file first to compute CMYK recommendations.";

} // namespace pelmo
