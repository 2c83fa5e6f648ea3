/*
 * Maps between ink or request percents, tone percents and pixel positions in a plot rect, and
 * builds the lines and hover readouts for the linearization and draft graphs. The imported graph
 * plots the device response when it has at least two matching points, and otherwise the measured
 * curve. The final graph plots the predicted printed tone at each whole request percent. Hover
 * samples repeat the same choice at a single x, and the readout builders turn them into status
 * text. graph_plot_rect and graph_x_to_percent share the margins 30 left and 8 right.
 */
#include "gui/dialogs/linearization/linearization_graphs.h"

#include <algorithm>
#include <cmath>

#include "color/tone_curve.h"
#include "gui/dialogs/linearization/form_number.h"

namespace pelmo {

namespace {

// A response counts as in use when it has at least two x values and one y for each.
bool response_in_use(const ToneCurve &response) {
  return response.x.size() >= 2 && response.x.size() == response.y.size();
}

// L* of the measured curve at an ink percent; 95 when the curve is not usable.
float measured_lookup(const ToneCurve &measured, float ink) {
  if (!tone_curve_usable(measured)) {
    return 95.0F;
  }
  return piecewise_value(measured.x, measured.y, ink);
}

std::string one_decimal(float v) { return format_fixed(v, 1); }

} // namespace

// Margins of 30 left, 8 top, 8 right and 18 bottom: a 320 by 148 canvas gives {30, 8, 312, 130}.
PlotRect graph_plot_rect(int width, int height) { return {30, 8, width - 8, height - 18}; }

int graph_x_of_percent(const PlotRect &plot, float percent) {
  // A plot with no width puts every percent at its left edge.
  if (plot.right <= plot.left) {
    return plot.left;
  }
  const float p = std::clamp(percent, 0.0F, 100.0F);
  // With left 30 and right 312, 50 percent gives 30 + 141 = 171; percents outside 0–100 are
  // clamped.
  return plot.left + static_cast<int>(static_cast<float>(plot.right - plot.left) * p / 100.0F);
}

int graph_y_of_tone(const PlotRect &plot, float tone) {
  const float t = std::clamp(tone / 100.0F, 0.0F, 1.0F);
  // Tone 0 is at the bottom and 100 at the top. With top 8 and bottom 130, tone 25 gives 130 - 30
  // = 100.
  return plot.bottom - static_cast<int>(t * static_cast<float>(plot.bottom - plot.top));
}

// Inverse of graph_x_of_percent, and it must use the same margins as graph_plot_rect. Width 320
// and x 171 give 141 / 282, which is 50 percent. Width 38 or less, including 0 before the first
// paint, gives 0.
float graph_x_to_percent(int width, int x) {
  const int left = 30;
  const int right = width - 8;
  if (right <= left) {
    return 0.0F;
  }
  const float f = static_cast<float>(x - left) / static_cast<float>(right - left);
  return std::clamp(f, 0.0F, 1.0F) * 100.0F;
}

// The lightest value in the list is tone 0 and the darkest is tone 100. With a list from 15 to 95,
// lightness 55 gives (95 - 55) / 80 = 50 percent. An empty or flat list gives 0.
float full_range_tone(float lightness, const std::vector<float> &list) {
  if (list.empty()) {
    return 0.0F;
  }
  const auto [lo, hi] = std::minmax_element(list.begin(), list.end());
  if (std::fabs(*hi - *lo) < 0.000001F) {
    return 0.0F;
  }
  return std::clamp((*hi - lightness) / (*hi - *lo) * 100.0F, 0.0F, 100.0F);
}

float piecewise_value(const std::vector<float> &xs, const std::vector<float> &ys, float x) {
  // Builds a temporary curve on each call to reuse its interpolation.
  ToneCurve curve{xs, ys};
  return curve.value_at(x);
}

bool linearization_graph_has_data(const RxfImportCache &cache) {
  // Needs a loaded cache with at least one usable curve; otherwise both graphs stay empty.
  return cache.loaded && std::any_of(cache.curves.curves.begin(), cache.curves.curves.end(),
                                     [](const ToneCurve &c) { return tone_curve_usable(c); });
}

std::vector<GraphLine> linearization_graph_lines(LinearizationGraphKind kind,
                                                 const RipSettings &settings,
                                                 const RxfImportCache &cache) {
  std::vector<GraphLine> lines;
  if (!linearization_graph_has_data(cache)) {
    return lines;
  }
  // Only channel indexes 0–3 are plotted; index 4 is never drawn here.
  for (std::size_t i = 0; i < 4; ++i) {
    const ToneCurve &measured = cache.curves.curves[i];
    const ToneCurve &response = cache.responses[i];
    if (!tone_curve_usable(measured)) {
      continue;
    }
    GraphLine line;
    line.channel = i;
    if (kind == LinearizationGraphKind::imported) {
      const bool device = response_in_use(response);
      const ToneCurve &chosen = device ? response : measured;
      if (chosen.x.size() < 2 || chosen.x.size() != chosen.y.size()) {
        continue;
      }
      for (std::size_t k = 0; k < chosen.x.size(); ++k) {
        // Response x is on a 0–255 scale and is turned into a percent (128 gives 50.2). Measured x
        // is already a percent.
        line.x.push_back(device ? chosen.x[k] / 255.0F * 100.0F : chosen.x[k]);
        line.tone.push_back(device ? full_range_tone(chosen.y[k], response.y)
                                   : measured.tone_percent(chosen.y[k]));
      }
    } else {
      const ToneCurve *device = response_in_use(response) ? &response : nullptr;
      // 101 samples, one for each whole request percent from 0 to 100.
      for (int r = 0; r <= 100; ++r) {
        line.x.push_back(static_cast<float>(r));
        line.tone.push_back(
            predict_printed_tone(measured, device, settings.channels[i], static_cast<float>(r)));
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<GraphHoverSample> linearization_hover_samples(LinearizationGraphKind kind,
                                                          const RipSettings &settings,
                                                          const RxfImportCache &cache, float x) {
  std::vector<GraphHoverSample> samples;
  // Only the loaded flag is checked here; each channel is then skipped unless its measured curve
  // is usable.
  if (!cache.loaded) {
    return samples;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const ToneCurve &measured = cache.curves.curves[i];
    const ToneCurve &response = cache.responses[i];
    if (!tone_curve_usable(measured)) {
      continue;
    }
    GraphHoverSample s;
    s.channel = i;
    const bool device = response_in_use(response);
    if (kind == LinearizationGraphKind::imported) {
      if (device) {
        // The hovered percent is turned into a 0–255 device value: 50 percent gives 127.5.
        s.lightness = response.value_at(x / 100.0F * 255.0F);
        s.tone = full_range_tone(s.lightness, response.y);
      } else {
        s.lightness = measured_lookup(measured, x);
        s.tone = measured.tone_percent(s.lightness);
      }
    } else {
      const ChannelCurve &curve = settings.channels[i];
      const float dev = LinearizationChannel::output_for_tone(curve, x);
      // Tone is measured between the lightness at the requested output and at the output for 100
      // percent, so 100 percent tone is the darkest the limit allows.
      const float dev_max = LinearizationChannel::output_for_tone(curve, 100.0F);
      float dark = 0.0F;
      if (device) {
        s.lightness = response.value_at(dev);
        dark = response.value_at(dev_max);
      } else {
        s.lightness = measured_lookup(measured, dev / 255.0F * 100.0F);
        dark = measured_lookup(measured, dev_max / 255.0F * 100.0F);
      }
      s.tone = measured.tone_percent_between(s.lightness, dark);
      s.device_percent = dev / 255.0F * 100.0F;
    }
    // Samples with a negative tone are left out of the readout.
    if (s.tone >= 0.0F) {
      samples.push_back(s);
    }
  }
  return samples;
}

std::string build_hover_readout(LinearizationGraphKind kind, const RipSettings &settings,
                                const RxfImportCache &cache, float x) {
  const bool final_graph = kind == LinearizationGraphKind::final;
  std::string text = final_graph ? "After final curves request=" : "RXF under current limit/gamma device=";
  text += one_decimal(x) + "%:";
  // Each sampled channel adds its name, L* and tone; the final graph also adds the device percent.
  for (const GraphHoverSample &s : linearization_hover_samples(kind, settings, cache, x)) {
    text += std::string(" ") + kLinearizationChannelNames[s.channel] + " L*=" +
            one_decimal(s.lightness) + " tone=" + one_decimal(s.tone) + "%";
    if (final_graph) {
      text += " dev=" + one_decimal(s.device_percent) + "%";
    }
  }
  if (final_graph) {
    text += " | requested->final curves->printed.";
  }
  return text + " White is manual.";
}

bool draft_channel_drawn(const DraftLinearizationState &state, std::size_t channel) {
  const DraftLinearizationChannel &c = state.channels[channel];
  // A channel is drawn only if it is visible and has RXF data with both point lists non-empty;
  // index 4 is never drawn.
  return channel < 4 && state.visible[channel] && c.has_rxf_data && !c.ink_points.empty() &&
         !c.lightness_points.empty();
}

std::vector<GraphLine> draft_graph_lines(DraftGraphKind kind,
                                         const DraftLinearizationState &state) {
  std::vector<GraphLine> lines;
  if (!state.recommendations_ready) {
    return lines;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const DraftLinearizationChannel &c = state.channels[i];
    if (!state.visible[i] || !c.has_rxf_data) {
      continue;
    }
    GraphLine line;
    line.channel = i;
    if (kind == DraftGraphKind::measured) {
      if (c.ink_points.size() < 2) {
        continue;
      }
      const std::vector<float> &l = c.lightness_in_use();
      // Tone runs from the first to the last lightness in use. The loop stops at the shorter of
      // the two point lists.
      for (std::size_t k = 0; k < c.ink_points.size() && k < c.lightness_points.size(); ++k) {
        line.x.push_back(c.ink_points[k]);
        line.tone.push_back(
            l.empty() ? 0.0F : tone_percent_from_measurement(l.front(), l.back(),
                                                             c.lightness_points[k]));
      }
    } else {
      // 65 samples. Request t maps to ink as limit times t to the power gamma: limit 80, gamma 2
      // and t 0.5 give 20 percent ink.
      for (int k = 0; k <= 64; ++k) {
        const float t = static_cast<float>(k) / 64.0F;
        const float ink = c.limit_percent * std::pow(t, c.gamma);
        const float lightness = draft_lightness_at_ink(c, ink);
        line.x.push_back(t * 100.0F);
        line.tone.push_back(draft_tone_under_limit(c, lightness, c.limit_percent));
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string draft_hover_status_text(const DraftLinearizationState &state, DraftGraphKind kind,
                                    float x) {
  // With no recommendations the readout is a fixed message, not per-channel values.
  if (!state.recommendations_ready) {
    return kDraftHoverNoData;
  }
  const bool predicted = kind == DraftGraphKind::predicted;
  std::string text = predicted ? "After draft limit/gamma request=" : "RXF file sample ink=";
  text += one_decimal(x) + "%:";
  for (std::size_t i = 0; i < 4; ++i) {
    // The readout lists only the channels the graphs draw, so hidden or empty channels add
    // nothing.
    if (!draft_channel_drawn(state, i)) {
      continue;
    }
    const DraftGraphSample s = draft_graph_sample(state.channels[i], kind, x);
    text += std::string("  ") + kLinearizationChannelNames[i] + " L*=" + one_decimal(s.lightness) +
            " tone=" + one_decimal(s.tone) + "%";
    if (predicted) {
      text += " ink=" + one_decimal(s.ink) + "%";
    }
  }
  return text;
}

std::string draft_hover_value_text(const DraftLinearizationState &state, DraftGraphKind kind,
                                   std::size_t channel, float x) {
  // Formats one channel without checking whether it is drawn or loaded; callers choose the
  // channel.
  const DraftGraphSample s = draft_graph_sample(state.channels[channel], kind, x);
  std::string text = std::string(kLinearizationChannelNames[channel]) + " T=" +
                     one_decimal(s.tone) + "% L*=" + one_decimal(s.lightness);
  if (kind == DraftGraphKind::predicted) {
    text += " ink=" + one_decimal(s.ink) + "%";
  }
  return text;
}

} // namespace pelmo
