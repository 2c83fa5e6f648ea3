/*
 * Tests the sheet-nesting layout. build_layout expands each item's copies into instances, places
 * them on sheets within the roll's width, maximum length, gap and sheet limit, and reports every
 * instance it cannot place with a reason. The steps it relies on are also driven directly:
 * choose_placement picks a free rectangle, split_free_rects, split_pruned_free_rects and
 * prune_free_rects keep the free list, pack fills sheets for one variant, and finish_layout orders
 * and spreads rows. expect_layout_invariants is the common checker behind the randomized, seeded
 * and threaded runs.
 */
#include "jobs/nesting_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pelmo {
namespace {

using Item = NestingLayout::Item;
using WorkItem = NestingLayout::WorkItem;
using FreeRect = NestingLayout::FreeRect;

// NaN fails both the positive-size and the finite-gap checks, so it serves as invalid input for
// items and for constraints alike.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Arguments follow the SheetConstraints field order: width, maximum length, gap, sheet limit. The
// defaults are no gap and 40 sheets.
SheetConstraints roll(float width, float length, float gap = 0.0f, int max_sheets = 40) {
  return SheetConstraints{width, length, gap, max_sheets};
}

// The id fills both leading fields and also names the .png, so the pack and unplaced_reason tests
// vary only the size.
WorkItem work(const std::string &id, float w, float h) {
  return WorkItem{id, id, id + ".png", w, h};
}

// Keeps the result's order, since some tests assert which leftover comes first.
std::vector<std::string> unplaced_ids(const NestingResult &result) {
  std::vector<std::string> ids;
  for (const auto &u : result.unplaced) {
    ids.push_back(u.id);
  }
  return ids;
}

// Flattens sheets in order; callers sort when the order depends on the seed.
std::vector<std::string> placed_ids(const NestingResult &result) {
  std::vector<std::string> ids;
  for (const auto &sheet : result.sheets) {
    for (const auto &p : sheet.placements) {
      ids.push_back(p.id);
    }
  }
  return ids;
}

// Checks every promise a returned layout makes, with a small tolerance for float rounding.
void expect_layout_invariants(const NestingResult &result, std::span<const Item> items,
                              const SheetConstraints &c) {
  // The slack for edges and gaps. Sizes are held to the tighter 0.00011 below, so a placement may
  // be cut only by float rounding.
  constexpr float eps = 0.0002f;
  // A negative gap counts as no gap; the random mix with gap -1 relies on this.
  const float gap = std::max(c.gap_in, 0.0f);
  std::map<std::string, int> seen;
  std::map<std::string, const Item *> by_instance;
  for (const auto &item : items) {
    for (int k = 0; k < item.copies; ++k) {
      // Rebuilds the expected instance ids: a single copy keeps the item id, and several copies
      // get an index suffix, e.g. f7 with 3 copies gives f7_0, f7_1 and f7_2. Items with zero or
      // negative copies add nothing, so they must appear neither placed nor unplaced.
      by_instance[item.copies == 1 ? item.id : item.id + "_" + std::to_string(k)] = &item;
    }
  }
  ASSERT_LE(result.sheets.size(), static_cast<std::size_t>(c.max_sheets));
  for (const auto &sheet : result.sheets) {
    // A sheet is only emitted once something lands on it.
    ASSERT_FALSE(sheet.placements.empty());
    float used = 0.0f;
    for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
      const auto &p = sheet.placements[i];
      ++seen[p.id];
      ASSERT_TRUE(by_instance.count(p.id)) << p.id;
      const Item &src = *by_instance[p.id];
      EXPECT_EQ(p.source_id, src.id);
      EXPECT_EQ(p.path, src.path);
      // A turned placement swaps the artwork's sides, so its width is the item's height.
      const float art_w = p.rotated ? src.height_in : src.width_in;
      const float art_h = p.rotated ? src.width_in : src.height_in;
      EXPECT_NEAR(p.width_in, art_w, 0.00011f) << p.id;
      EXPECT_NEAR(p.height_in, art_h, 0.00011f) << p.id;
      EXPECT_GE(p.x_in, -eps) << p.id;
      EXPECT_GE(p.y_in, -eps) << p.id;
      EXPECT_LE(p.x_in + p.width_in, c.sheet_width_in + eps) << p.id;
      EXPECT_LE(p.y_in + p.height_in, c.max_length_in + eps) << p.id;
      // The deepest bottom edge must equal the sheet's reported used length, checked after the
      // loop.
      used = std::max(used, p.y_in + p.height_in);
      if (i > 0) {
        const auto &prev = sheet.placements[i - 1];
        // Placements are read row by row: y values within 1e-6 count as one row and go left to
        // right; otherwise y must strictly increase.
        const bool row_tie = std::fabs(prev.y_in - p.y_in) <= 0.000001f;
        EXPECT_TRUE(row_tie ? prev.x_in <= p.x_in : prev.y_in < p.y_in) << p.id;
      }
      for (std::size_t j = 0; j < i; ++j) {
        const auto &q = sheet.placements[j];
        // Two placements pass if they are at least the gap apart on one axis. This allows
        // corner-adjacent pieces but never pieces overlapping on both axes.
        const bool apart_x =
            p.x_in + p.width_in + gap <= q.x_in + eps || q.x_in + q.width_in + gap <= p.x_in + eps;
        const bool apart_y = p.y_in + p.height_in + gap <= q.y_in + eps ||
                             q.y_in + q.height_in + gap <= p.y_in + eps;
        EXPECT_TRUE(apart_x || apart_y)
            << p.id << " is closer than the gap to " << q.id << " p " << p.x_in << "," << p.y_in
            << " " << p.width_in << "x" << p.height_in << " q " << q.x_in << "," << q.y_in << " "
            << q.width_in << "x" << q.height_in;
      }
    }
    EXPECT_FLOAT_EQ(sheet.used_length_in, used);
  }
  // Leftovers count toward coverage too, and each must carry a non-empty reason.
  for (const auto &u : result.unplaced) {
    ++seen[u.id];
    EXPECT_FALSE(u.reason.empty()) << u.id;
  }
  // Together with the loop, this requires every expected instance to appear exactly once, placed
  // or unplaced, and no unknown id to appear.
  EXPECT_EQ(seen.size(), by_instance.size());
  for (const auto &[id, count] : seen) {
    EXPECT_EQ(count, 1) << id;
    EXPECT_TRUE(by_instance.count(id)) << id;
  }
}

// Sides are uniform in [lo, hi), with 1 to 3 copies each, so expansion into suffixed instance ids
// is exercised.
std::vector<Item> random_items(std::mt19937 &rng, int count, float lo, float hi) {
  std::uniform_real_distribution<float> side(lo, hi);
  std::uniform_int_distribution<int> copies(1, 3);
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    items.push_back(Item{"f" + std::to_string(i), "/art/" + std::to_string(i) + ".png", side(rng),
                         side(rng), copies(rng)});
  }
  return items;
}

TEST(NestingLayout, ExpandsCopiesIntoInstancesAndSkipsItemsWithoutCopies) {
  const NestingLayout layout(roll(22, 120), 7u);
  const std::vector<Item> items{{"f7", "a.png", 2, 2, 3},
                                {"one", "b.png", 2, 2, 1},
                                {"none", "c.png", 2, 2, 0},
                                {"neg", "d.png", 2, 2, -1}};
  // Sorted because the placement order depends on the seed; only the set of instances matters
  // here.
  const auto result = layout.build_layout(items);
  auto ids = placed_ids(result);
  std::sort(ids.begin(), ids.end());
  EXPECT_THAT(ids, ::testing::ElementsAre("f7_0", "f7_1", "f7_2", "one"));
  EXPECT_TRUE(result.unplaced.empty());

  // Empty input costs nothing: no sheets, no leftovers and a score of 0.
  const auto empty = layout.build_layout({});
  EXPECT_TRUE(empty.sheets.empty());
  EXPECT_TRUE(empty.unplaced.empty());
  EXPECT_EQ(empty.score, 0);
}

TEST(NestingLayout, ReportsInvalidSizesAfterLeftoversWithoutBlockingOthers) {
  // max_sheets 1 and two full-sheet items: one is left over with the sheet-limit text.
  const NestingLayout layout(roll(22, 10, 0, 1), 1u);
  // Each big copy fills the whole 22x10 sheet. NaN and negative sides are invalid in different
  // ways but share one reason.
  const std::vector<Item> items{
      {"nan", "n.png", kNaN, 5, 1}, {"big", "b.png", 22, 10, 2}, {"neg", "m.png", 3, -1, 1}};
  const auto result = layout.build_layout(items);
  ASSERT_EQ(result.sheets.size(), 1u);
  ASSERT_EQ(result.unplaced.size(), 3u);
  // The sheet-limit leftover comes first. Invalid items follow in input order, so nan precedes
  // neg.
  EXPECT_EQ(result.unplaced[0].reason, "sheet count limit reached (max 1 sheets)");
  EXPECT_EQ(result.unplaced[1].id, "nan");
  EXPECT_EQ(result.unplaced[1].reason, "invalid size (width/height must be positive)");
  EXPECT_EQ(result.unplaced[2].id, "neg");
  EXPECT_EQ(result.unplaced[2].reason, "invalid size (width/height must be positive)");
}

// With unusable constraints nothing is placed. Invalid items still get their own size reason
// first, then each valid instance, here ok_0 and ok_1, gets the constraint's reason. A finite
// negative gap is not in this list; the random mixes accept it.
TEST(NestingLayout, UnusableConstraintsReportEveryInstance) {
  const struct {
    SheetConstraints constraints;
    const char *reason;
  } cases[] = {
      {roll(0, 120), "invalid sheet constraints (width/max length must be positive)"},
      {roll(22, kNaN), "invalid sheet constraints (width/max length must be positive)"},
      {roll(22, 120, 0, 0), "invalid sheet constraints (max_sheets must be positive)"},
      {roll(22, 120, kNaN), "invalid sheet constraints (gap must be finite)"},
      {roll(22, 120, std::numeric_limits<float>::infinity()),
       "invalid sheet constraints (gap must be finite)"},
      {roll(22, 120, -std::numeric_limits<float>::infinity()),
       "invalid sheet constraints (gap must be finite)"},
  };
  for (const auto &c : cases) {
    const NestingLayout layout(c.constraints);
    const std::vector<Item> items{{"ok", "a.png", 2, 2, 2}, {"bad", "b.png", 0, 2, 1}};
    const auto result = layout.build_layout(items);
    EXPECT_TRUE(result.sheets.empty());
    EXPECT_EQ(result.score, 0);
    EXPECT_THAT(unplaced_ids(result), ::testing::ElementsAre("bad", "ok_0", "ok_1"));
    EXPECT_EQ(result.unplaced[0].reason, "invalid size (width/height must be positive)");
    EXPECT_EQ(result.unplaced[1].reason, c.reason);
    EXPECT_EQ(result.unplaced[2].reason, c.reason);
  }
}

// Each case shows which reason wins. 24x10 and 22.0001x120 can fit an empty sheet in some
// orientation, the first turned and the second within the width tolerance, so only the generic
// reason applies. 30x40 is wider than 22 either way. 10x130 fits the width unturned but is too
// long, and turned it is too wide, so no single axis is named. Sizes print with two decimals.
TEST(NestingLayout, UnplacedReasonNamesTheFirstFailingCheck) {
  const NestingLayout layout(roll(22, 120));
  const struct {
    float w, h;
    const char *reason;
  } cases[] = {
      {0, 5, "invalid size (width/height must be positive)"},
      {5, std::numeric_limits<float>::infinity(), "invalid size (width/height must be positive)"},
      {24, 10, "no free rectangle available within sheet constraints"},
      {22.0001f, 120, "no free rectangle available within sheet constraints"},
      {30, 40,
       "too wide for sheet width in both orientations (item 30.00x40.00 in, sheet "
       "22.00x120.00 in)"},
      {30, 130,
       "too wide for sheet width in both orientations (item 30.00x130.00 in, sheet "
       "22.00x120.00 in)"},
      {10, 130,
       "does not fit sheet constraints in any orientation (item 10.00x130.00 in, sheet "
       "22.00x120.00 in)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(layout.unplaced_reason(work("x", c.w, c.h)), c.reason) << c.w << "x" << c.h;
  }
  // On a 200-wide, 20-long roll, 30x40 fits the width both ways but exceeds the length both ways.
  const NestingLayout short_sheet(roll(200, 20));
  EXPECT_EQ(short_sheet.unplaced_reason(work("x", 30, 40)),
            "too high for max sheet length in both orientations (item 30.00x40.00 in, sheet "
            "200.00x20.00 in)");
  // The constraint check comes before any size or fit check.
  const NestingLayout no_sheets(roll(22, 120, 0, 0));
  EXPECT_EQ(no_sheets.unplaced_reason(work("x", 3, 3)),
            "invalid sheet constraints (max_sheets must be positive)");
}

TEST(NestingLayout, TurnsInstancesThatOnlyFitTurnedAndCutsWithinTolerance) {
  const NestingLayout layout(roll(22, 120), 3u);
  // wide only fits turned (10 across, 24 long); huge fits in neither orientation and is the only
  // leftover.
  const std::vector<Item> items{{"wide", "w.png", 24, 10, 1}, {"huge", "h.png", 30, 130, 1}};
  const auto result = layout.build_layout(items);
  ASSERT_EQ(result.sheets.size(), 1u);
  const auto &wide = result.sheets[0].placements.at(0);
  EXPECT_TRUE(wide.rotated);
  EXPECT_FLOAT_EQ(wide.width_in, 10);
  EXPECT_FLOAT_EQ(wide.height_in, 24);
  ASSERT_EQ(result.unplaced.size(), 1u);
  EXPECT_EQ(result.unplaced[0].reason, "too wide for sheet width in both orientations (item "
                                       "30.00x130.00 in, sheet 22.00x120.00 in)");

  // 20 long, so the instance fits unturned only, and is cut to the sheet width.
  const NestingLayout short_roll(roll(22, 20), 3u);
  // 22.00005 is over the width by less than the tolerance, so it is accepted and clamped to
  // exactly 22 at x 0.
  const std::vector<Item> edge{{"edge", "e.png", 22.00005f, 5, 1}};
  const auto cut = short_roll.build_layout(edge);
  ASSERT_EQ(cut.sheets.size(), 1u);
  const auto &p = cut.sheets[0].placements.at(0);
  EXPECT_FALSE(p.rotated);
  EXPECT_EQ(p.width_in, 22.0f);
  EXPECT_EQ(p.x_in, 0.0f);
}

TEST(NestingLayout, ChoosePlacementPrefersByVariantAndKeepsSquaresUnturned) {
  // The result reports the chosen free rectangle's size, 22x120, rather than the artwork's, plus a
  // rotated flag; callers clamp the artwork to it, as the split test does.
  const std::vector<FreeRect> sheet{{0, 0, 22, 120}};
  const auto v0 = NestingLayout::choose_placement(sheet, 5, 12, 0);
  const auto v1 = NestingLayout::choose_placement(sheet, 5, 12, 1);
  ASSERT_TRUE(v0 && v1);
  EXPECT_FALSE(v0->rotated);
  EXPECT_TRUE(v1->rotated);
  EXPECT_FLOAT_EQ(v0->width_in, 22);
  EXPECT_FLOAT_EQ(v0->height_in, 120);
  for (int variant : {0, 1}) {
    // Turning a square gains nothing, so neither variant turns it.
    const auto square = NestingLayout::choose_placement(sheet, 6, 6, variant);
    ASSERT_TRUE(square);
    EXPECT_FALSE(square->rotated);
  }
  // Smaller y wins before anything else; nothing fits gives no choice.
  const std::vector<FreeRect> two{{0, 10, 22, 100}, {15, 5, 7, 100}};
  const auto upper = NestingLayout::choose_placement(two, 6, 6, 0);
  ASSERT_TRUE(upper);
  EXPECT_FLOAT_EQ(upper->x_in, 15);
  EXPECT_FALSE(NestingLayout::choose_placement(two, 30, 30, 0));
}

TEST(NestingLayout, SplitLeavesMaximalRectanglesAroundInstanceAndGap) {
  std::vector<FreeRect> rects{{0, 0, 22, 120}};
  // A 4x4 piece at the origin with gap 0.5 leaves the strip below it from y 4.5 (115.5 long) and
  // the strip to its right from x 4.5 (17.5 wide), listed below-first.
  NestingLayout::split_free_rects(rects, {0, 0, 22, 120, false}, 4, 4, 0.5f);
  EXPECT_THAT(rects,
              ::testing::ElementsAre(FreeRect{0, 4.5f, 22, 115.5f}, FreeRect{4.5f, 0, 17.5f, 120}));

  const std::vector<FreeRect> nested{
      {0, 0, 10, 10}, {1, 1, 2, 2}, {5, 5, 3, 3}, {5, 5, 3, 3}, {20, 0, 2, 2}};
  // Rectangles lying inside another are dropped, and the disjoint {20,0,2,2} survives. The
  // duplicate 3x3 pair lies inside the 10x10 as well.
  EXPECT_THAT(NestingLayout::prune_free_rects(nested),
              ::testing::ElementsAre(FreeRect{0, 0, 10, 10}, FreeRect{20, 0, 2, 2}));
  const std::vector<FreeRect> twins{{0, 0, 3, 3}, {0, 0, 3, 3}};
  EXPECT_TRUE(NestingLayout::prune_free_rects(twins).empty());
}

// split_pruned_free_rects assumes its input list is already pruned. After each of 300 placements,
// with and without a gap, its result must equal a full split of the same list; the fixed seed
// keeps failures repeatable.
TEST(NestingLayout, SplitOfAPrunedListMatchesFullPruning) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> side(0.5f, 9.0f);
  for (float gap : {0.0f, 0.25f}) {
    std::vector<FreeRect> full{{0, 0, 22, 60}};
    std::vector<FreeRect> fast = full;
    for (int i = 0; i < 300; ++i) {
      const float w = side(rng);
      const float h = side(rng);
      const auto choice = NestingLayout::choose_placement(full, w, h, i % 2);
      if (!choice) {
        continue;
      }
      // Clamps the artwork to the chosen rectangle in the chosen orientation, the same cut
      // build_layout applies within tolerance.
      const float pw = std::min(choice->width_in, choice->rotated ? h : w);
      const float ph = std::min(choice->height_in, choice->rotated ? w : h);
      NestingLayout::split_free_rects(full, *choice, pw, ph, gap);
      NestingLayout::split_pruned_free_rects(fast, *choice, pw, ph, gap);
      ASSERT_EQ(full, fast) << "after placement " << i << " with gap " << gap;
    }
  }
}

TEST(NestingLayout, PackPlacesSmallInstancesAfterLargeOnes) {
  const NestingLayout layout(roll(200, 200));
  // tiny is listed first but must come out last: large instances are placed before small ones.
  std::vector<WorkItem> items{work("tiny", 1, 1)};
  for (int i = 0; i < 10; ++i) {
    items.push_back(work("big" + std::to_string(i), 10, 10));
  }
  const auto result = layout.pack(items, 0);
  ASSERT_EQ(result.sheets.size(), 1u);
  ASSERT_EQ(result.sheets[0].placements.size(), 11u);
  EXPECT_EQ(result.sheets[0].placements.back().id, "tiny");

  // All instances at most 3 square inches: phase 2 alone, smallest first.
  const std::vector<WorkItem> small{work("b", 1.5f, 1.5f), work("a", 1, 1), work("c", 1.7f, 1.7f)};
  const auto small_result = layout.pack(small, 0);
  ASSERT_EQ(small_result.sheets.size(), 1u);
  const auto &p = small_result.sheets[0].placements;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].id, "a");
  EXPECT_EQ(p[1].id, "b");
  EXPECT_EQ(p[2].id, "c");
}

// When an instance ends up alone in its row, it is laid flat if its long side fits the sheet
// width. 5x12 becomes 12x5 and 8x20 becomes 20x8, but 8x30 stays upright because 30 exceeds the
// 22-inch width. The used length then equals the final height.
TEST(NestingLayout, PackTurnsTallInstancesAloneInTheirRow) {
  const NestingLayout layout(roll(22, 120));
  const struct {
    float w, h;
    int variant;
    bool rotated;
    float width, height;
  } cases[] = {
      {5, 12, 0, true, 12, 5},  // chosen unturned, then turned by the lone-row step
      {5, 12, 1, true, 12, 5},  // chosen turned already
      {8, 30, 0, false, 8, 30}, // taller than the sheet is wide
      {8, 20, 0, true, 20, 8},
  };
  for (const auto &c : cases) {
    const std::vector<WorkItem> items{work("t", c.w, c.h)};
    const auto result = layout.pack(items, c.variant);
    ASSERT_EQ(result.sheets.size(), 1u);
    const auto &p = result.sheets[0].placements.at(0);
    EXPECT_EQ(p.rotated, c.rotated) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(p.width_in, c.width);
    EXPECT_FLOAT_EQ(p.height_in, c.height);
    EXPECT_FLOAT_EQ(p.x_in, 0);
    EXPECT_FLOAT_EQ(result.sheets[0].used_length_in, c.height);
  }
}

TEST(NestingLayout, PackScoresSheetsAndSumsTruncatedLengths) {
  const NestingLayout layout(roll(22, 101));
  const std::vector<WorkItem> items{work("a", 22, 100.7f), work("b", 22, 55.6f)};
  const auto result = layout.pack(items, 0);
  ASSERT_EQ(result.sheets.size(), 2u);
  // The value matches 2 sheets times 1,000,000 plus 156, the whole inches of 100.7 + 55.6 = 156.3.
  EXPECT_EQ(result.score, 2000156);
  EXPECT_TRUE(result.unplaced.empty());
}

TEST(NestingLayout, PackStopsAtSheetLimitOrWhenAFreshSheetTakesNothing) {
  const NestingLayout one_sheet(roll(22, 10, 0, 1));
  // a fills the one 22x10 sheet, b would fill a fresh one, and huge fits no sheet at all.
  const std::vector<WorkItem> items{work("a", 22, 10), work("b", 22, 10), work("huge", 30, 40)};
  const auto limited = one_sheet.pack(items, 0);
  ASSERT_EQ(limited.sheets.size(), 1u);
  ASSERT_EQ(limited.unplaced.size(), 2u);
  // Leftovers in the pass's last order, smallest first; only those that would fit an empty sheet
  // blame the limit.
  EXPECT_EQ(limited.unplaced[0].id, "b");
  EXPECT_EQ(limited.unplaced[0].reason, "sheet count limit reached (max 1 sheets)");
  EXPECT_EQ(limited.unplaced[1].id, "huge");
  // huge could not fit even an empty sheet, so it keeps its geometric reason rather than the limit
  // text.
  EXPECT_EQ(limited.unplaced[1].reason, one_sheet.unplaced_reason(work("huge", 30, 40)));

  const NestingLayout many(roll(22, 10));
  // With room for 40 sheets, a and b take one sheet each. Packing then stops because a fresh sheet
  // takes nothing, leaving only huge.
  const auto stopped = many.pack(items, 0);
  EXPECT_EQ(stopped.sheets.size(), 2u);
  ASSERT_EQ(stopped.unplaced.size(), 1u);
  EXPECT_THAT(stopped.unplaced[0].reason, ::testing::StartsWith("too wide for sheet width"));
}

TEST(NestingLayout, FinishCentresRowsAndSpreadsThem) {
  const NestingLayout layout(roll(22, 120, 0.5f));
  NestingResult single;
  // A lone 10-wide placement on a 22-wide sheet is centred: x = (22 - 10) / 2 = 6.
  single.sheets.push_back({{{"a", "a", "", 0, 0, 10, 10, false}}, 10});
  layout.finish_layout(single);
  EXPECT_FLOAT_EQ(single.sheets[0].placements[0].x_in, 6);

  NestingResult pair;
  // b is listed first but sorts after a by x. The 2 inches left over from two 10-wide pieces end
  // up as 0.5 at each edge and 1 between them, giving x 0.5 and 11.5.
  pair.sheets.push_back(
      {{{"b", "b", "", 10.5f, 0, 10, 10, false}, {"a", "a", "", 0, 0, 10, 10, false}}, 10});
  layout.finish_layout(pair);
  const auto &p = pair.sheets[0].placements;
  EXPECT_EQ(p[0].id, "a");
  EXPECT_NEAR(p[0].x_in, 0.5f, 0.001f);
  EXPECT_NEAR(p[1].x_in, 11.5f, 0.001f);
  EXPECT_FLOAT_EQ(pair.sheets[0].used_length_in, 10);
}

TEST(NestingLayout, FinishOrdersByRowWithToleranceAndClampsFullWidthPlacements) {
  const NestingLayout layout(roll(22, 120, 0.5f));
  NestingResult result;
  // right differs from left in y by only 5e-7, so both share one row and sort by x. upper (y 5)
  // precedes lower (y 5.001) despite its larger x, because 0.001 is beyond the row tolerance. wide
  // spans the full 22 inches, so it is clamped back to x 0.
  result.sheets.push_back({{{"right", "r", "", 12, 0.0000005f, 5, 5, false},
                            {"left", "l", "", 0, 0, 5, 5, false},
                            {"lower", "w", "", 0, 5.001f, 5, 5, false},
                            {"upper", "u", "", 12, 5, 5, 5, false},
                            {"wide", "x", "", 0.5f, 20, 22, 5, false}},
                           25});
  layout.finish_layout(result);
  std::vector<std::string> order;
  for (const auto &p : result.sheets[0].placements) {
    order.push_back(p.id);
  }
  EXPECT_THAT(order, ::testing::ElementsAre("left", "right", "upper", "lower", "wide"));
  EXPECT_FLOAT_EQ(result.sheets[0].placements.back().x_in, 0);
  EXPECT_FLOAT_EQ(result.sheets[0].used_length_in, 25);
}

TEST(NestingLayout, FinishTreatsTouchingRowsAsOneBandButNotAsNeighbours) {
  const NestingLayout layout(roll(22, 120, 0));
  NestingResult result;
  // The two pieces touch at y 5 with no gap, with no slack between them.
  result.sheets.push_back(
      {{{"top", "t", "", 0, 0, 10, 5, false}, {"below", "b", "", 0, 5, 10, 5, false}}, 10});
  layout.finish_layout(result);
  // One band: centring moves both to 6 and the spread pushes one to the right edge; not being
  // neighbours, it then relaxes back towards the middle of the whole width.
  for (const auto &p : result.sheets[0].placements) {
    EXPECT_NEAR(p.x_in, 6, 0.001f) << p.id;
  }
}

// A gap below the fit tolerance must not shrink the neighbour test below a plain overlap: two
// placements side by side that share a sliver of height may never slide over each other.
TEST(NestingLayout, FinishKeepsSlightlyOverlappingRowsApartUnderATinyGap) {
  for (const float gap : {0.0f, 0.00005f}) {
    NestingResult result;
    // b starts at 9.99998, so it shares 0.00002 of height with a. Sliding b left would make them
    // overlap, so it must stay at least the gap to the right.
    result.sheets.push_back(
        {{{"a", "a", "", 0, 0, 10, 10, false}, {"b", "b", "", 10.5f, 9.99998f, 10, 10, false}},
         19.99998f});
    NestingLayout(roll(22, 120, gap)).finish_layout(result);
    const auto &p = result.sheets[0].placements;
    ASSERT_EQ(p[0].id, "a");
    EXPECT_LE(p[0].x_in + p[0].width_in + gap, p[1].x_in + 0.00001f) << "gap " << gap;
  }
}

TEST(NestingLayout, RandomItemSetsKeepEveryInvariant) {
  std::mt19937 rng(12345);
  const struct {
    SheetConstraints constraints;
    float lo, hi;
    int count;
  } mixes[] = {
      {roll(22, 120, 0.25f), 2, 12, 60},     {roll(22, 40, 0.5f, 3), 1, 15, 80},
      {roll(22, 120, 0, 40), 0.5f, 6, 120},  {roll(10, 30, 0.25f, 2), 3, 35, 25},
      {roll(22, 120, -1, 40), 1.5f, 4, 200},
  };
  for (const auto &mix : mixes) {
    for (int round = 0; round < 4; ++round) {
      auto items = random_items(rng, mix.count, mix.lo, mix.hi);
      // The invalid item is appended last and must still come last among the leftovers, after any
      // limit or fit leftovers.
      items.push_back(Item{"bad", "bad.png", kNaN, 1, 1});
      // Each round uses its index as the seed, so all four layouts are repeatable.
      const NestingLayout layout(mix.constraints, static_cast<std::uint32_t>(round));
      SCOPED_TRACE(::testing::Message()
                   << "width " << mix.constraints.sheet_width_in << " round " << round);
      const auto result = layout.build_layout(items);
      expect_layout_invariants(result, items, mix.constraints);
      EXPECT_EQ(result.unplaced.back().id, "bad");
    }
  }
}

TEST(NestingLayout, SameSeedGivesSamePlacements) {
  std::mt19937 rng(99);
  // Equal areas in different shapes make the shuffles matter.
  std::vector<Item> items;
  for (int i = 0; i < 30; ++i) {
    items.push_back(
        Item{"s" + std::to_string(i), "", i % 2 == 0 ? 2.0f : 4.0f, i % 2 == 0 ? 8.0f : 4.0f, 2});
  }
  // Two instances with the same seed must agree, and so must a second call on the same instance,
  // so a call leaves nothing behind that changes the next one.
  const NestingLayout a(roll(22, 30, 0.25f), 42u);
  const NestingLayout b(roll(22, 30, 0.25f), 42u);
  const auto first = a.build_layout(items);
  const auto second = b.build_layout(items);
  const auto again = a.build_layout(items);
  for (const auto *other : {&second, &again}) {
    ASSERT_EQ(first.sheets.size(), other->sheets.size());
    EXPECT_EQ(first.score, other->score);
    for (std::size_t s = 0; s < first.sheets.size(); ++s) {
      const auto &x = first.sheets[s].placements;
      const auto &y = other->sheets[s].placements;
      ASSERT_EQ(x.size(), y.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].id, y[i].id);
        // Coordinates are compared exactly, not within a tolerance.
        EXPECT_EQ(x[i].x_in, y[i].x_in);
        EXPECT_EQ(x[i].y_in, y[i].y_in);
        EXPECT_EQ(x[i].rotated, y[i].rotated);
      }
    }
  }
}

// Four layouts built without a seed run at once, and each must still satisfy every invariant.
TEST(NestingLayout, SharedGeneratorServesConcurrentLayouts) {
  std::mt19937 rng(7);
  const auto items = random_items(rng, 40, 1, 8);
  const SheetConstraints c = roll(22, 60, 0.25f);
  std::vector<NestingResult> results(4);
  {
    // jthread joins in its destructor, so leaving this block waits for every thread before the
    // results are read.
    std::vector<std::jthread> threads;
    for (auto &r : results) {
      // c is captured by value; r and items are captured by reference and outlive the threads.
      threads.emplace_back([&r, &items, c] { r = NestingLayout(c).build_layout(items); });
    }
  }
  for (const auto &r : results) {
    expect_layout_invariants(r, items, c);
  }
}

} // namespace
} // namespace pelmo
