#pragma once

// After a job succeeded, what was printed leaves the project list: a single-file job removes its
// file, a sheet job lowers copy counts and removes the files whose copies were all printed.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/queue/queue_project.h"
#include "gui/queue/rip_job.h"
#include "gui/queue/ui_poster.h"
#include "gui/shell/ui_port.h"

namespace pelmo {

struct JobCleanupContext {
  bool valid = false;
  bool is_sheet = false;
  std::string file_entry_id; // single-file jobs
  std::string entry_id;      // sheet jobs
  std::string entry_name;
  std::vector<InstanceRef> placed_instances;
  std::vector<InstanceRef> unplaced_instances;
};

JobCleanupContext make_job_cleanup_context(const RipJob &job);

// Source id -> number of refs; empty sources are not counted.
std::map<std::string, std::int32_t> count_instances_by_source(const std::vector<InstanceRef> &refs);

struct NestCleanupPlan {
  std::set<std::string> remove;
  std::map<std::string, std::int32_t> new_copies;
  std::int64_t applied = 0;
};
NestCleanupPlan plan_nest_cleanup(const std::vector<std::pair<std::string, std::int32_t>> &files,
                                  const std::vector<InstanceRef> &placed);

// The GUI thread's view of the window while cleaning up.
struct CleanupTarget {
  QueueProject &project;
  UiPort &port;
  UiPoster poster;
  std::string *status_text = nullptr;
  void set_status(const std::string &text) const;
};

void cleanup_after_single_file_job(const JobCleanupContext &context, const CleanupTarget &target);
void cleanup_after_nest_job(const JobCleanupContext &context, bool has_unplaced,
                            const CleanupTarget &target);

} // namespace pelmo
