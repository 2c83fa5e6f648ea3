/*
 * Draws the graphs of the plain linearization forms onto a platform canvas. Every graph first
 * draws the frame (background, 25% grid and axis labels) around the plot rectangle from
 * graph_plot_rect. It then draws the per-channel curves as 2-pixel segments between the samples
 * that the graph functions supply, and a dotted hover cursor at the hover's percent. The Settings
 * pair shows a placeholder until the import cache has data. The draft pair shows only the frame
 * until the state's recommendations are ready; after that it adds limit markers, a filtered
 * legend, and per-channel hover readouts with markers.
 */
#include "gui/dialogs/linearization/linearization_renderers.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace pelmo {

namespace {

using platform::Canvas;
using platform::CanvasRect;
using platform::Colour;
using platform::FontRole;

constexpr Colour kPlaceholderText{145, 155, 165};
constexpr Colour kDiagonal{70, 80, 90};
constexpr Colour kCursor{225, 230, 235};
constexpr Colour kDraftCursor{145, 155, 165};
constexpr Colour kDraftCaption{100, 120, 140};

// A 1-pixel dotted line: every other pixel.
void dotted_line(Canvas &canvas, int x0, int y0, int x1, int y1, Colour colour) {
  // Dots are placed on every second step along the longer axis. For example, the line from (0,0)
  // to (10,4) has 10 steps and dots at x 0,2,4,6,8,10 with y 0,0,1,2,3,4 from integer division. A
  // zero-length line gives one dot at its start.
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; i += 2) {
    const int x = steps == 0 ? x0 : x0 + (x1 - x0) * i / steps;
    const int y = steps == 0 ? y0 : y0 + (y1 - y0) * i / steps;
    canvas.fill_rect({x, y, x + 1, y + 1}, colour);
  }
}

void draw_lines(Canvas &canvas, const PlotRect &plot, const std::vector<GraphLine> &lines) {
  for (const GraphLine &line : lines) {
    const Colour colour = graph_channel_colour(line.channel);
    // Segments join consecutive samples, so a line with fewer than two points draws nothing. Each
    // tone list must be at least as long as its x list.
    for (std::size_t k = 1; k < line.x.size(); ++k) {
      canvas.line(graph_x_of_percent(plot, line.x[k - 1]), graph_y_of_tone(plot, line.tone[k - 1]),
                  graph_x_of_percent(plot, line.x[k]), graph_y_of_tone(plot, line.tone[k]), colour,
                  2);
    }
  }
}

// The legend's rows stay 11 pixels apart; each is as tall as the font so no glyph is cut.
constexpr int kLegendTextHeight = 15;

// The x labels fill the strip under the plot, so an axis caption goes inside the plot, in its
// bottom right corner, which the curves of these graphs (near the diagonal) leave free; a long
// one wraps within the right half.
void draw_axis_caption(Canvas &canvas, const PlotRect &plot, const char *text, Colour colour) {
  // Example: a plot from 30 to 200 has right 196 and half 115. A 60-pixel caption fits (136 ≥ 115)
  // and is drawn on one row from 136 to 196. A 100-pixel caption is wrapped into a 32-pixel-tall
  // box from 115 to 196.
  const int right = plot.right - 4;
  const int half = plot.left + (plot.right - plot.left) / 2;
  const int width = canvas.text_width(text, FontRole::Small);
  if (right - width >= half) {
    canvas.draw_text(text, {right - width, plot.bottom - 18, right, plot.bottom - 2},
                     FontRole::Small, colour, platform::kTextVCentre);
    return;
  }
  canvas.draw_text(text, {half, plot.bottom - 34, right, plot.bottom - 2}, FontRole::Small, colour,
                   platform::kTextWrap);
}

int hover_x(const PlotRect &plot, const GraphHover &hover) {
  // The max keeps the clamp's upper bound from falling below its lower bound when a tiny area
  // leaves the plot with right below left.
  return std::clamp(graph_x_of_percent(plot, hover.x), plot.left, std::max(plot.left, plot.right));
}

} // namespace

Colour graph_channel_colour(std::size_t channel) {
  static constexpr std::array<Colour, 4> kColours{Colour{0, 190, 255}, Colour{255, 60, 160},
                                                  Colour{210, 180, 10}, Colour{190, 190, 190}};
  // Channels past 3, such as the white channel 4, take the last colour.
  return kColours[std::min<std::size_t>(channel, 3)];
}

void draw_graph_frame(Canvas &canvas, int width, int height, const PlotRect &plot) {
  canvas.fill_rect({0, 0, width, height}, kGraphBackground);
  for (int step = 0; step <= 100; step += 25) {
    const int y = graph_y_of_tone(plot, static_cast<float>(step));
    const int x = graph_x_of_percent(plot, static_cast<float>(step));
    canvas.line(plot.left, y, plot.right, y, kGraphGrid, 1);
    canvas.line(x, plot.top, x, plot.bottom, kGraphGrid, 1);
  }
  for (int step = 0; step <= 100; step += 25) {
    const std::string label = std::to_string(step);
    const int y = graph_y_of_tone(plot, static_cast<float>(step));
    const int x = graph_x_of_percent(plot, static_cast<float>(step));
    const int label_width = canvas.text_width(label, FontRole::Small);
    // Right-aligned against the plot's left edge.
    canvas.draw_text(label, {plot.left - 2 - label_width, y - 7, plot.left - 2, y + 7},
                     FontRole::Small, kGraphText, platform::kTextVCentre);
    // Centred under its grid line, but kept inside the control: "100" is wider than the
    // plot's right margin.
    const int x_label_width = std::max(label_width, 24);
    // Example: with width 300 the 100 grid line sits at 292, behind the 8-pixel right margin. A
    // 24-pixel label would start at 280, but the clamp moves it to 276 so it ends at the control's
    // edge.
    const int x_left = std::clamp(x - x_label_width / 2, 0, std::max(0, width - x_label_width));
    canvas.draw_text(label, {x_left, plot.bottom + 2, x_left + x_label_width, height},
                     FontRole::Small, kGraphText, platform::kTextCentre);
  }
}

void draw_linearization_graph(Canvas &canvas, int width, int height, LinearizationGraphKind kind,
                              const RipSettings &settings, const RxfImportCache &cache,
                              const GraphHover &hover) {
  const PlotRect plot = graph_plot_rect(width, height);
  draw_graph_frame(canvas, width, height, plot);
  const bool final_graph = kind == LinearizationGraphKind::final;
  // Without imported data, only the frame and a centred placeholder are drawn; the final and
  // imported graphs use different placeholder texts.
  if (!linearization_graph_has_data(cache)) {
    canvas.draw_text(final_graph ? kFinalPlaceholder : kImportedPlaceholder, {0, 0, width, height},
                     FontRole::Small, kPlaceholderText,
                     platform::kTextCentre | platform::kTextVCentre);
    return;
  }
  if (final_graph) {
    // The dotted diagonal marks the identity response that the predicted curves are read against.
    dotted_line(canvas, plot.left, plot.bottom, plot.right, plot.top, kDiagonal);
  }
  draw_lines(canvas, plot, linearization_graph_lines(kind, settings, cache));
  if (hover.active) {
    const int x = hover_x(plot, hover);
    dotted_line(canvas, x, plot.top, x, plot.bottom, kCursor);
  }
  // The legend names all four channels whether or not they have curves, with each row 11 pixels
  // below the one above.
  for (std::size_t i = 0; i < 4; ++i) {
    const int top = plot.top + 4 + 11 * static_cast<int>(i);
    canvas.draw_text(kLinearizationChannelNames[i],
                     {plot.left + 6, top, plot.left + 36, top + kLegendTextHeight}, FontRole::Small,
                     graph_channel_colour(i), platform::kTextLeft);
  }
  if (final_graph) {
    draw_axis_caption(canvas, plot,
                      "x: requested tone %, y: predicted printed tone % (effective corrected max "
                      "= 100)",
                      kGraphText);
  }
}

void draw_draft_graph(Canvas &canvas, int width, int height, DraftGraphKind kind,
                      const DraftLinearizationState &state, const GraphHover &hover) {
  const PlotRect plot = graph_plot_rect(width, height);
  draw_graph_frame(canvas, width, height, plot);
  // Until recommendations are ready, the draft graph shows only its frame and no placeholder.
  if (!state.recommendations_ready) {
    return;
  }
  const bool predicted = kind == DraftGraphKind::predicted;
  if (predicted) {
    dotted_line(canvas, plot.left, plot.bottom, plot.right, plot.top, kDiagonal);
  }
  const std::vector<GraphLine> lines = draft_graph_lines(kind, state);
  draw_lines(canvas, plot, lines);
  if (!predicted) {
    // On the measured graph, each drawn channel gets a dotted vertical line in its colour at its
    // limit percent.
    for (const GraphLine &line : lines) {
      const int x = graph_x_of_percent(plot, state.channels[line.channel].limit_percent);
      dotted_line(canvas, x, plot.top, x, plot.bottom, graph_channel_colour(line.channel));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // Legend rows keep their slot by channel index, so a hidden or unmeasured channel leaves a
      // gap.
      if (!state.visible[i] || !state.channels[i].has_rxf_data) {
        continue;
      }
      const int top = plot.top + 4 + 11 * static_cast<int>(i);
      canvas.draw_text(kLinearizationChannelNames[i],
                       {plot.left + 4, top, plot.right, top + kLegendTextHeight}, FontRole::Small,
                       graph_channel_colour(i), platform::kTextLeft);
    }
  } else {
    draw_axis_caption(canvas, plot, "output value 0-100% ->", kDraftCaption);
  }
  if (!hover.active) {
    return;
  }
  const int x = hover_x(plot, hover);
  dotted_line(canvas, x, plot.top, x, plot.bottom, kDraftCursor);
  int row = 0;
  // Readout rows are stacked 17 pixels apart for drawn channels only. Each gets a 9×9 marker
  // centred on the channel's tone, sampled at the hover's percent.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!draft_channel_drawn(state, i)) {
      continue;
    }
    const Colour colour = graph_channel_colour(i);
    canvas.draw_text(draft_hover_value_text(state, kind, i, hover.x),
                     {plot.left + 8, plot.top + 4 + row, plot.right - 4, plot.top + 21 + row},
                     FontRole::UiSemibold, colour, platform::kTextVCentre);
    const int y = graph_y_of_tone(plot, draft_graph_sample(state.channels[i], kind, hover.x).tone);
    canvas.fill_rect({x - 4, y - 4, x + 5, y + 5}, colour);
    row += 17;
  }
}

} // namespace pelmo
