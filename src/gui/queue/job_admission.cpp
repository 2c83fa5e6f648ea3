/*
 * Derives what the queue's admission rule compares for one RIP job: the project entries and nest
 * it touches, the device files it will write, a path key for comparing those files, and a rough
 * device-pixel count. Each function only reads the job (and, for the pixel estimate, optionally
 * the project), so callers may use them in any order.
 */
#include "gui/queue/job_admission.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "foundation/text.h"
#include "jobs/output_paths.h"

namespace pelmo {
namespace {

// Maps NaN and both infinities to 0, so one bad layout number cannot spread through the maxima and
// sums below.
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

// A sheet's length is the larger of its recorded used length and the lowest placement edge (y plus
// height), never below 0; e.g. used 30 with a placement at y 28, height 5 gives 33.
double sheet_length(const SheetLayout &sheet) {
  double length = std::max(0.0, finite_or_zero(sheet.used_length_in));
  for (const NestingLayout::Placement &placement : sheet.placements) {
    length = std::max(length, finite_or_zero(static_cast<double>(placement.y_in) +
                                             static_cast<double>(placement.height_in)));
  }
  return length;
}

} // namespace

JobDispatchKeys job_dispatch_keys(const RipJob &job) {
  JobDispatchKeys keys;
  // The set drops duplicate ids and sorts them, so two jobs over the same sources yield equal key
  // lists.
  std::set<std::string> ids;
  if (job.kind == RipJobKind::single_file) {
    if (!job.source_entry_id.empty()) {
      ids.insert(job.source_entry_id);
    }
  } else {
    for (const InstanceRef &ref : job.placed_instances) {
      if (!ref.source_id.empty()) {
        ids.insert(ref.source_id);
      }
    }
    // Placement ids are consulted only when no placed instance carries a source id.
    if (ids.empty()) {
      for (const SheetLayout &sheet : job.sheets) {
        for (const NestingLayout::Placement &placement : sheet.placements) {
          std::string id = instance_source_id(placement.id, placement.source_id);
          if (!id.empty()) {
            ids.insert(std::move(id));
          }
        }
      }
    }
    // Synthetic sheets get no nest id; only nest jobs are keyed by their entry.
    if (job.kind == RipJobKind::nest) {
      keys.nest_id = job.entry_id;
    }
  }
  keys.entry_ids.assign(ids.begin(), ids.end());
  return keys;
}

std::vector<std::string> job_output_paths(const RipJob &job) {
  if (job.kind == RipJobKind::single_file) {
    if (job.output_path.empty()) {
      return {};
    }
    return {job.output_path};
  }
  if (job.sheet_output_base.empty()) {
    return {};
  }
  // Without sheets the job still names the one file a single sheet would get.
  const std::uint64_t count = std::max<std::uint64_t>(job.sheets.size(), 1);
  return sheet_output_file_paths(job.sheet_output_base, count,
                                 device_file_extension(job.job_settings));
}

std::string output_path_key(const std::string &path) {
  // When the strict round trip yields empty text for a non-empty path, the raw path is made
  // absolute instead; otherwise the round-tripped text is.
  const std::string round_trip = utf16_to_utf8_strict(utf8_to_utf16_strict(path));
  if (round_trip.empty() && !path.empty()) {
    return absolute_path_utf8(path);
  }
  return absolute_path_utf8(round_trip);
}

std::uint64_t approx_device_pixels(const RipJob &job, const QueueProject *project) {
  const PrintMode mode = resolve_print_mode(job.job_settings);
  // A zero resolution in the print mode falls back to 720 by 1800 dpi.
  const double x_dpi = mode.x_dpi == 0 ? 720.0 : mode.x_dpi;
  const double y_dpi = mode.y_dpi == 0 ? 1800.0 : mode.y_dpi;
  double area = 0.0;
  if (job.is_sheet()) {
    // Width is floored at 0.01 in; e.g. a 24 in sheet width with sheets 30 in and 10 in long gives
    // 24 × 40 = 960 square inches.
    const double width = finite_or_zero(std::max(static_cast<double>(job.sheet_width_in), 0.01));
    for (const SheetLayout &sheet : job.sheets) {
      area += sheet_length(sheet) * width;
    }
  } else {
    double width = job.placed_width_in;
    double height = job.placed_height_in;
    // A non-positive or NaN placed size drops both dimensions and tries the project entry,
    // preferring its edited size when positive.
    if (!(width > 0.0 && height > 0.0)) {
      width = 0.0;
      height = 0.0;
      if (project != nullptr) {
        if (const auto file = project->file(job.source_entry_id)) {
          width = file->edited_width_in > 0.0F ? file->edited_width_in : file->width_in;
          height = file->edited_height_in > 0.0F ? file->edited_height_in : file->height_in;
        }
      }
    }
    if (width > 0.0 && height > 0.0) {
      area = width * height;
    }
  }
  const double pixels = x_dpi * area * y_dpi;
  // NaN and infinities never reach the conversion.
  if (!(pixels > 0.0)) {
    return 0;
  }
  // This is 2^64 as a double; a product at or above it could not be converted, so the result
  // saturates.
  if (pixels >= 18446744073709551616.0) {
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(pixels);
}

} // namespace pelmo
