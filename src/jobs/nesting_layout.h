#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace pelmo {

// Lengths in inches. x runs across the roll, y along it from the start of the sheet.
struct SheetConstraints {
  float sheet_width_in = 0.0f;
  float max_length_in = 0.0f;
  float gap_in = 0.0f; // below 0 counts as 0
  std::int32_t max_sheets = 0;
};

struct SheetLayout;
struct UnplacedItem;
struct NestingResult;

// Packs images, each wanted in a number of copies, onto roll sheets of fixed width and bounded
// length. Pure computation: the result lists the sheets in order of use and every instance that
// could not be placed, with its reason.
class NestingLayout {
public:
  struct Item {
    std::string id;
    std::string path;
    float width_in = 0.0f;
    float height_in = 0.0f;
    std::int32_t copies = 1;
  };

  // One instance to place: the item id, or "<id>_<k>" for copy k of a multi-copy item.
  struct WorkItem {
    std::string id;
    std::string source_id;
    std::string path;
    float width_in = 0.0f;
    float height_in = 0.0f;
  };

  struct Placement {
    std::string id;
    std::string source_id;
    std::string path;
    float x_in = 0.0f;
    float y_in = 0.0f;
    float width_in = 0.0f;  // extent along x, after turning
    float height_in = 0.0f; // extent along y, after turning
    bool rotated = false;
  };

  struct FreeRect {
    float x_in = 0.0f;
    float y_in = 0.0f;
    float width_in = 0.0f;
    float height_in = 0.0f;
    bool operator==(const FreeRect &) const = default;
  };

  struct FitChoice {
    float x_in = 0.0f;
    float y_in = 0.0f;
    float width_in = 0.0f;
    float height_in = 0.0f;
    bool rotated = false;
  };

  struct RowBand {
    float top_in = 0.0f;
    float bottom_in = 0.0f;
    std::vector<std::size_t> members;
  };

  // Shuffles of the search draw from one process-wide generator seeded from the random device.
  explicit NestingLayout(const SheetConstraints &constraints);
  // Shuffles draw from a generator seeded with `shuffle_seed` afresh for every build_layout call,
  // so that a layout can be reproduced exactly.
  NestingLayout(const SheetConstraints &constraints, std::uint32_t shuffle_seed);

  const SheetConstraints &constraints() const { return constraints_; }

  NestingResult build_layout(std::span<const Item> items) const;
  std::string unplaced_reason(const WorkItem &item) const;

  // Building blocks of the search, public so that their exact behaviour can be checked.
  NestingResult pack(std::span<const WorkItem> items, int variant) const;
  void finish_layout(NestingResult &result) const;
  void append_unplaced(NestingResult &result, std::span<const WorkItem> items) const;
  void append_leftover(NestingResult &result, std::span<const WorkItem> remaining,
                       bool limit_reached) const;

  static std::optional<FitChoice> choose_placement(std::span<const FreeRect> free_rects,
                                                   float width_in, float height_in, int variant);
  static void split_free_rects(std::vector<FreeRect> &free_rects, const FitChoice &choice,
                               float placed_width_in, float placed_height_in, float gap_in);
  static std::vector<FreeRect> prune_free_rects(std::span<const FreeRect> free_rects);
  // The same result as split_free_rects for a list that has been pruned already (as every list
  // of the packing pass is), found without comparing the rectangles kept whole.
  static void split_pruned_free_rects(std::vector<FreeRect> &free_rects, const FitChoice &choice,
                                      float placed_width_in, float placed_height_in, float gap_in);

  static bool order_by_area(const WorkItem &a, const WorkItem &b);
  static bool order_by_max_side(const WorkItem &a, const WorkItem &b);
  static bool order_by_height(const WorkItem &a, const WorkItem &b);
  static bool order_by_width(const WorkItem &a, const WorkItem &b);
  static bool order_by_aspect(const WorkItem &a, const WorkItem &b);

private:
  struct PassResult;

  PassResult pack_pass(std::vector<const WorkItem *> remaining, int variant) const;
  NestingResult materialise(const PassResult &pass) const;
  void shuffle(std::vector<const WorkItem *> &order, std::mt19937 *own_generator) const;

  SheetConstraints constraints_;
  std::optional<std::uint32_t> shuffle_seed_;
};

struct SheetLayout {
  std::vector<NestingLayout::Placement> placements;
  float used_length_in = 0.0f;
};

struct UnplacedItem {
  std::string id;
  std::string source_id;
  std::string path;
  float width_in = 0.0f; // the instance's own, unturned size
  float height_in = 0.0f;
  std::string reason;
};

struct NestingResult {
  std::vector<SheetLayout> sheets;
  std::vector<UnplacedItem> unplaced;
  std::int32_t score = 0; // sheets x 1000000 + summed used length; smaller is better
};

} // namespace pelmo
