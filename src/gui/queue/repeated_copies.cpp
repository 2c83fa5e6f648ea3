/*
 * Works out a project file's print size, lays its copies out on sheets of their own, and maps
 * layout items back to project entries. plan_repeated_copies_sheet takes the size from
 * file_print_size, checks it against the printable width, then hands a single item with the copy
 * count to NestingLayout with fixed constraints and seed. The FileEntry overloads go through
 * file_facts to the FileFacts versions.
 */
#include "gui/queue/repeated_copies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "foundation/checks.h"

namespace pelmo {
namespace {

constexpr float kMinLayoutLengthIn = 3937.0078F; // 100 m
// The sheet cap handed to the layout as max_sheets.
constexpr std::int32_t kMaxCopiesSheets = 40;
// The preview and the job must show the same layout of the same copies.
constexpr std::uint32_t kCopiesLayoutSeed = 1;

// Prints with %f, six decimals: 23.5 gives "23.500000", for the too-wide message.
std::string copies_six_decimals(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
  return buffer;
}

// True, with cut at the last underscore, when only digits, at least one, follow it: "logo_12" cuts
// at 4, "a_b_3" at 3, while "logo_" and "logo_1x" fail.
bool strip_suffix_applies(const std::string &text, std::size_t &cut) {
  const std::size_t underscore = text.rfind('_');
  if (underscore == std::string::npos || underscore + 1 == text.size()) {
    return false;
  }
  for (std::size_t i = underscore + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  cut = underscore;
  return true;
}

} // namespace

// NaN fails the comparison, so it yields low.
float at_least(float value, float low) { return value >= low ? value : low; }

float printable_sheet_width(float sheet_width_in, const JobSettings &settings) {
  // Negative margins count as zero: a 24 in sheet with margins 0.5 and -1 gives 23.5.
  return sheet_width_in - std::max(settings.sheet_margin_left_in, 0.0F) -
         std::max(settings.sheet_margin_right_in, 0.0F);
}

bool file_print_size(const FileFacts &file, float *width_in, float *height_in, std::string *error) {
  if (!file.metadata_ready) {
    return set_error(error, "File '" + file.name + "' is still loading metadata. Please wait.");
  }
  // A positive edited size wins over the metadata size; each axis is chosen on its own.
  const float width = file.edited_width_in > 0.0F ? file.edited_width_in : file.width_in;
  const float height = file.edited_height_in > 0.0F ? file.edited_height_in : file.height_in;
  // An infinite edited size would otherwise reach the runner.
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0.0F || height <= 0.0F) {
    return set_error(error, "File '" + file.name + "' has invalid size metadata.");
  }
  if (width_in != nullptr) {
    *width_in = width;
  }
  if (height_in != nullptr) {
    *height_in = height;
  }
  return true;
}

bool plan_repeated_copies_sheet(const FileFacts &file, const JobSettings &settings,
                                NestingResult &layout, std::string *error) {
  float width = 0.0F;
  float height = 0.0F;
  if (!file_print_size(file, &width, &height, error)) {
    return false;
  }
  const float sheet_width = at_least(settings.sheet_width_in, 0.01F);
  const float printable = printable_sheet_width(sheet_width, settings);
  const float gap = at_least(settings.nesting_gap_in, 0.0F);
  // Written negated so a NaN printable width also fails.
  if (!(printable > kWidthToleranceIn)) {
    return set_error(error, "Sheet margins leave no printable width.");
  }
  // The tolerance lets a file a hair wider fit: with 23.5 printable, 23.50005 passes and 23.6
  // fails.
  if (width > printable + kWidthToleranceIn) {
    return set_error(error, "File '" + file.name + "' is wider than printable sheet area (" +
                                copies_six_decimals(width) + " > " + copies_six_decimals(printable) + ").");
  }
  float max_length = settings.max_length_in;
  // A non-finite, non-positive or tiny maximum becomes 0.01, and the 100 m floor below then makes
  // the limit at least that long: 40 in gives 3937.0078.
  if (!std::isfinite(max_length) || max_length <= 0.01F) {
    max_length = 0.01F;
  }
  const float limit = std::max(kMinLayoutLengthIn, max_length);

  NestingLayout::Item item;
  item.id = file.id;
  item.path = file.path;
  item.width_in = width;
  item.height_in = height;
  // Zero or negative copy counts still plan one copy.
  item.copies = std::max(file.copies, 1);
  SheetConstraints constraints;
  constraints.sheet_width_in = at_least(printable, 0.01F);
  constraints.max_length_in = limit;
  constraints.gap_in = gap;
  constraints.max_sheets = kMaxCopiesSheets;
  const NestingLayout nesting(constraints, kCopiesLayoutSeed);
  layout = nesting.build_layout(std::span<const NestingLayout::Item>(&item, 1));
  // Only a result without sheets is an error; a layout with some unplaced copies returns true.
  if (layout.sheets.empty()) {
    return set_error(error,
                     "No placeable copies for '" + file.name + "' with current sheet constraints.");
  }
  return true;
}

bool file_print_size(const FileEntry &file, float *width_in, float *height_in, std::string *error) {
  return file_print_size(file_facts(file), width_in, height_in, error);
}

bool plan_repeated_copies_sheet(const FileEntry &file, const JobSettings &settings,
                                NestingResult &layout, std::string *error) {
  return plan_repeated_copies_sheet(file_facts(file), settings, layout, error);
}

std::string instance_source_id(const std::string &item_id, const std::string &source_id) {
  if (!source_id.empty()) {
    return source_id;
  }
  std::size_t cut = 0;
  return strip_suffix_applies(item_id, cut) ? item_id.substr(0, cut) : item_id;
}

std::vector<InstanceRef> placed_instance_refs(const NestingResult &layout) {
  std::vector<InstanceRef> refs;
  for (const SheetLayout &sheet : layout.sheets) {
    for (const NestingLayout::Placement &placement : sheet.placements) {
      refs.push_back({placement.id, instance_source_id(placement.id, placement.source_id)});
    }
  }
  return refs;
}

std::vector<InstanceRef> unplaced_instance_refs(const NestingResult &layout) {
  std::vector<InstanceRef> refs;
  refs.reserve(layout.unplaced.size());
  for (const UnplacedItem &item : layout.unplaced) {
    refs.push_back({item.id, instance_source_id(item.id, item.source_id)});
  }
  return refs;
}

} // namespace pelmo
