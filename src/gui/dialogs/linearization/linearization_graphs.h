#pragma once

// Graph maths of the linearization dialogs: the plot rectangle of a graph area, the mapping
// between percent, tone and pixels, the hover samples and the readout texts. The page scripts
// draw their own graphs; the plain forms draw through these.

#include <array>
#include <string>
#include <vector>

#include "gui/dialogs/linearization/draft_linearization.h"
#include "gui/dialogs/linearization/linearization_settings_model.h"

namespace pelmo {

struct PlotRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The plot inside a graph area of `width` × `height` pixels (30 left, 8 top and right, 18 below).
PlotRect graph_plot_rect(int width, int height);
// Both products truncated to whole pixels.
int graph_x_of_percent(const PlotRect &plot, float percent);
int graph_y_of_tone(const PlotRect &plot, float tone);
// The mouse's x in a graph area `width` pixels wide, in percent of the plot; 0 for an area of
// 38 pixels or less.
float graph_x_to_percent(int width, int x);

// Tone of `lightness` between the largest and smallest value of `list`; 0 for an empty list or
// one without spread.
float full_range_tone(float lightness, const std::vector<float> &list);
// Linear interpolation, end values held; 0 for empty or unequal lists.
float piecewise_value(const std::vector<float> &xs, const std::vector<float> &ys, float x);

enum class LinearizationGraphKind { imported = 0, final = 1 };

// One channel's curve of a graph, in percent (x) and tone (y).
struct GraphLine {
  std::size_t channel = 0;
  std::vector<float> x, tone;
};

// The channels C, M, Y, K that have a usable measurement, for the plain form's graphs.
std::vector<GraphLine> linearization_graph_lines(LinearizationGraphKind kind,
                                                 const RipSettings &settings,
                                                 const RxfImportCache &cache);
bool linearization_graph_has_data(const RxfImportCache &cache);

struct GraphHoverSample {
  std::size_t channel = 0;
  float lightness = 0.0F;
  float tone = 0.0F;
  float device_percent = 0.0F; // final graph only
};
std::vector<GraphHoverSample> linearization_hover_samples(LinearizationGraphKind kind,
                                                          const RipSettings &settings,
                                                          const RxfImportCache &cache, float x);
std::string build_hover_readout(LinearizationGraphKind kind, const RipSettings &settings,
                                const RxfImportCache &cache, float x);

inline constexpr const char *kImportedPlaceholder = "Import RXF to show measured CMYK curves";
inline constexpr const char *kFinalPlaceholder = "Import RXF to predict final CMYK response";

// ---- Draft graphs ----

// The channels C, M, Y, K a draft graph draws: visible, with RXF data and points.
bool draft_channel_drawn(const DraftLinearizationState &state, std::size_t channel);
std::vector<GraphLine> draft_graph_lines(DraftGraphKind kind, const DraftLinearizationState &state);
std::string draft_hover_status_text(const DraftLinearizationState &state, DraftGraphKind kind,
                                    float x);
// "C T=12.3% L*=45.6" (and " ink=7.8%" on the predicted graph) for one drawn channel.
std::string draft_hover_value_text(const DraftLinearizationState &state, DraftGraphKind kind,
                                   std::size_t channel, float x);

inline constexpr const char *kDraftHoverNoData = "Load RXF file to inspect graph values.";

} // namespace pelmo
