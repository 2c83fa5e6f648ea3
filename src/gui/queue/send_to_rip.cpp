/*
 * Turns the current selection into RIP jobs and holds them until the pre-RIP update check answers.
 * send_to_rip checks the output folder policy, builds nest jobs and single-file jobs, plans unique
 * outputs, stores the jobs as the pending request and submits a check in rip_request mode.
 * resolve_pending_rip_request is the second half: it drops the pending jobs when the check blocks
 * the RIP and otherwise hands them to the RipQueue. Errors along the way are shown to the operator
 * and put into the status line.
 */
#include "gui/queue/send_to_rip.h"

#include <algorithm>
#include <map>

#include "foundation/text.h"
#include "gui/queue/job_builders.h"
#include "gui/queue/output_planning.h"
#include "gui/queue/ui_poster.h"
#include "jobs/output_paths.h"

namespace pelmo {
namespace {

constexpr std::uint32_t kUiTextRequestActive = 179;

} // namespace

// Groups are keyed by source id in a std::map, so the list comes out ascending; each group keeps
// the reason of its first item and counts the rest. Example: unplaced items from A, B, A give A
// with count 2, then B with count 1.
std::vector<UnplacedSourceGroup> group_unplaced_by_source(const NestingResult &layout) {
  std::map<std::string, UnplacedSourceGroup> groups;
  for (const UnplacedItem &item : layout.unplaced) {
    const std::string source = instance_source_id(item.id, item.source_id);
    UnplacedSourceGroup &group = groups[source];
    if (group.count == 0) {
      group.source_id = source;
      group.reason = item.reason;
    }
    ++group.count;
  }
  std::vector<UnplacedSourceGroup> list;
  for (auto &[id, group] : groups) {
    list.push_back(std::move(group));
  }
  return list;
}

// With no custom folder there is nothing to check. Otherwise the folder is tested by planning a
// sheet output for a probe name inside it, and the planner's error, or a generic text when it
// gives none, becomes the operator's message.
bool probe_output_policy(const RipSettings &settings, std::string &error) {
  error.clear();
  if (!settings.custom_output_folder_enabled) {
    return true;
  }
  if (trim(settings.custom_output_folder_path).empty()) {
    error = "Custom output folder is enabled, but folder path is empty. Open Settings > Output...";
    return false;
  }
  std::string base;
  std::string planner_error;
  if (plan_sheet_output_path(settings.custom_output_folder_path + "/output_policy_probe",
                             "output_policy_probe", settings, base, planner_error)) {
    return true;
  }
  error = planner_error.empty() ? "Cannot prepare custom output folder. Open Settings > Output..."
                                : planner_error;
  return false;
}

void SendToRip::set_status(const std::string &text) {
  env_.state.status_text = text;
  env_.port.set_status_text(text);
}

void SendToRip::log(const std::string &line) const {
  UiPoster{&env_.state.events, &env_.state.shutting_down}.log(line);
}

// Nothing happens while a queue runs; a check already in progress only gets the busy status.
void SendToRip::send_to_rip() {
  if (env_.queue.active()) {
    return;
  }
  const std::string busy = ui_text(kUiTextRequestActive, current_ui_language(env_.state));
  if (env_.state.check_in_progress) {
    set_status(busy);
    return;
  }
  std::vector<RipJob> jobs;
  if (!collect_send_to_rip_jobs(jobs)) {
    clear_pending_rip_request();
    return;
  }
  // Queue and check state are read again after collecting, and the request is given up with the
  // busy status if either has changed.
  if (jobs.empty() || env_.queue.active() || env_.state.check_in_progress) {
    set_status(busy);
    return;
  }
  // The jobs wait here until on_check_result calls resolve_pending_rip_request;
  // rip_request_pending marks the request as live.
  pending_jobs_ = std::move(jobs);
  pending_has_jobs_ = true;
  env_.state.rip_request_pending = true;
  env_.submit_check(CheckMode::rip_request);
}

bool SendToRip::collect_send_to_rip_jobs(std::vector<RipJob> &jobs) {
  jobs.clear();
  std::string error;
  if (!probe_output_policy(env_.state.rip_settings, error)) {
    env_.port.show_message(error, "RIP", MessageKind::Warning);
    set_status(error);
    return false;
  }
  // A current nest counts as a selection even when no file is selected.
  if (env_.project.selection().empty() && env_.project.current_nest_id().empty()) {
    const std::string text = "Select file(s) or nest(s) to send.";
    env_.port.show_message(text, "RIP", MessageKind::Information);
    set_status(text);
    return false;
  }
  if (!build_rip_jobs_for_selection(jobs)) {
    return false;
  }
  std::vector<JobOutputPlan> plan;
  // Output plans are read as matching the jobs at the same index; only deconflicts against a file
  // already on disk are logged.
  if (!plan_job_outputs(jobs, error, nullptr, nullptr, &plan)) {
    env_.port.show_message(error, "RIP", MessageKind::Warning);
    set_status(error);
    jobs.clear();
    return false;
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].deconflict_applied && plan[i].target_existed) {
      const std::string name =
          i < jobs.size() && !jobs[i].name.empty() ? jobs[i].name : std::string("job");
      log("[INFO] Output deconflict applied for " + name + ": target already existed on disk.");
    }
  }
  return true;
}

// Nest jobs come first: the current nest, then selected nests in selection order, each only once.
// Then selected files that belong to no nest, in list order; a file inside a nest is sent only
// through its nest.
bool SendToRip::build_rip_jobs_for_selection(std::vector<RipJob> &jobs) {
  jobs.clear();
  QueueProject &project = env_.project;
  const std::set<std::string> selection = project.selection();
  std::vector<std::string> nest_ids;
  const std::string current = project.current_nest_id();
  if (!current.empty() && project.nest(current)) {
    nest_ids.push_back(current);
  }
  for (const std::string &id : selection) {
    if (project.nest(id) && std::find(nest_ids.begin(), nest_ids.end(), id) == nest_ids.end()) {
      nest_ids.push_back(id);
    }
  }
  const JobBuildSettings settings{env_.state.rip_settings, env_.state.job_settings};
  for (const std::string &id : nest_ids) {
    const auto nest = project.nest(id);
    if (!nest) {
      continue;
    }
    RipJob job;
    std::string error;
    if (!build_nest_job(*nest, project, settings, job, error)) {
      env_.port.show_message(error, "RIP", MessageKind::Warning);
      set_status(error);
      return false;
    }
    // Unplaced items need the operator's OK; cancelling ends the whole request with no jobs, and
    // on OK the count and each source with its first reason are logged.
    if (!job.unplaced_instances.empty()) {
      const std::string k = std::to_string(job.unplaced_instances.size());
      const MessageAnswer answer = env_.port.show_message(
          "Nest '" + nest->name + "' has " + k +
              " unplaced item(s).\nThey will not be printed.\n\nContinue anyway?",
          "Nesting Warning", MessageKind::Warning, MessageButtons::OkCancel);
      if (answer != MessageAnswer::Ok) {
        return false;
      }
      log("[WARN] Nest '" + nest->name + "' has " + k + " unplaced item(s). They will be skipped.");
      for (const UnplacedSourceGroup &group : group_unplaced_by_source(nest->layout)) {
        const auto file = project.file(group.source_id);
        const std::string label = file ? file->name : group.source_id;
        log("  - " + label + " (" + std::to_string(group.count) + "x): " + group.reason);
      }
    }
    jobs.push_back(std::move(job));
  }
  const std::vector<std::string> order = project.file_ids_in_list_order();
  for (const std::string &id : order) {
    if (selection.count(id) != 0 && !project.is_file_in_any_nest(id)) {
      const auto file = project.file(id);
      // A selected id without a file aborts everything rather than sending part of the selection.
      if (!file) {
        env_.port.show_message("Selected file was not found.", "RIP", MessageKind::Warning);
        return false;
      }
      RipJob job;
      std::string error;
      if (!build_single_file_job(*file, settings, job, error)) {
        env_.port.show_message(error, "RIP", MessageKind::Warning);
        set_status(error);
        return false;
      }
      jobs.push_back(std::move(job));
    }
  }
  if (jobs.empty()) {
    env_.port.show_message("No ready selection to RIP.", "RIP", MessageKind::Warning);
    return false;
  }
  return true;
}

void SendToRip::clear_pending_rip_request() {
  pending_jobs_.clear();
  pending_has_jobs_ = false;
}

// A blocked request is dropped. Otherwise it runs only while rip_request_pending is still set, so
// a second result for the same request does nothing.
void SendToRip::resolve_pending_rip_request(bool blocked) {
  if (blocked) {
    env_.state.rip_request_pending = false;
    clear_pending_rip_request();
    return;
  }
  if (!env_.state.rip_request_pending) {
    return;
  }
  env_.state.rip_request_pending = false;
  std::vector<RipJob> jobs;
  if (pending_has_jobs_) {
    jobs = std::move(pending_jobs_);
    clear_pending_rip_request();
  }
  // Empty here means the pending jobs were cleared before the check answered.
  if (jobs.empty()) {
    set_status("Pending RIP request expired.");
    return;
  }
  // If a queue became active meanwhile, the jobs are discarded without a status.
  if (!env_.queue.active() && !env_.queue.start_rip_queue(std::move(jobs))) {
    set_status("Failed to start RIP queue.");
  }
}

} // namespace pelmo
