/*
 * Shrinks or removes project entries once a job has printed them. make_job_cleanup_context copies
 * out of the job just the ids, name and instance lists that cleanup reads; the cleanup functions
 * then act on the project through CleanupTarget, log through its poster and end by setting the
 * status text. plan_nest_cleanup does the copy arithmetic without touching the project, and
 * cleanup_after_nest_job applies its result.
 */
#include "gui/queue/job_cleanup.h"

#include <algorithm>

namespace pelmo {

// Status goes to the optional caller string and always to the window port.
void CleanupTarget::set_status(const std::string &text) const {
  if (status_text != nullptr) {
    *status_text = text;
  }
  port.set_status_text(text);
}

JobCleanupContext make_job_cleanup_context(const RipJob &job) {
  JobCleanupContext context;
  context.valid = true;
  context.is_sheet = job.is_sheet();
  // Single-file contexts carry only the source entry id; sheet contexts carry the entry and both
  // instance lists.
  if (!context.is_sheet) {
    context.file_entry_id = job.source_entry_id;
  } else {
    context.entry_id = job.entry_id;
    context.entry_name = job.entry_name;
    context.placed_instances = job.placed_instances;
    context.unplaced_instances = job.unplaced_instances;
  }
  return context;
}

std::map<std::string, std::int32_t>
count_instances_by_source(const std::vector<InstanceRef> &refs) {
  std::map<std::string, std::int32_t> counts;
  for (const InstanceRef &ref : refs) {
    if (!ref.source_id.empty()) {
      ++counts[ref.source_id];
    }
  }
  return counts;
}

NestCleanupPlan plan_nest_cleanup(const std::vector<std::pair<std::string, std::int32_t>> &files,
                                  const std::vector<InstanceRef> &placed) {
  // Files with no placed instance are left as they are.
  const std::map<std::string, std::int32_t> printed = count_instances_by_source(placed);
  NestCleanupPlan plan;
  for (const auto &[id, copies] : files) {
    const auto found = printed.find(id);
    if (found == printed.end()) {
      continue;
    }
    const std::int32_t p = found->second;
    // A non-positive count on either side leaves the file untouched.
    if (p <= 0 || copies <= 0) {
      continue;
    }
    // e.g. copies 5, printed 3: applied grows by 3 and the file keeps 2; copies 2, printed 3:
    // applied grows by 2 and the file is removed.
    plan.applied += std::min(p, copies);
    if (copies <= p) {
      plan.remove.insert(id);
    } else {
      plan.new_copies[id] = copies - p;
    }
  }
  return plan;
}

void cleanup_after_single_file_job(const JobCleanupContext &context, const CleanupTarget &target) {
  // A missing id or a vanished entry only logs a warning; the status still reads Done.
  if (context.file_entry_id.empty() || !target.project.file(context.file_entry_id)) {
    target.poster.log("[WARN] Single-file cleanup skipped: source file is no longer available.");
  } else {
    target.project.remove_file_entries({context.file_entry_id},
                                       RemoveReason::successful_rip_cleanup);
  }
  target.set_status("Done.");
}

void cleanup_after_nest_job(const JobCleanupContext &context, bool has_unplaced,
                            const CleanupTarget &target) {
  std::vector<std::pair<std::string, std::int32_t>> snapshot;
  // Only files still in the project enter the snapshot, so instances of deleted files add nothing
  // to applied.
  for (const auto &[id, count] : count_instances_by_source(context.placed_instances)) {
    if (const auto file = target.project.file(id)) {
      snapshot.emplace_back(id, file->copies);
    }
  }
  const NestCleanupPlan plan = plan_nest_cleanup(snapshot, context.placed_instances);
  for (const auto &[id, copies] : plan.new_copies) {
    target.project.set_copies(id, copies);
  }
  // Without removals the copy changes are refreshed here; with removals only remove_file_entries
  // runs, after the new copy counts are set.
  if (plan.remove.empty()) {
    target.project.refresh_after_copy_change();
  } else {
    target.project.remove_file_entries(plan.remove, RemoveReason::successful_rip_cleanup);
  }
  const std::size_t placed = context.placed_instances.size();
  const std::size_t unplaced = has_unplaced ? context.unplaced_instances.size() : 0;
  // Applied falls short of placed when sources are gone, had fewer copies than were printed, or
  // refs had no source id.
  if (plan.applied != static_cast<std::int64_t>(placed)) {
    target.poster.log("[WARN] Nest cleanup: applied " + std::to_string(plan.applied) + "/" +
                      std::to_string(placed) +
                      " printed instance(s). Some source entries are missing.");
  }
  target.set_status("Done. Printed " + std::to_string(placed) + ", left " +
                    std::to_string(unplaced) + " unplaced.");
  // Falls back to the entry id when the entry has no name.
  const std::string &label = context.entry_name.empty() ? context.entry_id : context.entry_name;
  target.poster.log("[OK] Nest '" + label + "': printed " + std::to_string(placed) + ", left " +
                    std::to_string(unplaced) + " unplaced.");
}

} // namespace pelmo
