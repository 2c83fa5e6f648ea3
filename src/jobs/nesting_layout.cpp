/*
 * Packs rectangular work items onto sheets of fixed width and bounded length, then spreads the
 * placements of each sheet across its width. build_layout expands copies into work items, sets
 * aside invalid sizes, and runs pack_pass for five sort orders and four shuffles under each of two
 * variants, keeping the pass with the fewest leftovers and then the lowest score. pack_pass fills
 * one sheet at a time from a list of maximal free rectangles: choose_placement picks the topmost,
 * leftmost fitting rectangle, and split_pruned_free_rects cuts the gap-grown occupied area out of
 * the list. materialise attaches ids and paths and gives leftovers their reasons, and
 * finish_layout groups placements into row bands, centres and spreads each band, then relaxes each
 * placement toward the middle of its free span. Shuffles draw from a generator seeded for the
 * call, or else from a process-wide generator under a lock.
 */
#include "jobs/nesting_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

namespace pelmo {

namespace {

// Slack allowed when a size is tested against a rectangle; also taken off the gap when deciding
// which placements are neighbours.
constexpr float kFitTolerance = 0.0001f;
// Two y values within this distance count as the same row when sorting; also the smallest shift or
// spare width finish_layout acts on.
constexpr float kSortTolerance = 0.000001f;
// A relaxation step is applied only when it moves a placement further than this.
constexpr float kMoveThreshold = 0.0001f;
// Each relaxation step covers this fraction of the distance to the middle of the free span.
constexpr float kMoveFraction = 0.55f;
// Upper bound on relaxation sweeps per sheet; a sweep that moves nothing ends them earlier.
constexpr int kRelaxSweeps = 12;
// Full walks over the remaining items after the first walk that skips small ones.
constexpr int kSmallSweeps = 3;
constexpr int kShufflesPerVariant = 4;

// Work item area in square inches; build_layout keeps invalid sizes out of every pass.
float area_of(const NestingLayout::WorkItem &item) { return item.width_in * item.height_in; }

// The negated-free form rejects NaN, infinities, zero and negative sides.
bool is_valid_size(float w, float h) {
  return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0;
}

// Either orientation may fit. Example: 10x30 on a 24-wide, 100-long sheet fits as is, since 10 <=
// 24 and 30 <= 100.
bool fits_empty_sheet(float w, float h, float sheet_w, float sheet_l) {
  return (w <= sheet_w + kFitTolerance && h <= sheet_l + kFitTolerance) ||
         (h <= sheet_w + kFitTolerance && w <= sheet_l + kFitTolerance);
}

// Uniform index in 0..bound without modulo bias; written out so that a seeded layout gives the
// same placements whatever the standard library.
std::uint32_t uniform_index(std::mt19937 &generator, std::uint32_t bound) {
  // bound + 1 values; a bound of 2^32 - 1 gives a range of 2^32, which the 64-bit arithmetic
  // holds.
  const std::uint64_t range = static_cast<std::uint64_t>(bound) + 1;
  const std::uint64_t span = std::uint64_t{1} << 32;
  // Largest multiple of range within the generator's 2^32 outputs; draws at or above it are
  // redrawn so every residue is equally likely. Example: range 3 gives 2^32 % 3 = 1, so only the
  // top draw 2^32 - 1 is rejected.
  const std::uint64_t limit = span - span % range;
  std::uint64_t draw = 0;
  do {
    draw = generator();
  } while (draw >= limit);
  return static_cast<std::uint32_t>(draw % range);
}

void fisher_yates(std::vector<const NestingLayout::WorkItem *> &order, std::mt19937 &generator) {
  // Needed for an empty list: size() - 1 would wrap to the largest size_t.
  if (order.size() < 2) {
    return;
  }
  // From the last index down, each slot swaps with a uniform index in 0..i; the loop ends after i
  // = 1.
  for (std::size_t i = order.size() - 1; i >= 1; --i) {
    const auto j = uniform_index(generator, static_cast<std::uint32_t>(i));
    std::swap(order[i], order[j]);
  }
}

// The process-wide shuffle generator; the lock lets layouts run on several threads.
struct SharedGenerator {
  std::mutex lock;
  // Seeded once from the device, so layouts built without a seed differ from run to run.
  std::mt19937 generator{std::random_device{}()};
};

SharedGenerator &shared_generator() {
  // Function-local static: built on first use, with initialisation thread-safe by the language.
  static SharedGenerator shared;
  return shared;
}

std::int32_t saturate_to_i32(double value) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Written as a negation so NaN also returns the minimum.
  if (!(value >= lo)) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= hi) {
    return std::numeric_limits<std::int32_t>::max();
  }
  // In range: truncates toward zero. Example: 3.5e9 saturates to the maximum above instead.
  return static_cast<std::int32_t>(value);
}

// Two placements closer than the gap along y must keep the gap along x, so moves across the roll
// treat them as neighbours. Never less than a plain overlap along y, minus `slack`: a gap below
// the fit tolerance must not let placements that share some height slide over each other.
bool near_along_y(const NestingLayout::Placement &p, const NestingLayout::Placement &q, float gap,
                  float slack) {
  // Example: gap 0.25 gives reach 0.2499; gap 0 with slack 0 gives reach 0, so only a true overlap
  // along y counts.
  const float reach = std::max(gap - kFitTolerance, -slack);
  // Negative heights count as zero. Example: p at y 0..10, q at 10.1..20, gap 0.25: 10 + 0.2499 >
  // 10.1, so they are neighbours.
  return std::min(q.y_in + std::max(q.height_in, 0.0f), p.y_in + std::max(p.height_in, 0.0f)) +
             reach >
         std::max(q.y_in, p.y_in);
}

// By y, and by x where two y differ by at most the tolerance. That order is not a strict weak
// ordering, so an exact sort brings the list close and an insertion sort, safe under any
// comparison, settles the near-equal rows.
void sort_by_row(std::vector<NestingLayout::Placement> &placements) {
  using P = NestingLayout::Placement;
  // Exact (y, x) order, a strict weak ordering, so std::sort is well defined here.
  std::sort(placements.begin(), placements.end(), [](const P &a, const P &b) {
    return a.y_in != b.y_in ? a.y_in < b.y_in : a.x_in < b.x_in;
  });
  const auto before = [](const P &a, const P &b) {
    if (std::fabs(a.y_in - b.y_in) <= kSortTolerance) {
      return a.x_in < b.x_in;
    }
    return a.y_in < b.y_in;
  };
  // Adjacent swaps only while the tolerant order says the later one comes first; after the exact
  // sort few swaps remain.
  for (std::size_t i = 1; i < placements.size(); ++i) {
    for (std::size_t j = i; j > 0 && before(placements[j], placements[j - 1]); --j) {
      std::swap(placements[j], placements[j - 1]);
    }
  }
}

// Furthest bottom edge; 0 for an empty sheet.
float used_length_of(const std::vector<NestingLayout::Placement> &placements) {
  float used = 0.0f;
  for (const auto &p : placements) {
    used = std::max(used, p.y_in + p.height_in);
  }
  return used;
}

} // namespace

// sheets, sheet_items and used_lengths are parallel by sheet index; leftovers are the items no
// sheet took.
struct NestingLayout::PassResult {
  // Placements without their strings; sheet_items names the work item of each.
  std::vector<std::vector<Placement>> sheets;
  // sheet_items[s][i] is the item of sheets[s][i]; the pointers refer to the caller's items, which
  // must outlive materialise.
  std::vector<std::vector<const WorkItem *>> sheet_items;
  std::vector<float> used_lengths;
  std::vector<const WorkItem *> leftovers;
  bool limit_reached = false;
  // sheets * 1,000,000 plus the truncated summed length; lower is better, so fewer sheets win
  // while lengths stay below a million inches.
  std::int32_t score = 0;
};

NestingLayout::NestingLayout(const SheetConstraints &constraints) : constraints_(constraints) {}

NestingLayout::NestingLayout(const SheetConstraints &constraints, std::uint32_t shuffle_seed)
    : constraints_(constraints), shuffle_seed_(shuffle_seed) {}

// The orderings are descending; build_layout sorts item pointers with them.
bool NestingLayout::order_by_area(const WorkItem &a, const WorkItem &b) {
  return area_of(a) > area_of(b);
}

bool NestingLayout::order_by_max_side(const WorkItem &a, const WorkItem &b) {
  return std::max(a.width_in, a.height_in) > std::max(b.width_in, b.height_in);
}

bool NestingLayout::order_by_height(const WorkItem &a, const WorkItem &b) {
  return a.height_in > b.height_in;
}

bool NestingLayout::order_by_width(const WorkItem &a, const WorkItem &b) {
  return a.width_in > b.width_in;
}

bool NestingLayout::order_by_aspect(const WorkItem &a, const WorkItem &b) {
  // Divides by width; only valid sizes, with positive widths, reach the sorts.
  return a.height_in / a.width_in > b.height_in / b.width_in;
}

// Reports in order: bad item size, bad sheet constraints, then, for an item that fits an empty
// sheet, a lack of free space; otherwise which limit rules out both orientations.
std::string NestingLayout::unplaced_reason(const WorkItem &item) const {
  const float w = item.width_in;
  const float h = item.height_in;
  const float sheet_w = constraints_.sheet_width_in;
  const float sheet_l = constraints_.max_length_in;
  if (!is_valid_size(w, h)) {
    return "invalid size (width/height must be positive)";
  }
  if (!is_valid_size(sheet_w, sheet_l)) {
    return "invalid sheet constraints (width/max length must be positive)";
  }
  if (!std::isfinite(constraints_.gap_in)) {
    return "invalid sheet constraints (gap must be finite)";
  }
  if (constraints_.max_sheets < 1) {
    return "invalid sheet constraints (max_sheets must be positive)";
  }
  if (fits_empty_sheet(w, h, sheet_w, sheet_l)) {
    return "no free rectangle available within sheet constraints";
  }
  // 96 characters; snprintf truncates longer text rather than overrun.
  std::array<char, 96> size_text{};
  std::snprintf(size_text.data(), size_text.size(), "(item %.2fx%.2f in, sheet %.2fx%.2f in)",
                static_cast<double>(w), static_cast<double>(h), static_cast<double>(sheet_w),
                static_cast<double>(sheet_l));
  if (w > sheet_w + kFitTolerance && h > sheet_w + kFitTolerance) {
    return std::string("too wide for sheet width in both orientations ") + size_text.data();
  }
  if (h > sheet_l + kFitTolerance && w > sheet_l + kFitTolerance) {
    return std::string("too high for max sheet length in both orientations ") + size_text.data();
  }
  // Each side fits one limit but not as a pair. Example: 20x50 on a 24x40 sheet: 50 is too long
  // upright and too wide turned.
  return std::string("does not fit sheet constraints in any orientation ") + size_text.data();
}

void NestingLayout::append_unplaced(NestingResult &result, std::span<const WorkItem> items) const {
  for (const auto &item : items) {
    result.unplaced.push_back(UnplacedItem{item.id, item.source_id, item.path, item.width_in,
                                           item.height_in, unplaced_reason(item)});
  }
}

// When the sheet limit ended the pass and the item would fit an empty sheet, the reason names the
// limit; otherwise the general reason applies.
void NestingLayout::append_leftover(NestingResult &result, std::span<const WorkItem> remaining,
                                    bool limit_reached) const {
  for (const auto &item : remaining) {
    std::string reason;
    if (limit_reached &&
        fits_empty_sheet(item.width_in, item.height_in, constraints_.sheet_width_in,
                         constraints_.max_length_in)) {
      std::array<char, 80> text{};
      std::snprintf(text.data(), text.size(), "sheet count limit reached (max %d sheets)",
                    constraints_.max_sheets);
      reason = text.data();
    } else {
      reason = unplaced_reason(item);
    }
    result.unplaced.push_back(UnplacedItem{item.id, item.source_id, item.path, item.width_in,
                                           item.height_in, std::move(reason)});
  }
}

// Lexicographic key (y, x, placed width for variant 0 or placed height otherwise, shorter leftover
// side, leftover area); the smallest wins, and with strict comparison ties keep the earlier
// rectangle and the unturned orientation.
std::optional<NestingLayout::FitChoice>
NestingLayout::choose_placement(std::span<const FreeRect> free_rects, float width_in,
                                float height_in, int variant) {
  std::optional<FitChoice> best;
  std::array<float, 5> best_key{};
  for (const auto &r : free_rects) {
    // Keys lead with (y, x): a rectangle further down can never win once a choice exists.
    if (best && r.y_in > best_key[0]) {
      continue;
    }
    for (int turned = 0; turned < 2; ++turned) {
      const float ow = turned != 0 ? height_in : width_in;
      const float oh = turned != 0 ? width_in : height_in;
      // Negated so a NaN size never fits.
      if (!(ow <= r.width_in + kFitTolerance && oh <= r.height_in + kFitTolerance)) {
        continue;
      }
      // std::array compares lexicographically.
      const std::array<float, 5> key{r.y_in, r.x_in, variant == 0 ? ow : oh,
                                     std::min(r.width_in - ow, r.height_in - oh),
                                     r.width_in * r.height_in - ow * oh};
      if (!best || key < best_key) {
        best = FitChoice{r.x_in, r.y_in, r.width_in, r.height_in, turned != 0};
        best_key = key;
      }
    }
  }
  return best;
}

namespace {

// Cuts the free rectangles around the occupied area; `is_new` marks the parts cut from a
// rectangle, as against rectangles kept whole.
std::vector<NestingLayout::FreeRect> cut_free_rects(std::span<const NestingLayout::FreeRect> rects,
                                                    const NestingLayout::FitChoice &choice,
                                                    float placed_width_in, float placed_height_in,
                                                    float gap_in,
                                                    std::vector<unsigned char> &is_new) {
  // The occupied area is the instance grown by the gap on every side, not cut to the chosen
  // rectangle: free space beside it then ends a full gap away, so no later instance, whichever
  // rectangle it lands in, comes closer than the gap. Without a gap this is the instance itself.
  const float g = std::max(gap_in, 0.0f);
  // Example: a 10x5 instance at 0,0 with gap 0.25 occupies -0.25..10.25 by -0.25..5.25.
  const float ox = choice.x_in - g;
  const float oy = choice.y_in - g;
  const float o_right = choice.x_in + placed_width_in + g;
  const float o_bottom = choice.y_in + placed_height_in + g;

  std::vector<NestingLayout::FreeRect> next;
  next.reserve(rects.size() + 4);
  is_new.clear();
  const auto add = [&](NestingLayout::FreeRect r, bool cut) {
    next.push_back(r);
    is_new.push_back(cut ? 1 : 0);
  };
  for (const auto &f : rects) {
    const float f_right = f.x_in + f.width_in;
    const float f_bottom = f.y_in + f.height_in;
    // Touching edges count as clear, so such a rectangle is kept whole.
    if (f_right <= ox || o_right <= f.x_in || f_bottom <= oy || o_bottom <= f.y_in) {
      add(f, false);
      continue;
    }
    // Each of up to four parts spans the whole rectangle along the other axis, so parts overlap;
    // containment pruning removes the redundant ones.
    if (f.y_in < oy && oy < f_bottom) {
      add({f.x_in, f.y_in, f.width_in, oy - f.y_in}, true);
    }
    // Continuing the example on a 24x100 sheet: the part below is 0,5.25 sized 24x94.75, and the
    // part to the right is 10.25,0 sized 13.75x100; no part lies above or left.
    if (o_bottom < f_bottom) {
      add({f.x_in, o_bottom, f.width_in, f_bottom - o_bottom}, true);
    }
    if (f.x_in < ox && ox < f_right) {
      add({f.x_in, f.y_in, ox - f.x_in, f.height_in}, true);
    }
    if (o_right < f_right) {
      add({o_right, f.y_in, f_right - o_right, f.height_in}, true);
    }
  }
  return next;
}

// Inclusive on every edge, so a rectangle contains itself and any equal one.
bool contains(const NestingLayout::FreeRect &b, const NestingLayout::FreeRect &a) {
  return b.x_in <= a.x_in && b.y_in <= a.y_in && a.x_in + a.width_in <= b.x_in + b.width_in &&
         a.y_in + a.height_in <= b.y_in + b.height_in;
}

} // namespace

// Prunes the whole list against itself, quadratic in its size.
void NestingLayout::split_free_rects(std::vector<FreeRect> &free_rects, const FitChoice &choice,
                                     float placed_width_in, float placed_height_in, float gap_in) {
  std::vector<unsigned char> is_new;
  free_rects = prune_free_rects(
      cut_free_rects(free_rects, choice, placed_width_in, placed_height_in, gap_in, is_new));
}

void NestingLayout::split_pruned_free_rects(std::vector<FreeRect> &free_rects,
                                            const FitChoice &choice, float placed_width_in,
                                            float placed_height_in, float gap_in) {
  std::vector<unsigned char> is_new;
  const auto next =
      cut_free_rects(free_rects, choice, placed_width_in, placed_height_in, gap_in, is_new);
  // In a pruned list no rectangle contains another, and a part lies inside the rectangle it was
  // cut from, so a rectangle kept whole can contain only new parts, never be contained itself.
  free_rects.clear();
  for (std::size_t i = 0; i < next.size(); ++i) {
    bool inside = false;
    // Only new parts are tested, against every rectangle in the list.
    for (std::size_t j = 0; is_new[i] != 0 && j < next.size() && !inside; ++j) {
      inside = j != i && contains(next[j], next[i]);
    }
    if (!inside) {
      free_rects.push_back(next[i]);
    }
  }
}

// Keeps each rectangle that no other rectangle in the list contains.
std::vector<NestingLayout::FreeRect>
NestingLayout::prune_free_rects(std::span<const FreeRect> free_rects) {
  std::vector<FreeRect> kept;
  kept.reserve(free_rects.size());
  for (std::size_t i = 0; i < free_rects.size(); ++i) {
    bool inside = false;
    for (std::size_t j = 0; j < free_rects.size() && !inside; ++j) {
      inside = j != i && contains(free_rects[j], free_rects[i]);
    }
    if (!inside) {
      kept.push_back(free_rects[i]);
    }
  }
  return kept;
}

// Takes the order by value and consumes it: placed items leave, and the rest become leftovers.
NestingLayout::PassResult NestingLayout::pack_pass(std::vector<const WorkItem *> remaining,
                                                   int variant) const {
  PassResult pass;
  const float sheet_w = constraints_.sheet_width_in;
  const float sheet_l = constraints_.max_length_in;
  // A negative limit becomes zero, and the loop then places nothing.
  const auto max_sheets = static_cast<std::size_t>(std::max(constraints_.max_sheets, 0));
  const float gap = std::max(constraints_.gap_in, 0.0f);

  // Area at or below the threshold is held back from the first walk: 35 % of the median area, at
  // least 3. Example: areas 10, 40, 100 give median 40 and threshold 14.
  float threshold = 3.0f;
  if (!remaining.empty()) {
    std::vector<float> areas;
    areas.reserve(remaining.size());
    for (const auto *item : remaining) {
      areas.push_back(area_of(*item));
    }
    std::sort(areas.begin(), areas.end());
    // For an even count this takes the upper of the two middle areas.
    threshold = std::max(3.0f, 0.35f * areas[areas.size() / 2]);
  }

  const auto larger_first = [](const WorkItem *a, const WorkItem *b) {
    return area_of(*a) > area_of(*b);
  };
  const auto smaller_first = [](const WorkItem *a, const WorkItem *b) {
    return area_of(*a) < area_of(*b);
  };

  while (!remaining.empty()) {
    if (pass.sheets.size() >= max_sheets) {
      break;
    }
    // Each sheet starts as one free rectangle of full width and maximum length.
    std::vector<FreeRect> free_rects{FreeRect{0.0f, 0.0f, sheet_w, sheet_l}};
    std::vector<Placement> placed;
    std::vector<const WorkItem *> placed_items;

    // Offers each instance of the remaining list once, in order; placed ones leave the list.
    const auto walk = [&](bool skip_small) {
      std::size_t kept = 0;
      bool placed_any = false;
      for (const auto *item : remaining) {
        bool taken = false;
        if (!skip_small || area_of(*item) > threshold) {
          if (auto choice =
                  choose_placement(free_rects, item->width_in, item->height_in, variant)) {
            const float ow = choice->rotated ? item->height_in : item->width_in;
            const float oh = choice->rotated ? item->width_in : item->height_in;
            // A fit within tolerance of the rectangle is recorded at the rectangle's size, so the
            // placement never exceeds it.
            const float pw = std::min(choice->width_in, ow);
            const float ph = std::min(choice->height_in, oh);
            Placement p;
            p.x_in = choice->x_in;
            p.y_in = choice->y_in;
            p.width_in = pw;
            p.height_in = ph;
            p.rotated = choice->rotated;
            placed.push_back(p);
            placed_items.push_back(item);
            // The raw gap is passed; cut_free_rects clamps it to zero or more.
            split_pruned_free_rects(free_rects, *choice, pw, ph, constraints_.gap_in);
            taken = true;
            placed_any = true;
          }
        }
        if (!taken) {
          // Unplaced items are compacted to the front, keeping their order.
          remaining[kept++] = item;
        }
      }
      remaining.resize(kept);
      return placed_any;
    };

    // Large items first, descending by area; then everything left ascending, for up to three
    // walks, stopping when a walk places nothing.
    std::sort(remaining.begin(), remaining.end(), larger_first);
    walk(true);
    std::sort(remaining.begin(), remaining.end(), smaller_first);
    for (int sweep = 0; sweep < kSmallSweeps && !remaining.empty(); ++sweep) {
      if (!walk(false)) {
        break;
      }
    }

    // A tall instance alone in its row lies better turned across the roll.
    for (std::size_t i = 0; i < placed.size(); ++i) {
      auto &p = placed[i];
      bool alone = true;
      for (std::size_t j = 0; j < placed.size() && alone; ++j) {
        alone = j == i || !near_along_y(p, placed[j], gap, 0.0f);
      }
      if (alone && p.height_in > p.width_in && sheet_w >= p.height_in) {
        p.rotated = !p.rotated;
        std::swap(p.width_in, p.height_in);
        p.x_in = 0.0f;
      }
    }

    const float used = used_length_of(placed);
    // Every sheet starts the same, so if nothing fit this one, no later sheet would take anything
    // either.
    if (placed.empty()) {
      break;
    }
    pass.sheets.push_back(std::move(placed));
    pass.sheet_items.push_back(std::move(placed_items));
    pass.used_lengths.push_back(used);
  }

  // Set only when items remain and the sheet count is what stopped the loop.
  pass.limit_reached = !remaining.empty() && pass.sheets.size() >= max_sheets;
  float summed = 0.0f;
  for (float used : pass.used_lengths) {
    summed += used;
  }
  // Computed wide and saturated: layouts beyond the supported range must not overflow.
  const double score =
      static_cast<double>(pass.sheets.size()) * 1000000.0 + std::trunc(static_cast<double>(summed));
  pass.score = saturate_to_i32(score);
  pass.leftovers = std::move(remaining);
  return pass;
}

// Copies each sheet's placements and fills id, source and path by parallel index; leftovers are
// copied into work items for their reasons.
NestingResult NestingLayout::materialise(const PassResult &pass) const {
  NestingResult result;
  result.score = pass.score;
  result.sheets.reserve(pass.sheets.size());
  for (std::size_t s = 0; s < pass.sheets.size(); ++s) {
    SheetLayout sheet;
    sheet.used_length_in = pass.used_lengths[s];
    sheet.placements = pass.sheets[s];
    for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
      const WorkItem &item = *pass.sheet_items[s][i];
      sheet.placements[i].id = item.id;
      sheet.placements[i].source_id = item.source_id;
      sheet.placements[i].path = item.path;
    }
    result.sheets.push_back(std::move(sheet));
  }
  std::vector<WorkItem> leftovers;
  leftovers.reserve(pass.leftovers.size());
  for (const auto *item : pass.leftovers) {
    leftovers.push_back(*item);
  }
  append_leftover(result, leftovers, pass.limit_reached);
  return result;
}

// One pass in the caller's order; the pointers refer into items for the duration of the call.
NestingResult NestingLayout::pack(std::span<const WorkItem> items, int variant) const {
  std::vector<const WorkItem *> order;
  order.reserve(items.size());
  for (const auto &item : items) {
    order.push_back(&item);
  }
  return materialise(pack_pass(std::move(order), variant));
}

void NestingLayout::shuffle(std::vector<const WorkItem *> &order,
                            std::mt19937 *own_generator) const {
  if (order.size() < 2) {
    return;
  }
  // A call-owned generator needs no lock.
  if (own_generator != nullptr) {
    fisher_yates(order, *own_generator);
    return;
  }
  auto &shared = shared_generator();
  const std::lock_guard<std::mutex> guard(shared.lock);
  fisher_yates(order, shared.generator);
}

// Expands each item into one work item per copy; zero or negative copies give none.
NestingResult NestingLayout::build_layout(std::span<const Item> items) const {
  std::vector<WorkItem> valid;
  std::vector<WorkItem> invalid;
  for (const auto &item : items) {
    for (std::int32_t k = 0; k < item.copies; ++k) {
      // Example: id "a" with 3 copies gives "a_0", "a_1", "a_2", each with source "a"; a single
      // copy keeps "a".
      WorkItem work{item.copies == 1 ? item.id : item.id + "_" + std::to_string(k), item.id,
                    item.path, item.width_in, item.height_in};
      (is_valid_size(work.width_in, work.height_in) ? valid : invalid).push_back(std::move(work));
    }
  }

  NestingResult result;
  // A NaN gap would survive every max(gap, 0) below and spread the items one per sheet.
  const bool usable = is_valid_size(constraints_.sheet_width_in, constraints_.max_length_in) &&
                      std::isfinite(constraints_.gap_in) && constraints_.max_sheets >= 1;
  if (!usable) {
    // unplaced_reason checks the item size first, so invalid items still report their size.
    append_unplaced(result, invalid);
    append_unplaced(result, valid);
    return result;
  }
  if (valid.empty()) {
    append_unplaced(result, invalid);
    return result;
  }

  // Seeded for this call only, so the same seed and items give the same shuffles and placements.
  std::optional<std::mt19937> own_generator;
  if (shuffle_seed_) {
    own_generator.emplace(*shuffle_seed_);
  }
  // Points into valid, which is not resized after this, so the pointers stay good for every pass.
  std::vector<const WorkItem *> expansion_order;
  expansion_order.reserve(valid.size());
  for (const auto &item : valid) {
    expansion_order.push_back(&item);
  }

  std::optional<PassResult> leading;
  // Fewer leftovers win first, then the lower score; on a full tie the earlier pass stays.
  const auto offer = [&](PassResult &&candidate) {
    if (!leading || candidate.leftovers.size() < leading->leftovers.size() ||
        (candidate.leftovers.size() == leading->leftovers.size() &&
         candidate.score < leading->score)) {
      leading = std::move(candidate);
    }
  };

  using Order = bool (*)(const WorkItem &, const WorkItem &);
  const std::array<Order, 5> orders{order_by_area, order_by_max_side, order_by_height,
                                    order_by_width, order_by_aspect};
  for (int variant = 0; variant < 2; ++variant) {
    for (const Order order : orders) {
      auto sorted = expansion_order;
      std::sort(sorted.begin(), sorted.end(),
                [order](const WorkItem *a, const WorkItem *b) { return order(*a, *b); });
      offer(pack_pass(std::move(sorted), variant));
    }
    for (int i = 0; i < kShufflesPerVariant; ++i) {
      auto shuffled = expansion_order;
      shuffle(shuffled, own_generator ? &*own_generator : nullptr);
      offer(pack_pass(std::move(shuffled), variant));
    }
  }

  // Set, since at least one pass was offered above.
  result = materialise(*leading);
  finish_layout(result);
  // Invalid items follow the leftovers that materialise added.
  append_unplaced(result, invalid);
  return result;
}

void NestingLayout::finish_layout(NestingResult &result) const {
  const float sheet_w = constraints_.sheet_width_in;
  const float g = std::max(constraints_.gap_in, 0.0f);
  // At least 0.0001 stays free at the right edge when a band is spread.
  const float right_spacing = std::max(0.0001f, g);
  // A placement closer than the gap to a band joins it, so bands never move against each other
  // into the gap.
  const float band_reach = std::max(kSortTolerance, g - kFitTolerance);

  for (auto &sheet : result.sheets) {
    if (sheet.placements.empty() || sheet_w <= kSortTolerance) {
      continue;
    }
    // The sorted copy replaces the placements at the end, so the result lists each sheet in row
    // order.
    auto sorted = sheet.placements;
    sort_by_row(sorted);

    std::vector<RowBand> bands;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const auto &p = sorted[i];
      // Rows are sorted by y, so a placement whose top lies within reach of the band's bottom
      // joins it, and the band grows to cover it.
      if (!bands.empty() && bands.back().bottom_in + band_reach >= p.y_in) {
        auto &band = bands.back();
        band.top_in = std::min(band.top_in, p.y_in);
        band.bottom_in = std::max(band.bottom_in, p.y_in + p.height_in);
        band.members.push_back(i);
      } else {
        bands.push_back(RowBand{p.y_in, p.y_in + p.height_in, {i}});
      }
    }

    for (auto &band : bands) {
      auto &members = band.members;
      std::sort(members.begin(), members.end(), [&sorted](std::size_t a, std::size_t b) {
        return sorted[a].x_in < sorted[b].x_in;
      });
      float min_x = std::numeric_limits<float>::max();
      float max_right = std::numeric_limits<float>::lowest();
      for (auto m : members) {
        min_x = std::min(min_x, sorted[m].x_in);
        max_right = std::max(max_right, sorted[m].x_in + sorted[m].width_in);
      }
      const float room = sheet_w - max_right;
      // Centres the band, bounded so it neither crosses x 0 nor passes the right edge. Example:
      // min_x 0, right 18 on 24 wide: room 6, shift 3, so the band spans 3..21.
      const float shift = std::max(-min_x, std::min(room, (room - min_x) * 0.5f));
      if (std::fabs(shift) > kSortTolerance) {
        for (auto m : members) {
          sorted[m].x_in += shift;
        }
      }
      max_right = std::numeric_limits<float>::lowest();
      for (auto m : members) {
        max_right = std::max(max_right, sorted[m].x_in + sorted[m].width_in);
      }
      // Spare width after centring, less the right spacing, goes into the spaces between members.
      float spare = sheet_w - max_right - right_spacing;
      const std::size_t n = members.size();
      if (n >= 2 && spare > kSortTolerance) {
        // Step t moves members t..n-1 right by an even share of what is left. Example: three
        // members, spare 6: the second moves 3, the third 6.
        const std::size_t k = n - 1;
        for (std::size_t t = 1; t <= k; ++t) {
          const float d = spare / static_cast<float>(k - t + 1);
          if (d <= kSortTolerance) {
            break;
          }
          for (std::size_t pos = t; pos < n; ++pos) {
            sorted[members[pos]].x_in += d;
          }
          spare -= d;
        }
      }
    }

    // Each sweep moves every placement part way toward the middle of the span its neighbours
    // leave, keeping the gap.
    for (int sweep = 0; sweep < kRelaxSweeps; ++sweep) {
      bool moved = false;
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        auto &p = sorted[i];
        const float w = p.width_in;
        // Near-zero or near-full-width placements are only clamped into the sheet.
        if (w <= kSortTolerance || w >= sheet_w - kSortTolerance) {
          p.x_in = std::max(0.0f, std::min(p.x_in, sheet_w - w));
          continue;
        }
        float lo = 0.0f;
        float hi = sheet_w - w;
        const float centre = p.x_in + w * 0.5f;
        for (std::size_t j = 0; j < sorted.size(); ++j) {
          if (j == i) {
            continue;
          }
          const auto &q = sorted[j];
          if (!near_along_y(p, q, g, kSortTolerance)) {
            continue;
          }
          // q counts as left or right when clear of p; overlapping ones are sided by comparing
          // centres.
          const bool left_of = p.x_in + kSortTolerance >= q.x_in + q.width_in;
          const bool right_of = !left_of && q.x_in + kSortTolerance >= p.x_in + w;
          const bool use_left = left_of || (!right_of && centre >= q.x_in + q.width_in * 0.5f);
          if (use_left) {
            lo = std::max(lo, q.x_in + q.width_in + g);
          } else {
            hi = std::min(hi, q.x_in - w - g);
          }
        }
        // No room between the neighbours' limits: the placement stays where it is.
        if (lo + kSortTolerance > hi) {
          continue;
        }
        // Example: lo 2, hi 10, x 4: the middle is 6, so the target is 4 + 0.55 * 2 = 5.1.
        const float target = p.x_in + kMoveFraction * ((lo + hi) * 0.5f - p.x_in);
        const float next = std::max(lo, std::min(hi, target));
        if (std::fabs(next - p.x_in) > kMoveThreshold) {
          p.x_in = next;
          moved = true;
        }
      }
      if (!moved) {
        break;
      }
    }

    sheet.placements = std::move(sorted);
    sheet.used_length_in = used_length_of(sheet.placements);
  }
}

} // namespace pelmo
