/*
 * Runs one queue of RIP jobs from the GUI thread. start_rip_queue takes the list over, and
 * dispatch_rip_jobs starts as many jobs as the admission weight and the running jobs' entry ids,
 * nest id and output paths allow, each on its own thread with its own copy of the job and a cancel
 * flag shared with that thread. The threads report back through posted progress and finished
 * messages; on_job_finished_message joins the thread, runs the project cleanup after a success,
 * closes the job's record and dispatches again. Once nothing waits or runs,
 * finish_rip_queue_if_idle resets the queue, sets the outcome status and triggers the hot folder's
 * auto RIP.
 */
#include "gui/queue/rip_queue.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/logger.h"
#include "gui/queue/job_admission.h"
#include "gui/queue/job_thread.h"

namespace pelmo {

// Any exception from making the thread is logged and turned into false, so a refused thread never
// escapes into the GUI loop; `thread` is left as it was because the assignment never happens.
bool start_std_thread(std::thread &thread, std::function<void()> body) {
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (...) {
    log_caught(LogLevel::Warn, "Starting a queue thread");
    return false;
  }
}

RipQueue::RipQueue(RipQueueEnvironment env) : env_(std::move(env)) {}

// The cancel flag is set before the joins so running jobs can stop instead of the destructor
// waiting for them to finish their work.
RipQueue::~RipQueue() {
  cancel_all_.store(true);
  join_all_rip_threads();
}

void RipQueue::set_status(const std::string &text) {
  env_.state.status_text = text;
  env_.port.set_status_text(text);
}

void RipQueue::log(const std::string &line) const {
  UiPoster{&env_.state.events, &env_.state.shutting_down}.log(line);
}

// Resets the per-request error and cancel flags and dispatches at once; the returned flag can
// already be false, for example when the only job's thread could not be started.
bool RipQueue::start_rip_queue(std::vector<RipJob> jobs) {
  if (jobs.empty()) {
    return false;
  }
  queue_ = std::move(jobs);
  dispatch_index_ = 0;
  had_errors_ = false;
  cancelled_ = false;
  active_ = true;
  dispatch_rip_jobs();
  return active_;
}

// Jobs before dispatch_index_ have been started or given up on; the ones from it onward still
// wait.
bool RipQueue::rip_queue_has_undispatched_jobs() const { return dispatch_index_ < queue_.size(); }

// Scans from dispatch_index_ for the first job that can start now; skipped jobs stay where they
// are for a later call. On success position, limit and keys describe that job; otherwise position
// is the queue size and limit is 1.
bool RipQueue::select_next_dispatchable_job(std::size_t &position, std::uint32_t &limit,
                                            JobDispatchKeys &keys) {
  std::size_t i = dispatch_index_;
  while (i < queue_.size()) {
    const RipJob &job = queue_[i];
    // The weight counts at least one sheet, so a single-file job with no sheets weighs as one
    // sheet.
    const RipJobWeight weight = estimate_rip_job_weight(
        job.is_sheet(), static_cast<std::uint32_t>(std::max<std::size_t>(job.sheets.size(), 1)),
        approx_device_pixels(job, &env_.project));
    std::uint32_t own =
        resolve_concurrent_rip_jobs(env_.hardware_threads(), weight, env_.parallel_env(),
                                    env_.state.rip_settings.rip_performance);
    // The tightest limit wins: the job's own limit, at least 1, is lowered to every running job's
    // limit. Example: own limit 4 with one running job limited to 2 gives 2, so with two jobs
    // running this job waits.
    own = std::max(own, 1U);
    for (const auto &[id, running] : running_) {
      own = std::min(own, running.concurrency_limit);
    }
    if (running_.size() >= own) {
      ++i;
      continue;
    }
    std::string detail;
    // A job whose source fails the hot folder check is dropped from the queue for good; i is not
    // advanced because the next job has moved into this slot.
    if (!env_.hot_folder.check_queued_job_source(job, detail)) {
      env_.hot_folder.drop_queued_hotfolder_job(job, detail);
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    JobDispatchKeys candidate = job_dispatch_keys(job);
    // A shared entry, nest or output path keeps this job waiting, but later jobs may still start
    // ahead of it.
    if (conflicts_with_running_job(job, candidate)) {
      ++i;
      continue;
    }
    position = i;
    limit = own;
    keys = std::move(candidate);
    return true;
  }
  position = queue_.size();
  limit = 1;
  return false;
}

// Two jobs conflict on the same non-empty nest id, on any shared entry id, or on equal output path
// keys; paths whose key is empty never count.
bool RipQueue::conflicts_with_running_job(const RipJob &job, const JobDispatchKeys &keys) const {
  std::set<std::string> output_keys;
  for (const std::string &path : job_output_paths(job)) {
    std::string key = output_path_key(path);
    if (!key.empty()) {
      output_keys.insert(std::move(key));
    }
  }
  for (const auto &[id, running] : running_) {
    if (!keys.nest_id.empty() && keys.nest_id == running.nest_id) {
      return true;
    }
    for (const std::string &entry : keys.entry_ids) {
      if (running.entry_ids.count(entry) != 0) {
        return true;
      }
    }
    for (const std::string &path : job_output_paths(running.job)) {
      const std::string key = output_path_key(path);
      if (!key.empty() && output_keys.count(key) != 0) {
        return true;
      }
    }
  }
  return false;
}

// Starts jobs until none fits, then ends the request when nothing was started and nothing is left
// to dispatch.
void RipQueue::dispatch_rip_jobs() {
  if (!rip_queue_has_undispatched_jobs()) {
    finish_rip_queue_if_idle();
    return;
  }
  // n is the queue size on entry and only feeds the "job x/n" texts.
  const std::size_t n = queue_.size();
  bool started = false;
  while (dispatch_index_ < queue_.size()) {
    std::size_t p = 0;
    std::uint32_t limit = 1;
    JobDispatchKeys keys;
    if (!select_next_dispatchable_job(p, limit, keys)) {
      break;
    }
    // The chosen job is swapped into the dispatch slot so everything before dispatch_index_ stays
    // the handled part; the job it displaces moves to p and is considered again.
    if (p != dispatch_index_) {
      std::swap(queue_[p], queue_[dispatch_index_]);
    }
    const std::size_t i = dispatch_index_;
    RipJob &job = queue_[i];
    // A job keeps any id it already has; new ids count up from 1, so 0 never names a job and the
    // progress rows ignore it.
    if (job.id == 0) {
      job.id = next_job_id_++;
    }
    const std::uint64_t id = job.id;
    std::string done_marker;
    std::string record_error;
    // The job record must open before any thread starts; on failure the job is counted as an
    // error, skipped, and the loop tries the next one.
    if (!env_.hot_folder.open_job_record(job, done_marker, record_error)) {
      // Without its record a crash after the job's device files could print its sources twice.
      ++dispatch_index_;
      had_errors_ = true;
      log("[FAIL] RIP scheduler: job #" + std::to_string(id) + " not started: " + record_error);
      set_status("RIP failed for current job.");
      continue;
    }
    // One flag per job, shared by the running record and the thread input, so a single job can be
    // stopped without touching cancel_all_.
    auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
    RunningRipJob record;
    record.id = id;
    record.job = job;
    record.cleanup = make_job_cleanup_context(job);
    record.entry_ids.insert(keys.entry_ids.begin(), keys.entry_ids.end());
    record.nest_id = keys.nest_id;
    record.concurrency_limit = limit;
    record.cancel_flag = cancel_flag;
    // The record goes into running_ before the thread starts, because start_rip_thread finds the
    // thread slot there and the next selection must count this job.
    running_[id] = std::move(record);

    ++dispatch_index_;
    // Clears a cancel-all left from an earlier cancel so it does not reach the new thread.
    cancel_all_.store(false);
    update_job_progress_row(id, 0.0F, keys.entry_ids, keys.nest_id);
    log("[INFO] RIP scheduler: starting job " + std::to_string(i + 1) + "/" + std::to_string(n) +
        " #" + std::to_string(id) + ", kind=" + rip_job_kind_word(job.kind) +
        ", active=" + std::to_string(running_.size()) + "/" + std::to_string(limit) +
        ", approx_device_pixels=" + std::to_string(approx_device_pixels(job, &env_.project)) + ".");
    set_status("Ripping job " + std::to_string(i + 1) + "/" + std::to_string(n) + " (" +
               std::to_string(running_.size()) + " active)...");

    JobThreadInput input;
    input.job = job;
    input.position = i;
    input.queue_size = n;
    input.has_unplaced = !job.unplaced_instances.empty();
    input.is_sheet = job.is_sheet();
    input.keys = std::move(keys);
    input.cancel_flag = cancel_flag;
    input.done_marker = std::move(done_marker);
    JobThreadShared shared;
    shared.poster = UiPoster{&env_.state.events, &env_.state.shutting_down};
    shared.cancel_all = &cancel_all_;
    shared.runner = &env_.runner;
    // The thread gets its own copy of the job and the shared pointers, and reaches the GUI only
    // through the poster, which posts nothing once shutdown is flagged.
    auto body = [input = std::move(input), shared]() mutable {
      run_rip_job(std::move(input), shared);
    };
    if (start_rip_thread(id, std::move(body))) {
      started = true;
      continue;
    }
    // When no thread can be made, the job is taken back out of running_, its progress row and its
    // record, and the rest of the queue is dropped; jobs already running carry on and end the
    // request when they finish.
    running_.erase(id);
    erase_job_progress_row(id);
    env_.hot_folder.close_job_record(id);
    active_ = !running_.empty();
    // The discarded jobs must not end the request as if all had finished.
    had_errors_ = true;
    clear_rip_queue();
    set_status("Failed to start RIP thread.");
    env_.port.show_message("Cannot start RIP worker thread.", "RIP", MessageKind::Error);
    break;
  }
  // Covers a pass where every candidate was dropped or failed to open its record, since then no
  // finished message will come to end the request.
  if (!started && !rip_queue_has_undispatched_jobs()) {
    finish_rip_queue_if_idle();
  }
}

bool RipQueue::start_rip_thread(std::uint64_t id, std::function<void()> body) {
  const auto found = running_.find(id);
  if (found == running_.end()) {
    return false;
  }
  return env_.start_thread(found->second.thread, std::move(body));
}

// Unknown ids and threads that were never started are ignored.
void RipQueue::join_rip_thread(std::uint64_t id) {
  const auto found = running_.find(id);
  if (found != running_.end() && found->second.thread.joinable()) {
    found->second.thread.join();
  }
}

void RipQueue::join_all_rip_threads() {
  for (auto &[id, running] : running_) {
    if (running.thread.joinable()) {
      running.thread.join();
    }
  }
}

// Drops the records without joining; join_all_rip_threads has to come first, since destroying a
// joinable std::thread calls std::terminate.
void RipQueue::forget_running_jobs() { running_.clear(); }

void RipQueue::cancel_all_rip_jobs() { cancel_all_.store(true); }

// Keeps the queue active while anything waits or runs. Otherwise the outcome is read before the
// reset, and a cancel outranks errors in the status text.
void RipQueue::finish_rip_queue_if_idle() {
  if (rip_queue_has_undispatched_jobs() || !running_.empty()) {
    active_ = true;
    return;
  }
  const bool cancelled = cancelled_;
  const bool had_errors = had_errors_;
  active_ = false;
  clear_rip_queue();
  clear_job_progress_rows();
  set_status(cancelled    ? "Queue cancelled."
             : had_errors ? "Queue finished with errors."
                          : "All queued jobs finished.");
  cancelled_ = false;
  had_errors_ = false;
  env_.hot_folder.dispatch_hotfolder_auto_rip();
}

void RipQueue::clear_rip_queue() {
  queue_.clear();
  dispatch_index_ = 0;
}

// Progress for a job that is no longer running is ignored, so a late message cannot bring a
// removed row back.
void RipQueue::on_job_progress_message(const JobProgressUpdate &update) {
  if (running_.count(update.job_id) != 0) {
    update_job_progress_row(update.job_id, update.percent, update.entry_ids, update.nest_id);
  }
}

// Notices for ids not in running_, such as a second notice for the same job, are ignored.
void RipQueue::on_job_finished_message(const JobFinishedNotice &notice) {
  const auto found = running_.find(notice.job_id);
  if (found == running_.end()) {
    return;
  }
  // Joined first so the record moved out below, destroyed at the end of this call, never holds a
  // joinable thread.
  join_rip_thread(notice.job_id);
  RunningRipJob record = std::move(found->second);
  running_.erase(found);
  erase_job_progress_row(notice.job_id);

  if (notice.status == JobStatus::succeeded) {
    const CleanupTarget target{env_.project, env_.port,
                               UiPoster{&env_.state.events, &env_.state.shutting_down},
                               &env_.state.status_text};
    if (notice.is_sheet) {
      cleanup_after_nest_job(record.cleanup, notice.has_unplaced, target);
    } else {
      cleanup_after_single_file_job(record.cleanup, target);
    }
    env_.project.refresh_job_list();
    env_.port.repaint();
    env_.hot_folder.apply_deferred_hotfolder_removals();
  } else if (notice.status == JobStatus::cancelled) {
    set_status("RIP cancelled for current job.");
    env_.hot_folder.apply_deferred_hotfolder_removals();
    cancelled_ = true;
    // A cancelled job stops the rest: moving dispatch_index_ to the end leaves nothing to start,
    // and the queue ends once the running jobs report.
    dispatch_index_ = queue_.size();
  } else {
    set_status("RIP failed for current job.");
    env_.hot_folder.apply_deferred_hotfolder_removals();
    if (notice.status == JobStatus::failed) {
      had_errors_ = true;
      log("[WARN] Continuing queue after failed job.");
    }
  }
  // The record is closed for every outcome before more jobs are dispatched.
  env_.hot_folder.close_job_record(notice.job_id);
  dispatch_rip_jobs();
}

void RipQueue::update_job_progress_row(std::uint64_t id, float percent,
                                       const std::vector<std::string> &entry_ids,
                                       const std::string &nest_id) {
  if (id == 0) {
    return;
  }
  // operator[] creates the row on first use; the percent is clamped again whatever the sender did.
  JobProgressRow &row = progress_rows_[id];
  row.percent = clamp_percent(percent);
  row.entry_ids = std::set<std::string>(entry_ids.begin(), entry_ids.end());
  row.nest_id = nest_id;
  env_.project.refresh_job_list();
}

void RipQueue::erase_job_progress_row(std::uint64_t id) {
  if (id != 0 && progress_rows_.erase(id) != 0) {
    env_.project.refresh_job_list();
  }
}

void RipQueue::clear_job_progress_rows() {
  if (!progress_rows_.empty()) {
    progress_rows_.clear();
    env_.project.refresh_job_list();
  }
}

} // namespace pelmo
