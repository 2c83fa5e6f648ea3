/*
 * Lays out a file's copies on sheets by turning the file entry and job settings into sheet
 * constraints and one NestingLayout item, built with a fixed seed so that each call gives the same
 * layout. Returns false with a message when the file has no positive size or no sheet comes out.
 */
#pragma once

// A stand-in for the job queue's layout of a file's repeated copies, seeded so that a test sees
// the same sheet on every paint.

#include <algorithm>
#include <string>

#include "gui/shell/project_model.h"
#include "jobs/nesting_layout.h"
#include "settings/job_settings.h"

namespace pelmo::test {

inline bool plan_copies_for_test(const FileEntry &file, const JobSettings &settings,
                                 NestingResult &layout, std::string &error) {
  // A positive override size wins over the file's own size.
  const float width = file.override_width_in > 0.0F ? file.override_width_in : file.width_in;
  const float height = file.override_height_in > 0.0F ? file.override_height_in : file.height_in;
  // Written as !(x > 0) so that NaN sizes are rejected too.
  if (!(width > 0.0F) || !(height > 0.0F)) {
    error = "File '" + file.name + "' has invalid size metadata.";
    return false;
  }
  // Negative margins count as zero: a 24 in sheet with margins 0.5 and -1 leaves 23.5 in.
  const float printable = settings.sheet_width_in - std::max(settings.sheet_margin_left_in, 0.0F) -
                          std::max(settings.sheet_margin_right_in, 0.0F);
  SheetConstraints constraints;
  // Margins wider than the sheet still leave a small positive width.
  constraints.sheet_width_in = std::max(printable, 0.01F);
  constraints.max_length_in = std::max(3937.0078F, settings.max_length_in);
  constraints.gap_in = std::max(settings.nesting_gap_in, 0.0F);
  constraints.max_sheets = 40;
  // Copies below one are raised to one.
  const NestingLayout::Item item{file.id, file.path, width, height, std::max(file.copies, 1)};
  layout = NestingLayout(constraints, 7).build_layout({&item, 1});
  if (layout.sheets.empty()) {
    error = "No placeable copies for '" + file.name + "' with current sheet constraints.";
    return false;
  }
  return true;
}

} // namespace pelmo::test
