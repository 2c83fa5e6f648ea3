/*
 * Runs one RIP job on a job thread and reports to the GUI through the UiPoster: log lines carry a
 * per-job prefix, runner progress becomes JobProgress messages and the end becomes a JobFinished
 * notice unless the window is closing. run_rip_job wires the runner's callbacks to the poster and
 * the cancel flags, runs a single-file or sheet job, writes the done marker on success, and on
 * cancellation or failure removes partial outputs before reporting.
 */
#include "gui/queue/job_thread.h"

#include <cmath>
#include <exception>
#include <limits>

#include "foundation/durable_file.h"
#include "foundation/logger.h"
#include "gui/queue/output_planning.h"
#include "gui/shell/main_window.h"

namespace pelmo {
namespace {

// Restores the thread's prefix however the job ends.
class PrefixScope {
public:
  // The current prefix is saved before it is replaced, so nested scopes restore in reverse order.
  explicit PrefixScope(std::string prefix) : saved_(log_line_prefix()) {
    log_line_prefix() = std::move(prefix);
  }
  ~PrefixScope() { log_line_prefix() = saved_; }
  PrefixScope(const PrefixScope &) = delete;
  PrefixScope &operator=(const PrefixScope &) = delete;

private:
  std::string saved_;
};

// Written even while the program closes: the next start then finalises the job's sources.
void mark_outputs_in_place(const std::string &marker, const std::string &prefix,
                           const UiPoster &poster) {
  std::string error;
  // An empty marker path writes nothing and reports nothing.
  if (!marker.empty() && !write_file_atomic(marker, "in place\n", &error)) {
    // The next start still finds the job finished by its device files.
    poster.log(prefix + "[WARN] Cannot mark the job's device files in place: " + error);
  }
}

} // namespace

// Position is zero-based; e.g. position 0 of 3 with id 42 gives "[job 1/3 #42] ", trailing space
// included.
std::string job_log_prefix(std::size_t position, std::size_t queue_size, std::uint64_t id) {
  return "[job " + std::to_string(position + 1) + "/" + std::to_string(queue_size) + " #" +
         std::to_string(id) + "] ";
}

long long progress_percent_for_log(float percent) {
  // NaN and infinities log as 0%.
  if (!std::isfinite(percent)) {
    return 0;
  }
  constexpr double low = std::numeric_limits<int>::min();
  constexpr double high = std::numeric_limits<int>::max();
  // Clamping to int's range keeps the conversion defined; e.g. 1e20 logs as INT_MAX.
  const double clamped = std::min(std::max(static_cast<double>(percent), low), high);
  return static_cast<long long>(clamped);
}

void post_job_progress(std::uint64_t job_id, const JobDispatchKeys &keys,
                       const JobRunProgress &progress, const UiPoster &poster) {
  auto update = std::make_unique<JobProgressUpdate>();
  update->job_id = job_id;
  // The message carries clamp_percent's value while the log line shows the raw one.
  update->percent = clamp_percent(progress.percent);
  update->entry_ids = keys.entry_ids;
  update->nest_id = keys.nest_id;
  poster.post(UiMessage::JobProgress, std::move(update));
}

void post_job_finished(std::uint64_t job_id, JobStatus status, bool is_sheet, bool has_unplaced,
                       const UiPoster &poster) {
  auto notice = std::make_unique<JobFinishedNotice>();
  notice->job_id = job_id;
  notice->status = status;
  notice->is_sheet = is_sheet;
  notice->has_unplaced = has_unplaced;
  poster.post(UiMessage::JobFinished, std::move(notice));
}

void on_rip_progress(const std::string &prefix, std::uint64_t job_id, const JobDispatchKeys &keys,
                     const JobRunProgress &progress, const UiPoster &poster) {
  poster.log(prefix + "[" + std::to_string(progress_percent_for_log(progress.percent)) + "%] " +
             progress.text);
  post_job_progress(job_id, keys, progress, poster);
}

void run_rip_job(JobThreadInput input, const JobThreadShared &shared) noexcept {
  const UiPoster &poster = shared.poster;
  const RipJob &job = input.job;
  const JobStatus failed = JobStatus::failed;
  try {
    // Building the prefix sits inside the outer try, so even a throw here reaches the last-resort
    // notice below.
    const std::string prefix = job_log_prefix(input.position, input.queue_size, job.id);
    PrefixScope scope(prefix);
    poster.log("=== PELMO RIP Job " + std::to_string(input.position + 1) + "/" +
               std::to_string(input.queue_size) + " #" + std::to_string(job.id) + " ===");
    JobRunCallbacks callbacks;
    // The callbacks copy the prefix and keys and hold only the poster by reference, which must
    // outlive any thread still calling them.
    callbacks.log = [&poster, prefix](const std::string &line) { poster.log(prefix + line); };
    callbacks.progress = [&poster, prefix, id = job.id,
                          keys = input.keys](const JobRunProgress &progress) {
      on_rip_progress(prefix, id, keys, progress, poster);
    };
    // Cancels when the job's flag, the queue-wide flag or the poster's shutdown flag is set; a
    // null pointer counts as not set.
    callbacks.is_cancelled = [flag = input.cancel_flag, cancel_all = shared.cancel_all,
                              shutting_down = poster.shutting_down] {
      return (flag && flag->load()) || (cancel_all != nullptr && cancel_all->load()) ||
             (shutting_down != nullptr && shutting_down->load());
    };

    // Shared tail for cancellation and failure: log, delete the job's partial outputs, then report
    // unless closing.
    auto end_with = [&](JobStatus status, const std::string &line) {
      poster.log(prefix + line);
      remove_partial_outputs(job, poster);
      if (!poster.closing()) {
        post_job_finished(job.id, status, input.is_sheet, input.has_unplaced, poster);
      }
    };
    try {
      if (job.kind == RipJobKind::single_file) {
        poster.log(prefix + "Type: single-file");
        poster.log(prefix + "Input:  " + job.input_path);
        poster.log(prefix + "Output: " + job.output_path);
        shared.runner->run_single_file(job, callbacks);
        // The marker is written before the success notice, even while the window closes.
        mark_outputs_in_place(input.done_marker, prefix, poster);
        poster.log(prefix + "[OK] Done: " + job.output_path);
        if (!poster.closing()) {
          post_job_finished(job.id, JobStatus::succeeded, false, false, poster);
        }
      } else {
        poster.log(prefix + (job.kind == RipJobKind::synthetic_sheet
                                 ? "Type: synthetic repeated-file sheet"
                                 : "Type: nest"));
        // Paths come back in sheet order and are logged one per line.
        const std::vector<std::string> written = shared.runner->run_sheets(job, callbacks);
        mark_outputs_in_place(input.done_marker, prefix, poster);
        for (const std::string &path : written) {
          poster.log(prefix + "[OK] Done: " + path);
        }
        if (!poster.closing()) {
          post_job_finished(job.id, JobStatus::succeeded, true, input.has_unplaced, poster);
        }
      }
    } catch (const JobRunCancelled &) {
      // This handler precedes std::exception because JobRunCancelled derives from runtime_error
      // and would otherwise be reported as a failure.
      end_with(JobStatus::cancelled, "[CANCEL] RIP cancelled for current job.");
    } catch (const std::exception &e) {
      end_with(failed, std::string("[FAIL] ") + e.what());
    } catch (...) {
      // Non-standard exceptions also end the job as failed.
      end_with(failed, "[FAIL] unknown error");
    }
  } catch (...) {
    // Out of memory while reporting: the notice is still owed, or the queue waits for good.
    if (!poster.closing()) {
      try {
        post_job_finished(job.id, failed, input.is_sheet, input.has_unplaced, poster);
      } catch (...) {
        // A second failure is only logged, since nothing may escape this noexcept function.
        log_caught(LogLevel::Error, "Reporting the end of a job");
      }
    }
  }
}

} // namespace pelmo
