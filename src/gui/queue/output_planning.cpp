/*
 * Plans unique device file paths for a request's jobs, recognises output-policy errors by their
 * wording, and deletes a job's leftover files. plan_job_outputs turns each job into a plan row,
 * lets plan_output_collisions rewrite the rows, then copies the rewritten paths back into the
 * jobs; remove_partial_outputs runs on a job thread and reports through the poster.
 */
#include "gui/queue/output_planning.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/text.h"
#include "gui/queue/job_admission.h"
#include "jobs/output_paths.h"

namespace pelmo {

bool plan_job_outputs(std::vector<RipJob> &jobs, std::string &error,
                      std::vector<std::vector<std::string>> *before,
                      std::vector<std::vector<std::string>> *after,
                      std::vector<JobOutputPlan> *plan) {
  error.clear();
  // An empty list returns true at once, before the optional outputs are cleared.
  if (jobs.empty()) {
    return true;
  }
  for (auto *list : {before, after}) {
    if (list != nullptr) {
      list->clear();
    }
  }
  if (plan != nullptr) {
    plan->clear();
  }
  std::vector<JobOutputPlan> rows;
  rows.reserve(jobs.size());
  for (const RipJob &job : jobs) {
    JobOutputPlan row;
    if (job.kind == RipJobKind::single_file) {
      if (job.output_path.empty()) {
        error = "Internal error: single-file job has empty output path.";
        return false;
      }
      row.is_single_file = true;
      row.output_path = job.output_path;
    } else {
      if (job.sheet_output_base.empty()) {
        error = "Internal error: sheet job has empty output base path.";
        return false;
      }
      row.is_single_file = false;
      row.base_path = job.sheet_output_base;
      // A sheet job with no sheets still plans one file, so its base path takes part in collision
      // handling.
      row.sheet_count = std::max<std::uint64_t>(job.sheets.size(), 1);
      row.extension = device_file_extension(job.job_settings);
    }
    if (before != nullptr) {
      before->push_back(planned_output_paths(row));
    }
    rows.push_back(std::move(row));
  }
  plan_output_collisions(rows);
  // Rows are matched to jobs by index below, so a changed row count stops before any job is
  // rewritten.
  if (rows.size() != jobs.size()) {
    error = "Internal error: output collision planner size mismatch.";
    return false;
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].kind == RipJobKind::single_file) {
      jobs[i].output_path = rows[i].output_path;
    } else {
      jobs[i].sheet_output_base = rows[i].base_path;
    }
    if (after != nullptr) {
      after->push_back(planned_output_paths(rows[i]));
    }
  }
  if (plan != nullptr) {
    *plan = std::move(rows);
  }
  return true;
}

bool is_output_policy_error(const std::string &text) {
  if (text.empty()) {
    return false;
  }
  // Matching is on lowercased text, so "Output Folder is read-only" counts.
  const std::string lower = ascii_lower(text);
  return lower.find("output folder") != std::string::npos ||
         lower.find("output path") != std::string::npos ||
         lower.find("custom output") != std::string::npos;
}

void remove_partial_outputs(const RipJob &job, const UiPoster &poster) {
  for (const std::string &path : job_output_paths(job)) {
    std::error_code ec;
    const std::filesystem::path fs_path(path);
    // symlink_status looks at a link itself, so a link, even a dangling one, is removed rather
    // than its target; a status error skips the path without a log line.
    const std::filesystem::file_status status = std::filesystem::symlink_status(fs_path, ec);
    if (ec || !std::filesystem::exists(status)) {
      continue;
    }
    std::error_code remove_ec;
    std::filesystem::remove(fs_path, remove_ec);
    poster.log(remove_ec ? "[WARN] Could not remove partial output: " + path
                         : "[INFO] Removed partial output: " + path);
  }
}

} // namespace pelmo
