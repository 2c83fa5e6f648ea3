// Automatic RIP requests of the hot folder: admission into the intent queue, batches of at most
// eight jobs whenever the RIP queue is idle, and the source check of every queued job.

#include <algorithm>

#include "foundation/text.h"
#include "gui/queue/hotfolder_gui.h"
#include "gui/queue/job_builders.h"
#include "gui/queue/output_planning.h"
#include "gui/queue/rip_queue.h"
#include "gui/queue/send_to_rip.h"
#include "gui/shell/background_check.h"
#include "gui/shell/project_model.h"
#include "update/pre_rip_guard.h"

namespace pelmo {
namespace {

// Caps one dispatch at eight built jobs; intents past the cap stay queued, in order, for a later
// dispatch.
constexpr std::size_t kMaxBatchJobs = 8;

} // namespace

// Keys an intent by kind and id, so a nest and a file with the same id stay distinct: nest "A"
// gives "N:A", file "A" gives "F:A". The key set is how duplicates are refused at admission and
// how dispatch tells a live intent from a forgotten one.
std::string auto_rip_intent_key(const PendingAutoRipIntent &intent) {
  return (intent.kind == AutoRipIntentKind::nest ? "N:" : "F:") + intent.id;
}

// The checks run in priority order: a missing project entry wins even for sources not from the hot
// folder, such sources are ok with no file check, and only hot-folder sources can be reported as
// disappeared or replaced.
QueuedSourceVerdict queued_source_verdict(bool entry_exists, bool from_hot_folder,
                                          bool source_exists, bool source_changed) {
  if (!entry_exists) {
    return QueuedSourceVerdict::missing_entry;
  }
  if (!from_hot_folder) {
    return QueuedSourceVerdict::ok;
  }
  if (!source_exists) {
    return QueuedSourceVerdict::source_disappeared;
  }
  return source_changed ? QueuedSourceVerdict::source_replaced : QueuedSourceVerdict::ok;
}

// Gathers the project entry ids a job reads: the one source id of a non-sheet job, or for a sheet
// the ids of its placed and unplaced instances. Empty ids are skipped and the set folds repeats,
// so each id is checked once.
std::set<std::string> collect_job_file_ids(const RipJob &job) {
  std::set<std::string> ids;
  if (!job.is_sheet()) {
    if (!job.source_entry_id.empty()) {
      ids.insert(job.source_entry_id);
    }
    return ids;
  }
  for (const auto *refs : {&job.placed_instances, &job.unplaced_instances}) {
    for (const InstanceRef &ref : *refs) {
      if (!ref.source_id.empty()) {
        ids.insert(ref.source_id);
      }
    }
  }
  // Only when the instance lists name no id are the sheet placements read, each resolved through
  // instance_source_id.
  if (ids.empty()) {
    for (const SheetLayout &sheet : job.sheets) {
      for (const NestingLayout::Placement &p : sheet.placements) {
        const std::string id = instance_source_id(p.id, p.source_id);
        if (!id.empty()) {
          ids.insert(id);
        }
      }
    }
  }
  return ids;
}

// Admits one intent at the back of the queue. It returns false for an empty id, a key already
// queued or a full backlog, and counts the last two; only an admitted intent is persisted.
bool HotFolderGui::enqueue_auto_rip_intent(const PendingAutoRipIntent &intent,
                                           const std::string &label) {
  if (intent.id.empty()) {
    return false;
  }
  PendingAutoRipIntent copy = intent;
  // A timestamp of zero or below is replaced by now, so the stale-intent TTL counts from
  // admission.
  if (copy.created_at_unix_seconds < 1) {
    copy.created_at_unix_seconds = now();
  }
  const std::string key = auto_rip_intent_key(copy);
  if (intent_keys_.count(key) != 0) {
    count(HotFolderCounter::dropped_duplicate);
    return false;
  }
  // A limit setting of zero or below still allows one pending intent.
  const std::size_t limit =
      static_cast<std::size_t>(std::max(1, settings_.max_pending_auto_rip_intents));
  if (intents_.size() >= limit) {
    ++backlog_rejections_;
    log_hotfolder_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::warning,
                        "Hot Folder auto RIP backlog limit reached (" + std::to_string(limit) +
                            "); skipping intent: " + label,
                        {}, {});
    count(HotFolderCounter::dropped_invalid);
    return false;
  }
  // Key and queue change together so the index keeps matching the queue.
  intent_keys_.insert(key);
  intents_.push_back(std::move(copy));
  count(HotFolderCounter::queued_for_rip);
  persist_hotfolder_runtime_state();
  return true;
}

// Recomputes the key set from the queue alone; because dispatch discards intents whose key is
// absent, every intent in the queue becomes dispatchable again after this.
void HotFolderGui::rebuild_auto_rip_intent_index() {
  intent_keys_.clear();
  for (const PendingAutoRipIntent &intent : intents_) {
    intent_keys_.insert(auto_rip_intent_key(intent));
  }
}

// Returns a batch to the head of the queue in its original order, ahead of anything deferred in
// the same dispatch; their keys were never erased, so they are dispatched again later.
void HotFolderGui::put_back_front(const std::vector<PendingAutoRipIntent> &batch) {
  intents_.insert(intents_.begin(), batch.begin(), batch.end());
}

// Consults the update snapshot before a batch starts: a blocking policy sets the status, logs and
// refuses; an optional update or an unavailable check is only logged and the batch goes ahead.
bool HotFolderGui::pre_rip_check_allows() {
  // Bounded by the update client's own connect and exchange time-outs per origin.
  const UpdateSnapshot snapshot = checked_update_snapshot(env_.updates, env_.update_lock);
  const PreRipGuardResult guard =
      evaluate_pre_rip_guard(snapshot.detail, current_ui_language(env_.state));
  if (!guard.allowed) {
    set_status(guard.message);
    log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::warning,
                        "Hot Folder auto RIP blocked by pre-RIP policy: " +
                            format_pre_rip_guard_log(guard),
                        {}, {});
    return false;
  }
  if (snapshot.detail.status == UpdateStatus::optional_available) {
    log_line("[INFO] Update available: " + snapshot.detail.result.latest_version);
  } else if (snapshot.detail.status == UpdateStatus::check_unavailable) {
    const std::string reason = snapshot.detail.result.error;
    log_line("[WARN] Update check unavailable: " + (reason.empty() ? "unknown error" : reason));
  }
  return true;
}

// Builds and starts at most one batch per call, and only when intents are queued, a queue object
// exists and is idle, no manual request or sender jobs are pending, the service is not paused and
// the output policy probe passes.
void HotFolderGui::dispatch_hotfolder_auto_rip() {
  let_held_folder_go_once_done();
  if (intents_.empty() || rip_queue_active() || queue_ == nullptr) {
    return;
  }
  if (env_.state.rip_request_pending || (sender_ != nullptr && sender_->pending_has_jobs())) {
    return;
  }
  if (service_ && service_->status_snapshot().paused) {
    return;
  }
  std::string policy_error;
  // A policy failure without a message returns silently; only a message is logged and shown.
  if (!probe_output_policy(env_.state.rip_settings, policy_error)) {
    if (!policy_error.empty()) {
      log_hotfolder_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::warning,
                          "Hot Folder auto RIP blocked by output policy: " + policy_error, {}, {});
      set_status(policy_error);
    }
    return;
  }

  const JobBuildSettings build{env_.state.rip_settings, env_.state.job_settings};
  // The loop pops from the front, so it ends once every intent present at entry has been taken
  // once, or once the batch holds eight jobs.
  const std::size_t n = intents_.size();
  std::size_t examined = 0;
  std::vector<RipJob> jobs;
  std::vector<PendingAutoRipIntent> batch;
  std::vector<PendingAutoRipIntent> deferred;
  // drop forgets an already popped intent for good: its key is erased and it counts as invalid.
  auto drop = [this](const PendingAutoRipIntent &intent) {
    intent_keys_.erase(auto_rip_intent_key(intent));
    count(HotFolderCounter::dropped_invalid);
  };
  while (!intents_.empty() && examined < n && jobs.size() < kMaxBatchJobs) {
    PendingAutoRipIntent intent = std::move(intents_.front());
    intents_.pop_front();
    ++examined;
    // An intent whose key is no longer in the index is discarded here without being counted.
    if (intent_keys_.count(auto_rip_intent_key(intent)) == 0) {
      continue;
    }
    RipJob job;
    std::string error;
    const bool nest = intent.kind == AutoRipIntentKind::nest;
    // A file intent waits, rather than being dropped, while the file sits in any nest, its
    // metadata is not ready or no print size can be read; a missing project entry drops it.
    if (!nest) {
      const auto file = env_.project.file(intent.id);
      if (!file) {
        drop(intent);
        continue;
      }
      float w = 0.0F;
      float h = 0.0F;
      if (env_.project.is_file_in_any_nest(intent.id) || !file->metadata_ready ||
          !file_print_size(*file, &w, &h, nullptr)) {
        deferred.push_back(std::move(intent));
        continue;
      }
      // Build outcomes: success joins the batch; a failure with no error text or with an
      // output-policy error is deferred; any other error drops the intent with the reason logged.
      if (build_single_file_job(*file, build, job, error)) {
        jobs.push_back(std::move(job));
        batch.push_back(std::move(intent));
      } else if (error.empty()) {
        deferred.push_back(std::move(intent));
      } else if (is_output_policy_error(error)) {
        log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::warning,
                            "Hot Folder auto RIP file deferred: " + error, {}, {});
        deferred.push_back(std::move(intent));
      } else {
        log_hotfolder_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::warning,
                            "Hot Folder auto RIP file dropped: " + error, {}, {});
        drop(intent);
      }
      continue;
    }
    // Nest intents follow the same outcomes, and an error mentioning "still loading metadata" is
    // also deferred.
    const auto nest_entry = env_.project.nest(intent.id);
    if (!nest_entry) {
      drop(intent);
      continue;
    }
    if (build_nest_job(*nest_entry, env_.project, build, job, error)) {
      jobs.push_back(std::move(job));
      batch.push_back(std::move(intent));
    } else if (error.empty() || error.find("still loading metadata") != std::string::npos) {
      deferred.push_back(std::move(intent));
    } else if (is_output_policy_error(error)) {
      log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::warning,
                          "Hot Folder auto RIP nest deferred: " + error, {}, {});
      deferred.push_back(std::move(intent));
    } else {
      log_hotfolder_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::warning,
                          "Hot Folder auto RIP nest dropped: " + error, {}, {});
      drop(intent);
    }
  }
  // Deferred intents go to the back only after the loop, so none is examined twice in one call and
  // unexamined intents keep their place ahead of them.
  for (PendingAutoRipIntent &intent : deferred) {
    intents_.push_back(std::move(intent));
  }
  // With no jobs built, state is persisted only when some intent was popped, since drops and
  // deferrals changed the queue.
  if (jobs.empty()) {
    if (examined > 0) {
      persist_hotfolder_runtime_state();
    }
    return;
  }

  // plan_job_outputs fills, per job, the requested and resolved output paths and the plan; on
  // failure the batch returns to the front to be retried on a later dispatch.
  std::vector<std::vector<std::string>> requested;
  std::vector<std::vector<std::string>> resolved;
  std::vector<JobOutputPlan> plan;
  std::string plan_error;
  if (!plan_job_outputs(jobs, plan_error, &requested, &resolved, &plan)) {
    put_back_front(batch);
    if (!plan_error.empty()) {
      log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::warning,
                          "Hot Folder auto RIP deferred: " + plan_error, {}, {});
      set_status(plan_error);
    }
    persist_hotfolder_runtime_state();
    return;
  }
  // The pre-RIP check comes after planning and, like a refused queue start below, puts the whole
  // batch back.
  if (!pre_rip_check_allows()) {
    put_back_front(batch);
    persist_hotfolder_runtime_state();
    return;
  }
  // The size is taken before jobs is moved into the queue.
  const std::size_t batch_size = jobs.size();
  if (!queue_->start_rip_queue(std::move(jobs))) {
    put_back_front(batch);
    log_hotfolder_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::warning,
                        "Hot Folder auto RIP queue request was rejected.", {}, {});
    persist_hotfolder_runtime_state();
    return;
  }
  // Keys are erased only after the queue accepted the jobs; until then a put-back batch stays
  // dispatchable.
  for (const PendingAutoRipIntent &intent : batch) {
    intent_keys_.erase(auto_rip_intent_key(intent));
  }
  // Results are matched to intents by index, which holds because jobs and batch were appended
  // together; min guards a shorter result vector. A path set counts as deconflicted when resolved
  // differs from requested, and a missing requested entry counts as equal, so no suffix is
  // reported for it.
  for (std::size_t i = 0; i < std::min(resolved.size(), batch.size()); ++i) {
    const std::vector<std::string> &after = resolved[i];
    const std::vector<std::string> &before = i < requested.size() ? requested[i] : after;
    const bool deconflict = before != after;
    const bool existed = i < plan.size() && plan[i].target_existed;
    const PendingAutoRipIntent &intent = batch[i];
    // The label prefers the snapshot's normalized path and falls back to the intent id.
    const std::string label = intent.source_snapshot.normalized_path.empty()
                                  ? intent.id
                                  : intent.source_snapshot.normalized_path;
    record_resolved_outputs(after, label, deconflict);
    const std::string suffix = deconflict && existed
                                   ? " (deconflict suffix applied: target already existed on disk)."
                                   : (deconflict ? " (deconflict suffix applied)." : ".");
    log_hotfolder_event(HotFolderEventKind::other, HotFolderEventLevel::info,
                        "Hot Folder output target resolved: " + label + " -> " +
                            summarize_source_list(after) + suffix,
                        label, intent.source_snapshot.fingerprint);
  }
  log_hotfolder_event(HotFolderEventKind::queued, HotFolderEventLevel::info,
                      "Hot Folder auto RIP queued (" + std::to_string(batch_size) + " job(s)).", {},
                      {});
  // Intents still queued, over the cap or deferred, are reported as backlog.
  if (!intents_.empty()) {
    log_hotfolder_event(
        HotFolderEventKind::queued, HotFolderEventLevel::info,
        "Hot Folder auto RIP backlog: " + std::to_string(intents_.size()) + " intent(s).", {}, {});
  }
  set_status("Hot Folder auto RIP queued.");
  persist_hotfolder_runtime_state();
}

// Appends one record per non-empty path and trims the oldest from the front, keeping at most
// kHotFolderMaxResolvedOutputs records.
void HotFolderGui::record_resolved_outputs(const std::vector<std::string> &paths,
                                           const std::string &label, bool deconflict) {
  for (const std::string &path : paths) {
    if (path.empty()) {
      continue;
    }
    resolved_outputs_.push_back(HotFolderResolvedOutput{now(), label, path, deconflict});
    while (resolved_outputs_.size() > kHotFolderMaxResolvedOutputs) {
      resolved_outputs_.erase(resolved_outputs_.begin());
    }
  }
}

// Removes intents older than the TTL from both the dispatch queue and awaiting_. It returns false
// only when the TTL, clamped at zero, is zero; a run that removes nothing returns true without
// logging or persisting.
bool HotFolderGui::drop_stale_auto_rip_intents(std::string *message) {
  const std::int64_t ttl = std::max<std::int64_t>(settings_.stale_intent_ttl_seconds, 0);
  if (ttl == 0) {
    if (message != nullptr) {
      *message = "Stale intent TTL is disabled (0 seconds).";
    }
    return false;
  }
  const std::int64_t t = now();
  std::size_t removed = 0;
  for (auto it = intents_.begin(); it != intents_.end();) {
    if (hotfolder_intent_is_stale(it->created_at_unix_seconds, t, ttl)) {
      intent_keys_.erase(auto_rip_intent_key(*it));
      it = intents_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  removed += std::erase_if(awaiting_, [&](const PendingAutoRipIntent &intent) {
    return hotfolder_intent_is_stale(intent.created_at_unix_seconds, t, ttl);
  });
  if (removed == 0) {
    return true;
  }
  const std::string n = std::to_string(removed);
  count(HotFolderCounter::dropped_invalid, removed);
  persist_hotfolder_runtime_state();
  log_line("[INFO] Hot Folder stale intents dropped by operator: " + n);
  log_hotfolder_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::info,
                      "Hot Folder stale intents dropped by operator: " + n + ".", {}, {});
  set_status("Dropped stale Hot Folder intents: " + n);
  return true;
}

// Walks each file id of the job: a missing entry becomes the verdict only while nothing else was
// found, and the first disappeared or replaced hot-folder source ends the walk. Entries without a
// hot-folder origin skip the source check; detail gets the id, plus the reason when one is given.
QueuedSourceVerdict HotFolderGui::queued_job_source_verdict(const RipJob &job,
                                                            std::string *detail) const {
  if (detail != nullptr) {
    detail->clear();
  }
  QueuedSourceVerdict verdict = QueuedSourceVerdict::ok;
  std::string kept;
  for (const std::string &id : collect_job_file_ids(job)) {
    const bool exists = env_.project.file(id).has_value();
    const auto origin = exists ? env_.project.hotfolder_origin(id) : std::nullopt;
    bool source_exists = true;
    bool changed = false;
    std::string reason;
    if (origin) {
      const SourceReplacementDecision decision =
          decide_source_replacement(check_source_validity(snapshot_from_ready_file(*origin)));
      // A replacement and an invalidation both count as changed; only source_removed counts as
      // gone.
      source_exists = decision.action != SourceReplacementAction::source_removed;
      changed = decision.action == SourceReplacementAction::source_replaced ||
                decision.action == SourceReplacementAction::invalidated;
      reason = decision.reason;
    }
    const QueuedSourceVerdict v =
        queued_source_verdict(exists, origin.has_value(), source_exists, changed);
    if (v == QueuedSourceVerdict::missing_entry && verdict == QueuedSourceVerdict::ok) {
      verdict = v;
      kept = id;
    } else if (v == QueuedSourceVerdict::source_disappeared ||
               v == QueuedSourceVerdict::source_replaced) {
      verdict = v;
      kept = reason.empty() ? id : id + " (" + reason + ")";
      break;
    }
  }
  if (detail != nullptr && !kept.empty()) {
    *detail = kept;
  }
  return verdict;
}

// Returns true when the job may run; the verdict is kept for drop_queued_hotfolder_job, which
// chooses its message from it.
bool HotFolderGui::check_queued_job_source(const RipJob &job, std::string &detail) {
  // The queue reports the drop right after this check; the verdict waits for it here.
  last_queued_verdict_ = queued_job_source_verdict(job, &detail);
  return last_queued_verdict_ == QueuedSourceVerdict::ok;
}

// Counts and logs one dropped job with the text chosen by the last source check; any verdict other
// than disappeared or replaced, ok included, is reported as a missing entry.
void HotFolderGui::drop_queued_hotfolder_job(const RipJob &job, const std::string &detail) {
  const QueuedSourceVerdict verdict = last_queued_verdict_;
  count(HotFolderCounter::dropped_invalid);
  const std::string suffix = detail.empty() ? std::string() : " [" + detail + "]";
  std::string message;
  std::string status;
  switch (verdict) {
  case QueuedSourceVerdict::source_disappeared:
    message = "Queued hot-folder job dropped because source disappeared: ";
    status = "Queued hot-folder job dropped: source disappeared.";
    break;
  case QueuedSourceVerdict::source_replaced:
    message = "Queued hot-folder job dropped because source was replaced/updated: ";
    status = "Queued hot-folder job dropped: source replaced.";
    break;
  default:
    message = "Queued job dropped: missing project entry before dispatch: ";
    status = "Queued job dropped: source entry missing.";
    break;
  }
  log_hotfolder_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::warning,
                      message + job.name + suffix, {}, {});
  set_status(status);
}

} // namespace pelmo
