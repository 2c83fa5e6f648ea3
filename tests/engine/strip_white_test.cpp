/*
 * Tests for scan_white_coverage, which rewrites the white plane (plane 4) of a five-plane strip
 * from the ink in planes 0 to 3, any supplied white in coverage, and StripWhiteOptions. Each test
 * builds a one-row strip from per-pixel channel tuples, runs the scan at 300 dpi and compares
 * planes afterwards. The cases cover the total-ink limit, how ink and partial white decide
 * coverage, protected supplied white, a choke that acts only under a same-grid strategy, and
 * strips left untouched because their planes are incomplete.
 */
#include "engine/strip_white.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelmo {
namespace {

// Lays each 5-tuple out across the five planes so that pixel i of plane c is pixels[i][c]; one
// row, width equal to the tuple count, and no coverage set.
ComposedStrip strip_of(std::vector<std::array<std::uint8_t, 5>> pixels) {
  ComposedStrip s;
  s.width = static_cast<std::uint32_t>(pixels.size());
  s.rows = 1;
  s.channels = 5;
  s.planes.assign(5, std::vector<std::uint8_t>(pixels.size()));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    for (std::size_t c = 0; c < 5; ++c) {
      s.planes[c][i] = pixels[i][c];
    }
  }
  return s;
}

// Only the ink-limit switch is turned on, so the choke stays off and each case exercises the limit
// alone.
StripWhiteOptions limit(float budget, float max_white, float min_white) {
  StripWhiteOptions o;
  o.white_ink_limit_enabled = true;
  o.total_ink_budget_pct = budget;
  o.max_white_pct = max_white;
  o.min_white_pct = min_white;
  return o;
}

TEST(StripWhite, InkLimitCutsWhiteToTheBudget) {
  struct Case {
    std::array<std::uint8_t, 5> cmykw;
    float budget;
    float max_white;
    float min_white;
    std::uint8_t white;
  };
  // In the fourth case the ink already fills the 200 budget, yet the expected white is 64 rather
  // than 0 because the minimum white still applies; the third case, with 50 more budget, gets 159.
  const Case cases[] = {
      {{255, 255, 255, 255, 255}, 300, 100, 0, 0},   // no room left
      {{255, 255, 255, 255, 255}, 500, 100, 0, 255}, // room 100 %
      {{255, 255, 0, 0, 255}, 250, 80, 20, 159},     // room 50 % of 80
      {{255, 255, 0, 0, 255}, 200, 80, 20, 64},      // the minimum white
      {{255, 0, 0, 0, 128}, 300, 100, 0, 128},       // room enough, half white asked
      {{255, 255, 0, 0, 255}, 300, 0, 0, 0},         // maximum white 0
  };
  for (const auto &c : cases) {
    ComposedStrip s = strip_of({c.cmykw});
    scan_white_coverage(s, 300, limit(c.budget, c.max_white, c.min_white));
    EXPECT_EQ(s.planes[4][0], c.white) << "budget " << c.budget << " max " << c.max_white;
    // The limit only cuts white; the ink channels must come back unchanged.
    EXPECT_EQ(s.planes[0][0], c.cmykw[0]);
  }
}

TEST(StripWhite, CoverageFollowsInkAndPartialWhite) {
  // A partial white plane: white without ink is coverage, no white and no ink is not.
  ComposedStrip partial = strip_of({{0, 0, 0, 0, 0}, {0, 0, 0, 0, 128}, {2, 2, 2, 2, 255}});
  scan_white_coverage(partial, 300, limit(300, 100, 0));
  EXPECT_EQ(partial.planes[4], (std::vector<std::uint8_t>{0, 128, 255}));

  // A full white plane marks only inked pixels.
  ComposedStrip full = strip_of({{2, 2, 2, 2, 255}, {3, 0, 0, 0, 255}});
  scan_white_coverage(full, 300, limit(300, 100, 0));
  EXPECT_EQ(full.planes[4], (std::vector<std::uint8_t>{0, 255}));
}

TEST(StripWhite, SuppliedWhiteIsKeptWhateverTheBudget) {
  ComposedStrip s = strip_of({{255, 255, 255, 255, 77}, {255, 255, 255, 255, 77}});
  // Coverage 255 marks pixel 0 as supplied white, so its 77 survives a 100 budget that 400 % of
  // ink would otherwise exhaust; pixel 1 is cut to 0.
  s.coverage = {255, 0};
  scan_white_coverage(s, 300, limit(100, 100, 0));
  EXPECT_EQ(s.planes[4], (std::vector<std::uint8_t>{77, 0}));

  // A protect mask shorter than the strip protects nothing.
  ComposedStrip shorter = strip_of({{255, 255, 255, 255, 77}, {255, 255, 255, 255, 77}});
  shorter.coverage = {255};
  scan_white_coverage(shorter, 300, limit(100, 100, 0));
  EXPECT_EQ(shorter.planes[4], (std::vector<std::uint8_t>{0, 0}));
}

TEST(StripWhite, ChokesOnTheComposeGridOnlyWithASameGridStrategy) {
  const auto make = [] { return strip_of({{200, 0, 0, 0, 255}, {0, 0, 0, 0, 255}}); };
  StripWhiteOptions o;
  o.white_choke_enabled = true;
  o.white_choke_amount_px_at_300dpi = 1.0f;

  // The production strategy must leave every plane as it was, while baseline spreads the 200 cyan
  // into the blank neighbour.
  o.white_choke_strategy = WhiteChokeStrategy::production;
  ComposedStrip production = make();
  scan_white_coverage(production, 300, o);
  EXPECT_EQ(production.planes, make().planes);

  o.white_choke_strategy = WhiteChokeStrategy::baseline;
  ComposedStrip baseline = make();
  scan_white_coverage(baseline, 300, o);
  EXPECT_EQ(baseline.planes[0], (std::vector<std::uint8_t>{200, 200}));
  EXPECT_EQ(baseline.planes[4], make().planes[4]); // the choke leaves the white alone

  // A zero amount under a choking strategy leaves the strip unchanged.
  o.white_choke_amount_px_at_300dpi = 0.0f;
  ComposedStrip no_amount = make();
  scan_white_coverage(no_amount, 300, o);
  EXPECT_EQ(no_amount.planes, make().planes);
}

TEST(StripWhite, StripsWithoutFiveFullPlanesAreLeftAlone) {
  ComposedStrip four = strip_of({{255, 255, 255, 255, 255}});
  four.planes.resize(4);
  const ComposedStrip four_before = four;
  scan_white_coverage(four, 300, limit(100, 100, 0));
  EXPECT_EQ(four.planes, four_before.planes);

  // A white plane one entry shorter than the width must also stop any rewrite.
  ComposedStrip short_white = strip_of({{255, 255, 255, 255, 255}, {0, 0, 0, 0, 255}});
  short_white.planes[4].resize(1);
  const ComposedStrip short_before = short_white;
  scan_white_coverage(short_white, 300, limit(100, 100, 0));
  EXPECT_EQ(short_white.planes, short_before.planes);
}

} // namespace
} // namespace pelmo
