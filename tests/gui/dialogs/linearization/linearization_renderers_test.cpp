#include <gtest/gtest.h>

#include "gui/dialogs/linearization/linearization_renderers.h"
#include "linearization_fixtures.h"
#include "platform/canvas/image_canvas.h"

namespace pelmo {
namespace {

using platform::Colour;

bool same(Colour a, Colour b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Pixels of `colour` in a column band around x.
int count_in_column(const platform::ImageCanvas &canvas, int x, int top, int bottom,
                    Colour colour) {
  int n = 0;
  for (int y = top; y <= bottom; ++y) {
    for (int dx = -1; dx <= 1; ++dx) {
      n += same(canvas.pixel(x + dx, y), colour) ? 1 : 0;
    }
  }
  return n;
}

using test::linear_c_cache;

constexpr int kW = 330, kH = 226; // plot 30..322 × 8..208

TEST(LinearizationRenderers, PlaceholderBeforeAnImport) {
  platform::ImageCanvas canvas(kW, kH, 96);
  draw_linearization_graph(canvas, kW, kH, LinearizationGraphKind::imported, RipSettings{},
                           RxfImportCache{}, GraphHover{true, 50.0F});
  EXPECT_TRUE(same(canvas.pixel(kW - 3, kH / 2), kGraphBackground));
  // The grid at 50 %, and text near the middle, but no cursor.
  const PlotRect plot = graph_plot_rect(kW, kH);
  const Colour grid = canvas.pixel(graph_x_of_percent(plot, 25.0F), plot.top + 20);
  EXPECT_TRUE(same(grid, kGraphGrid))
      << int(grid.red) << "," << int(grid.green) << "," << int(grid.blue);
  int lit = 0;
  for (int x = kW / 2 - 80; x < kW / 2 + 80; ++x) {
    lit += canvas.pixel(x, kH / 2).red > 100 ? 1 : 0;
  }
  EXPECT_GT(lit, 0);
  EXPECT_EQ(count_in_column(canvas, graph_x_of_percent(plot, 50.0F), plot.top, plot.top + 30,
                            Colour{225, 230, 235}),
            0);
}

TEST(LinearizationRenderers, ChannelLineDiagonalAndCursor) {
  RipSettings settings;
  reset_linearization_channels(settings);
  platform::ImageCanvas canvas(kW, kH, 96);
  draw_linearization_graph(canvas, kW, kH, LinearizationGraphKind::final, settings,
                           linear_c_cache(""), GraphHover{true, 80.0F});
  const PlotRect plot = graph_plot_rect(kW, kH);
  const Colour cyan = graph_channel_colour(0);
  // The cyan line follows the diagonal: at 60 % it is at tone 60.
  const int x = graph_x_of_percent(plot, 60.0F);
  const int y = graph_y_of_tone(plot, 60.0F);
  bool found = false;
  for (int dy = -2; dy <= 2 && !found; ++dy) {
    found = same(canvas.pixel(x, y + dy), cyan);
  }
  EXPECT_TRUE(found);
  // Nothing cyan far off the line at that x.
  EXPECT_EQ(count_in_column(canvas, x, plot.bottom - 30, plot.bottom - 1, cyan), 0);
  // The dotted cursor at 80 %.
  EXPECT_GT(count_in_column(canvas, graph_x_of_percent(plot, 80.0F), plot.top, plot.top + 40,
                            Colour{225, 230, 235}),
            5);
  // The legend's "C" in cyan near the plot's top left.
  int legend = 0;
  for (int yy = plot.top + 4; yy < plot.top + 14; ++yy) {
    for (int xx = plot.left + 6; xx < plot.left + 16; ++xx) {
      legend += canvas.pixel(xx, yy).blue > 150 ? 1 : 0;
    }
  }
  EXPECT_GT(legend, 0);
}

TEST(LinearizationRenderers, DraftGraphsDrawOnlyAfterALoad) {
  DraftLinearizationState state;
  state.channels[3].ink_points = {0, 50, 100};
  state.channels[3].lightness_points = {95, 60, 25};
  state.channels[3].has_rxf_data = true;
  state.channels[3].limit_percent = 100.0F;
  state.channels[3].gamma = 1.0F;
  const PlotRect plot = graph_plot_rect(kW, kH);
  const Colour grey = graph_channel_colour(3);
  const int x = graph_x_of_percent(plot, 50.0F), y = graph_y_of_tone(plot, 50.0F);
  auto line_at_middle = [&](const platform::ImageCanvas &c) {
    for (int dy = -2; dy <= 2; ++dy) {
      if (same(c.pixel(x, y + dy), grey)) {
        return true;
      }
    }
    return false;
  };
  {
    platform::ImageCanvas canvas(kW, kH, 96);
    draw_draft_graph(canvas, kW, kH, DraftGraphKind::predicted, state, GraphHover{});
    EXPECT_FALSE(line_at_middle(canvas));
  }
  state.recommendations_ready = true;
  platform::ImageCanvas canvas(kW, kH, 96);
  draw_draft_graph(canvas, kW, kH, DraftGraphKind::predicted, state, GraphHover{});
  EXPECT_TRUE(line_at_middle(canvas));
  // The dotted diagonal runs below the line's far end.
  EXPECT_GT(
      count_in_column(canvas, graph_x_of_percent(plot, 20.0F), graph_y_of_tone(plot, 20.0F) - 2,
                      graph_y_of_tone(plot, 20.0F) + 2, Colour{70, 80, 90}) +
          count_in_column(canvas, graph_x_of_percent(plot, 20.0F), graph_y_of_tone(plot, 20.0F) - 2,
                          graph_y_of_tone(plot, 20.0F) + 2, grey),
      0);
}

// "100" under the plot's right edge is wider than the margin beside it: it stays whole inside
// the control, and the final graph's caption keeps off the label strip.
TEST(LinearizationRenderers, AxisLabelsStayWholeAndCaptionsLeaveThemClear) {
  RipSettings settings;
  reset_linearization_channels(settings);
  platform::ImageCanvas canvas(kW, kH, 96);
  draw_linearization_graph(canvas, kW, kH, LinearizationGraphKind::final, settings,
                           linear_c_cache(""), GraphHover{});
  const PlotRect plot = graph_plot_rect(kW, kH);
  const auto inked = [&](int x, int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
      if (!same(canvas.pixel(x, y), kGraphBackground)) {
        return true;
      }
    }
    return false;
  };
  // The label's columns, from the 75 label's right onward.
  const int from = graph_x_of_percent(plot, 87.5F);
  int first = -1;
  int last = -1;
  for (int x = from; x < kW; ++x) {
    if (inked(x, plot.bottom + 2, kH)) {
      first = first < 0 ? x : first;
      last = x;
    }
  }
  ASSERT_GE(first, 0);
  EXPECT_LT(last, kW - 1); // not cut by the control's edge
  EXPECT_GE(last - first + 1, canvas.text_width("100", platform::FontRole::Small) - 2);
  // Between the 0 and 25 labels the strip stays empty: no caption over it.
  const int gap_from = graph_x_of_percent(plot, 0.0F) + 14;
  const int gap_to = graph_x_of_percent(plot, 25.0F) - 14;
  int inked_columns = 0;
  for (int x = gap_from; x < gap_to; ++x) {
    inked_columns += inked(x, plot.bottom + 2, kH) ? 1 : 0;
  }
  EXPECT_EQ(inked_columns, 0);
}

} // namespace
} // namespace pelmo
