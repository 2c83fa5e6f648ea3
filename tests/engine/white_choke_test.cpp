/*
 * Tests for the white choke: naming and parsing of WhiteChokeStrategy, choosing it from the
 * PELMO_WHITE_CHOKE_STRATEGY variable, converting an amount given at 300 dpi into pixels and whole
 * steps, the ink presence mask, and apply_white_choke itself. Strips start blank, put_ink writes
 * only cyan and black, and the spread is read back through the cyan plane with cyan_at. The choke
 * copies ink colour outward into nearby non-ink pixels, and the tests pin how far it reaches under
 * each strategy, how ties resolve, where supplied white stops it, and when it does nothing.
 */
#include "engine/white_choke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace pelmo {
namespace {

using S = WhiteChokeStrategy;

// A blank w x h strip with five planes and an empty coverage plane.
ComposedStrip blank_strip(std::uint32_t w, std::uint32_t h) {
  ComposedStrip s;
  s.width = w;
  s.rows = h;
  s.channels = 5;
  // All five planes start at zero and coverage is left empty, so no pixel is supplied white.
  s.planes.assign(5, std::vector<std::uint8_t>(std::size_t{w} * h, 0));
  return s;
}

void put_ink(ComposedStrip &s, std::uint32_t x, std::uint32_t y, std::uint8_t c, std::uint8_t k) {
  // Row-major index y * width + x; magenta and yellow stay zero.
  const std::size_t i = std::size_t{y} * s.width + x;
  s.planes[0][i] = c;
  s.planes[3][i] = k;
}

// Positions (x, y) whose cyan is non-zero.
std::vector<std::pair<int, int>> cyan_at(const ComposedStrip &s) {
  std::vector<std::pair<int, int>> out;
  for (std::uint32_t y = 0; y < s.rows; ++y) {
    for (std::uint32_t x = 0; x < s.width; ++x) {
      if (s.planes[0][std::size_t{y} * s.width + x] != 0) {
        out.emplace_back(static_cast<int>(x), static_cast<int>(y));
      }
    }
  }
  return out;
}

TEST(WhiteChokeStrategy, NamesAndParsedWords) {
  EXPECT_STREQ(white_choke_strategy_name(S::baseline), "baseline");
  EXPECT_STREQ(white_choke_strategy_name(S::legacy_same_grid_distance_mask),
               "legacy_same_grid_distance_mask");
  EXPECT_STREQ(white_choke_strategy_name(S::production), "production");
  // An out-of-range code prints as baseline rather than failing.
  EXPECT_STREQ(white_choke_strategy_name(static_cast<S>(3)), "baseline");
  EXPECT_EQ(default_white_choke_strategy(), S::production);

  struct Case {
    const char *text;
    S expected;
  };
  // Matching ignores case and surrounding spaces, and each strategy accepts several words; empty
  // or unknown text returns the fallback.
  const Case cases[] = {
      {"baseline", S::baseline},
      {"Build-1009", S::baseline},
      {"current", S::baseline},
      {"distance-mask.experimental", S::legacy_same_grid_distance_mask},
      {" Same_Grid ", S::legacy_same_grid_distance_mask},
      {"distmask", S::legacy_same_grid_distance_mask},
      {"DEVICE_DOMAIN", S::production},
      {"rip-domain.experimental", S::production},
      {"prod", S::production},
      // The printed name of the legacy strategy is not among its words.
      {"legacy_same_grid_distance_mask", S::legacy_same_grid_distance_mask},
      {"", S::legacy_same_grid_distance_mask},
      {"foo", S::legacy_same_grid_distance_mask},
  };
  for (const auto &c : cases) {
    // Fallback legacy makes the fallback cases visible.
    EXPECT_EQ(parse_white_choke_strategy(c.text, S::legacy_same_grid_distance_mask), c.expected)
        << c.text;
  }
  // With a baseline fallback the printed legacy name gives baseline, showing it is not a
  // recognised word.
  EXPECT_EQ(parse_white_choke_strategy("legacy_same_grid_distance_mask", S::baseline), S::baseline);
}

TEST(WhiteChokeStrategy, EnvironmentCountsOnlyWhenOverridesAreAllowed) {
  {
    test::ScopedEnv env("PELMO_WHITE_CHOKE_STRATEGY", "baseline");
    // With overrides disallowed the variable is ignored and the default, production, is returned.
    EXPECT_EQ(white_choke_strategy_from_env(false), S::production);
    EXPECT_EQ(white_choke_strategy_from_env(true), S::baseline);
  }
  {
    test::ScopedEnv env("PELMO_WHITE_CHOKE_STRATEGY", "  Distance_Mask ");
    EXPECT_EQ(white_choke_strategy_from_env(true), S::legacy_same_grid_distance_mask);
  }
  {
    test::ScopedEnv env("PELMO_WHITE_CHOKE_STRATEGY", "foo");
    // An unrecognised value gives the default rather than failing.
    EXPECT_EQ(white_choke_strategy_from_env(true), S::production);
  }
  test::ScopedEnv env("PELMO_WHITE_CHOKE_STRATEGY", std::nullopt);
  EXPECT_EQ(white_choke_strategy_from_env(true), S::production);
}

TEST(WhiteChokeRadius, PixelsAndSteps) {
  EXPECT_FLOAT_EQ(choke_radius_px(300, 1.5f), 1.5f);
  EXPECT_EQ(choke_radius_steps(1.5f), 2u);
  // The amount scales with resolution: 1.0 at 720 dpi is 1.0 * 720 / 300 = 2.4 px, which rounds up
  // to 3 steps.
  EXPECT_FLOAT_EQ(choke_radius_px(720, 1.0f), 2.4f);
  EXPECT_EQ(choke_radius_steps(2.4f), 3u);
  EXPECT_EQ(choke_radius_px(0, 2.0f), 0.0f);
  // Zero resolution, a negative amount and NaN all give radius 0.
  EXPECT_EQ(choke_radius_px(300, -1.0f), 0.0f);
  EXPECT_EQ(choke_radius_px(300, std::nanf("")), 0.0f);
  EXPECT_EQ(choke_radius_steps(0.0f), 0u);
  EXPECT_EQ(choke_radius_steps(1.0f), 1u);
  // Steps round up, but 1.00005 still gives 1, so a tiny excess over a whole number is tolerated;
  // 0.00001 still needs 1 step, and infinity saturates at the largest 32-bit value.
  EXPECT_EQ(choke_radius_steps(1.00005f), 1u);
  EXPECT_EQ(choke_radius_steps(1.2f), 2u);
  EXPECT_EQ(choke_radius_steps(0.00001f), 1u);
  EXPECT_EQ(choke_radius_steps(std::numeric_limits<float>::infinity()), 0xFFFFFFFFu);
}

TEST(WhiteChokeMask, InkAboveThresholdOutsideSuppliedWhite) {
  ComposedStrip s = blank_strip(4, 1);
  s.planes[0] = {2, 3, 200, 0};
  s.planes[1] = {2, 0, 0, 0};
  s.planes[3] = {2, 0, 0, 0};
  s.coverage = {0, 0, 255}; // shorter than the strip: pixel 3 counts as 0
  // Threshold 2 means a channel must exceed 2: pixel 0 with several channels at 2 is not ink,
  // pixel 1 with cyan 3 is, and pixel 2 with cyan 200 is excluded as supplied white.
  EXPECT_EQ(ink_presence_mask(s, 2), (std::vector<std::uint8_t>{0, 255, 0, 0}));

  ComposedStrip unusable = blank_strip(4, 1);
  // One plane shorter than the others makes the strip unusable, giving an all-zero mask of full
  // size.
  unusable.planes[2].resize(3);
  unusable.planes[0][1] = 200;
  EXPECT_EQ(ink_presence_mask(unusable, 2), std::vector<std::uint8_t>(4, 0));
}

TEST(WhiteChoke, BaselineOneStepColoursTheEightNeighbours) {
  ComposedStrip s = blank_strip(7, 7);
  s.planes[4].assign(49, 200);
  put_ink(s, 3, 3, 90, 40);
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;
  // Radius 1.0 at 300 dpi is one step, and baseline fills the full 3 x 3 square, so each of the
  // eight neighbours takes both the cyan and the black of the centre.
  apply_white_choke(s, 300, 1.0f, S::baseline, &before, &after);
  const auto coloured = cyan_at(s);
  ASSERT_EQ(coloured.size(), 9u);
  for (const auto &[x, y] : coloured) {
    EXPECT_LE(std::abs(x - 3), 1);
    EXPECT_LE(std::abs(y - 3), 1);
    EXPECT_EQ(s.planes[3][static_cast<std::size_t>(y * 7 + x)], 40);
  }
  EXPECT_EQ(s.planes[4], std::vector<std::uint8_t>(49, 200)); // white untouched
  // before holds the mask of the one original ink pixel; after holds all nine.
  EXPECT_EQ(std::count(before.begin(), before.end(), 255), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), 255), 9);
}

TEST(WhiteChoke, LegacyMeasuresToThePixelEdge) {
  ComposedStrip s = blank_strip(7, 7);
  put_ink(s, 3, 3, 90, 40);
  apply_white_choke(s, 300, 1.0f, S::legacy_same_grid_distance_mask, nullptr, nullptr);
  // Direct neighbours lie 0.5 away, diagonal ones about 0.707; two columns away is 1.5.
  EXPECT_EQ(cyan_at(s).size(), 9u);
  for (const auto &[x, y] : cyan_at(s)) {
    EXPECT_LE(std::abs(x - 3), 1);
    EXPECT_LE(std::abs(y - 3), 1);
  }

  ComposedStrip wider = blank_strip(9, 9);
  put_ink(wider, 4, 4, 90, 40);
  apply_white_choke(wider, 300, 1.8f, S::legacy_same_grid_distance_mask, nullptr, nullptr);
  // Radius 1.8: (2, 0) at 1.5 and (2, 1) at 1.58 are in, (2, 2) at 2.12 is not.
  EXPECT_EQ(cyan_at(wider).size(), 21u);
  EXPECT_EQ(wider.planes[0][4 * 9 + 6], 90);
  EXPECT_EQ(wider.planes[0][5 * 9 + 6], 90);
  EXPECT_EQ(wider.planes[0][6 * 9 + 6], 0);
}

TEST(WhiteChoke, EquallyNearInkGivesTheLowerIndexColour) {
  for (const S strategy : {S::baseline, S::legacy_same_grid_distance_mask}) {
    ComposedStrip s = blank_strip(3, 1);
    put_ink(s, 0, 0, 50, 0);
    put_ink(s, 2, 0, 150, 0);
    apply_white_choke(s, 300, 1.0f, strategy, nullptr, nullptr);
    // The middle pixel is one step from both inks; the ink at the lower index wins under both
    // strategies.
    EXPECT_EQ(s.planes[0][1], 50) << white_choke_strategy_name(strategy);
  }
}

TEST(WhiteChoke, SuppliedWhiteIsNeverInkReachedOrCrossed) {
  for (const S strategy : {S::baseline, S::legacy_same_grid_distance_mask}) {
    // Ink in column 0, supplied white in column 1 (also carrying colour), blank beyond.
    ComposedStrip s = blank_strip(5, 3);
    s.coverage.assign(15, 0);
    for (std::uint32_t y = 0; y < 3; ++y) {
      put_ink(s, 0, y, 100, 0);
      put_ink(s, 1, y, 7, 0);
      s.coverage[std::size_t{y} * 5 + 1] = 255;
    }
    // Even at radius 3 the supplied white in column 1 keeps its own colour 7 and acts as a wall,
    // so columns 2 to 4 stay blank.
    apply_white_choke(s, 300, 3.0f, strategy, nullptr, nullptr);
    for (std::uint32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(s.planes[0][std::size_t{y} * 5 + 1], 7) << white_choke_strategy_name(strategy);
      EXPECT_EQ(s.planes[0][std::size_t{y} * 5 + 2], 0) << "the spread does not cross it";
    }
  }
}

TEST(WhiteChoke, UnknownCodeIsBaselineAndProductionOnlyReportsTheMask) {
  ComposedStrip a = blank_strip(6, 5);
  put_ink(a, 2, 2, 90, 0);
  ComposedStrip b = a;
  apply_white_choke(a, 300, 2.0f, S::baseline, nullptr, nullptr);
  // Code 3 names no strategy and must give the same planes as baseline.
  apply_white_choke(b, 300, 2.0f, static_cast<S>(3), nullptr, nullptr);
  EXPECT_EQ(a.planes, b.planes);

  ComposedStrip p = blank_strip(6, 5);
  put_ink(p, 2, 2, 90, 0);
  const ComposedStrip untouched = p;
  std::vector<std::uint8_t> after;
  apply_white_choke(p, 300, 2.0f, S::production, nullptr, &after);
  EXPECT_EQ(p.planes, untouched.planes);
  // Production changes no plane but still fills the after mask with the ink presence mask.
  EXPECT_EQ(after, ink_presence_mask(untouched, 2));
}

TEST(WhiteChoke, NonPositiveAmountOrUnusableStripLeavesColour) {
  for (const S strategy : {S::baseline, S::legacy_same_grid_distance_mask}) {
    ComposedStrip s = blank_strip(5, 5);
    put_ink(s, 2, 2, 90, 0);
    const ComposedStrip original = s;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
    apply_white_choke(s, 300, 0.0f, strategy, &before, &after);
    EXPECT_EQ(s.planes, original.planes);
    // With a zero amount nothing spreads, yet after is still filled with the plain ink mask.
    EXPECT_EQ(after, ink_presence_mask(original, 2));

    ComposedStrip unusable = original;
    unusable.planes.resize(3);
    std::vector<std::uint8_t> untouched{1, 2, 3};
    // With only three planes the call returns before writing the before mask, so its old contents
    // remain.
    apply_white_choke(unusable, 300, 2.0f, strategy, &untouched, nullptr);
    EXPECT_EQ(untouched, (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

} // namespace
} // namespace pelmo
