#pragma once

// Turns one project entry into one RIP job: a file into a single-file job or, with more than one
// copy, a sheet of its repeated copies; a nest into a job that prints the layout it holds.

#include <string>
#include <vector>

#include "gui/queue/queue_project.h"
#include "gui/queue/rip_job.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace pelmo {

// The application's settings at build time.
struct JobBuildSettings {
  const RipSettings &rip_settings;
  const JobSettings &default_job_settings;
};

bool build_single_file_job(const FileFacts &file, const JobBuildSettings &settings, RipJob &job,
                           std::string &error);
bool build_nest_job(const NestFacts &nest, const QueueProject &project,
                    const JobBuildSettings &settings, RipJob &job, std::string &error);

// First `limit` names joined with ", ", then " +<k> more" for the k left out.
std::string summarize_name_list(const std::vector<std::string> &names, std::size_t limit);

} // namespace pelmo
