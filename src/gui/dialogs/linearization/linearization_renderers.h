#pragma once

// The plain forms' graphs drawn on a canvas: the Linearization Settings pair (imported and
// final) and the draft pair (measured and predicted).

#include "gui/dialogs/linearization/linearization_graphs.h"
#include "platform/canvas/canvas.h"

namespace pelmo {

struct GraphHover {
  bool active = false;
  float x = 0.0F; // percent of the plot width
};

inline constexpr platform::Colour kGraphBackground{16, 20, 24};
inline constexpr platform::Colour kGraphGrid{36, 44, 52};
inline constexpr platform::Colour kGraphText{110, 130, 150};
platform::Colour graph_channel_colour(std::size_t channel);

// Background, grid every 25 % and the axis labels.
void draw_graph_frame(platform::Canvas &canvas, int width, int height, const PlotRect &plot);

void draw_linearization_graph(platform::Canvas &canvas, int width, int height,
                              LinearizationGraphKind kind, const RipSettings &settings,
                              const RxfImportCache &cache, const GraphHover &hover);

void draw_draft_graph(platform::Canvas &canvas, int width, int height, DraftGraphKind kind,
                      const DraftLinearizationState &state, const GraphHover &hover);

} // namespace pelmo
