#pragma once

// The body of one job thread: runs its own copy of the job, reports progress and the end by
// posted messages, and removes its partial outputs when it fails or is cancelled.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "gui/queue/job_runner.h"
#include "gui/queue/rip_job.h"
#include "gui/queue/ui_poster.h"

namespace pelmo {

struct JobThreadInput {
  RipJob job; // id set
  std::size_t position = 0;
  std::size_t queue_size = 0;
  bool is_sheet = false;
  bool has_unplaced = false;
  JobDispatchKeys keys;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  // Written once every device file of the job is in place (empty: none).
  std::string done_marker;
};

// What a job thread shares with the GUI thread besides its cancel flag; all outlive the thread.
struct JobThreadShared {
  UiPoster poster;
  const std::atomic<bool> *cancel_all = nullptr;
  JobRunner *runner = nullptr;
};

// "[job <position+1>/<queue size> #<id>] ".
std::string job_log_prefix(std::size_t position, std::size_t queue_size, std::uint64_t id);

// The whole thread; never throws.
void run_rip_job(JobThreadInput input, const JobThreadShared &shared) noexcept;

// The progress callback: a log line with the whole percent (non-finite as 0, kept within the
// integer range) and the clamped progress posted.
void on_rip_progress(const std::string &prefix, std::uint64_t job_id, const JobDispatchKeys &keys,
                     const JobRunProgress &progress, const UiPoster &poster);

// The log text of a raw percent: truncated toward zero; NaN and infinities are 0.
long long progress_percent_for_log(float percent);

void post_job_progress(std::uint64_t job_id, const JobDispatchKeys &keys,
                       const JobRunProgress &progress, const UiPoster &poster);
void post_job_finished(std::uint64_t job_id, JobStatus status, bool is_sheet, bool has_unplaced,
                       const UiPoster &poster);

} // namespace pelmo
