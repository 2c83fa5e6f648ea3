/*
 * Builds a RipJob from a file or nest entry, filling it in place and returning false with a
 * user-facing message in error when the entry cannot be printed. Both builders resolve job
 * settings by applying the entry's override to the defaults, derive RIP settings from them, check
 * the printable width and ask the output planners for a file path or a sheet base name. A file
 * with more than one copy becomes a synthetic sheet of its repeated copies; otherwise it becomes a
 * single-file job. summarize_name_list keeps long name lists in those messages short.
 */
#include "gui/queue/job_builders.h"

#include <algorithm>
#include <cstdio>

#include "jobs/output_paths.h"
#include "settings/job_settings_override.h"

namespace pelmo {
namespace {

// The %f conversion gives six decimal places, e.g. 12.5F becomes "12.500000".
std::string six_decimals(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
  return buffer;
}

JobSettings effective_settings(const JobBuildSettings &settings,
                               const std::optional<JobSettingsOverride> &override_settings) {
  return apply_job_settings_override(settings.default_job_settings, override_settings);
}

// A planner may fail without text; the generic reason keeps the message from ending in an empty
// string.
std::string planner_text(const std::string &text) {
  return text.empty() ? "cannot prepare output folder." : text;
}

} // namespace

std::string summarize_name_list(const std::vector<std::string> &names, std::size_t limit) {
  std::string text;
  // e.g. five names with limit 3 give "a, b, c +2 more"; limit 0 gives just " +5 more", leading
  // space included.
  const std::size_t shown = std::min(limit, names.size());
  for (std::size_t i = 0; i < shown; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > shown) {
    text += " +" + std::to_string(names.size() - shown) + " more";
  }
  return text;
}

bool build_single_file_job(const FileFacts &file, const JobBuildSettings &settings, RipJob &job,
                           std::string &error) {
  // The job is reset first, so after a false return it holds partly filled fields, not its old
  // contents.
  job = RipJob{};
  job.job_settings = effective_settings(settings, file.job_settings_override);
  job.rip_settings = rip_settings_with_job_settings(settings.rip_settings, job.job_settings);
  job.entry_id = file.id;
  job.entry_name = file.name;
  float width = 0.0F;
  float height = 0.0F;
  // Runs before the copies branch, so a file without a usable print size fails for both kinds of
  // job.
  if (!file_print_size(file, &width, &height, &error)) {
    return false;
  }
  const float sheet_width = at_least(job.job_settings.sheet_width_in, 0.01F);
  // More than one copy makes a sheet job; the printable-width checks further down apply only to
  // single copies.
  if (file.copies > 1) {
    NestingResult layout;
    if (!plan_repeated_copies_sheet(file, job.job_settings, layout, &error)) {
      return false;
    }
    job.kind = RipJobKind::synthetic_sheet;
    job.name = file.name + " x" + std::to_string(file.copies);
    job.placed_instances = placed_instance_refs(layout);
    job.unplaced_instances = unplaced_instance_refs(layout);
    job.sheets = std::move(layout.sheets);
    std::string planner_error;
    // Sheet jobs get a base name rather than one path; job_output_paths later forms one file name
    // per sheet from it.
    if (!plan_sheet_output_path(file.path, source_file_stem(file.path), settings.rip_settings,
                                job.sheet_output_base, planner_error)) {
      error = "File '" + file.name + "': " + planner_text(planner_error);
      return false;
    }
    job.sheet_width_in = sheet_width;
    return true;
  }
  const float printable = printable_sheet_width(job.job_settings.sheet_width_in, job.job_settings);
  // The negated comparison makes a NaN printable width fail as well.
  if (!(printable > kWidthToleranceIn)) {
    error = "Job settings margins leave no printable sheet width.";
    return false;
  }
  // The tolerance lets a file up to kWidthToleranceIn wider than the printable width through.
  if (width > printable + kWidthToleranceIn) {
    error = "File '" + file.name + "' is wider than printable sheet area (" + six_decimals(width) +
            " > " + six_decimals(printable) + ").";
    return false;
  }
  job.kind = RipJobKind::single_file;
  job.name = file.name;
  job.input_path = file.path;
  job.source_entry_id = file.id;
  job.placed_width_in = width;
  job.placed_height_in = height;
  job.sheet_width_in = sheet_width;
  std::string planner_error;
  if (!plan_file_output_path(file.path, source_file_stem(file.path), settings.rip_settings,
                             job.job_settings, job.output_path, planner_error)) {
    error = "File '" + file.name + "': " + planner_text(planner_error);
    return false;
  }
  return true;
}

bool build_nest_job(const NestFacts &nest, const QueueProject &project,
                    const JobBuildSettings &settings, RipJob &job, std::string &error) {
  std::vector<std::string> loading;
  std::vector<std::string> invalid;
  // Member ids with no file entry are skipped here; only members still loading or without a valid
  // print size are collected.
  for (const std::string &id : nest.member_ids) {
    const auto file = project.file(id);
    if (!file) {
      continue;
    }
    if (!file->metadata_ready) {
      loading.push_back(file->name);
    } else if (!file_print_size(*file, nullptr, nullptr, nullptr)) {
      invalid.push_back(file->name);
    }
  }
  // Loading is reported before invalid sizes, so a nest with both lists only the loading names.
  if (!loading.empty()) {
    error = "Nest '" + nest.name +
            "' is still loading metadata: " + summarize_name_list(loading, 3) + ".";
    return false;
  }
  if (!invalid.empty()) {
    error = "Nest '" + nest.name +
            "' has invalid size metadata: " + summarize_name_list(invalid, 3) + ".";
    return false;
  }
  // A nest with no members, or with a layout holding no sheets, counts as empty.
  if (nest.member_ids.empty() || nest.layout.sheets.empty()) {
    error = "Nest '" + nest.name + "' is empty.";
    return false;
  }
  // Only the first member has to exist; its path decides where the sheet outputs go, named after
  // the sanitized nest name.
  const auto first = project.file(nest.member_ids.front());
  if (!first) {
    error = "Nest '" + nest.name + "' has no valid source files.";
    return false;
  }
  const RipSettings &app = settings.rip_settings;
  std::string base;
  std::string planner_error;
  if (!plan_sheet_output_path(first->path, sanitize_output_base_name(nest.name), app, base,
                              planner_error)) {
    error = "Nest '" + nest.name + "': " + planner_text(planner_error);
    return false;
  }
  // Unlike the file builder, the job is reset only after output planning succeeded, so the
  // failures above leave the caller's job untouched.
  job = RipJob{};
  job.kind = RipJobKind::nest;
  job.name = nest.name;
  job.sheets = nest.layout.sheets;
  job.sheet_output_base = base;
  job.job_settings = effective_settings(settings, nest.job_settings_override);
  const float printable = printable_sheet_width(job.job_settings.sheet_width_in, job.job_settings);
  // A failure here returns with the job already partly filled.
  if (!(printable > kWidthToleranceIn)) {
    error = "Nest '" + nest.name + "': margins leave no printable sheet width.";
    return false;
  }
  job.sheet_width_in = at_least(job.job_settings.sheet_width_in, 0.01F);
  job.entry_id = nest.id;
  job.entry_name = nest.name;
  job.placed_instances = placed_instance_refs(nest.layout);
  job.unplaced_instances = unplaced_instance_refs(nest.layout);
  job.rip_settings = rip_settings_with_job_settings(app, job.job_settings);
  return true;
}

} // namespace pelmo
