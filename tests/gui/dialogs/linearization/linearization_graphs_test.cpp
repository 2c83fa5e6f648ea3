/*
 * Checks the pixel mapping of the linearization graphs, the lines and hover texts built from an
 * RXF import cache and the RIP settings, and the same graphs for draft state. Most cases use a
 * cache whose C curve falls linearly from L* 95 to 35, so tones and device percentages can be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include "gui/dialogs/linearization/linearization_graphs.h"
#include "linearization_fixtures.h"

namespace pelmo {
namespace {

using test::linear_c_cache;

TEST(LinearizationGraphs, PixelMapping) {
  const PlotRect plot = graph_plot_rect(238, 126); // 30..230 × 8..108
  EXPECT_EQ(plot.left, 30);
  EXPECT_EQ(plot.bottom, 108);
  // The plot spans x 30..230, so 50 % lands at 30 + 100 = 130, and 150 % is clamped to the right
  // edge at 230.
  EXPECT_EQ(graph_x_of_percent(plot, 50.0F), 130);
  EXPECT_EQ(graph_x_of_percent(plot, 150.0F), 230);
  EXPECT_EQ(graph_y_of_tone(plot, 100.0F), 8);
  EXPECT_EQ(graph_y_of_tone(plot, -5.0F), 108);
  // With these rect values there is no width to the right of left = 30, so any percent maps to x
  // 30.
  EXPECT_EQ(graph_x_of_percent(PlotRect{30, 8, 20, 50}, 50.0F), 30);
  EXPECT_FLOAT_EQ(graph_x_to_percent(238, 130), 50.0F);
  EXPECT_FLOAT_EQ(graph_x_to_percent(238, 0), 0.0F);
  EXPECT_FLOAT_EQ(graph_x_to_percent(238, 400), 100.0F);
  for (int x : {0, 20, 38}) {
    // A 38-pixel graph leaves a plot of no width (30..30), so every x reads as 0 %.
    EXPECT_FLOAT_EQ(graph_x_to_percent(38, x), 0.0F);
  }
}

TEST(LinearizationGraphs, ReadoutBeforeAnyImport) {
  EXPECT_EQ(build_hover_readout(LinearizationGraphKind::imported, RipSettings{}, RxfImportCache{},
                                50.0F),
            "RXF under current limit/gamma device=50.0%: White is manual.");
  EXPECT_TRUE(linearization_graph_lines(LinearizationGraphKind::final, RipSettings{},
                                        RxfImportCache{})
                  .empty());
}

TEST(LinearizationGraphs, NeutralCorrectionOfALinearInkFollowsTheDiagonal) {
  RipSettings settings;
  reset_linearization_channels(settings);
  // After reset, the final correction of a linear ink gives tone equal to the request at each of
  // the 101 one-percent samples.
  const auto lines =
      linearization_graph_lines(LinearizationGraphKind::final, settings, linear_c_cache());
  ASSERT_EQ(lines.size(), 1U);
  ASSERT_EQ(lines[0].x.size(), 101U);
  for (std::size_t r = 0; r <= 100; r += 10) {
    EXPECT_NEAR(lines[0].tone[r], static_cast<float>(r), 0.01F);
  }
}

TEST(LinearizationGraphs, FinalReadoutAtHalfLimit) {
  RipSettings settings;
  reset_linearization_channels(settings);
  // 127.5 is half of 255, so a 100 % request drives the device to 50 %. At 50 % ink the cache
  // gives L* 65, which is halfway from 95 to 35, so the tone is 100 % of the limited range.
  settings.channels[0].limit = 127.5F;
  const std::string text =
      build_hover_readout(LinearizationGraphKind::final, settings, linear_c_cache(), 100.0F);
  EXPECT_EQ(text, "After final curves request=100.0%: C L*=65.0 tone=100.0% dev=50.0% | "
                  "requested->final curves->printed. White is manual.");
}

TEST(LinearizationGraphs, SinglePointResponseIsDrawnInTheInkDomain) {
  RxfImportCache cache = linear_c_cache();
  // A response with a single point cannot form a curve, so the line is drawn at the cache's own
  // ink points; L* 65 at 50 % ink is a tone of 50 %.
  cache.responses[0] = ToneCurve{{128}, {60}};
  const auto lines =
      linearization_graph_lines(LinearizationGraphKind::imported, RipSettings{}, cache);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].x, (std::vector<float>{0, 25, 50, 75, 100}));
  EXPECT_NEAR(lines[0].tone[2], 50.0F, 1e-4F);
}

TEST(LinearizationGraphs, FullRangeToneAndInterpolation) {
  // The tone is (95 − 60) / (95 − 25) = 35 / 70 = 50 %; no points or no drop gives 0.
  // piecewise_value clamps below the first x and gives 0 when the sizes differ.
  EXPECT_FLOAT_EQ(full_range_tone(60.0F, {95, 25}), 50.0F);
  EXPECT_FLOAT_EQ(full_range_tone(60.0F, {}), 0.0F);
  EXPECT_FLOAT_EQ(full_range_tone(60.0F, {50, 50}), 0.0F);
  EXPECT_FLOAT_EQ(piecewise_value({0, 10}, {1, 2}, 5.0F), 1.5F);
  EXPECT_FLOAT_EQ(piecewise_value({0, 10}, {1, 2}, -5.0F), 1.0F);
  EXPECT_FLOAT_EQ(piecewise_value({0, 10}, {1}, 5.0F), 0.0F);
}

// Loads C and K with the same linear ramp at limit 100 % and gamma 1, so the predicted and
// measured values agree: at 50 % ink, L* is 60 and the tone is 50 %.
DraftLinearizationState loaded_draft() {
  DraftLinearizationState state;
  state.recommendations_ready = true;
  for (std::size_t i : {0U, 3U}) {
    DraftLinearizationChannel &c = state.channels[i];
    c.ink_points = {0, 50, 100};
    c.lightness_points = {95, 60, 25};
    c.has_rxf_data = true;
    c.limit_percent = 100.0F;
    c.gamma = 1.0F;
  }
  return state;
}

TEST(DraftGraphs, HoverTextsFollowVisibility) {
  DraftLinearizationState state = loaded_draft();
  EXPECT_EQ(draft_hover_status_text(state, DraftGraphKind::measured, 50.0F),
            "RXF file sample ink=50.0%:  C L*=60.0 tone=50.0%  K L*=60.0 tone=50.0%");
  state.visible[3] = false;
  EXPECT_EQ(draft_hover_status_text(state, DraftGraphKind::predicted, 50.0F),
            "After draft limit/gamma request=50.0%:  C L*=60.0 tone=50.0% ink=50.0%");
  EXPECT_EQ(draft_graph_lines(DraftGraphKind::measured, state).size(), 1U);
  EXPECT_EQ(draft_hover_value_text(state, DraftGraphKind::predicted, 0, 50.0F),
            "C T=50.0% L*=60.0 ink=50.0%");
  state.recommendations_ready = false;
  EXPECT_EQ(draft_hover_status_text(state, DraftGraphKind::measured, 50.0F),
            "Load RXF file to inspect graph values.");
  EXPECT_TRUE(draft_graph_lines(DraftGraphKind::predicted, state).empty());
}

TEST(DraftGraphs, PredictedLineHas65Points) {
  // The predicted line is sampled at 65 points from 0 to 100 %, 1.5625 % apart, so index 32 is the
  // 50 % request and gives tone 50.
  const auto lines = draft_graph_lines(DraftGraphKind::predicted, loaded_draft());
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].x.size(), 65U);
  EXPECT_FLOAT_EQ(lines[0].x[64], 100.0F);
  EXPECT_NEAR(lines[0].tone[32], 50.0F, 1e-3F);
}

} // namespace
} // namespace pelmo
