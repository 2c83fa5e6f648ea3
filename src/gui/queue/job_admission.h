#pragma once

// What the admission rule of the queue compares: a job's project entries, nest and device
// files, and an estimate of its device pixels.

#include <cstdint>
#include <string>
#include <vector>

#include "gui/queue/queue_project.h"
#include "gui/queue/rip_job.h"

namespace pelmo {

JobDispatchKeys job_dispatch_keys(const RipJob &job);

// The device files the job writes, named as the runners name them.
std::vector<std::string> job_output_paths(const RipJob &job);

// Absolute form of the path; two paths that differ in letter case are different keys.
std::string output_path_key(const std::string &path);

// Device pixels of the job at its print mode's resolution; a single-file job without a placed
// size falls back to its project entry's size (none found: 0). Saturates at the top of the
// range; a NaN estimate is 0.
std::uint64_t approx_device_pixels(const RipJob &job, const QueueProject *project);

} // namespace pelmo
