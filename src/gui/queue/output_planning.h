#pragma once

// Makes the device files of one request unique, among its jobs and against files on disk, and
// removes what a failed or cancelled job left behind.

#include <string>
#include <vector>

#include "gui/queue/rip_job.h"
#include "gui/queue/ui_poster.h"
#include "jobs/output_collisions.h"

namespace pelmo {

// Rewrites the jobs' output paths; false with an internal error (paths then untouched). The
// optional outputs receive the paths before and after collision handling and the plan rows.
bool plan_job_outputs(std::vector<RipJob> &jobs, std::string &error,
                      std::vector<std::vector<std::string>> *before = nullptr,
                      std::vector<std::vector<std::string>> *after = nullptr,
                      std::vector<JobOutputPlan> *plan = nullptr);

// The text blames the output folder or path policy.
bool is_output_policy_error(const std::string &text);

// Job thread: removes the job's device files that exist, one log line each.
void remove_partial_outputs(const RipJob &job, const UiPoster &poster);

} // namespace pelmo
