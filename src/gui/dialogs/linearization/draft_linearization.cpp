/*
 * Turns an RXF measurement into recommended ink limits and gammas, and serves the draft dialog
 * built around them. load_draft_rxf clears the working channels. read_draft_rxf_channels then
 * fills the first four from the parsed file, each with a fitted copy, and the two recommenders
 * run, limit before gamma. All lookups read the channel's in-use curve: the fitted lists when
 * present, else the measured ones. The init and apply functions convert between the settings'
 * 0..255 limits and the dialog's percents, draft_model_json and read_draft_form carry the state to
 * and from the page, and draft_graph_sample gives the points of both graphs.
 */
#include "gui/dialogs/linearization/draft_linearization.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "color/curve_fit.h"
#include "color/rxf_reader.h"
#include "color/tone_curve.h"
#include "gui/dialogs/host/form_json.h"
#include "gui/dialogs/linearization/form_number.h"
#include "gui/dialogs/linearization/linearization_settings_model.h"

namespace pelmo {

namespace {

// The status once ran through a 192-byte buffer; the cut keeps whole characters.
constexpr std::size_t kDraftStatusMaxBytes = 191;

// The upper bound is applied first and the lower bound last, so when lo exceeds hi the result is
// lo.
float clamp_upper_first(float v, float lo, float hi) { return std::max(std::min(v, hi), lo); }

// Returns L* at `ink` on the in-use curve; a channel without a usable curve gets a fixed lightness
// instead.
float lightness_at(const DraftLinearizationChannel &channel, float ink) {
  if (!channel.curve_usable()) {
    return 95.0F;
  }
  return interpolate_curve(channel.ink_in_use(), channel.lightness_in_use(), ink);
}

nlohmann::json draft_labels_json() {
  return {
      {"windowCaption", "Draft Linearization"},
      {"title", "Draft RXF Linearization"},
      {"hintText", "Load an RXF file from i1Profiler (single-channel CMYK patches), review "
                   "measured and predicted tone curves, then apply draft limit/gamma values."},
      {"rxfLabel", "RXF File:"},
      {"browseText", "Browse..."},
      {"measuredTitle", "RXF File Response"},
      {"zoomMeasuredTitle", "RXF File Response"},
      {"measuredSubtitle",
       "Left graph: values read from the RXF file. Hover shows ink %, L*, and tone."},
      {"predictedTitle", "After Draft Limit/Gamma"},
      {"zoomPredictedTitle", "After Draft Limit/Gamma"},
      {"predictedSubtitle",
       "Right graph: theoretical output after applying draft limit and gamma."},
      {"zoomText", "Zoom"},
      {"applyText", "Apply"},
      {"cancelText", "Cancel"},
      {"closeText", "Close"},
      {"channelName", "Channel"},
      {"channelShow", "Show"},
      {"channelLimit", "Limit %"},
      {"channelGamma", "Gamma"},
      {"channelNote", "Notes"},
      {"whiteManual", "Manual channel. RXF does not provide white measurements."},
      {"noData", "No RXF data loaded for this channel."},
      {"statusDefault", "Load RXF file. CMYK recommendations come from RXF; White is manual."},
  };
}

// Text of `key`, the current text when absent; none when present but not text.

} // namespace

const std::vector<float> &DraftLinearizationChannel::ink_in_use() const {
  return fitted_ink_points.empty() ? ink_points : fitted_ink_points;
}

const std::vector<float> &DraftLinearizationChannel::lightness_in_use() const {
  return fitted_lightness_points.empty() ? lightness_points : fitted_lightness_points;
}

// The two in-use lists are chosen separately, so a fitted list paired with a measured one of
// another length also fails here.
bool DraftLinearizationChannel::curve_usable() const {
  const auto &x = ink_in_use();
  const auto &l = lightness_in_use();
  return !x.empty() && !l.empty() && x.size() == l.size();
}

void init_draft_state_from_curves(DraftLinearizationState &state,
                                  const std::array<ChannelCurve, kRipChannelCount> &curves) {
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    // Settings hold the limit on a 0..255 scale: 216.75 becomes 85%. The result is held to 0..100
    // and gamma to 0.1..5.
    state.channels[i].limit_percent =
        clamp_upper_first(curves[i].limit / 255.0F * 100.0F, 0.0F, 100.0F);
    state.channels[i].gamma = clamp_upper_first(curves[i].gamma, 0.1F, 5.0F);
  }
  state.status = kDraftStatusDefault;
}

void apply_draft_state_to_curves(const DraftLinearizationState &state,
                                 std::array<ChannelCurve, kRipChannelCount> &curves) {
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    // This is the reverse conversion, 85% back to 216.75, with no clamping; the form readers only
    // store limits in 0 < limit <= 100.
    curves[i].limit = state.channels[i].limit_percent / 100.0F * 255.0F;
    curves[i].gamma = state.channels[i].gamma;
    curves[i].lut.clear();
  }
}

// Only indices 0..3 are filled from the file, and index 4 is never touched. If parsing fails, the
// parser's error becomes the status and these channels stay as they were. On success, each of the
// four is cleared and then refilled only when its curve has at least 3 points and as many y values
// as x values.
bool read_draft_rxf_channels(const std::string &path, DraftLinearizationState &state) {
  RxfCurves curves;
  if (!parse_rxf_file(path, curves)) {
    state.status = curves.error;
    return false;
  }
  int count = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    DraftLinearizationChannel &channel = state.channels[i];
    channel.ink_points.clear();
    channel.lightness_points.clear();
    channel.fitted_ink_points.clear();
    channel.fitted_lightness_points.clear();
    channel.has_rxf_data = false;
    const ToneCurve &curve = curves.curves[i];
    if (curve.x.size() < 3 || curve.y.size() != curve.x.size()) {
      continue;
    }
    channel.ink_points = curve.x;
    channel.lightness_points = curve.y;
    std::vector<CurvePoint> points;
    points.reserve(curve.x.size());
    for (std::size_t k = 0; k < curve.x.size(); ++k) {
      points.push_back({curve.x[k], curve.y[k]});
    }
    // Recommenders and lookups read this fitted copy. A fit with fewer than 3 points is replaced
    // by the measured points, so the in-use curve still has at least 3.
    const std::vector<CurvePoint> fitted = fit_curve_points(points, CurveFitParams{0.25F, 2});
    if (fitted.size() >= 3) {
      for (const CurvePoint &p : fitted) {
        channel.fitted_ink_points.push_back(p.x);
        channel.fitted_lightness_points.push_back(p.y);
      }
    } else {
      channel.fitted_ink_points = channel.ink_points;
      channel.fitted_lightness_points = channel.lightness_points;
    }
    channel.has_rxf_data = true;
    ++count;
  }
  // On success the status is left for the caller to set.
  if (count == 0) {
    state.status = "RXF parsed, but no CMYK single-channel patch sets were matched.";
    return false;
  }
  return true;
}

// Measured points of all five channels are cleared first, so a failed load leaves no old data
// behind and recommendations_ready false. Only channels that have RXF data get a new limit and
// gamma, and channel 4 keeps its manual values. The limit comes first because the gamma rule reads
// lightness at that limit.
void load_draft_rxf(DraftLinearizationState &state) {
  for (DraftLinearizationChannel &channel : state.channels) {
    channel.ink_points.clear();
    channel.lightness_points.clear();
    channel.has_rxf_data = false;
  }
  state.recommendations_ready = false;
  if (!read_draft_rxf_channels(state.rxf_path, state)) {
    return;
  }
  int count = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    DraftLinearizationChannel &channel = state.channels[i];
    if (!channel.has_rxf_data) {
      continue;
    }
    channel.limit_percent = recommend_draft_ink_limit(channel, i);
    channel.gamma = recommend_draft_gamma(channel, channel.limit_percent);
    ++count;
  }
  state.recommendations_ready = count > 0;
  // The status shows only the file part of the path, and it is cut without splitting a UTF-8
  // character.
  state.status = cut_utf8("Loaded " + path_file_part(state.rxf_path) +
                              ". CMYK recommendations from RXF computed for " +
                              std::to_string(count) + " channel(s). White is manual.",
                          kDraftStatusMaxBytes);
}

// Normalises the in-use curve to tone 0..100, running from its first L* to its last. It then takes
// each rising segment's slope in tone per ink percent and looks for where the curve has flattened
// near full tone. Too few points, no lightness range, no usable segment or a steepest slope under
// 0.01 all give 85.
float recommend_draft_ink_limit(const DraftLinearizationChannel &channel, std::size_t index) {
  const std::vector<float> &x = channel.ink_in_use();
  const std::vector<float> &l = channel.lightness_in_use();
  const std::size_t n = x.size();
  if (n < 3 || l.size() != n) {
    return 85.0F;
  }
  const float l0 = l[0];
  const float range = l0 - l[n - 1];
  if (range < 0.001F) {
    return 85.0F;
  }
  std::vector<float> tone(n);
  for (std::size_t i = 0; i < n; ++i) {
    tone[i] = std::clamp((l0 - l[i]) / range * 100.0F, 0.0F, 100.0F);
  }
  std::vector<float> slopes;
  std::vector<float> upper_inks;
  for (std::size_t i = 1; i < n; ++i) {
    const float dx = x[i] - x[i - 1];
    if (dx <= 0.0001F) {
      continue;
    }
    slopes.push_back(std::max(0.0F, (tone[i] - tone[i - 1]) / dx));
    upper_inks.push_back(x[i]);
  }
  if (slopes.empty()) {
    return 85.0F;
  }
  const float steepest = std::max(0.0F, *std::max_element(slopes.begin(), slopes.end()));
  if (steepest < 0.01F) {
    return 85.0F;
  }
  // The flatness threshold scales with the steepest slope: steepest 2.0 gives 0.24, steepest 0.5
  // gives the floor 0.08. A segment qualifies when its upper ink is at least 30%, it and the next
  // segment are flat (the next may be 15% steeper) and at most 14 tone points remain to full.
  const float threshold = std::max(0.08F, 0.12F * steepest);
  std::optional<float> candidate;
  for (std::size_t j = 0; j < slopes.size() && !candidate; ++j) {
    const float next = j + 1 < slopes.size() ? slopes[j + 1] : slopes[j];
    if (upper_inks[j] < 30.0F || slopes[j] > threshold || next > 1.15F * threshold) {
      continue;
    }
    const float lk = lightness_at(channel, upper_inks[j]);
    const float t = std::clamp((l0 - lk) / range * 100.0F, 0.0F, 100.0F);
    if (100.0F - t <= 14.0F) {
      candidate = upper_inks[j];
    }
  }
  // Fallback: the first point from 40% ink that lies within 8 tone points of full. After that
  // comes the last measured ink.
  for (std::size_t i = 0; i < n && !candidate; ++i) {
    if (x[i] >= 40.0F && 100.0F - tone[i] <= 8.0F) {
      candidate = x[i];
    }
  }
  if (!candidate) {
    candidate = channel.ink_points.empty() ? x[n - 1] : channel.ink_points.back();
  }
  const float cap = std::min(x[n - 1], 100.0F);
  const float floor = index == 3 ? 35.0F : 55.0F;
  // Adds two points of headroom, caps at the curve's last ink and 100, then floors at 55 (35 for
  // index 3), so the floor wins over the cap. Candidate 78 with last ink 90 gives 80; candidate 40
  // gives 55.
  return std::max(std::min(*candidate + 2.0F, cap), floor);
}

float recommend_draft_gamma(const DraftLinearizationChannel &channel, float limit) {
  const std::vector<float> &x = channel.ink_in_use();
  const std::vector<float> &l = channel.lightness_in_use();
  if (x.size() < 3 || l.size() != x.size()) {
    return 1.5F;
  }
  const float l0 = l[0];
  const float drop = l0 - lightness_at(channel, limit);
  // Written as a negation so that a NaN drop also falls back to 1.5.
  if (!(drop >= 1.0F)) {
    return 1.5F;
  }
  // Finds the ink where lightness has fallen halfway to its value at the limit. The gamma then
  // makes limit * 0.5^gamma land on that ink: limit 80 and half-drop ink 30 give r = 0.375 and
  // gamma ln 0.375 / ln 0.5, about 1.42.
  const float ink_mid = draft_ink_at_lightness(channel, l0 - 0.5F * drop);
  // The tiny addend keeps a zero limit from dividing by zero.
  const float r = ink_mid / (limit + 0.000001F);
  if (!(r > 0.02F && r < 0.98F)) {
    return 1.5F;
  }
  const float gamma = std::log(r) / std::log(0.5F);
  return std::max(std::min(gamma, 3.5F), 0.6F);
}

// Inverts the in-use curve. Only finite points whose L* strictly falls are kept; near-equal L*
// values merge into the smallest ink, and rises are dropped. Example: L* 95, 80, 80, 82, 60 at ink
// 0, 20, 25, 30, 60 keeps 95, 80, 60 at 0, 20, 60.
float draft_ink_at_lightness(const DraftLinearizationChannel &channel, float lightness) {
  if (!channel.curve_usable()) {
    return 50.0F;
  }
  const std::vector<float> &x = channel.ink_in_use();
  const std::vector<float> &l = channel.lightness_in_use();
  std::vector<float> falling;
  std::vector<float> inks;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(l[i]) || !std::isfinite(x[i])) {
      continue;
    }
    if (!falling.empty() && std::fabs(l[i] - falling.back()) <= 0.0001F) {
      inks.back() = std::min(inks.back(), x[i]);
      continue;
    }
    if (!falling.empty() && !(l[i] < falling.back())) {
      continue;
    }
    falling.push_back(l[i]);
    inks.push_back(x[i]);
  }
  if (falling.size() < 2) {
    return x.back();
  }
  // Both axis and query are negated, so the lookup axis rises as L* falls.
  for (float &v : falling) {
    v = -v;
  }
  return interpolate_curve(falling, inks, -lightness);
}

float draft_lightness_at_ink(const DraftLinearizationChannel &channel, float ink) {
  return lightness_at(channel, ink);
}

float draft_tone_under_limit(const DraftLinearizationChannel &channel, float lightness,
                             float limit) {
  const std::vector<float> &l = channel.lightness_in_use();
  if (l.empty()) {
    return 0.0F;
  }
  // Tone runs from the curve's first L* to its L* at `limit`, so the predicted graph reaches full
  // tone at the limit rather than at the curve's end.
  return tone_percent_from_measurement(l[0], lightness_at(channel, limit), lightness);
}

DraftGraphSample draft_graph_sample(const DraftLinearizationChannel &channel, DraftGraphKind kind,
                                    float requested) {
  DraftGraphSample sample;
  sample.requested = std::clamp(requested, 0.0F, 100.0F);
  // Measured: the request is the ink itself, and tone spans the whole in-use curve.
  if (kind == DraftGraphKind::measured) {
    sample.ink = sample.requested;
    sample.lightness = draft_lightness_at_ink(channel, sample.ink);
    const std::vector<float> &l = channel.lightness_in_use();
    sample.tone =
        l.empty() ? 0.0F : tone_percent_from_measurement(l.front(), l.back(), sample.lightness);
    return sample;
  }
  // Predicted: the request passes through limit and gamma. Limit 80, gamma 1.5 and request 50 give
  // 80 * 0.5^1.5, about 28.3% ink.
  sample.ink = channel.limit_percent * std::pow(sample.requested / 100.0F, channel.gamma);
  sample.lightness = draft_lightness_at_ink(channel, sample.ink);
  sample.tone = draft_tone_under_limit(channel, sample.lightness, channel.limit_percent);
  return sample;
}

nlohmann::json draft_model_json(const DraftLinearizationState &state,
                                const std::string &error_text) {
  nlohmann::json channels = nlohmann::json::array();
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    const DraftLinearizationChannel &c = state.channels[i];
    // The page receives the measured points, not the fitted ones.
    channels.push_back({{"name", kLinearizationChannelNames[i]},
                        {"visible", state.visible[i]},
                        {"hasData", c.has_rxf_data},
                        {"limitText", format_fixed(c.limit_percent, 1)},
                        {"gammaText", format_fixed(c.gamma, 2)},
                        {"inkPoints", c.ink_points},
                        {"lPoints", c.lightness_points}});
  }
  // Path, status and error may hold bytes that are not UTF-8, so each is escaped before it enters
  // the JSON.
  return {{"labels", draft_labels_json()},
          {"rxfPath", escape_invalid_utf8(state.rxf_path)},
          {"status", escape_invalid_utf8(state.status)},
          {"errorText", escape_invalid_utf8(error_text)},
          {"loaded", state.recommendations_ready},
          {"channels", std::move(channels)}};
}

// Without a channels array, strict mode fails and lenient mode reports success with the state
// unchanged. Entries are written in order, so a strict failure leaves earlier channels already
// changed.
bool read_draft_form(const nlohmann::json &form, DraftLinearizationState &state, bool strict,
                     std::string *error) {
  const nlohmann::json *channels = form_array(form, "channels", kRipChannelCount);
  if (channels == nullptr) {
    if (strict && error != nullptr) {
      *error = "Draft linearization form returned invalid channel data.";
    }
    return !strict;
  }
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    const nlohmann::json &entry = (*channels)[i];
    DraftLinearizationChannel &channel = state.channels[i];
    const std::string name = kLinearizationChannelNames[i];
    if (!entry.is_object()) {
      if (strict) {
        if (error != nullptr) {
          *error = name + " limit must be in range 0..100.";
        }
        return false;
      }
      continue;
    }
    state.visible[i] = form_flag(entry, "visible", state.visible[i]);
    const auto limit_text =
        form_sent_text(entry, "limitText", format_fixed(channel.limit_percent, 1));
    // The channel's current text is the fallback. A value is stored only when the whole text
    // parses and 0 < limit <= 100, so 0 is refused.
    const auto limit = limit_text ? parse_number_whole(*limit_text) : std::nullopt;
    if (limit && *limit > 0.0F && *limit <= 100.0F) {
      channel.limit_percent = *limit;
    } else if (strict) {
      if (error != nullptr) {
        *error = name + " limit must be in range 0..100.";
      }
      return false;
    }
    const auto gamma_text = form_sent_text(entry, "gammaText", format_fixed(channel.gamma, 2));
    const auto gamma = gamma_text ? parse_number_whole(*gamma_text) : std::nullopt;
    if (gamma && *gamma > 0.0F && *gamma <= 5.0F) {
      channel.gamma = *gamma;
    } else if (strict) {
      if (error != nullptr) {
        *error = name + " gamma must be in range 0..5.";
      }
      return false;
    }
  }
  // The page shows bad path bytes escaped; that text coming back is still the same path.
  if (const auto it = form.find("rxfPath"); it != form.end() && it->is_string() &&
                                            *it != escape_invalid_utf8(state.rxf_path)) {
    state.rxf_path = it->get<std::string>();
  }
  return true;
}

void read_draft_edit_texts(DraftLinearizationState &state,
                           const std::array<std::string, kRipChannelCount> &limit_texts,
                           const std::array<std::string, kRipChannelCount> &gamma_texts) {
  for (std::size_t i = 0; i < kRipChannelCount; ++i) {
    DraftLinearizationChannel &channel = state.channels[i];
    // Unlike the page form, a leading number is enough here: "90%" sets 90.
    if (const auto v = parse_number_prefix(limit_texts[i]); v && *v > 0.0F && *v <= 100.0F) {
      channel.limit_percent = *v;
    }
    if (const auto g = parse_number_prefix(gamma_texts[i]); g && *g > 0.0F && *g <= 5.0F) {
      channel.gamma = *g;
    }
  }
}

} // namespace pelmo
